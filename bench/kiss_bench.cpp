// Throughput of the program's own AX.25 link on a kiss: line next to Dire Wolf's own
// connected mode on an agw: line, on the same air: two Dire Wolf modems at 1200 bd joined
// by UDP audio (tests/e2e/air_support.h), the station JA1XYZ on modem B through its AGW
// port. The line is opened in process, as the terminal opens it, and given the same
// MAXFRAME and PACLEN (Dire Wolf's configuration says them for its own link); it sends
// bytes in transparent mode as fast as it takes them, and the figure is the bytes the
// station has over the time from the first byte given to the last one received.
// Usage: kiss_bench [bytes] [maxframe] [paclen]
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/air_support.h"
#include "e2e/free_port.h"
#include "platform/lines/serial.h"
#include "support/file_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// What the line's layer says, gathered until it holds text or the time ran out.
bool line_says(int h, std::string &seen, const std::string &text, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        uint8_t buf[4096];
        int n = serial_read(h, buf, int(sizeof buf));
        if (n > 0) seen.append(reinterpret_cast<const char *>(buf), std::size_t(n));
        if (seen.find(text) != std::string::npos) return true;
        if (Clock::now() >= deadline || serial_gone(h)) return false;
        pollfd p{serial_poll_fd(h), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
}

// The line looked at, as the terminal's main loop looks at it (the link runs then), until
// the station has n bytes or the time ran out.
bool run_until(int h, AgwStation &station, std::size_t n, std::string &seen, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(station.m);
            if (station.data_bytes >= n) return true;
        }
        if (Clock::now() >= deadline || serial_gone(h)) return false;
        uint8_t buf[4096];
        int got = serial_read(h, buf, int(sizeof buf));
        if (got > 0) seen.append(reinterpret_cast<const char *>(buf), std::size_t(got));
        pollfd p{serial_poll_fd(h), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
}

// Everything of bytes into the line, held as the line holds it, its text read meanwhile.
bool give(int h, const std::string &bytes, std::string &seen, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (std::size_t at = 0; at < bytes.size();) {
        int taken = 0;
        SerialTx r = serial_write(h, reinterpret_cast<const uint8_t *>(bytes.data() + at),
                                  int(bytes.size() - at), taken);
        at += std::size_t(taken);
        if (r == SerialTx::Gone || Clock::now() >= deadline) return false;
        uint8_t buf[4096];
        int n = serial_read(h, buf, int(sizeof buf));
        if (n > 0) seen.append(reinterpret_cast<const char *>(buf), std::size_t(n));
        if (taken == 0) serial_wait_tx(h, 50);
    }
    return true;
}

struct Run {
    bool ok = false;
    double rate = 0; // bytes a second
    double secs = 0;
};

// One line to station B over the air: "kiss" on modem A's KISS port, "agw" on its AGW port.
Run run_line(const std::string &kind, std::size_t n, int maxframe, int paclen) {
    Run out;
    const std::string dir = temp_dir();
    // Both modems' own links (the agw line's, and the station's) take the same window and
    // packet length, and stay with modulo 8 as the kiss line does.
    const std::string link_config = "MAXFRAME " + std::to_string(maxframe) + "\nEMAXFRAME " +
                                    std::to_string(maxframe) + "\nPACLEN " +
                                    std::to_string(paclen) + "\nMAXV22 0\n";
    Air air;
    AgwStation station;
    const int air_seconds = int(60 + n / 40);
    if (!air.start(dir, ModemSetup{1200, true, link_config}, ModemSetup{1200, true, link_config},
                   air_seconds) ||
        !station.open(air.b.agw_port) || !station.login("JA1XYZ")) {
        std::fprintf(stderr, "%s: the modems did not come up (%s)\n", kind.c_str(), dir.c_str());
        air.stop();
        return out;
    }
    const int port = kind == "kiss" ? air.a.kiss_port : air.a.agw_port;
    const std::string name = kind + ":127.0.0.1:" + std::to_string(port);
    int h = serial_open(name.c_str(), SerialLine{});
    std::string seen;
    const std::string setup = "MYCALL JA1AAA\rMAXFRAME " + std::to_string(maxframe) + "\rPACLEN " +
                              std::to_string(paclen % 256) + "\rC JA1XYZ\r";
    if (h < 0 || !give(h, setup, seen, 5000) ||
        !line_says(h, seen, "*** CONNECTED to JA1XYZ", 30000) ||
        !give(h, "\x03TRANS\r", seen, 5000) || !line_says(h, seen, "TRANS", 5000)) {
        std::fprintf(stderr, "%s: no link to the station:\n%s\n", kind.c_str(), seen.c_str());
    } else {
        // Text without CR, which would end a packet early.
        std::string data(n, 'x');
        for (std::size_t i = 0; i < n; ++i) data[i] = char('!' + (i * 7919) % 90);
        const auto start = Clock::now();
        const int bound_ms = air_seconds * 1000 - 20000;
        if (give(h, data, seen, bound_ms) &&
            run_until(h, station, n, seen,
                      std::max(0, bound_ms - int(seconds_since(start) * 1000)))) {
            std::lock_guard<std::mutex> lock(station.m);
            out.secs = std::chrono::duration<double>(station.last_data - start).count();
        }
        out.ok = out.secs > 0 && station.data_of('D') == data;
        if (out.ok) out.rate = double(n) / out.secs;
        if (!out.ok) {
            std::fprintf(stderr, "%s: the station has %zu bytes of %zu; modem A's log ends:\n",
                         kind.c_str(), station.data_of('D').size(), n);
            std::string log = read_file(air.a.log);
            std::fprintf(stderr, "%s\n",
                         log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
        }
    }
    if (h >= 0) serial_close(h);
    station.close();
    air.stop();
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return out;
}

} // namespace

int main(int argc, char **argv) {
    const std::size_t n = argc > 1 ? std::size_t(std::atol(argv[1])) : 6000;
    const int maxframe = argc > 2 ? std::atoi(argv[2]) : 4;
    const int paclen = argc > 3 ? std::atoi(argv[3]) : 128;
    if (::access(DIREWOLF, X_OK) != 0) {
        std::printf("kiss line vs Dire Wolf: skipped, %s is not installed\n", DIREWOLF);
        return 0;
    }
    Run kiss = run_line("kiss", n, maxframe, paclen);
    Run agw = run_line("agw", n, maxframe, paclen);
    if (!kiss.ok || !agw.ok) {
        std::printf("kiss line vs Dire Wolf: a run failed\n");
        return 1;
    }
    std::printf("kiss line vs Dire Wolf (1200 bd, %zu bytes, MAXFRAME %d, PACLEN %d): kiss %.1f "
                "B/s (%.1f s), agw %.1f B/s (%.1f s), ratio %.3f (target >= 0.9)\n",
                n, maxframe, paclen, kiss.rate, kiss.secs, agw.rate, agw.secs,
                kiss.rate / agw.rate);
    return 0;
}
