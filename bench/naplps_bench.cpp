// The receive path with online NAPLPS decoding on: a flood of random bytes from a memory
// line through receive_poll and the end of each turn, with decoding off, on (BIN, and HEX)
// into a decoder that reads as fast as it can, and on into one that has stopped reading
// (the link drops). Each case as a share of the rate with decoding off: the target is
// at least 90%.
// Usage: naplps_bench [bytes] [runs]
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "history/history.h"
#include "kestram/kestram.h"
#include "kestram/receive.h"
#include "platform/base/clock.h"
#include "platform/lines/serial.h"
#include "platform/system/system.h"
#include "ports/port_io.h"
#include "ports/ports.h"
#include "tnc/naplps.h"

namespace {

using Clock = std::chrono::steady_clock;

// A decoder that answers the query and reads everything else away; stalled, it reads
// nothing after its answer.
struct Sink {
    std::string path;
    int listen_fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> stalled{false};
    std::atomic<long long> taken{0};
    std::thread thread;

    explicit Sink(std::string p) : path(std::move(p)) {
        ::unlink(path.c_str());
        listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        if (::bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(listen_fd, 2) != 0)
            std::perror("naplps_bench: socket");
        thread = std::thread([this] { run(); });
    }
    ~Sink() {
        stop = true;
        thread.join();
        ::close(listen_fd);
        ::unlink(path.c_str());
    }
    void run() {
        std::vector<char> buf(1 << 16);
        int fd = -1;
        std::string head; // the framing, until the query is answered
        bool answered = false;
        while (!stop) {
            pollfd p[2] = {{listen_fd, POLLIN, 0}, {fd, POLLIN, 0}};
            if (fd < 0 || (answered && stalled)) p[1].fd = -1;
            if (::poll(p, 2, 20) <= 0) continue;
            if (p[0].revents & POLLIN) {
                if (fd >= 0) ::close(fd);
                fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                head.clear();
                answered = false;
            }
            if (fd >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
                ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n <= 0) {
                    ::close(fd);
                    fd = -1;
                    continue;
                }
                taken += n;
                if (!answered) {
                    head.append(buf.data(), std::size_t(n));
                    if (head.find('Q') != std::string::npos) {
                        const char m[] = "M\x00\x09\x01\x41\x5Enaplps";
                        (void)!::write(fd, m, sizeof m - 1);
                        answered = true;
                    }
                }
            }
        }
        if (fd >= 0) ::close(fd);
    }
};

enum class Case { Off, Bin, Hex, Stalled };

// The main thread's processor time, its system calls included: what the receive path
// costs the terminal, apart from the decoder's reading and the load of the machine.
double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
double last_cpu_seconds = 0;

double run(const std::string &bytes, Case c, Sink &sink) {
    host_set_test_mode(true);
    clock_set_hooks(ClockHooks{[] { return HostTime{1994, 5, 7, 6, 13, 5, 9}; }, [](long) {}});
    program_reset();
    history_init();
    MemoryLine &line = serial_memory_line("flood");
    port_open_device(0, "flood");
    cur_port = 0;
    line.rx_limit = 4096; // what a pseudo-terminal hands over per read
    line.rx.assign(bytes.begin(), bytes.end());
    sink.stalled = c == Case::Stalled;
    if (c != Case::Off) {
        if (naplps_present() != 1) {
            std::fprintf(stderr, "naplps_bench: the decoder did not answer\n");
            std::exit(1);
        }
        naplps_mode = c == Case::Hex ? NAPLPS_HEX : NAPLPS_BIN;
    }
    auto t0 = Clock::now();
    double c0 = thread_cpu_seconds();
    while (!line.rx.empty()) {
        receive_poll();
        naplps_poll(); // the end of the main loop's turn
    }
    last_cpu_seconds = thread_cpu_seconds() - c0;
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    naplps_end();
    ports_close();
    return s;
}

} // namespace

int main(int argc, char **argv) {
    std::size_t bytes = argc > 1 ? std::size_t(std::atol(argv[1])) : 8u << 20;
    int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::string flood(bytes, '\0');
    std::mt19937 rng(1994);
    for (char &b : flood) b = char(rng() & 0xFF);

    char tmpl[] = "/tmp/kst-nbench-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    std::string sock = dir + "/decoder.sock";
    ::setenv("KESTRAM_NAPLPS", sock.c_str(), 1);
    {
        Sink sink(sock);
        const char *names[] = {"off", "BIN into a decoder that reads",
                               "HEX into a decoder that reads", "BIN into a stalled decoder"};
        std::vector<double> rate[4], cpu[4];
        // The cases in turns, so that the load of the machine falls on all alike.
        for (int i = 0; i < runs; i++)
            for (int k = 0; k < 4; k++) {
                rate[k].push_back(double(bytes) / run(flood, Case(k), sink) / 1e6);
                cpu[k].push_back(double(bytes) / last_cpu_seconds / 1e6);
            }
        double wall[4], own[4];
        for (int k = 0; k < 4; k++) {
            std::sort(rate[k].begin(), rate[k].end());
            std::sort(cpu[k].begin(), cpu[k].end());
            wall[k] = rate[k][rate[k].size() / 2];
            own[k] = cpu[k][cpu[k].size() / 2];
        }
        for (int k = 0; k < 4; k++)
            std::printf("receive path, random bytes, NAPLPS %s: %zu bytes, median of %d: "
                        "%.1f MB/s wall (%.0f%% of off), %.1f MB/s of the main thread's time "
                        "(%.0f%% of off; target >= 90%%)\n",
                        names[k], bytes, runs, wall[k], 100 * wall[k] / wall[0], own[k],
                        100 * own[k] / own[0]);
    }
    ::rmdir(dir.c_str());
    return 0;
}
