// The printer echo: ESC P and its window, and the host printer behind it: a pipe to a
// command or a file, bytes in order, a bounded queue, and printers that fail without
// stopping the terminal.
#include "utilities/printer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/base/clock.h"
#include "platform/system/printer.h"
#include "support/file_util.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

void nap() {
    timespec ts{0, 2000000};
    nanosleep(&ts, nullptr);
}

// Polls until done() holds, pumping the printer queue; false after about ten seconds.
bool eventually(const std::function<bool()> &done) {
    for (int i = 0; i < 5000; i++) {
        printer_poll();
        if (done()) return true;
        nap();
    }
    return done();
}

// No child process of ours is left, running or unreaped (the children are not reaped
// by asking).
bool no_children() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

class PrinterTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        // Messages stay up for the two-second pause; the test sees them then.
        con_options.after_wait = 1;
        clock_set_hooks(ClockHooks{[] { return HostTime{1994, 5, 7, 6, 13, 5, 9}; },
                                   [this](long units) {
                                       if (units >= 100000) messages.push_back(screen_row(2));
                                   }});
    }
    void TearDown() override {
        KstTest::TearDown(); // ends any printer command first
        unsetenv("KESTRAM_PRINTER");
    }
    void use_printer(const std::string &value) { setenv("KESTRAM_PRINTER", value.c_str(), 1); }
    std::string path(const char *name) const { return tmp.path(name); }
    // Writes bytes much faster than any printer command reads them.
    void flood(std::size_t megabytes) {
        std::string chunk(65536, 'x');
        for (std::size_t i = 0; i < megabytes * 16; i++) printer_puts(chunk.c_str());
    }

    TempDir tmp;
    std::vector<std::string> messages; // row 2 during each pause of a message
};

const std::string FAILED = "     プリンタに出力できません";
const std::string OVERFLOW = "     プリンタが遅れ、古い出力を捨てました";

TEST_F(PrinterTest, ToggleShowsOnThenOffAndSendsNothing) {
    use_printer(path("prn"));
    con_goto(0, 2);
    con_puts("terminal text under the window");
    const std::string under = screen_row(2);

    printer_toggle();
    EXPECT_EQ(printer_on, 1);
    printer_toggle();
    EXPECT_EQ(printer_on, 0);

    // The window covers columns 4 to 27; the text starts at column 5.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0],
              under.substr(0, 4) + " プリンタ ON" + std::string(12, ' ') + under.substr(28));
    EXPECT_EQ(messages[1],
              under.substr(0, 4) + " プリンタ OFF" + std::string(11, ' ') + under.substr(28));
    EXPECT_EQ(screen_row(2), under);
    EXPECT_FALSE(std::filesystem::exists(path("prn"))); // no form feed, no initialisation
}

TEST_F(PrinterTest, WindowIsWhiteReversedOverColumnsFourToTwentySeven) {
    con_goto(0, 10);
    bool seen = false;
    clock_set_hooks(ClockHooks{[] { return HostTime{}; },
                               [&](long units) {
                                   if (units < 100000) return;
                                   seen = true;
                                   EXPECT_TRUE(screen_reversed_at(4, 1));
                                   EXPECT_TRUE(screen_reversed_at(27, 3));
                                   EXPECT_FALSE(screen_reversed_at(28, 2));
                                   EXPECT_FALSE(screen_reversed_at(3, 2));
                                   EXPECT_EQ(screen_colour_at(5, 2), 7);
                               }});
    printer_toggle();
    EXPECT_TRUE(seen);
    EXPECT_EQ(con_row(), 10); // the cursor is back where it was
    EXPECT_EQ(con_col(), 0);
}

TEST_F(PrinterTest, PipeToACommandGetsEveryByteInOrder) {
    use_printer("|cat > " + path("out"));
    std::string expected;
    for (int b = 0; b < 256; b++) {
        printer_putc(b);
        expected += char(b);
    }
    printer_puts("second line\r\n");
    expected += "second line\r\n";
    EXPECT_TRUE(eventually([&] { return read_file(path("out")).size() >= expected.size(); }));
    EXPECT_EQ(read_file(path("out")), expected);
    EXPECT_TRUE(messages.empty());
}

// Switching the echo off ends the job: the command sees the end of its input, ends and
// is reaped; the next byte starts a new job.
TEST_F(PrinterTest, SwitchingOffEndsTheJobAndReapsTheCommand) {
    use_printer("|cat >> " + path("out"));
    printer_toggle();
    printer_puts("job one\r\n");
    printer_toggle();
    EXPECT_TRUE(eventually(no_children));
    EXPECT_EQ(host_printer_state(), PrinterState::Closed);
    EXPECT_EQ(read_file(path("out")), "job one\r\n");

    printer_toggle();
    printer_puts("job two\r\n");
    printer_toggle();
    EXPECT_TRUE(eventually(no_children));
    EXPECT_EQ(read_file(path("out")), "job one\r\njob two\r\n");
}

TEST_F(PrinterTest, FileIsAppendedTo) {
    { std::ofstream(path("prn"), std::ios::binary) << "old\n"; }
    use_printer(path("prn"));
    printer_puts("new\r\n");
    EXPECT_EQ(read_file(path("prn")), "old\nnew\r\n");
}

TEST_F(PrinterTest, NoPrinterDropsBytesSilently) {
    unsetenv("KESTRAM_PRINTER");
    printer_puts("nowhere\r\n");
    printer_putc('x');
    EXPECT_EQ(host_printer_state(), PrinterState::Sink);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(no_children());
}

