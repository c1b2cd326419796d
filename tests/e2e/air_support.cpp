// Dire Wolf modems joined by UDP audio, an AGW station, and a lossy KISS proxy.
#include "e2e/air_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "e2e/free_port.h"

namespace {

constexpr int AUDIO_TICK_MS = 10;
constexpr std::size_t AGW_HEADER = 36;
constexpr uint8_t FEND = 0xC0, FESC = 0xDB, TFEND = 0xDC, TFESC = 0xDD;

int ms_left(AirClock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - AirClock::now()).count();
    return left < 0 ? 0 : int(left);
}

bool port_answers(int port) {
    int fd = tcp_connect(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

int tcp_connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

Modem modem_start(const std::string &dir, const std::string &name, const ModemSetup &setup) {
    Modem m;
    m.agw_port = free_port();
    m.kiss_port = free_port();
    m.udp_port = free_port();
    m.fifo = dir + "/" + name + ".audio";
    m.log = dir + "/" + name + ".log";
    std::string out = "null";
    if (setup.audio_out) {
        ::mkfifo(m.fifo.c_str(), 0600);
        // ALSA's file plugin over its null device; the modem keeps only a short device
        // name, so the FIFO is named from the modem's own folder.
        out = "file:'" + name + ".audio',raw";
    }
    const std::string conf = dir + "/" + name + ".conf";
    const int rate = modem_rate(setup.baud);
    std::ofstream(conf) << "ADEVICE udp:" << m.udp_port << " " << out << "\n"
                        << "ACHANNELS 1\nARATE " << rate << "\nCHANNEL 0\n"
                        << "MYCALL N0CALL\nMODEM " << setup.baud << "\nAGWPORT " << m.agw_port
                        << "\nKISSPORT " << m.kiss_port << "\nTXDELAY 10\nPERSIST 255\nSLOTTIME 1\n"
                        << setup.config;
    m.pid = ::fork();
    if (m.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        int fd = ::open(m.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(DIREWOLF, DIREWOLF, "-c", conf.c_str(), "-t", "0", "-q", "hd",
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return m;
}

bool modem_ready(Modem &m) {
    auto deadline = AirClock::now() + std::chrono::seconds(10);
    while (AirClock::now() < deadline) {
        if (m.pid <= 0 || ::waitpid(m.pid, nullptr, WNOHANG) == m.pid) { // it gave up
            m.pid = -1;
            return false;
        }
        if (port_answers(m.agw_port) && port_answers(m.kiss_port)) return true;
        ::poll(nullptr, 0, 20);
    }
    return false;
}

void modem_stop(Modem &m) {
    if (m.pid <= 0) return;
    ::kill(m.pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m.pid, nullptr, WNOHANG) == m.pid) {
            m.pid = -1;
            return;
        }
        ::poll(nullptr, 0, 20);
    }
    ::kill(m.pid, SIGKILL);
    ::waitpid(m.pid, nullptr, 0);
    m.pid = -1;
}

int modem_rate(int baud) {
    // 9600 bd wants five samples a bit or more.
    return baud >= 9600 ? 48000 : 44100;
}

void AudioLink::start(const std::vector<std::pair<std::string, int>> &routes, int seconds,
                      int rate) {
    std::vector<std::pair<int, int>> ends; // fifo fd, UDP port
    for (const auto &[fifo, port] : routes)
        ends.emplace_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), port);
    stop = false;
    thread = std::thread([this, ends, seconds, rate] {
        int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // 16-bit mono, a tick's worth.
        std::vector<uint8_t> buf(std::size_t(rate) * AUDIO_TICK_MS / 1000 * 2);
        auto next = AirClock::now();
        const auto end = AirClock::now() + std::chrono::seconds(seconds);
        while (!stop && AirClock::now() < end) {
            for (const auto &[fd, port] : ends) {
                ssize_t n = fd >= 0 ? ::read(fd, buf.data(), buf.size()) : 0;
                std::size_t got = n > 0 ? std::size_t(n) : 0;
                if (got % 2 != 0 && ::read(fd, buf.data() + got, 1) == 1) ++got;
                std::memset(buf.data() + got, 0, buf.size() - got);
                for (std::size_t i = 0; i + 1 < got; i += 2) {
                    int16_t s = int16_t(buf[i] | (buf[i + 1] << 8));
                    s = int16_t(s / 2);
                    buf[i] = uint8_t(s & 0xFF);
                    buf[i + 1] = uint8_t((s >> 8) & 0xFF);
                }
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(uint16_t(port));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ::sendto(udp, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&a),
                         sizeof a);
            }
            next += std::chrono::milliseconds(AUDIO_TICK_MS);
            std::this_thread::sleep_until(next);
        }
        ::close(udp);
        for (const auto &e : ends)
            if (e.first >= 0) ::close(e.first);
    });
}

