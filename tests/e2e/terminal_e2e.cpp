// The terminal from end to end: the built binary in a pseudo-terminal with the TNC
// simulator on its port, read through a terminal emulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/proc.h"
#include "support/term_modes.h"

namespace {

std::string kestram_cmd(const std::string &args = "") {
    return std::string("exec ") + KESTRAM_BIN + " " + args;
}

// ANSI index of a PC-98 colour as the renderer draws it.
constexpr int ANSI_YELLOW = 3, ANSI_GREEN = 2;

// The terminal runs in the test's own working folder: no temporary folder.
class TerminalE2E : public E2ETest {
  protected:
    void SetUp() override { sim = sim_start(); }
    void start(const std::string &args = "") {
        term = term_start(kestram_cmd(args), {"KESTRAM_KST19=" + sim.link});
        ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]")) << term_screen(term);
    }
    void ends_through_quit(int sig) {
        const std::string modes = term_lock_dir() + "/modes";
        term = term_start(term_note_modes(modes) + kestram_cmd(), {"KESTRAM_KST19=" + sim.link});
        // Hold the slave side so that its modes can be read after.
        int slave = ::open(::ptsname(term.fd), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]"));
        termios before{};
        ASSERT_TRUE(term_noted_modes(modes, before)) << file_bytes(modes);
        termios during{};
        ::tcgetattr(slave, &during);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while it runs";
        ::kill(term.pid, sig);
        ASSERT_TRUE(term_wait_exit(term));
        EXPECT_TRUE(WIFEXITED(term.status) && WEXITSTATUS(term.status) == 0);
        EXPECT_TRUE(modes_given_back(slave, before));
        ::close(slave);
        std::string screen = term_screen(term);
        auto user = screen.find("User terminated.");
        auto started = screen.find("\n*Start: ");
        auto ended = screen.find("\n*End  : ");
        EXPECT_NE(user, std::string::npos) << screen;
        EXPECT_TRUE(started != std::string::npos && user < started && started < ended) << screen;
    }
};

TEST_F(TerminalE2E, BannerInReversedBarsThenPortBanner) {
    start();
    EXPECT_NE(term_row(term, 0).find("[[[ KESTRAM ]]] ver.4.2Fr1"), std::string::npos);
    for (int col = 0; col < 80; col++) {
        CellLook a = term_cell(term, col, 0), b = term_cell(term, col, 1),
                 c = term_cell(term, col, 2);
        EXPECT_TRUE(a.reverse && a.fg == ANSI_YELLOW) << "row 0 col " << col;
        EXPECT_TRUE(b.reverse && c.reverse) << "rows 1-2 col " << col;
    }
    EXPECT_EQ(term_row(term, 3), "[ Current Port = 0 ]");
    EXPECT_EQ(term_cell(term, 0, 3).fg, ANSI_GREEN);
    EXPECT_FALSE(term_cell(term, 0, 3).reverse);
}

TEST_F(TerminalE2E, TypedTextReachesTheTncAndItsJapaneseAnswerIsShown) {
    start();
    term_send(term, "C JA1XYZ\r");
    ASSERT_TRUE(sim_got("C JA1XYZ\r"));
    EXPECT_EQ(sim_received(sim), "C JA1XYZ\r") << "byte for byte, nothing more";
    ASSERT_TRUE(term_wait_text(term, "*** CONNECTED to JA1XYZ")) << term_screen(term);
    ASSERT_TRUE(term_wait_text(term, "こんにちは")) << term_screen(term);
    // A double-byte character takes two columns on the emulated terminal.
    std::string screen = term_screen(term);
    for (int r = 0; r < 24; r++) {
        std::string row = term_row(term, r);
        auto at = row.find("こんにちは");
        if (at == std::string::npos) continue;
        int col = 0;
        while (col < 80 && term_cell(term, col, r).text != "こ") col++;
        ASSERT_LT(col, 80);
        EXPECT_EQ(term_cell(term, col, r).width, 2);
        EXPECT_EQ(term_cell(term, col + 2, r).text, "ん");
    }
}