TEST_F(PrinterTest, FileThatCannotBeOpenedIsToldOnce) {
    use_printer(path("no-such-dir/prn"));
    printer_puts("lost\r\n");
    printer_poll();
    printer_puts("lost too\r\n");
    printer_poll();
    EXPECT_EQ(host_printer_state(), PrinterState::Sink);
    EXPECT_EQ(messages, std::vector<std::string>{FAILED});
}

// The notice waits for a key or the pause; opened from inside a burst it would hold up
// the line. It comes in the main loop's turn after the burst, once for the job.
TEST_F(PrinterTest, FailureIsToldAfterTheBurstNotInsideIt) {
    MemoryLine &line = test_port(0, "tnc");
    use_printer(path("no-such-dir/prn"));
    printer_on = 1;
    auto receive = [&](const std::string &text) {
        for (char c : text) line.rx.push_back(uint8_t(c));
        receive_poll();
    };
    receive("first line\r\nsecond line\r\n");
    EXPECT_TRUE(messages.empty()) << "no wait inside the burst";
    EXPECT_EQ(host_printer_state(), PrinterState::Sink);
    const std::string before = screen_dump();
    EXPECT_NE(before.find("first line\nsecond line\n"), std::string::npos) << before;

    main_turn();
    EXPECT_EQ(messages, std::vector<std::string>{FAILED});
    EXPECT_EQ(screen_dump(), before) << "the notice is gone again";

    receive("third line\r\n");
    main_turn();
    EXPECT_EQ(messages.size(), 1u) << "once for the job";
}

// A command that does not exist or stops reading: lots of bytes return at once (the
// test would hang otherwise), the printer becomes a sink, and the operator is told once.
TEST_F(PrinterTest, CommandThatFailsBecomesASink) {
    for (const char *command : {"|/nonexistent/kst-printer", "|head -c 10 >/dev/null"}) {
        SCOPED_TRACE(command);
        printer_reset();
        messages.clear();
        use_printer(command);
        flood(4);
        EXPECT_LE(host_printer_queued(), PRINTER_QUEUE_CAP);
        EXPECT_TRUE(eventually([&] {
            printer_putc('y');
            return host_printer_state() == PrinterState::Sink;
        }));
        flood(1);
        EXPECT_EQ(host_printer_queued(), 0u);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), FAILED);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), FAILED), 1);
        EXPECT_TRUE(eventually(no_children));
    }
}

// A command that reads nothing yet: the bytes wait in the queue, the oldest dropped past
// its cap, and the operator is told once; the printer stays open.
TEST_F(PrinterTest, CommandThatFallsBehindIsToldOnce) {
    use_printer("|sleep 60");
    flood(3);
    printer_poll();
    flood(1);
    printer_poll();
    EXPECT_EQ(host_printer_queued(), PRINTER_QUEUE_CAP);
    EXPECT_EQ(host_printer_state(), PrinterState::Open);
    EXPECT_EQ(messages, std::vector<std::string>{OVERFLOW});
}

// The queue keeps the newest bytes: what reaches the printer is what the pipe took at
// first and then the last PRINTER_QUEUE_CAP bytes, in order.
TEST_F(PrinterTest, QueueDropsTheOldestBeyondItsCap) {
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    use_printer(fifo);

    auto pattern = [](std::size_t i) { return uint8_t((i >> ((i & 3) * 8)) ^ (i & 3)); };
    const std::size_t total = 3 * PRINTER_QUEUE_CAP;
    std::vector<uint8_t> chunk(4096);
    for (std::size_t at = 0; at < total; at += chunk.size()) {
        for (std::size_t j = 0; j < chunk.size(); j++) chunk[j] = pattern(at + j);
        host_printer_write(chunk.data(), chunk.size());
    }
    EXPECT_EQ(host_printer_queued(), PRINTER_QUEUE_CAP);
    EXPECT_EQ(host_printer_take_notice(), PrinterNotice::Overflow);
    EXPECT_EQ(host_printer_take_notice(), PrinterNotice::None);
    EXPECT_EQ(host_printer_poll_fd() >= 0, true);

    std::vector<uint8_t> got;
    ASSERT_TRUE(eventually([&] {
        uint8_t buf[65536];
        ssize_t n;
        while ((n = read(reader, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
        return host_printer_queued() == 0 && n < 0;
    }));
    close(reader);
    ASSERT_GT(got.size(), PRINTER_QUEUE_CAP);
    std::size_t first = got.size() - PRINTER_QUEUE_CAP; // what the pipe took at once
    for (std::size_t i = 0; i < first; i++) ASSERT_EQ(got[i], pattern(i)) << i;
    for (std::size_t i = 0; i < PRINTER_QUEUE_CAP; i++)
        ASSERT_EQ(got[first + i], pattern(total - PRINTER_QUEUE_CAP + i)) << i;
    EXPECT_EQ(host_printer_poll_fd(), -1);
}

// Received text and a typed line with local echo both reach the printer, CR LF
// included, in the order in which they were shown.
TEST_F(PrinterTest, ReceivedAndTypedLinesReachThePrinterInOrder) {
    use_printer(path("prn"));
    MemoryLine &line = test_port(0, "tnc");
    local_echo = 1;
    printer_on = 1;
    for (char c : std::string("*** CONNECTED\r\n")) line.rx.push_back(uint8_t(c));
    receive_poll();
    for (char c : std::string("hello\r")) key_to_port(uint8_t(c));
    EXPECT_EQ(read_file(path("prn")), "*** CONNECTED\r\nhello\r\n");
}

} // namespace