void AudioLink::finish() {
    stop = true;
    if (thread.joinable()) thread.join();
}

bool Air::start(const std::string &dir, const ModemSetup &a_setup, const ModemSetup &b_setup,
                int seconds) {
    a = modem_start(dir, "a", a_setup);
    b = modem_start(dir, "b", b_setup);
    audio.start({{a.fifo, b.udp_port}, {b.fifo, a.udp_port}}, seconds, modem_rate(a_setup.baud));
    return modem_ready(a) && modem_ready(b);
}

void Air::stop() {
    modem_stop(a);
    modem_stop(b);
    audio.finish();
}

bool AgwStation::open(int port) {
    fd = tcp_connect(port);
    if (fd < 0) return false;
    reader = std::thread([this] {
        std::array<char, 8192> buf;
        ssize_t n;
        while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) {
            std::lock_guard<std::mutex> lock(m);
            pending.append(buf.data(), std::size_t(n));
            std::size_t at = 0;
            while (at + AGW_HEADER <= pending.size()) {
                uint32_t len = 0;
                for (int i = 3; i >= 0; --i)
                    len = (len << 8) | uint8_t(pending[at + 28 + std::size_t(i)]);
                if (at + AGW_HEADER + len > pending.size()) break;
                AgwRecord r;
                r.kind = pending[at + 4];
                r.from = pending.substr(at + 8, 10).c_str();
                r.to = pending.substr(at + 18, 10).c_str();
                r.data = pending.substr(at + AGW_HEADER, len);
                r.at = AirClock::now();
                if (r.kind == 'D') {
                    data_bytes += r.data.size();
                    last_data = r.at;
                }
                frames.push_back(std::move(r));
                at += AGW_HEADER + len;
            }
            pending.erase(0, at);
        }
    });
    return true;
}

bool AgwStation::login(const std::string &call) {
    send('X', call, "");
    return got('X', std::string(1, '\1'), 5000);
}

void AgwStation::send(char kind, const std::string &from, const std::string &to,
                      const std::string &data) {
    std::string f(AGW_HEADER, '\0');
    f[4] = kind;
    f[6] = char(0xF0);
    std::memcpy(&f[8], from.data(), std::min<std::size_t>(from.size(), 9));
    std::memcpy(&f[18], to.data(), std::min<std::size_t>(to.size(), 9));
    for (int i = 0; i < 4; ++i) f[28 + std::size_t(i)] = char((data.size() >> (8 * i)) & 0xFF);
    f += data;
    for (std::size_t at = 0; at < f.size();) {
        ssize_t n = ::send(fd, f.data() + at, f.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += std::size_t(n);
    }
}

void AgwStation::send_data(const std::string &from, const std::string &to, const std::string &data,
                           std::size_t paclen) {
    for (std::size_t at = 0; at < data.size(); at += paclen)
        send('D', from, to, data.substr(at, paclen));
}

bool AgwStation::got(char kind, const std::string &text, int timeout_ms) {
    auto deadline = AirClock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        {
            std::lock_guard<std::mutex> lock(m);
            for (const AgwRecord &r : frames)
                if (r.kind == kind && r.data.find(text) != std::string::npos) return true;
        }
        ::poll(nullptr, 0, 20);
    } while (AirClock::now() < deadline);
    return false;
}

