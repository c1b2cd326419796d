// What the in-process benchmarks share: the program in test mode at a fixed time, and the
// end of the simulator's flood seen in the history.
#pragma once
#include <poll.h>

#include <chrono>
#include <string_view>

#include "history/history.h"
#include "kestram/kestram.h"
#include "kestram/receive.h"
#include "platform/base/clock.h"
#include "platform/terminal/session.h"
#include "ports/port_io.h"
#include "ports/ports.h"

inline void fresh_state() {
    host_set_test_mode(true);
    clock_set_hooks(ClockHooks{[] { return HostTime{1994, 5, 7, 6, 13, 5, 9}; }, [](long) {}});
    program_reset();
    history_init();
    char_delay = 0;
}

inline bool flood_ended() {
    for (int back = 0; back < 3; back++) {
        std::string_view line = history_line(history_wrap(history.cur_line - back));
        if (line.find("*** FLOOD END") != std::string_view::npos) return true;
    }
    return false;
}

// The receive path, as the main loop runs it, until the flood's end line is in the
// history: a turn that takes nothing waits on the port. False when give_up came first.
inline bool receive_flood(
    std::chrono::steady_clock::time_point give_up = std::chrono::steady_clock::time_point::max()) {
    while (!flood_ended()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        uint32_t before = receive_bursts;
        receive_poll();
        if (receive_bursts == before) {
            pollfd p{port_poll_fd(), POLLIN, 0};
            ::poll(&p, 1, 100);
        }
    }
    return true;
}
