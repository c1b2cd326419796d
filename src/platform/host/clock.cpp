// The host clocks: local wall time, the monotonic clock, and busy_delay waits that sleep
// when they are long enough to and spin only for the last short stretch. Every wait
// looks for a requested quit before it starts, while it lasts and when it ends, so that
// a signal ends the run from inside any send loop or pause.
#include "platform/host/clock.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/host/display.h"
#include "platform/host/system.h"

namespace {

ClockHooks hooks;

// Waits shorter than this spin: the scheduler's wake-up latency is of that order.
constexpr uint64_t SPIN_LIMIT_US = 200;
// Waits this long (20 ms) or longer draw the screen first, so that what the program
// wrote before them (a message held for two seconds) is seen while they last.
constexpr long SHOW_UNITS = 2000;
// A sleep wakes this often to look for a quit: the signals are blocked outside the idle
// wait, so none cuts a sleep short by itself.
constexpr uint64_t QUIT_SLICE_US = 100000;

timespec monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

uint64_t to_us(const timespec &ts) {
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

timespec plus_us(timespec t, uint64_t us) {
    t.tv_sec += time_t(us / 1000000);
    t.tv_nsec += long(us % 1000000) * 1000;
    if (t.tv_nsec >= 1000000000) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

void sleep_until(const timespec &deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void wait_us(uint64_t us) {
    timespec start = monotonic_now();
    if (us < SPIN_LIMIT_US) {
        uint64_t end = to_us(start) + us;
        while (to_us(monotonic_now()) < end) {
        }
        return;
    }
    // Slices from the start, not from each wake-up, so the whole wait is as long as asked.
    for (uint64_t done = 0; done < us;) {
        done = done + QUIT_SLICE_US < us ? done + QUIT_SLICE_US : us;
        sleep_until(plus_us(start, done));
        host_check_quit();
    }
}

} // namespace

HostTime host_local_time() {
    if (hooks.local_time) return hooks.local_time();
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    HostTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.wday = tm.tm_wday;
    t.hour = tm.tm_hour;
    t.min = tm.tm_min;
    t.sec = tm.tm_sec;
    return t;
}

uint64_t host_monotonic_us() {
    return to_us(monotonic_now());
}
uint64_t host_monotonic_ms() {
    return host_monotonic_us() / 1000;
}

void host_busy_delay(long n) {
    // Also for no delay at all: a port paced with 0 still sends through here.
    host_check_quit();
    if (n <= 0) return;
    if (n >= SHOW_UNITS) display_flush(true);
    if (hooks.busy_delay) {
        hooks.busy_delay(n);
        host_check_quit();
        return;
    }
    if (host_test_mode()) return;
    wait_us(uint64_t(n) * 10);
}

void host_sleep_seconds(int s) {
    host_check_quit();
    if (s <= 0) return;
    display_flush(true);
    if (hooks.busy_delay) {
        hooks.busy_delay(long(s) * 100000);
        host_check_quit();
        return;
    }
    if (host_test_mode()) return;
    wait_us(uint64_t(s) * 1000000);
}

void clock_set_hooks(ClockHooks h) {
    hooks = std::move(h);
}
