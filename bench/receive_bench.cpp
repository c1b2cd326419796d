// Throughput of the receive path in-process: a flood of mixed ASCII and Shift-JIS text
// from a memory line through receive_poll, the console device and the history.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "flood_text.h"
#include "history/history.h"
#include "kestram/kestram.h"
#include "kestram/receive.h"
#include "platform/host/clock.h"
#include "platform/host/serial.h"
#include "platform/host/system.h"
#include "ports/ports.h"

int main(int argc, char **argv) {
    std::size_t bytes = argc > 1 ? std::size_t(std::atol(argv[1])) : 8u << 20;
    host_set_test_mode(true);
    clock_set_hooks(ClockHooks{[] { return HostTime{1994, 5, 7, 6, 13, 5, 9}; }, [](long) {}});
    program_reset();
    history_init();
    std::string text = flood_text(bytes);
    MemoryLine &line = serial_memory_line("flood");
    std::snprintf(port_table[0].device_name.data(), DEVICE_NAME_SIZE, "flood");
    port_open_device(0, "flood");
    cur_port = 0;
    line.rx_limit = 4096; // what a pseudo-terminal hands over per read
    line.rx.assign(text.begin(), text.end());

    auto t0 = std::chrono::steady_clock::now();
    while (!line.rx.empty()) receive_poll();
    auto t1 = std::chrono::steady_clock::now();
    double s = std::chrono::duration<double>(t1 - t0).count();
    std::printf("receive path: %zu bytes in %.3f s = %.1f MB/s\n", bytes, s, bytes / s / 1e6);
    return 0;
}
