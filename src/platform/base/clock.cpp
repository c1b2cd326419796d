// The host clocks: local wall time and the monotonic clock, and the test hooks that fix
// them and record the waits made on the latter.
#include "platform/base/clock.h"

#include <ctime>
#include <utility>

namespace {

ClockHooks hooks;

uint64_t to_us(const timespec &ts) {
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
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
    if (hooks.monotonic_us) return hooks.monotonic_us();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return to_us(ts);
}
uint64_t host_monotonic_ms() {
    return host_monotonic_us() / 1000;
}

void clock_set_hooks(ClockHooks h) {
    hooks = std::move(h);
}

bool clock_hooked_delay(long units) {
    if (!hooks.busy_delay) return false;
    hooks.busy_delay(units);
    return true;
}
