// Time: the local wall clock and the monotonic clock. Tests replace the wall clock and
// record the delays of the waits (waits.h), so that no test waits or reads the machine's
// clock.
#pragma once
#include <cstdint>
#include <functional>

struct HostTime {
    int year = 0;  // e.g. 1994
    int month = 0; // 1-12
    int day = 0;   // 1-31
    int wday = 0;  // 0 = Sunday
    int hour = 0;
    int min = 0;
    int sec = 0;
};

HostTime host_local_time();
uint64_t host_monotonic_ms();
uint64_t host_monotonic_us();

// Test hooks: a fixed or scripted wall clock, and delays that are recorded, not waited;
// the quit check still runs before and after each recorded delay. A test that sets the
// monotonic clock (in us) says when host_monotonic_* is, on the main thread only.
struct ClockHooks {
    std::function<HostTime()> local_time;
    std::function<void(long units)> busy_delay; // seconds arrive as 100000 units each
    std::function<uint64_t()> monotonic_us = nullptr;
};
void clock_set_hooks(ClockHooks hooks); // empty hooks restore the real clock
// A delay of n units handed to the busy_delay hook; false when there is none.
bool clock_hooked_delay(long units);
