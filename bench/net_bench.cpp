// A flood drained through the receive path from a tcp: line and a telnet: line (its
// decoder libtelnet's), next to the same flood from a pseudo-terminal: the bench writes
// the same bytes into each, from a thread of its own, as fast as each line takes them,
// and times the terminal's side until the flood's last line is in the history. The flood fits the
// receive area (a loopback connection delivers far faster than the screen takes, and a line stops
// reading at 4 MiB), so the figure is the line's and the receive path's together; a loss fails the
// run. Usage: net_bench [bytes] [runs]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "flood_text.h"
#include "history/history.h"
#include "kestram/kestram.h"
#include "kestram/receive.h"
#include "platform/base/clock.h"
#include "platform/lines/serial.h"
#include "platform/system/system.h"
#include "ports/port_io.h"
#include "ports/ports.h"

namespace {

using Clock = std::chrono::steady_clock;

const char END_LINE[] = "*** FLOOD END\r\n";

void write_all(int fd, const std::string &s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t r = ::write(fd, s.data() + done, std::min<std::size_t>(s.size() - done, 65536));
        if (r > 0) {
            done += std::size_t(r);
        } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

// Opens name on port 0, has writer send the flood into the other end once the line is
// open, and drains it through the receive path: the seconds from the first byte written
// until the last line is in the history; -1 when the line did not open.
double drain(const std::string &name, const std::string &flood, int far_fd,
             const std::function<int()> &accept_far) {
    fresh_state();
    if (!port_open_device(0, name.c_str())) return -1;
    cur_port = 0;
    int fd = far_fd >= 0 ? far_fd : accept_far();
    auto t0 = Clock::now();
    std::thread writer([fd, &flood] { write_all(fd, flood); });
    auto give_up = t0 + std::chrono::seconds(60);
    receive_flood(give_up);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const bool whole = flood_ended() && serial_rx_lost_total(port_table[0].dos_handle) == 0;
    writer.join();
    ports_close();
    return whole ? s : -1;
}

double from_pty(const std::string &flood) {
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return -1;
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::close(slave);
    double s = drain(name, flood, master, nullptr);
    ::close(master);
    return s;
}

// A line of kind ("tcp", "telnet") to a server of the bench's own; a telnet server that
// says nothing of options, whose flood (no IAC in it) is data as it stands.
double from_net(const char *kind, const std::string &flood) {
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(lfd, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(lfd, 1) != 0) return -1;
    ::getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    const std::string name = std::string(kind) + ":127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    int peer = -1;
    double s = drain(name, flood, -1, [&] { return peer = ::accept(lfd, nullptr, nullptr); });
    if (peer >= 0) ::close(peer);
    ::close(lfd);
    return s;
}

double from_tcp(const std::string &flood) {
    return from_net("tcp", flood);
}

double from_telnet(const std::string &flood) {
    return from_net("telnet", flood);
}

double best_of(int runs, double (*fn)(const std::string &), const std::string &flood) {
    double best = -1;
    for (int i = 0; i < runs; i++) {
        double s = fn(flood);
        if (s > 0 && (best < 0 || s < best)) best = s;
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    std::size_t bytes = argc > 1 ? std::size_t(std::atol(argv[1])) : 3u << 20;
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string flood = flood_text(bytes) + END_LINE;
    double pty = best_of(runs, from_pty, flood);
    double tcp = best_of(runs, from_tcp, flood);
    double telnet = best_of(runs, from_telnet, flood);
    if (pty <= 0 || tcp <= 0 || telnet <= 0) {
        std::fprintf(stderr, "net_bench: a line did not open, or lost some of the flood\n");
        return 1;
    }
    std::printf("flood drain (%zu bytes, best of %d): pseudo-terminal %.1f MB/s, tcp: %.1f MB/s, "
                "telnet: %.1f MB/s, ratio tcp/pty %.2f (target >= 1)\n",
                flood.size(), runs, double(flood.size()) / pty / 1e6,
                double(flood.size()) / tcp / 1e6, double(flood.size()) / telnet / 1e6, pty / tcp);
    return 0;
}
