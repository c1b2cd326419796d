// The terminal mode owner and the display, on a pseudo-terminal: raw mode given back
// exactly, frames drawn, the too-small notice and the redraw after a resize.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/host/clock.h"
#include "platform/host/display.h"
#include "platform/host/system.h"
#include "platform/host/term.h"
#include "platform/model/condev.h"

namespace {

struct Pty {
    int master = -1, slave = -1;
    Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        close(master);
        close(slave);
    }
    void resize(int cols, int rows) const {
        winsize ws{};
        ws.ws_col = uint16_t(cols);
        ws.ws_row = uint16_t(rows);
        ioctl(master, TIOCSWINSZ, &ws);
    }
};

bool same_termios(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(TermMode, RawModeAndBackExactly) {
    Pty p;
    termios found{};
    ASSERT_EQ(tcgetattr(p.slave, &found), 0);
    {
        TermMode t;
        ASSERT_TRUE(term_begin(t, p.slave));
        termios raw{};
        tcgetattr(p.slave, &raw);
        EXPECT_EQ(raw.c_lflag & (ISIG | ICANON | ECHO | IEXTEN), 0u);
        EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        EXPECT_EQ(raw.c_cc[VMIN], 0);
        term_end(t);
        termios back{};
        tcgetattr(p.slave, &back);
        EXPECT_TRUE(same_termios(back, found));
        ASSERT_TRUE(term_begin(t, p.slave));
    } // the owner gives the terminal back when it goes
    termios after{};
    tcgetattr(p.slave, &after);
    EXPECT_TRUE(same_termios(after, found));
}

TEST(TermMode, NoTerminalNoRawMode) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TermMode t;
    EXPECT_FALSE(term_begin(t, fds[0]));
    EXPECT_FALSE(term_active(t));
    int cols = 0, rows = 0;
    EXPECT_FALSE(term_size(fds[0], cols, rows));
    close(fds[0]);
    close(fds[1]);
}

// The display writes into a pipe (so that everything written can be read at once) and
// takes its size from a pseudo-terminal.
class Display : public ::testing::Test {
  protected:
    Pty pty;
    int out[2] = {-1, -1};
    void SetUp() override {
        host_set_test_mode(true);
        ASSERT_EQ(pipe(out), 0);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        pty.resize(80, 25);
        display_set_fd(out[1], pty.slave);
        condev_reset();
        condev_take_bells();
    }
    void TearDown() override {
        display_end();
        display_set_fd(-1);
        close(out[0]);
        close(out[1]);
        condev_reset();
    }
    std::string written() {
        std::string s;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) s.append(buf, std::size_t(n));
        return s;
    }
};

TEST_F(Display, DrawsOnlyAfterBeginAndOnlyWhatChanged) {
    display_flush(true);
    EXPECT_EQ(written(), ""); // not begun: inert
    display_begin();
    condev_write(reinterpret_cast<const uint8_t *>("Hello"), 5);
    display_flush(true);
    std::string first = written();
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(first.find("Hello"), std::string::npos);
    display_flush(true);
    EXPECT_EQ(written(), ""); // nothing changed
    condev_putc('!');
    display_flush(true);
    std::string next = written();
    EXPECT_NE(next.find('!'), std::string::npos);
    EXPECT_EQ(next.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(next.find("Hello"), std::string::npos);
}

TEST_F(Display, RingsOnceForTheBellsOfAFrame) {
    display_begin();
    display_flush(true);
    (void)written();
    condev_putc(7);
    condev_putc(7);
    display_flush(true);
    std::string s = written();
    EXPECT_EQ(std::count(s.begin(), s.end(), '\a'), 1);
}

TEST_F(Display, TooSmallNoticeAndFullRedrawWhenItGrows) {
    display_begin();
    condev_write(reinterpret_cast<const uint8_t *>("Hello"), 5);
    display_flush(true);
    (void)written();

    pty.resize(79, 25);
    display_note_resize();
    EXPECT_EQ(display_next_ms(), 0);
    display_flush(false);
    std::string small = written();
    EXPECT_NE(small.find("terminal too small: 80x25 needed"), std::string::npos);
    EXPECT_EQ(small.find("Hello"), std::string::npos);
    condev_putc('!');
    display_flush(true);
    EXPECT_EQ(written(), ""); // the notice stays until the terminal is large enough

    pty.resize(100, 30);
    display_note_resize();
    display_flush(true);
    std::string big = written();
    EXPECT_NE(big.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(big.find("Hello!"), std::string::npos);
}

// A message followed by a pause must be on the screen during the pause, not after it.
TEST_F(Display, LongWaitsShowTheScreenFirst) {
    display_begin();
    display_flush(true);
    (void)written();
    std::string during;
    clock_set_hooks({nullptr, [&](long) { during += written(); }});
    condev_write(reinterpret_cast<const uint8_t *>("Two"), 3);
    host_sleep_seconds(2);
    EXPECT_NE(during.find("Two"), std::string::npos) << during;
    during.clear();
    condev_write(reinterpret_cast<const uint8_t *>("One"), 3);
    host_busy_delay(100000); // a second
    EXPECT_NE(during.find("One"), std::string::npos) << during;
    clock_set_hooks({});
}

TEST_F(Display, EndLeavesTheCursorShownOnTheLineAfterTheConsoleCursor) {
    display_begin();
    condev_goto(10, 5);
    condev_cursor(false);
    display_end();
    std::string s = written();
    // The key line is erased, then the cursor shown on the line after the console's.
    EXPECT_TRUE(s.ends_with("\x1b[m\x1b[25;1H\x1b[2K\x1b[?25h\x1b[6;1H\r\n")) << s;
    EXPECT_EQ(display_next_ms(), -1);
    display_flush(true);
    EXPECT_EQ(written(), ""); // ended: inert again

    // A cursor at the start of a line stays on that line.
    display_begin();
    condev_goto(0, 7);
    display_end();
    EXPECT_TRUE(written().ends_with("\x1b[?25h\x1b[8;1H"));
}

} // namespace