TEST_F(TerminalE2E, BackspaceAfterADoubleByteCharacter) {
    struct Case {
        const char *args;
        const char *sent;
    };
    const Case cases[] = {{"", "A\x82\xa0\b\b"}, {"-a0NNY", "A\x82\xa0\b"}};
    for (const Case &c : cases) {
        term_stop(term);
        sim_stop(sim);
        sim = sim_start();
        start(c.args);
        term_send(term, "K\r"); // converse mode: the simulator echoes nothing
        ASSERT_TRUE(sim_got("K\r"));
        // Its echo of the K line comes first, on the row after the local echo; typing
        // before it arrives would have the echo overwrite what is typed.
        ASSERT_TRUE(term_wait(term, [&] {
            int k_rows = 0;
            for (int r = 0; r < 24; r++) k_rows += term_row(term, r) == "K";
            return k_rows >= 2;
        })) << term_screen(term);
        int row = -1;
        term_send(term, "Aあ");
        ASSERT_TRUE(sim_got("A\x82\xa0")) << c.args;
        ASSERT_TRUE(term_wait_text(term, "Aあ"));
        for (int r = 0; r < 24; r++)
            if (term_row(term, r).find("Aあ") != std::string::npos) row = r;
        ASSERT_GE(row, 0);
        term_send(term, "\x7f");
        ASSERT_TRUE(sim_got(c.sent)) << c.args;
        EXPECT_TRUE(term_wait(term, [&] {
            std::string r = term_row(term, row);
            return r.find("あ") == std::string::npos && r.find('A') != std::string::npos;
        })) << term_row(term, row);
        // Both columns blank: nothing stands after the A.
        std::string r = term_row(term, row);
        EXPECT_EQ(r.substr(r.size() - 1), "A") << r;
        std::string got = sim_received(sim);
        EXPECT_EQ(got.substr(got.find('A')), c.sent) << "nothing after the BS";
    }
}

TEST(TerminalRaw, ReceivedEscapeSequencesNeverReachTheTerminal) {
    std::string dir = temp_dir();
    std::string dev = dir + "/line";
    {
        std::ofstream f(dev, std::ios::binary);
        f << "\x1b]0;retitled\x07"    // OSC: set the title
          << "\x1b]52;c;cHduZWQ=\x07" // OSC 52: write the clipboard
          << "\x1bP+q544e\x1b\\"      // DCS: request termcap
          << "\x1b[6n"                // CSI 6 n: cursor report
          << "\x1b[>c\x1b[c"          // device attributes
          << "\x1b[?1049h\x1b[?1000h" // alternate screen, mouse
          << "\x9b"
             "31m\x9d"
             "0;x\x07" // C1 forms
          << "\x1b[31mred\x1b[m plain\r\n";
    }
    Term t = term_start(kestram_cmd(), {"KESTRAM_KST19=" + dev});
    ASSERT_TRUE(term_wait_text(t, "plain")) << term_screen(t);
    term_pause(t, 300);
    const char *forbidden[] = {"\x1b]",  "\x1bP",       "\x1b[6n",     "\x1b[>c",
                               "\x1b[c", "\x1b[?1049h", "\x1b[?1000h", "\x1b\\"};
    for (const char *f : forbidden)
        EXPECT_EQ(t.raw.find(f), std::string::npos) << "found " << (f + 1);
    for (std::size_t i = 0; i < t.raw.size(); i++) {
        auto b = uint8_t(t.raw[i]);
        bool continuation = b >= 0x80 && b <= 0xBF && i > 0 && uint8_t(t.raw[i - 1]) >= 0x80;
        if (b >= 0x80 && b <= 0x9F) {
            EXPECT_TRUE(continuation) << "C1 byte at " << i;
        }
    }
    ::kill(t.pid, SIGTERM);
    EXPECT_TRUE(term_wait_exit(t));
    term_stop(t);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

long cpu_ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto close = s.rfind(')');
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

TEST_F(TerminalE2E, LineGoingAwayIsSaidOnceAndTheTerminalIdles) {
    start();
    sim_stop(sim);
    ASSERT_TRUE(term_wait_text(term, "回線が切れました")) << term_screen(term);
    long before = cpu_ticks(term.pid);
    term_pause(term, 1500);
    long after = cpu_ticks(term.pid);
    EXPECT_LE(after - before, 5) << "it must block, not spin";
    std::string screen = term_screen(term);
    EXPECT_EQ(screen.find("回線が切れました"), screen.rfind("回線が切れました")) << screen;
    term_send(term, "still typing\r");
    term_pause(term, 200);
    EXPECT_EQ(::waitpid(term.pid, nullptr, WNOHANG), 0) << "still running";
}

TEST_F(TerminalE2E, SigtermAndSighupEndThroughQuitAndRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGHUP");
        term_stop(term);
        term = Term{};
        ends_through_quit(sig);
    }
}

