// Throughput of the receive path in-process: an 8 MB flood of mixed ASCII and Shift-JIS
// text taken through receive_poll, the console device and the history. Two sources:
// the TNC simulator on a pseudo-terminal (as the terminal sees a TNC), and a memory line
// (the receive path alone, without the kernel), the latter also with the download
// capture on, ASCII and BINARY, into a file in a temporary folder.
// Usage: receive_bench TNCSIM [bytes]
//        receive_bench --memory [bytes] [runs] [off|ascii|binary]   the memory line alone
//        (for callgrind), with or without the capture
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_support.h"
#include "flood_text.h"
#include "history/history.h"
#include "kestram/kestram.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/base/clock.h"
#include "platform/files/capture.h"
#include "platform/lines/serial.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "ports/port_io.h"
#include "ports/ports.h"
#include "transfer/download.h"

namespace {

using Clock = std::chrono::steady_clock;

// raw: the same flood read with plain read() calls and nothing done with it, for the
// pseudo-terminal's own rate on this machine.
double from_simulator(const char *sim_bin, std::size_t bytes, bool raw) {
    char tmpl[] = "/tmp/kst-rbench-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    std::string link = dir + "/tnc";
    pid_t sim = ::fork();
    if (sim == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(sim_bin, sim_bin, "--link", link.c_str(), "--quiet", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    while (::access(link.c_str(), F_OK) != 0) ::usleep(1000);
    fresh_state();
    // The plain reads take the line themselves, as a raw tty, beside no reader of ours.
    int raw_fd = raw ? ::open(link.c_str(), O_RDWR | O_NOCTTY) : -1;
    if (raw) {
        termios t{};
        ::tcgetattr(raw_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(raw_fd, TCSANOW, &t);
    } else if (!port_open_device(0, link.c_str())) {
        return -1;
    }
    cur_port = 0;
    std::string command = "FLOOD " + std::to_string(bytes) + "\r";
    if (raw)
        (void)!::write(raw_fd, command.data(), command.size());
    else
        for (char c : command) port_putc(uint8_t(c));
    auto t0 = Clock::now();
    if (raw) {
        int fd = raw_fd;
        std::string tail;
        char buf[8192];
        while (tail.find("*** FLOOD END") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) continue;
            tail.append(buf, std::size_t(n));
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        }
    }
    if (!raw) receive_flood();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (raw)
        ::close(raw_fd);
    else
        ports_close();
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    ::rmdir(dir.c_str());
    return s;
}

enum class Capture { Off, Ascii, Binary };

// The main thread's own processor time: what the receive path costs the terminal, apart
// from the capture's writer on another core and from whatever else the machine runs.
double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
double last_cpu_seconds = 0;

double from_memory(std::size_t bytes, Capture capture = Capture::Off) {
    fresh_state();
    std::string text = flood_text(bytes);
    MemoryLine &line = serial_memory_line("flood");
    port_open_device(0, "flood");
    cur_port = 0;
    line.rx_limit = 4096; // what a pseudo-terminal hands over per read
    line.rx.assign(text.begin(), text.end());
    char tmpl[] = "/tmp/kst-rbench-XXXXXX";
    std::string dir = capture == Capture::Off ? "" : ::mkdtemp(tmpl);
    std::string file = dir + "/dnld.doc";
    if (capture != Capture::Off) {
        host_capture_writer(CaptureWriter::Thread); // as in the program, not as in a test
        // ESC D's menu started at once ("d"), a new file in the chosen format.
        set_text(settings.download_name, file.c_str());
        download_open_choice = 1;
        download_format_choice = capture == Capture::Ascii ? 0 : 1;
        key_script_bytes("d");
        download_command();
        if (!download_on) return -1;
    }
    auto t0 = Clock::now();
    double c0 = thread_cpu_seconds();
    while (!line.rx.empty()) receive_poll();
    // The capture's time counts until its file holds everything.
    if (capture != Capture::Off) download_close();
    last_cpu_seconds = thread_cpu_seconds() - c0;
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (capture != Capture::Off) {
        ::unlink(file.c_str());
        ::rmdir(dir.c_str());
    }
    return s;
}

Capture capture_named(const std::string &name) {
    return name == "ascii" ? Capture::Ascii : name == "binary" ? Capture::Binary : Capture::Off;
}

// Median and range of five runs: this machine's timing is noisy, the kernel's
// pseudo-terminal most of all.
void report(const char *what, std::size_t bytes, double (*run)(const char *, std::size_t),
            const char *sim) {
    std::vector<double> rates;
    for (int i = 0; i < 5; i++) rates.push_back(double(bytes) / run(sim, bytes) / 1e6);
    std::sort(rates.begin(), rates.end());
    std::printf("%s: %zu bytes, median %.1f MB/s (five runs %.1f-%.1f)\n", what, bytes, rates[2],
                rates[0], rates[4]);
}

// The capture off, ASCII and BINARY in turns, so that the load of the machine falls on all
// three alike: the medians of the wall time (until the file holds everything) and of the
// main thread's processor time, and each capture's share of the rate without it.
void compare_capture(std::size_t bytes, int runs) {
    const char *names[] = {"off", "ASCII", "BINARY"};
    std::vector<double> wall[3], cpu[3];
    for (int i = 0; i < runs; i++)
        for (int k = 0; k < 3; k++) {
            wall[k].push_back(double(bytes) / from_memory(bytes, Capture(k)) / 1e6);
            cpu[k].push_back(double(bytes) / last_cpu_seconds / 1e6);
        }
    double w[3], c[3];
    for (int k = 0; k < 3; k++) {
        std::sort(wall[k].begin(), wall[k].end());
        std::sort(cpu[k].begin(), cpu[k].end());
        w[k] = wall[k][wall[k].size() / 2];
        c[k] = cpu[k][cpu[k].size() / 2];
    }
    for (int k = 0; k < 3; k++)
        std::printf("receive path from a memory line, capture %s: %zu bytes, median of %d: "
                    "%.1f MB/s wall (%.0f%% of off), %.1f MB/s of the main thread's time "
                    "(%.0f%% of off)\n",
                    names[k], bytes, runs, w[k], 100 * w[k] / w[0], c[k], 100 * c[k] / c[0]);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TNCSIM|--memory|--capture [bytes] [runs]\n", argv[0]);
        return 2;
    }
    std::size_t bytes = argc > 2 ? std::size_t(std::atol(argv[2])) : 8u << 20;
    if (std::string(argv[1]) == "--capture") {
        compare_capture(bytes, argc > 3 ? std::atoi(argv[3]) : 9);
        return 0;
    }
    if (std::string(argv[1]) == "--memory") {
        int runs = argc > 3 ? std::atoi(argv[3]) : 1;
        std::string capture = argc > 4 ? argv[4] : "off";
        for (int i = 0; i < runs; i++)
            std::printf("receive path from a memory line, capture %s: %zu bytes, %.1f MB/s\n",
                        capture.c_str(), bytes,
                        double(bytes) / from_memory(bytes, capture_named(capture)) / 1e6);
        return 0;
    }
    report(
        "pseudo-terminal alone (plain reads)", bytes,
        [](const char *sim, std::size_t n) { return from_simulator(sim, n, true); }, argv[1]);
    report(
        "receive path from the simulator", bytes,
        [](const char *sim, std::size_t n) { return from_simulator(sim, n, false); }, argv[1]);
    report(
        "receive path from a memory line", bytes,
        [](const char *, std::size_t n) { return from_memory(n); }, argv[1]);
    compare_capture(bytes, 9);
    return 0;
}
