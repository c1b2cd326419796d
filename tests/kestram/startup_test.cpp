// Start-up in its order and the end of the run, in-process with a memory line as the
// own port.
#include <cstdlib>
#include <string>

#include "history/history.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "platform/model/attr.h"
#include "platform/model/condev.h"
#include "platform/system/system.h"
#include "platform/terminal/console_out.h"
#include "platform/terminal/keyboard.h"
#include "ports/ports.h"
#include "support/harness.h"

namespace {

class StartupTest : public KstTest {
  protected:
    MemoryLine *line = nullptr;
    void SetUp() override {
        KstTest::SetUp();
        ::setenv("KESTRAM_KST19", "tnc", 1);
        line = &serial_memory_line("tnc");
    }
    void TearDown() override {
        ::unsetenv("KESTRAM_KST19");
        ::unsetenv("KESTRAM_KST21");
        KstTest::TearDown();
    }
    static void start(std::vector<std::string> args) {
        args.insert(args.begin(), "kestram");
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        startup(int(argv.size()), argv.data());
    }
};

TEST_F(StartupTest, BannerInBarsThenPortBanner) {
    start({});
    EXPECT_EQ(lt_mode, 0);
    EXPECT_NE(
        screen_row(0).find("<<<< Packet Communication Terminal [[[ KESTRAM ]]] ver.4.2Fr1>>>>"),
        std::string::npos);
    EXPECT_NE(screen_row(1).find("for PC9801/PC98LT Series"), std::string::npos);
    EXPECT_NE(screen_row(2).find("shift[F.10] to exit,[HELP] to help menu.(5/7/94)"),
              std::string::npos);
    // The bars run the full 80 columns, past the end of the text, so each cell is checked and not
    // just the written ones.
    for (int col = 0; col < 80; col++) {
        EXPECT_TRUE(screen_reversed_at(col, 0) && screen_colour_at(col, 0) == 6) << col;
        EXPECT_TRUE(screen_reversed_at(col, 1) && screen_colour_at(col, 1) == 7) << col;
        EXPECT_TRUE(screen_reversed_at(col, 2) && screen_colour_at(col, 2) == 7) << col;
    }
    EXPECT_EQ(screen_row(3), "[ Current Port = 0 ]");
    EXPECT_EQ(screen_colour_at(0, 3), 4);
    // Column 17 is the port digit, shown in colour 7 inside a frame of colour 4.
    EXPECT_EQ(screen_colour_at(17, 3), 7);
    EXPECT_EQ(cur_port, 0);
    EXPECT_EQ(local_echo, 1);
    EXPECT_EQ(port_table[0].kind, PORT_RS232C);
    // The banner is in the history, three lines and the port banner.
    EXPECT_NE(std::string(history_line(0)).find("KESTRAM"), std::string::npos);
    EXPECT_NE(std::string(history_line(3)).find("Current Port = "), std::string::npos);
    EXPECT_TRUE(line->tx.empty()) << "no X-flow, no prologue: nothing is sent";
}

TEST_F(StartupTest, RedirectedStandardOutputIsTakenForAPc98Lt) {
    host_stdout_assume_console(false);
    start({});
    EXPECT_EQ(lt_mode, 1);
    // rfind with position 0 matches only at the very start, so the probe has to be the first thing
    // written to standard output.
    EXPECT_EQ(host_take_stdout().rfind("Vorzel\n", 0), 0u) << "the probe went where fd 1 goes";
    // The mode line takes row 3 and pushes the port banner down to row 4.
    EXPECT_EQ(screen_row(3), "[PC98LT mode]");
    EXPECT_EQ(screen_row(4), "[ Current Port = 0 ]");
}

TEST_F(StartupTest, XonAfterStartWithXFlow) {
    start({"-mN81X"});
    // The whole of the sent text is compared, so exactly one XON goes out and nothing else.
    EXPECT_EQ(sent_text(*line), "\x11");
}

TEST_F(StartupTest, EarlierArgumentWins) {
    start({"-c3", "-c5"});
    EXPECT_EQ(screen_colour, 3);
}

TEST_F(StartupTest, BadArgumentEndsWithCodeOneBeforeAnyPortIsOpened) {
    int code = exit_code_of([] { start({"-L"}); });
    EXPECT_EQ(code, 1);
    // Port 0 is still unbound, which shows that the arguments are read before the ports are
    // opened.
    EXPECT_EQ(port_table[0].kind, PORT_NONE);
}

// A start port that cannot be opened ends the run through quit with exit code 1: under
// the message, on a line of its own, is why, in the words of the line's back-end.
TEST_F(StartupTest, PortThatCannotBeOpenedSaysWhyAndEndsTheRunWithCodeOne) {
    struct Case {
        const char *what, *device, *reason;
    };
    const Case cases[] = {
        {"a missing device", "/nonexistent/device", "no such device"},
        {"a folder", "/", "a folder, not a device"},
        // Any back-end's reason is shown the same way: here a line that says it.
        {"a line's own reason", "refuser", "connection refused"},
        {"a board channel without the board", "pc98611",
         "no serial board: memory switch 4 has bit 4 off"},
        // A PC-98 name says which host device it stood for.
        {"the own port's device", "KST21", "/dev/ttyNOSUCH3: no such device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        serial_memory_line("refuser").open_error = "connection refused";
        ::setenv("KESTRAM_KST21", "/dev/ttyNOSUCH3", 1);
        const std::string device = c.device;
        int code = exit_code_of([&] { start({"@DEVICE1=" + device}); });
        EXPECT_EQ(code, 1);
        // Standard output is the screen once the terminal runs.
        std::string screen = screen_dump();
        int row = 0;
        while (row < 24 && screen_row(row) != "デバイス[" + device + "]がｏｐｅｎできません") row++;
        ASSERT_LT(row, 24) << screen;
        EXPECT_EQ(screen_row(row + 1), std::string("  ") + c.reason) << screen;
        EXPECT_EQ(screen_colour_at(2, row + 1), COLOUR_YELLOW);
        EXPECT_LT(screen.find(c.reason), screen.find("User terminated.")) << screen;
        EXPECT_NE(host_take_stdout().find("*Start: "), std::string::npos);
        EXPECT_EQ(port_table[0].kind, PORT_RS232C) << "ports before it were bound";
        EXPECT_EQ(port_table[1].kind, PORT_NONE);
    }
}

// The other fatal condition of the start-up ends the run through quit with exit code 0.
// A device name is text of a file: a sequence in it is shown, not acted on (it would clear
// the banner away and its bytes would not be seen).
TEST_F(StartupTest, ADeviceNameIsShownWithItsControlCharactersVisible) {
    int code = exit_code_of([] { start({"@DEVICE1=/no\x1b[2J\x7f"}); });
    EXPECT_EQ(code, 1);
    std::string screen = screen_dump();
    EXPECT_NE(screen.find("KESTRAM"), std::string::npos) << "the banner stays\n" << screen;
    for (int row = 0; row < 24; row++) {
        if (screen_row(row).find("デバイス[/no[[2J$]がｏｐｅｎできません") == std::string::npos)
            continue;
        const int col = int(screen_sjis(0, row, 80).find("/no[")) + 3; // a byte a cell
        EXPECT_EQ(screen_colour_at(col, row), COLOUR_GREEN) << "ESC";
        EXPECT_EQ(screen_colour_at(col + 1, row), COLOUR_YELLOW) << "the message's own colour";
        EXPECT_EQ(screen_colour_at(col + 4, row), COLOUR_RED) << "DEL";
        EXPECT_EQ(screen_colour_at(col + 5, row), COLOUR_YELLOW);
        return;
    }
    ADD_FAILURE() << "the message with the name shown\n" << screen;
}

TEST_F(StartupTest, NoMemoryForTheHistoryEndsTheRunThroughQuitBeforeAnyPortIsOpened) {
    history_fail_alloc(true);
    int code = exit_code_of([] { start({}); });
    EXPECT_EQ(code, 0);
    std::string screen = screen_dump();
    std::size_t told = screen.find("メモリが不足しています．");
    EXPECT_NE(told, std::string::npos) << screen;
    EXPECT_LT(told, screen.find("User terminated.")) << screen;
    EXPECT_NE(host_take_stdout().find("*Start: "), std::string::npos);
    // The history is allocated ahead of the ports, so unlike the failing device above, this end
    // leaves even port 0 unbound.
    EXPECT_EQ(port_table[0].kind, PORT_NONE);
}

TEST_F(StartupTest, QuitPrintsStartAndEndAndGivesTheKeysBack) {
    uint8_t own_keys[KEYS_SIZE];
    // The keys are read before start, so that the comparison at the end is with the set that was
    // there before the program ran.
    condev_keys_get(own_keys);
    start({});
    // The clock is moved on after the start, so the two printed times differ: 13:05:09 for the
    // start and 14:30:15 for the end. The 6 is the weekday, printed as Sat.
    set_test_time(HostTime{1994, 5, 7, 6, 14, 30, 15});
    (void)host_take_stdout();
    int code = exit_code_of([] { quit(); });
    EXPECT_EQ(code, 0);
    std::string out = host_take_stdout();
    EXPECT_NE(out.find("*Start: 13:05:09 May. 7,'94(Sat)\r\n*End  : 14:30:15 May. 7,'94(Sat)\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(screen_dump().find("User terminated."), std::string::npos);
    uint8_t now[KEYS_SIZE];
    condev_keys_get(now);
    // Both strings are built from explicit ranges, so NUL bytes inside the key table are compared
    // too.
    EXPECT_EQ(std::string(now, now + KEYS_SIZE), std::string(own_keys, own_keys + KEYS_SIZE));
    EXPECT_TRUE(condev_cursor_on());
}

TEST_F(StartupTest, MainTurnSendsTheKeyFirstThenShowsWhatArrived) {
    start({});
    key_script_bytes("k");
    std::string in = "abc";
    line->rx.insert(line->rx.end(), in.begin(), in.end());
    EXPECT_TRUE(main_turn());
    EXPECT_EQ(sent_text(*line), "k");
    // The key and the received bytes are both waiting before the turn. The echoed k stands ahead
    // of abc, so the key was handled first.
    EXPECT_EQ(screen_row(4), "kabc");
    // With the key script used up and the line empty, the next turn reports false.
    EXPECT_FALSE(main_turn());
}

TEST_F(StartupTest, StartPortFromSystemParameters) {
    // The second memory line has to exist before start, which opens it as the device of port 1.
    serial_memory_line("second");
    start({"-a1", "@DEVICE1=second"});
    EXPECT_EQ(cur_port, 1);
    EXPECT_EQ(screen_row(3), "[ Current Port = 1 ]");
}

TEST_F(StartupTest, StartPortThatIsNotOpenStaysButIsNotSelected) {
    start({"-a3"});
    EXPECT_EQ(cur_port, 3);
    EXPECT_EQ(screen_row(3), "[ Current Port = 3 ]");
    // A normal start leaves local_echo at 1; it stays 0 here because the port was never selected.
    EXPECT_EQ(local_echo, 0);
    key_script_bytes("x");
    EXPECT_NO_THROW(main_turn()); // a port with no back-end takes and gives nothing
    // The key typed at port 3 must not end up on port 0's line either.
    EXPECT_TRUE(line->tx.empty());
}

// A start port that has no digit of its own (an empty -a gives '0' - 48, a NUL; a high
// character gives a Shift-JIS lead byte) must not cut the banner or swallow its colour
// reset and line end.
TEST_F(StartupTest, StartPortWithoutADigitKeepsTheWholeBanner) {
    for (const char *a : {"-a", "-a\xF0"}) {
        SetUp();
        start({a});
        EXPECT_EQ(screen_row(3), "[ Current Port = ? ]") << a;
        // Column 19 is the closing bracket, so its colour shows that the banner went on correctly
        // past the replaced digit.
        EXPECT_EQ(screen_colour_at(19, 3), 4) << a;
        EXPECT_EQ(condev_row(), 4) << a;
        EXPECT_EQ(condev_col(), 0) << a;
        const std::string kept(history_line(3));
        // The history copy must end in CR LF as well, not only the screen.
        EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n") << a;
    }
}

} // namespace