std::size_t AgwStation::count(char kind) {
    std::lock_guard<std::mutex> lock(m);
    return std::size_t(std::count_if(frames.begin(), frames.end(),
                                     [kind](const AgwRecord &r) { return r.kind == kind; }));
}

std::string AgwStation::data_of(char kind) {
    std::lock_guard<std::mutex> lock(m);
    std::string all;
    for (const AgwRecord &r : frames)
        if (r.kind == kind) all += r.data;
    return all;
}

bool AgwStation::wait_data(std::size_t n, int timeout_ms) {
    auto deadline = AirClock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (data_bytes >= n) return true;
        }
        if (ms_left(deadline) == 0) return false;
        ::poll(nullptr, 0, 20);
    }
}

long AgwStation::outstanding(const std::string &from, const std::string &to, int timeout_ms) {
    std::size_t before = count('Y');
    send('Y', from, to);
    auto deadline = AirClock::now() + std::chrono::milliseconds(timeout_ms);
    while (ms_left(deadline) > 0) {
        {
            std::lock_guard<std::mutex> lock(m);
            std::size_t seen = 0;
            for (const AgwRecord &r : frames)
                if (r.kind == 'Y' && seen++ == before && r.data.size() >= 4)
                    return long(uint8_t(r.data[0]) | uint8_t(r.data[1]) << 8 |
                                uint8_t(r.data[2]) << 16 | uint32_t(uint8_t(r.data[3])) << 24);
        }
        ::poll(nullptr, 0, 20);
    }
    return -1;
}

void AgwStation::close() {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    ::close(fd);
    fd = -1;
}

namespace {

// One direction of the proxy: the frames as they come, split on FEND.
struct KissSplit {
    std::string raw;   // the frame's bytes as they came, FENDs included
    std::string frame; // escapes undone
    bool open = false; // a FEND opened it
    bool escape = false;
    // Whole frames into done: raw bytes and the frame, empty frames skipped.
    void feed(const uint8_t *p, std::size_t n,
              std::vector<std::pair<std::string, std::string>> &done) {
        for (std::size_t i = 0; i < n; ++i) {
            uint8_t c = p[i];
            if (c == FEND) {
                if (open && !frame.empty()) done.emplace_back(raw + char(FEND), frame);
                raw.assign(1, char(FEND));
                frame.clear();
                open = true;
                escape = false;
                continue;
            }
            if (!open) continue;
            raw += char(c);
            if (escape) {
                frame += char(c == TFEND ? FEND : c == TFESC ? FESC : c);
                escape = false;
            } else if (c == FESC) {
                escape = true;
            } else {
                frame += char(c);
            }
        }
    }
};

bool send_all(int fd, const std::string &b) {
    for (std::size_t at = 0; at < b.size();) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return false;
        ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        at += std::size_t(n);
    }
    return true;
}

} // namespace

