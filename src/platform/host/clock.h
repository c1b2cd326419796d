// Time: the local wall clock, the monotonic clock, busy_delay units and sleeps. Tests
// replace all of them so that no test waits or reads the machine's clock.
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

// n units of 10 microseconds; nothing when n <= 0. Long waits sleep, short ones spin.
// Both look for a requested quit (host_check_quit) first, and every 100 ms while they
// sleep, so every send loop and pause ends the run within a second of a signal.
void host_busy_delay(long n);
void host_sleep_seconds(int s);

// Test hooks: a fixed or scripted wall clock, and delays that are recorded, not waited;
// the quit check still runs before and after each recorded delay.
struct ClockHooks {
    std::function<HostTime()> local_time;
    std::function<void(long units)> busy_delay; // seconds arrive as 100000 units each
};
void clock_set_hooks(ClockHooks hooks); // empty hooks restore the real clock
