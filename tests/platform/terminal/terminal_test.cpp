// The terminal mode owner and the display, on a pseudo-terminal: raw mode given back
// exactly, frames drawn, the too-small notice and the redraw after a resize; writes that
// never block on a terminal that stopped reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/model/condev.h"
#include "platform/system/system.h"
#include "platform/terminal/display.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/term.h"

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

// Two bells in one frame (the full-disk stop) are two rings, the second a moment after
// the first, so that the terminal sounds both; many are rung up to a bound. Nothing waits
// for them: the next is due after display_bell_ms, which the idle wait watches.
TEST_F(Display, RingsEachBellAskedForSpacedApart) {
    using Clock = std::chrono::steady_clock;
    auto bells_in = [](const std::string &s) { return std::count(s.begin(), s.end(), '\a'); };
    display_begin();
    display_flush(true);
    (void)written();
    EXPECT_EQ(display_bell_ms(), -1);
    condev_putc(7);
    condev_putc(7);
    display_flush(true);
    const auto first = Clock::now();
    EXPECT_EQ(bells_in(written()), 1);
    display_flush(true); // at once: the second waits for its turn
    EXPECT_EQ(bells_in(written()), 0);
    const int wait = display_bell_ms();
    EXPECT_GE(wait, 150);
    EXPECT_LE(wait, 250);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    EXPECT_EQ(display_bell_ms(), 0);
    display_flush(false); // no frame is due, the bell is
    EXPECT_EQ(bells_in(written()), 1);
    EXPECT_GE(Clock::now() - first, std::chrono::milliseconds(150));
    EXPECT_EQ(display_bell_ms(), -1);

    for (int i = 0; i < 10; i++) condev_putc(7);
    display_ring(3); // dropped keys too
    long rung = 0;
    for (int turns = 0; turns < 20; turns++) {
        int left = display_bell_ms();
        if (left < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(left));
        display_flush(false);
        rung += bells_in(written());
    }
    EXPECT_EQ(rung, 4) << "rung up to the bound";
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

// The monotonic clock at a time the test sets, in ms, for as long as it lives.
struct FixedClock {
    uint64_t ms = 1000;
    FixedClock() {
        clock_set_hooks({nullptr, nullptr, [this] { return ms * 1000; }});
    }
    ~FixedClock() { clock_set_hooks({}); }
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;
};

// The frame schedule at fixed times: while the line keeps changing the screen, one frame
// an interval, the changes meanwhile drawn together at its end; a change after a quiet
// spell at once; a flush that wrote nothing starts no interval; after a key the next
// change (its echo) at once, and it starts no interval either; when the line goes quiet,
// what it brought at once.
TEST_F(Display, OneFrameAnIntervalWhileTheLineWritesAtOnceWhenQuietAndForKeys) {
    constexpr uint64_t F = DISPLAY_FRAME_MS;
    FixedClock clock;
    display_begin();
    display_flush(true); // a frame at 1000
    (void)written();
    // The line writes text at a time; the main loop flushes after it.
    auto line = [&](uint64_t at, const char *text) {
        clock.ms = at;
        condev_air_write(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
        display_flush(false);
        return written();
    };
    auto flush_at = [&](uint64_t at) {
        clock.ms = at;
        display_flush(false);
        return written();
    };
    EXPECT_NE(line(1000 + F + 10, "A").find('A'), std::string::npos) << "quiet: at once";
    const uint64_t a = 1000 + F + 10;
    EXPECT_EQ(line(a + 1, "B"), "");
    EXPECT_EQ(display_next_ms(), int(F - 1)); // the idle wait takes the line then
    EXPECT_EQ(line(a + F - 5, "C"), "");
    EXPECT_EQ(display_next_ms(), 5);
    std::string bc = flush_at(a + F);
    EXPECT_NE(bc.find("BC"), std::string::npos) << bc;

    // Nothing changed: no frame, and the next change is drawn as after a quiet spell.
    const uint64_t b = a + F;
    EXPECT_EQ(flush_at(b + F - 1), "");
    EXPECT_EQ(display_next_ms(), 1);
    EXPECT_EQ(flush_at(b + F + 5), "");
    EXPECT_EQ(display_next_ms(), -1); // nothing due: the idle wait watches the line
    EXPECT_NE(line(b + F + 6, "D").find('D'), std::string::npos);

    // A key right after that frame: its echo is drawn at once, and starts no interval.
    const uint64_t d = b + F + 6;
    key_script_bytes("k");
    clock.ms = d + 1;
    EXPECT_EQ(host_key_poll(), 'k');
    EXPECT_EQ(display_next_ms(), -1);
    EXPECT_NE(line(d + 2, "E").find('E'), std::string::npos) << "the echo waited";
    EXPECT_EQ(line(d + 3, "G"), "");
    EXPECT_EQ(display_next_ms(), int(F - 3)); // from the frame before the key
    EXPECT_NE(flush_at(d + F).find('G'), std::string::npos);

    // A key that changes the screen itself: drawn at once, and the echo after it too.
    const uint64_t g = d + F + 100;
    key_script_bytes("k");
    clock.ms = g;
    EXPECT_EQ(host_key_poll(), 'k');
    condev_putc('k');
    display_flush(false);
    EXPECT_NE(written().find('k'), std::string::npos);
    EXPECT_NE(line(g + 1, "H").find('H'), std::string::npos) << "the echo waited";
    EXPECT_EQ(line(g + 2, "I"), "") << "the echo's frame starts an interval";

    // The line went quiet (the idle wait says so): what it brought is drawn at once, and
    // the interval counts from there.
    display_line_quiet();
    EXPECT_EQ(display_next_ms(), 0);
    std::string quiet = flush_at(g + 3);
    EXPECT_NE(quiet.find('I'), std::string::npos) << quiet;
    EXPECT_EQ(line(g + 4, "J"), "");
    EXPECT_EQ(display_next_ms(), int(F - 1));
    key_script_clear();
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

// A send loop makes only short delays: its echo is drawn as it goes, a frame at a time.
TEST_F(Display, ShortDelaysDrawOnceAFrameIsDue) {
    display_begin();
    display_flush(true);
    (void)written();
    std::string during;
    clock_set_hooks({nullptr, [&](long) { during += written(); }});
    condev_write(reinterpret_cast<const uint8_t *>("echo"), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(40)); // past the frame interval
    host_busy_delay(200);                                       // one character's delay
    EXPECT_NE(during.find("echo"), std::string::npos) << during;
    during.clear();
    condev_write(reinterpret_cast<const uint8_t *>("zero"), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    host_busy_delay(0); // a line paced with no delay at all
    EXPECT_NE(written().find("zero"), std::string::npos);
    clock_set_hooks({});
}

// A typed character that has no Shift-JIS form rings with the next frame a wait draws.
TEST_F(Display, DroppedKeysRingBeforeAWait) {
    display_begin();
    display_flush(true);
    (void)written();
    key_script_terminal("\xF0\x9F\x98\x80"); // an emoji
    EXPECT_EQ(host_key_poll(), -1);
    std::string during;
    clock_set_hooks({nullptr, [&](long) { during += written(); }});
    host_sleep_seconds(1);
    EXPECT_EQ(std::count(during.begin(), during.end(), '\a'), 1) << during;
    clock_set_hooks({});
    key_script_clear();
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

// A terminal that stops reading, as a pipe of one page that the test fills and does not
// read (a pseudo-terminal makes room again by itself now and then, a pipe never does).
// The writing end is blocking, as the description a shell shares is.
struct StalledPipe {
    int rd = -1, wr = -1;
    StalledPipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        rd = fds[0];
        wr = fds[1];
        fcntl(wr, F_SETPIPE_SZ, 4096);
        fcntl(rd, F_SETFL, O_NONBLOCK);
        fill();
    }
    ~StalledPipe() {
        close(rd);
        close(wr);
    }
    void fill() const {
        int flags = fcntl(wr, F_GETFL);
        fcntl(wr, F_SETFL, flags | O_NONBLOCK);
        std::string junk(512, '#');
        while (write(wr, junk.data(), junk.size()) > 0) {
        }
        while (write(wr, "#", 1) > 0) {
        }
        fcntl(wr, F_SETFL, flags);
    }
    std::string take() const {
        std::string s;
        char buf[4096];
        for (ssize_t n; (n = read(rd, buf, sizeof buf)) > 0;) s.append(buf, std::size_t(n));
        return s;
    }
};

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Reads the master after rescue_ms, so that a write that blocks (the fault) ends and the
// test can fail on the time it took rather than hang.
struct Rescuer {
    std::atomic<bool> done{false};
    std::string taken;
    std::thread thread;
    Rescuer(const StalledPipe &p, int rescue_ms)
        : thread([this, &p, rescue_ms] {
              auto until = Clock::now() + std::chrono::milliseconds(rescue_ms);
              while (!done && Clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              while (!done) {
                  taken += p.take();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~Rescuer() { stop(); }
    void stop() {
        done = true;
        if (thread.joinable()) thread.join();
    }
};

TEST(TermWrite, NowLeavesTheFlagsOfTheDescriptionAlone) {
    StalledPipe p;
    int flags = fcntl(p.wr, F_GETFL);
    ASSERT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_EQ(term_write_now(p.wr, "abc", 3), 0); // full: nothing taken, and no wait
    EXPECT_EQ(fcntl(p.wr, F_GETFL), flags);
    (void)p.take();
    EXPECT_EQ(term_write_now(p.wr, "abc", 3), 3);
    EXPECT_EQ(fcntl(p.wr, F_GETFL), flags);
    EXPECT_EQ(p.take(), "abc");
    EXPECT_EQ(term_open_nonblocking(p.wr), -1); // no terminal

    // A terminal's own description: non-blocking and close-on-exec, while the one it was
    // opened from stays as it was.
    Pty t;
    int tflags = fcntl(t.slave, F_GETFL);
    int own = term_open_nonblocking(t.slave);
    ASSERT_GE(own, 0);
    EXPECT_NE(fcntl(own, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(own, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fcntl(t.slave, F_GETFL), tflags);
    EXPECT_EQ(term_write_now(own, "xyz", 3), 3);
    char buf[8] = {};
    EXPECT_EQ(read(t.master, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "xyz");
    close(own);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(term_write_now(fds[1], "x", 1), -1); // gone
}

TEST(TermWrite, BoundedWaitGivesUpThenWaitsNoMoreUntilAWriteGoesThrough) {
    StalledPipe p;
    (void)p.take();
    ASSERT_TRUE(term_write_all(p.wr, "abc", 3, 200));
    p.fill();
    auto t = Clock::now();
    EXPECT_FALSE(term_write_all(p.wr, "abc", 3, 200));
    long first = ms_since(t);
    EXPECT_GE(first, 190);
    EXPECT_LT(first, 1500);
    t = Clock::now();
    EXPECT_FALSE(term_write_all(p.wr, "abc", 3, 2000)); // stalled: no second wait
    EXPECT_LT(ms_since(t), 100);

    (void)p.take();
    EXPECT_TRUE(term_write_all(p.wr, "abc", 3, 200));
    EXPECT_EQ(p.take(), "abc");
    p.fill();
    t = Clock::now();
    EXPECT_FALSE(term_write_all(p.wr, "abc", 3, 200)); // it read again: waits again
    EXPECT_GE(ms_since(t), 190);
    (void)p.take();
    EXPECT_TRUE(term_write_all(p.wr, "d", 1, 200)); // leaves the stalled state behind
}

// The display on a terminal that stops reading: it never waits for it, keeps at most the
// frame it was writing, and once the terminal reads again sends the rest of that frame,
// then a later one diffed against it.
class StalledDisplay : public ::testing::Test {
  protected:
    StalledPipe term;
    Pty size;
    void SetUp() override {
        host_set_test_mode(true);
        (void)term.take(); // not stalled yet
        size.resize(80, 25);
        display_set_fd(term.wr, size.slave);
        condev_reset();
        condev_take_bells();
    }
    void TearDown() override {
        (void)term.take();
        display_end();
        display_set_fd(-1);
        condev_reset();
    }
    static void show(int row, const char *text) {
        condev_goto(0, row);
        condev_write(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
    }
};

TEST_F(StalledDisplay, NeverWaitsAndSendsOnlyTheNewestFrameAfterwards) {
    display_begin();
    show(0, "before_the_stall");
    display_flush(true);
    ASSERT_NE(term.take().find("before_the_stall"), std::string::npos);
    EXPECT_EQ(display_wait_fd(), -1);

    term.fill();
    Rescuer rescue(term, 3000);
    auto t = Clock::now();
    for (int row = 0; row < 24; row++) show(row, "a_full_screen_of_text_the_terminal_cannot_take");
    display_flush(true);
    EXPECT_EQ(display_wait_fd(), term.wr); // for the idle wait to watch
    EXPECT_EQ(display_next_ms(), -1);      // no timer: the terminal says when
    show(3, "an_intermediate_frame");
    display_flush(true);
    display_flush(false);
    show(3, "the_newest_frame_____");
    display_flush(true);
    EXPECT_LT(ms_since(t), 500) << "the display waited for the terminal";
    rescue.stop();

    std::string sent = rescue.taken + term.take();
    for (int i = 0; i < 100 && display_wait_fd() >= 0; i++) {
        display_flush(true);
        sent += term.take();
    }
    EXPECT_EQ(display_wait_fd(), -1);
    display_flush(true); // the change made during the stall
    sent += term.take();
    EXPECT_EQ(sent.find("an_intermediate_frame"), std::string::npos)
        << "a frame was diffed while the last one waited";
    auto full = sent.find("a_full_screen_of_text_the_terminal_cannot_take");
    auto newest = sent.find("the_newest_frame");
    EXPECT_NE(full, std::string::npos);
    EXPECT_NE(newest, std::string::npos);
    EXPECT_LT(full, newest);
    // Diffed against what was sent: only row 3 changed since then.
    EXPECT_EQ(sent.find("a_full_screen_of_text", newest), std::string::npos);
}

TEST_F(StalledDisplay, EndWaitsForTheTerminalOnlyABoundedTime) {
    display_begin();
    show(0, "hello");
    display_flush(true);
    (void)term.take();
    term.fill();
    Rescuer rescue(term, 4000);
    show(1, "more");
    auto t = Clock::now();
    display_end();
    long took = ms_since(t);
    rescue.stop();
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(display_wait_fd(), -1);
    // What it gave up on is dropped: a later session starts with the terminal's modes and
    // its full redraw.
    (void)term.take();
    display_begin();
    display_flush(true);
    const std::string modes = std::string(TERM_SCREEN_MODES_OFF) + std::string(TERM_KEY_MODES_OFF);
    EXPECT_TRUE(term.take().starts_with(modes + "\x1b[0m\x1b[H\x1b[2J"));
}

} // namespace