bool KissProxy::start(int tnc_port, const KissFaults &faults, long max_frames, int max_seconds) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    port = free_port();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port == 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listener, 1) != 0) {
        ::close(listener);
        return false;
    }
    stopping = false;
    thread = std::thread([this, listener, tnc_port, faults, max_frames, max_seconds] {
        const auto end = AirClock::now() + std::chrono::seconds(max_seconds);
        int line = -1;
        while (!stopping && ms_left(end) > 0) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                line = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                break;
            }
        }
        ::close(listener);
        int tnc = line >= 0 ? tcp_connect(tnc_port) : -1;
        const int on = 1;
        if (tnc >= 0) ::setsockopt(tnc, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (line >= 0) ::setsockopt(line, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::mt19937 random(faults.seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        KissSplit up, down; // from the line, from the TNC
        // Frames held back, by when they go, each way in order: a delay holds the frames
        // behind it too, as a busy channel does.
        std::multimap<AirClock::time_point, std::pair<int, std::string>> later;
        std::array<AirClock::time_point, 2> last_due{};
        long handled = 0;
        bool open = line >= 0 && tnc >= 0;
        while (open && !stopping && ms_left(end) > 0 && handled < max_frames) {
            int wait = 20;
            if (!later.empty()) wait = std::min(wait, ms_left(later.begin()->first));
            std::array<pollfd, 2> p{pollfd{line, POLLIN, 0}, pollfd{tnc, POLLIN, 0}};
            ::poll(p.data(), 2, wait);
            while (!later.empty() && later.begin()->first <= AirClock::now()) {
                if (!send_all(later.begin()->second.first, later.begin()->second.second))
                    open = false;
                later.erase(later.begin());
            }
            for (int side = 0; side < 2 && open; ++side) {
                if ((p[std::size_t(side)].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const bool to_tnc = side == 0;
                const int from = to_tnc ? line : tnc, to = to_tnc ? tnc : line;
                std::array<uint8_t, 8192> buf;
                ssize_t n = ::recv(from, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n <= 0) {
                    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                    if (to_tnc) {
                        std::lock_guard<std::mutex> lock(m);
                        closed_at = AirClock::now();
                        line_closed = true;
                    }
                    open = false;
                    break;
                }
                std::vector<std::pair<std::string, std::string>> done;
                (to_tnc ? up : down).feed(buf.data(), std::size_t(n), done);
                std::lock_guard<std::mutex> lock(m);
                if (to_tnc)
                    from_line.append(reinterpret_cast<const char *>(buf.data()), std::size_t(n));
                auto &last = last_due[std::size_t(side)];
                // Sends now, or behind a frame that is held back.
                auto pass = [&](const std::string &raw, AirClock::time_point due) {
                    due = std::max(due, last);
                    if (due <= AirClock::now()) return send_all(to, raw);
                    last = due;
                    later.emplace(due, std::make_pair(to, raw));
                    return true;
                };
                for (auto &[raw, frame] : done) {
                    const bool data = (uint8_t(frame[0]) & 0x0F) == 0;
                    KissSeen s{to_tnc, frame, AirClock::now(), false};
                    const auto now = AirClock::now();
                    if (!data) {
                        seen.push_back(std::move(s));
                        if (!pass(raw, now)) open = false;
                        continue;
                    }
                    ++handled;
                    const double roll = unit(random);
                    if (drop_all || roll < faults.drop) {
                        s.dropped = true;
                        ++dropped;
                    } else if (roll < faults.drop + faults.dup) {
                        ++duplicated;
                        if (!pass(raw, now) || !pass(raw, now)) open = false;
                    } else if (roll < faults.drop + faults.dup + faults.delay) {
                        ++delayed;
                        int ms = int(unit(random) * faults.delay_ms_max);
                        if (!pass(raw, now + std::chrono::milliseconds(ms))) open = false;
                    } else if (!pass(raw, now)) {
                        open = false;
                    }
                    seen.push_back(std::move(s));
                }
            }
        }
        if (line >= 0) ::close(line);
        if (tnc >= 0) ::close(tnc);
    });
    return true;
}

std::vector<KissSeen> KissProxy::frames() {
    std::lock_guard<std::mutex> lock(m);
    return seen;
}

std::string KissProxy::line_bytes() {
    std::lock_guard<std::mutex> lock(m);
    return from_line;
}

void KissProxy::stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
}

namespace {

// Octets of the address field: up to the one whose extension bit is set.
std::size_t address_end(const std::string &f) {
    for (std::size_t at = 1 + 6; at < f.size(); at += 7)
        if (uint8_t(f[at]) & 1) return at + 1;
    return 0;
}

} // namespace

int ax25_control(const std::string &kiss_frame) {
    std::size_t end = address_end(kiss_frame);
    return end > 0 && end < kiss_frame.size() ? uint8_t(kiss_frame[end]) : -1;
}

std::string ax25_call(const std::string &kiss_frame, int which) {
    std::size_t at = 1 + std::size_t(which) * 7;
    if (at + 7 > kiss_frame.size()) return {};
    std::string call;
    for (std::size_t i = 0; i < 6; ++i) {
        char c = char(uint8_t(kiss_frame[at + i]) >> 1);
        if (c != ' ') call += c;
    }
    int ssid = (uint8_t(kiss_frame[at + 6]) >> 1) & 0x0F;
    if (ssid != 0) call += "-" + std::to_string(ssid);
    return call;
}
