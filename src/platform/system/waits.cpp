// The waits: what is drawn before each, what the idle wait blocks on, and sleeps that
// wake to look for a quit. The display, keyboard and printer only report their deadlines
// and descriptors; the decisions are made here.
#include "platform/system/waits.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "platform/base/clock.h"
#include "platform/files/capture.h"
#include "platform/lines/serial.h"
#include "platform/lines/serial_rxarea.h"
#include "platform/system/naplps_link.h"
#include "platform/system/printer.h"
#include "platform/terminal/display.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/session.h"

namespace {

// Waits shorter than this spin: the scheduler's wake-up latency is of that order.
constexpr uint64_t SPIN_LIMIT_US = 200;
// Waits this long (20 ms) or longer draw the screen first.
constexpr long SHOW_UNITS = 2000;
// A sleep wakes this often to look for a quit: a signal that cuts it short only sets a
// flag, and the sleep goes on to the end of its slice.
constexpr uint64_t QUIT_SLICE_US = 100000;
// A sleep ends this early and spins the rest: it wakes late by about that much under load.
constexpr uint64_t SPIN_TAIL_US = 150;
// Busy delays one after another keep time by deadlines: each ends one delay after the
// last one ended, so what the caller does between them (a write, a draw) is not added
// to every character. A caller that came back later than this past the last deadline
// has been doing something else, and its delay counts from now.
constexpr uint64_t PACE_SLACK_US = 1000;
uint64_t paced_end_us = 0;

// A port fd that reported a hang-up is left out of the wait for a while, so that a line
// that went away does not wake the wait at once, again and again.
constexpr int DEAD_PORT_RETRY_MS = 500;
int dead_port_fd = -1;
uint64_t dead_port_until = 0;

// Draws the screen: now, or only when a frame is due. Keys dropped since the last frame
// ring with it.
void show(bool now) {
    display_ring(host_keyboard_take_bells());
    display_flush(now);
}

// The earlier of two timeouts in ms, -1 standing for none.
int earlier(int a, int b) {
    return a < 0 ? b : b < 0 ? a : a < b ? a : b;
}

timespec monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

uint64_t to_us(const timespec &ts) {
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

void sleep_until(const timespec &deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

timespec from_us(uint64_t us) {
    timespec ts{};
    ts.tv_sec = time_t(us / 1000000);
    ts.tv_nsec = long(us % 1000000) * 1000;
    return ts;
}

// Waits until end (monotonic, in us): sleeps in quit slices to just before it, and spins
// the last stretch, which a sleep would overshoot.
void wait_until_us(uint64_t end) {
    for (uint64_t now = to_us(monotonic_now()); now + SPIN_LIMIT_US < end;) {
        uint64_t wake = end - SPIN_TAIL_US;
        if (wake > now + QUIT_SLICE_US) wake = now + QUIT_SLICE_US;
        sleep_until(from_us(wake));
        host_check_quit();
        now = to_us(monotonic_now());
    }
    while (to_us(monotonic_now()) < end) {
    }
}

// A sleep: the bells that fall due meanwhile ring in their turn.
void sleep_us(uint64_t us) {
    const uint64_t end = to_us(monotonic_now()) + us;
    for (int ms; (ms = display_bell_ms()) >= 0;) {
        const uint64_t at = to_us(monotonic_now()) + uint64_t(ms) * 1000;
        if (at >= end) break;
        wait_until_us(at);
        display_flush(false);
    }
    wait_until_us(end);
}

void wait_paced_us(uint64_t us) {
    const uint64_t now = to_us(monotonic_now());
    const uint64_t start = paced_end_us + PACE_SLACK_US >= now ? paced_end_us : now;
    paced_end_us = start + us;
    wait_until_us(paced_end_us);
}

// A delay of units, after the quit check and the drawing that come before every delay;
// paced: kept to deadlines one after another (busy delays).
void delay(long units, bool paced = false) {
    if (clock_hooked_delay(units)) {
        host_check_quit();
        return;
    }
    if (host_test_mode()) return;
    if (paced)
        wait_paced_us(uint64_t(units) * 10);
    else
        sleep_us(uint64_t(units) * 10);
}

} // namespace

void host_idle_wait(int port_fd) {
    // The capture file is written out before the terminal waits, so that it is on disk
    // while nothing happens; a write that failed now returns at once, for the program to
    // stop the capture.
    bool capture_failed = host_capture_idle();
    // What waits for the NAPLPS decoder goes too; a decoder that is slow wakes the wait
    // when it takes more.
    host_naplps_flush();
    if (host_test_mode()) {
        if (!capture_failed && !host_keyboard_pending()) throw KeysExhausted{};
        return;
    }
    // Whoever waits here (a menu, a prompt) would wait for good on a terminal that is
    // gone: the program ends now, once.
    host_check_quit();
    // A line with a link of its own answers its peer whatever the program waits for.
    std::array<int, 4> links{};
    const int link_fds = serial_service(links.data(), int(links.size()));
    show(false);
    const int frame_ms = display_next_ms();
    // A bell that waits its turn wakes the wait, but holds back nothing else.
    int timeout = earlier(earlier(frame_ms, host_keyboard_next_ms()), display_bell_ms());
    // Bytes the decoder did not get are told in a turn of the main loop soon, not at
    // the next key or byte.
    timeout = earlier(timeout, host_naplps_notice_ms());
    if (timeout == 0 || capture_failed) return;

    std::array<pollfd, 10> fds{};
    nfds_t n = 0;
    int port_slot = -1;
    // A signal after the last look at the flags makes this readable, and ends the wait.
    if (int sfd = host_signals_wake_fd(); sfd >= 0) fds[n++] = pollfd{sfd, POLLIN, 0};
    const nfds_t signal_slots = n;
    int key_slot = -1;
    if (int kfd = host_keyboard_fd(); kfd >= 0) {
        key_slot = int(n);
        fds[n++] = pollfd{kfd, POLLIN, 0};
    }
    // A frame the terminal has not taken yet goes on as soon as it reads again.
    if (int dfd = display_wait_fd(); dfd >= 0) fds[n++] = pollfd{dfd, POLLOUT, 0};
    // Bytes queued for a slow printer go out while the terminal waits.
    if (int pfd = host_printer_poll_fd(); pfd >= 0) fds[n++] = pollfd{pfd, POLLOUT, 0};
    if (int nfd = host_naplps_poll_fd(); nfd >= 0) fds[n++] = pollfd{nfd, POLLOUT, 0};
    uint64_t now = host_monotonic_ms();
    bool held = false; // the line is watched only for its going quiet
    if (frame_ms > 0) {
        // A frame waits for its time: what the line brings meanwhile would be drawn only
        // then, so it is taken then, all at once, and a stream wakes the program once a
        // frame rather than once a read. A line read by a thread of its own says when it
        // goes quiet, and what it brought is drawn at once; any other is not watched
        // meanwhile. Keys and signals still end the wait; a key is drawn at once, and its
        // echo too.
        if (port_fd >= 0 && rxarea_wait_fd(port_fd, true)) {
            held = true;
            port_slot = int(n);
            fds[n++] = pollfd{port_fd, POLLIN, 0};
        }
    } else if (port_fd >= 0 && port_fd == dead_port_fd && now < dead_port_until) {
        timeout = earlier(timeout, int(dead_port_until - now));
    } else if (port_fd >= 0) {
        rxarea_wait_fd(port_fd, false);
        port_slot = int(n);
        fds[n++] = pollfd{port_fd, POLLIN, 0};
    }
    // Their frames and timers wake the wait, but not while a frame waits its time.
    for (int i = 0; i < link_fds && frame_ms <= 0; ++i)
        fds[n++] = pollfd{links[std::size_t(i)], POLLIN, 0};
    // Nothing to wait on (no terminal, no line): look again now and then rather than
    // sleeping for good.
    if (n == signal_slots && timeout < 0) timeout = 1000;

    timespec ts{};
    if (timeout >= 0) {
        ts.tv_sec = timeout / 1000;
        ts.tv_nsec = long(timeout % 1000) * 1000000;
    }
    int r = ::ppoll(fds.data(), n, timeout >= 0 ? &ts : nullptr, nullptr);
    // A key that came within the quiet moment must be read at once, not spun on.
    if (r >= 0 && key_slot >= 0) host_keyboard_quiet(fds[std::size_t(key_slot)].revents == 0);
    if (r > 0 && held && fds[std::size_t(port_slot)].revents != 0) display_line_quiet();
    if (r > 0 && port_slot >= 0 &&
        (fds[std::size_t(port_slot)].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        dead_port_fd = port_fd;
        dead_port_until = host_monotonic_ms() + DEAD_PORT_RETRY_MS;
    }
    host_signals_poll();
}

void host_busy_delay(long n) {
    // Also for no delay at all: a port paced with 0 still sends through here.
    host_check_quit();
    show(n >= SHOW_UNITS);
    if (n >= SHOW_UNITS) {
        host_capture_idle();
        host_naplps_flush();
    }
    if (n > 0) delay(n, true);
}

void host_sleep_seconds(int s) {
    host_check_quit();
    if (s <= 0) return;
    show(true);
    host_capture_idle();
    host_naplps_flush();
    delay(long(s) * 100000);
}