TEST_F(TerminalE2E, SecondInstanceOnTheSameLineIsRefused) {
    start();
    Term second = term_start(kestram_cmd(), {"KESTRAM_KST19=" + sim.link});
    EXPECT_TRUE(term_wait_exit(second, 8000));
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 1) << second.status;
    std::string all = term_screen(second);
    EXPECT_NE(all.find("デバイス[kst19]がｏｐｅｎできません"), std::string::npos) << all;
    EXPECT_NE(all.find(sim.link + ": in use by process " + std::to_string(term.pid) + " (kestram)"),
              std::string::npos)
        << all;
    term_stop(second);
    // The first goes on working.
    term_send(term, "X");
    EXPECT_TRUE(sim_got("X"));
}

// A terminal that stops reading: the test leaves the pseudo-terminal unread, so that once
// its buffer is full every write of the program to it would block.
using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Fills the terminal's buffer with NULs, which a terminal ignores, until a pause lets no
// more in: from now on the program's writes to it would block.
void fill_terminal(const Term &t) {
    int fd = ::open(::ptsname(t.fd), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string nuls(512, '\0');
    for (int quiet = 0; quiet < 2;) {
        bool more = false;
        while (::write(fd, nuls.data(), nuls.size()) > 0) more = true;
        quiet = more ? 0 : quiet + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
}

// Waits until pred holds without reading the terminal; true if it held.
bool wait_unread(const std::function<bool()> &pred, long timeout_ms) {
    auto start = Clock::now();
    while (!pred()) {
        if (ms_since(start) >= timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The simulator's flood lines are 60 bytes, numbered from 000000 to 000999 round and round.
constexpr long long FLOOD_LINE = 60;

TEST_F(TerminalE2E, ATerminalThatStopsReadingDuringAFloodLosesNothingOfIt) {
    start();
    // More than every buffer between the TNC and the screen holds.
    constexpr long long LINES = 110000;
    const std::string flood = "FLOOD " + std::to_string(LINES * FLOOD_LINE) + "\r";
    const long long before = process_written(sim.pid);
    ASSERT_GT(before, 0);
    auto stall = Clock::now();
    fill_terminal(term);
    term_send(term, flood);
    // The flood and its end line all written to the line: the terminal kept reading it.
    bool flood_sent = wait_unread(
        [&] { return process_written(sim.pid) >= before + LINES * FLOOD_LINE + 15; }, 8000);
    // And the program kept working: a key typed now still goes out.
    term_send(term, "Z");
    bool key_sent =
        wait_unread([&] { return sim_received(sim).ends_with("Z"); }, 10000 - ms_since(stall));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0L, 10000 - ms_since(stall))));
    EXPECT_TRUE(flood_sent) << (process_written(sim.pid) - before) << " of " << LINES * FLOOD_LINE
                            << " bytes went out during the stall";
    EXPECT_TRUE(key_sent) << "a key typed during the stall did not reach the line";

    // Reading again, the screen shows the flood's last lines in order, then its end: once
    // the end's row is drawn whole (a frame may reach the terminal in pieces, and its rows
    // are drawn from the top).
    int end_row = -1;
    ASSERT_TRUE(term_wait(
        term,
        [&] {
            for (int r = 0; r < 24; r++)
                if (term_row(term, r) == "*** FLOOD END") end_row = r;
            return end_row >= 0;
        },
        10000))
        << term_screen(term);
    ASSERT_GE(end_row, 10) << term_screen(term);
    for (int k = 1; k <= 10; k++) {
        char head[32];
        std::snprintf(head, sizeof head, "%06lld FLOOD ", (LINES - k) % 1000);
        EXPECT_TRUE(term_row(term, end_row - k).starts_with(head))
            << "row " << end_row - k << ": " << term_row(term, end_row - k);
    }
}

TEST_F(TerminalE2E, SigtermWhileTheTerminalDoesNotReadEndsTheRunPromptly) {
    // The shell looks at the flags of the terminal's shared description after the run.
    const std::string flags = term_lock_dir() + "/flags", modes = term_lock_dir() + "/modes";
    term = term_start(term_note_modes(modes) + KESTRAM_BIN +
                          "; grep -h flags /proc/self/fdinfo/0 > " + flags,
                      {"KESTRAM_KST19=" + sim.link});
    int slave = ::open(::ptsname(term.fd), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]")) << term_screen(term);
    termios before{};
    ASSERT_TRUE(term_noted_modes(modes, before)) << file_bytes(modes);
    pid_t kestram = -1;
    {
        std::string self = std::to_string(term.pid);
        std::ifstream children("/proc/" + self + "/task/" + self + "/children");
        children >> kestram;
    }
    ASSERT_GT(kestram, 0);
    fill_terminal(term);
    term_send(term, "FLOOD 6000000\r");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(kestram, SIGTERM);
    auto sent = Clock::now();
    bool ended = wait_unread([&] { return ::kill(kestram, 0) != 0; }, 5000);
    long took = ms_since(sent);
    EXPECT_TRUE(ended) << "still running 5 s after SIGTERM";
    EXPECT_LT(took, 3500);
    EXPECT_TRUE(modes_given_back(slave, before, ControlFlags::Skip));
    ::close(slave);
    ASSERT_TRUE(term_wait_exit(term, 10000));
    std::ifstream in(flags);
    std::string key;
    std::string octal;
    in >> key >> octal;
    ASSERT_EQ(key, "flags:");
    EXPECT_EQ(std::stol(octal, nullptr, 8) & O_NONBLOCK, 0) << "left non-blocking: " << octal;
}

TEST_F(TerminalE2E, StartedWithStandardOutputClosedNothingDrawnGoesOnTheLine) {
    term = term_start(kestram_cmd(">&-"), {"KESTRAM_KST19=" + sim.link});
    int slave = ::open(::ptsname(term.fd), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Nothing to see: wait for the raw mode of the session, then type.
    ASSERT_TRUE(term_wait(term, [&] {
        termios t{};
        return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) == 0;
    }));
    ::close(slave);
    term_send(term, "hello\r");
    ASSERT_TRUE(sim_got("hello\r")) << sim_received(sim);
    term_pause(term, 500);
    EXPECT_EQ(sim_received(sim), "hello\r") << "only what was typed, no frames";
    EXPECT_EQ(::waitpid(term.pid, nullptr, WNOHANG), 0) << "still running";
}

TEST(TerminalRaw, StartedWithStandardInputClosedTheLineIsNoKeyboard) {
    std::string dir = temp_dir();
    std::string dev = dir + "/line";
    const std::string line = "\x1bq\x1bQ\x1b\x1bq"
                             "from the air\r\n";
    std::ofstream(dev, std::ios::binary) << line;
    Term t = term_start(kestram_cmd("0<&-"), {"KESTRAM_KST19=" + dev});
    ASSERT_TRUE(term_wait_text(t, "from the air")) << term_screen(t);
    term_pause(t, 500);
    EXPECT_EQ(::waitpid(t.pid, nullptr, WNOHANG), 0) << "ESC q from the air ended the run";
    EXPECT_EQ(term_screen(t).find("User terminated."), std::string::npos);
    ::kill(t.pid, SIGTERM);
    EXPECT_TRUE(term_wait_exit(t));
    std::ifstream in(dev, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, line) << "nothing was sent on the line";
    term_stop(t);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The usage screen is readable whatever the locale: in UTF-8 when the locale's character
// set is none the program knows (C, POSIX), each character whole.
TEST(TerminalUsage, UsageScreenUnderTheCLocaleIsUtf8) {
    const std::vector<std::string> locales[] = {{"LANG=C"}, {"LC_ALL=C"}, {"LANG=POSIX"}};
    for (const auto &env : locales) {
        SCOPED_TRACE(env[0]);
        Term t = term_start(kestram_cmd("-zz"), env);
        ASSERT_TRUE(term_wait_exit(t));
        EXPECT_TRUE(WIFEXITED(t.status) && WEXITSTATUS(t.status) == 1);
        for (const char *line :
             {"\tＫＥＳＴＲＡＭ ver4.2Fr1 起動方法\r", "  -L      : PC98LTのとき指定すること\r",
              "\t 2  : <N|T|K>\tコマンド終了後、ﾉｰｳｪｲﾄ／ﾀｲﾏ／ｷｰ入力\r",
              "パラメータ [zz] に誤りがあります。\r"})
            EXPECT_NE(t.raw.find(line), std::string::npos) << line << "\n" << t.raw;
        EXPECT_EQ(t.raw.find('?'), std::string::npos) << t.raw;
        term_stop(t);
    }
}

// A shared parameter file with a bad item that holds terminal strings: the usage screen
// shows them, the operator's terminal never acts on them (no clipboard, no title, no
// clearing).
TEST(TerminalUsage, ABadItemsControlCharactersNeverReachTheTerminal) {
    std::string dir = temp_dir();
    std::ofstream(dir + "/shared.kst", std::ios::binary)
        << "-zz\x1b]52;c;aGVsbG8=\a\x1b]0;pwned\a\x1b[2J\r\n";
    Term t = term_start(kestram_cmd("-f" + dir + "/shared.kst"));
    ASSERT_TRUE(term_wait_exit(t));
    EXPECT_TRUE(WIFEXITED(t.status) && WEXITSTATUS(t.status) == 1);
    EXPECT_NE(t.raw.find("]52;c;aGVsbG8="), std::string::npos) << t.raw;
    EXPECT_NE(t.raw.find("]0;pwned"), std::string::npos) << t.raw;
    for (const char *acted : {"\x1b]", "\a", "\x1b[2J"})
        EXPECT_EQ(t.raw.find(acted), std::string::npos) << t.raw;
    EXPECT_NE(
        term_screen(t).find("パラメータ [zz[]52;c;aGVsbG8=G[]0;pwnedG[[2J] に誤りがあります。"),
        std::string::npos)
        << term_screen(t);
    term_stop(t);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST_F(TerminalE2E, WithNoTerminalAtAllItSaysSoAndEnds) {
    term = term_start(kestram_cmd("0<&- >&-"), {"KESTRAM_KST19=" + sim.link});
    ASSERT_TRUE(term_wait_exit(term));
    EXPECT_TRUE(WIFEXITED(term.status) && WEXITSTATUS(term.status) == 1);
    EXPECT_NE(term_screen(term).find("neither standard input nor standard output is a terminal"),
              std::string::npos)
        << term_screen(term);
    EXPECT_EQ(sim_received(sim), "");
}

} // namespace
