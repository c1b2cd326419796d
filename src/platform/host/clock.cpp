// The host clocks: local wall time, the monotonic clock, and busy_delay waits that sleep
// when they are long enough to and spin only for the last short stretch.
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

void wait_us(uint64_t us) {
    timespec start = monotonic_now();
    if (us >= SPIN_LIMIT_US) {
        timespec deadline = start;
        deadline.tv_sec += time_t(us / 1000000);
        deadline.tv_nsec += long(us % 1000000) * 1000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000;
        }
        sleep_until(deadline);
        return;
    }
    uint64_t end = to_us(start) + us;
    while (to_us(monotonic_now()) < end) {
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
    if (n <= 0) return;
    if (n >= SHOW_UNITS) display_flush(true);
    if (hooks.busy_delay) {
        hooks.busy_delay(n);
        return;
    }
    if (host_test_mode()) return;
    wait_us(uint64_t(n) * 10);
}

void host_sleep_seconds(int s) {
    if (s <= 0) return;
    display_flush(true);
    if (hooks.busy_delay) {
        hooks.busy_delay(long(s) * 100000);
        return;
    }
    if (host_test_mode()) return;
    wait_us(uint64_t(s) * 1000000);
}

void clock_set_hooks(ClockHooks h) {
    hooks = std::move(h);
}
