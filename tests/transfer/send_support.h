// Shared by the tests of the text sender and its callers: files in a temporary folder,
// and a test clock whose pauses can run a step of the test (a key typed, an answer of
// the TNC) at the point where the code pauses.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/harness.h"
#include "support/tempdir.h"

// Saturday 7 May 1994, 13:05:09.
inline HostTime may_7_1994() {
    HostTime t;
    t.year = 1994;
    t.month = 5;
    t.day = 7;
    t.wday = 6;
    t.hour = 13;
    t.min = 5;
    t.sec = 9;
    return t;
}

// A fixed local time; every pause is recorded in test_delays, then handed to on_pause.
inline void clock_with_pauses(const HostTime &t, std::function<void(long)> on_pause) {
    ClockHooks hooks;
    hooks.local_time = [t] { return t; };
    hooks.busy_delay = [on_pause](long units) {
        test_delays.push_back(units);
        if (on_pause) on_pause(units);
    };
    clock_set_hooks(hooks);
}
