// What the network lines share: their device names, the connect within a bound, and a
// connected socket with its reader thread and its send queue.
#include "platform/lines/serial_net.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/terminal/session.h"

namespace {

constexpr int MIN_ATTEMPT_MS = 500;

SerialConnectWatch connect_watch = nullptr;
// When the open under way began: the watch is shown only an open that has taken a step,
// so that one which connects at once flashes nothing.
SerialClock::time_point open_began;

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool all_digits(const std::string &s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A bound as the operator reads it: "10 s", "0.3 s".
std::string seconds_text(int ms) {
    char text[32];
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%d s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// Why a name could not be looked up.
std::string lookup_reason(int rc) {
    switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return "no such host";
    case EAI_AGAIN: return "the name server does not answer";
    default: return ::gai_strerror(rc);
    }
}

// Why a connect failed, errno err, within a bound of ms.
std::string connect_reason(int err, int ms) {
    switch (err) {
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "no answer in " + seconds_text(ms);
    case ENETUNREACH: return "network unreachable";
    case EHOSTUNREACH: return "no route to the host";
    default: return std::strerror(err);
    }
}

struct AddrInfoFree {
    void operator()(addrinfo *a) const {
        if (a != nullptr) ::freeaddrinfo(a);
    }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// A name looked up by a thread of its own, which the connect waits for only as long as
// its bound allows. A lookup given up finishes on its own and frees what it found.
struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    int rc = 0;
    addrinfo *found = nullptr;
};

void lookup_run(const std::shared_ptr<Lookup> &look, const std::string &host,
                const std::string &port) {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr); // signals are the main loop's
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    std::lock_guard<std::mutex> lock(look->m);
    if (look->abandoned) {
        if (rc == 0) ::freeaddrinfo(found);
        return;
    }
    look->rc = rc;
    look->found = found;
    look->done = true;
    look->cv.notify_all();
}

// The addresses of n, within the deadline: numeric addresses at once, names through a
// lookup that is given up at the deadline or a step that says so, since a resolver that
// does not answer would hold the terminal for as long as it likes.
AddrList net_lookup(const NetName &n, SerialClock::time_point deadline, int bound_ms) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int r = ::getaddrinfo(n.host.c_str(), n.port.c_str(), &hints, &found);
    if (r == 0) return AddrList(found);
    if (r != EAI_NONAME) {
        serial_fail(lookup_reason(r).c_str());
        return nullptr;
    }
    auto look = std::make_shared<Lookup>();
    try {
        std::thread(lookup_run, look, n.host, n.port).detach();
    } catch (const std::system_error &) {
        lookup_run(look, n.host, n.port); // no thread to be had: the lookup waits
    }
    std::unique_lock<std::mutex> lock(look->m);
    while (!look->done) {
        int left = serial_ms_left(deadline);
        if (left == 0) {
            look->abandoned = true;
            serial_fail(
                ("the host name lookup gave no answer in " + seconds_text(bound_ms)).c_str());
            return nullptr;
        }
        look->cv.wait_for(lock, std::chrono::milliseconds(std::min(left, NET_OPEN_STEP_MS)));
        if (look->done) break;
        lock.unlock();
        const bool go_on = net_open_step(n);
        lock.lock();
        if (!go_on) {
            look->abandoned = true;
            return nullptr;
        }
    }
    if (look->rc != 0) {
        serial_fail(lookup_reason(look->rc).c_str());
        return nullptr;
    }
    return AddrList(look->found);
}

// What one address gave: a connected fd, an errno-style failure, or the open given up
// (the reason set).
struct Attempt {
    int fd = -1;
    int err = 0;
    bool given_up = false;
};

// One address within ms.
Attempt connect_one(const NetName &n, const addrinfo &a, int ms) {
    UniqueFd fd(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    if (fd.fd < 0) return {-1, errno};
    // Before the connect: the window scale is agreed on in the handshake.
    int rcvbuf = NET_RECV_BUFFER;
    ::setsockopt(fd.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (::connect(fd.fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return {-1, errno};
        auto deadline = SerialClock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = serial_ms_left(deadline);
            if (left == 0) return {-1, ETIMEDOUT};
            pollfd p{fd.fd, POLLOUT, 0};
            int r = ::poll(&p, 1, std::min(left, NET_OPEN_STEP_MS));
            if (r > 0) break;
            if (r < 0 && errno != EINTR) return {-1, errno};
            if (!net_open_step(n)) return {-1, 0, true};
        }
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (::getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
        if (soerr != 0) return {-1, soerr};
    }
    return {fd.release(), 0};
}

} // namespace

bool net_name_is(const char *name, const char *kind) {
    std::size_t k = std::strlen(kind);
    return name != nullptr && strncasecmp(name, kind, k) == 0 && name[k] == ':';
}

bool net_name_reserved(const char *name) {
    for (const char *kind : {"tcp", "telnet", "rfc2217", "agw", "kiss"})
        if (net_name_is(name, kind)) return true;
    return false;
}

bool net_parse(const char *name, const char *kind, bool allow_rest, NetName &out) {
    out = NetName{};
    out.kind = lower(kind);
    std::string s(name + std::strlen(kind) + 1);
    std::size_t at = 0;
    if (!s.empty() && s[0] == '[') {
        std::size_t close = s.find(']');
        if (close == std::string::npos) return serial_fail("no ] after the IPv6 address");
        out.host = s.substr(1, close - 1);
        at = close + 1;
        if (at < s.size() && s[at] != ':') return serial_fail("no : after the IPv6 address");
    } else {
        at = s.find(':');
        if (at == std::string::npos) at = s.size();
        out.host = s.substr(0, at);
    }
    if (out.host.empty()) return serial_fail("no host in the network name");
    if (at >= s.size()) return serial_fail("no port in the network name");
    std::string after = s.substr(at + 1);
    std::size_t colon = after.find(':');
    out.port = after.substr(0, colon);
    if (colon != std::string::npos) {
        out.rest = after.substr(colon + 1);
        if (!allow_rest || out.rest.empty()) return serial_fail("more than HOST:PORT in the name");
    }
    // A number only: a service name would be looked up, and mean little on another host.
    if (!all_digits(out.port)) return serial_fail("the port is no number from 1 to 65535");
    out.port.erase(0, std::min(out.port.find_first_not_of('0'), out.port.size()));
    if (out.port.empty() || out.port.size() > 5 || std::stol(out.port) > 65535)
        return serial_fail("the port is no number from 1 to 65535");
    return true;
}

std::string net_key(const NetName &n) {
    std::string host = lower(n.host);
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string key = n.kind + ":" + host + ":" + n.port;
    if (!n.rest.empty()) key += ":" + n.rest;
    return key;
}

bool net_claims(const char *name, const char *kind, bool allow_rest, std::string &key) {
    if (!net_name_is(name, kind)) return false;
    NetName n;
    if (net_parse(name, kind, allow_rest, n)) key = net_key(n);
    return true;
}

bool net_parse_key(const std::string &key, NetName &out) {
    std::size_t colon = key.find(':');
    if (colon == std::string::npos) return serial_fail("no network name");
    std::string kind = key.substr(0, colon);
    return net_parse(key.c_str(), kind.c_str(), true, out);
}

void serial_set_connect_watch(SerialConnectWatch watch) {
    connect_watch = watch;
}

std::string net_target(const NetName &n) {
    std::string host = n.host.find(':') != std::string::npos ? "[" + n.host + "]" : n.host;
    return host + ":" + n.port;
}

bool net_open_step(const NetName &n) {
    if (host_quit_requested()) return serial_fail("given up");
    if (connect_watch == nullptr ||
        SerialClock::now() - open_began < std::chrono::milliseconds(NET_OPEN_STEP_MS))
        return true;
    if (connect_watch(net_target(n).c_str())) return serial_fail("given up");
    return true;
}

int net_connect(const NetName &n, int timeout_ms) {
    timeout_ms = std::max(timeout_ms, 0);
    open_began = SerialClock::now();
    auto deadline = open_began + std::chrono::milliseconds(timeout_ms);
    AddrList list = net_lookup(n, deadline, timeout_ms);
    if (!list) return -1;
    int count = 0;
    for (const addrinfo *a = list.get(); a != nullptr; a = a->ai_next) ++count;
    int err = ECONNREFUSED;
    for (const addrinfo *a = list.get(); a != nullptr; a = a->ai_next, --count) {
        int left = serial_ms_left(deadline);
        if (left == 0) {
            err = ETIMEDOUT;
            break;
        }
        if (!net_open_step(n)) return -1;
        // An address that does not answer leaves time for the others.
        int share = std::min(left, std::max(left / count, MIN_ATTEMPT_MS));
        Attempt got = connect_one(n, *a, share);
        if (got.given_up) return -1;
        // A later address that is refused does not hide that an earlier one gave no answer.
        if (got.fd < 0) {
            if (err != ETIMEDOUT || got.err != ECONNREFUSED) err = got.err;
            continue;
        }
        int one = 1;
        ::setsockopt(got.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int sndbuf = NET_SEND_BUFFER;
        ::setsockopt(got.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        return got.fd;
    }
    serial_fail(connect_reason(err, timeout_ms).c_str());
    return -1;
}

bool net_socket_start(NetSocket &s, int fd, bool socket) {
    s = NetSocket{};
    s.socket = socket;
    s.rx = rxarea_start(fd);
    if (!s.rx) {
        if (socket) ::close(fd);
        return serial_fail("no reader thread for the line");
    }
    s.fd = fd;
    s.wake_fd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event data{EPOLLIN, {}};
    if (s.wake_fd < 0 || ::epoll_ctl(s.wake_fd, EPOLL_CTL_ADD, s.rx->data_fd, &data) != 0) {
        int err = errno;
        net_socket_stop(s, 0);
        return serial_fail_errno(err);
    }
    return true;
}

void net_socket_stop(NetSocket &s, int ms) {
    if (s.fd < 0) return;
    rxarea_stop(s.rx);
    if (!s.hung_up) net_socket_wait_out(s, ms);
    if (!s.hung_up && s.socket) {
        // The far end sees the end of the stream after what was sent; what it still
        // sends is read away, since closing over unread bytes resets the connection and
        // may lose what the kernel has not yet delivered.
        ::shutdown(s.fd, SHUT_WR);
        std::array<uint8_t, 4096> junk;
        while (::recv(s.fd, junk.data(), junk.size(), MSG_DONTWAIT) > 0) {
        }
    }
    if (s.socket) ::close(s.fd);
    if (s.wake_fd >= 0) ::close(s.wake_fd);
    s = NetSocket{};
}

RxTaken net_socket_take(NetSocket &s, uint8_t *buf, std::size_t cap, long &lost, bool look_again) {
    return s.rx ? rxarea_take(*s.rx, buf, cap, lost, look_again) : RxTaken{};
}

std::string net_socket_end_reason(const NetSocket &s) {
    int err = 0;
    if (s.rx && s.rx->hung_up.load(std::memory_order_acquire))
        err = s.rx->end_error.load(std::memory_order_relaxed);
    else if (s.hung_up)
        err = s.send_error;
    else
        return "";
    switch (err) {
    case 0:
    case EPIPE: return "closed by the peer";
    case ECONNRESET: return "reset by the peer";
    case ETIMEDOUT: return "timed out";
    default: return std::strerror(err);
    }
}

long net_socket_lost_total(const NetSocket &s) {
    return s.rx ? s.rx->lost_total.load(std::memory_order_relaxed) : 0;
}

int net_socket_poll_fd(const NetSocket &s) {
    return s.wake_fd >= 0 ? s.wake_fd : net_socket_data_fd(s);
}

int net_socket_data_fd(const NetSocket &s) {
    return s.rx ? s.rx->data_fd : -1;
}

bool net_socket_queue(NetSocket &s, const uint8_t *p, std::size_t n) {
    if (net_socket_queued(s) + n > NET_QUEUE_MAX) return false;
    // What was handed on goes once it is most of the buffer: a queue that never quite
    // empties keeps its size, and each byte is moved once at most.
    if (s.out_head > 0 && s.out_head >= s.out.size() / 2) {
        s.out.erase(s.out.begin(), s.out.begin() + long(s.out_head));
        s.out_head = 0;
    }
    s.out.insert(s.out.end(), p, p + n);
    return true;
}

namespace {

// The socket's room is watched while the queue holds bytes, and only then: a writable
// socket with nothing to send would keep the idle wait awake.
void watch_out(NetSocket &s) {
    const bool want = !s.hung_up && net_socket_queued(s) > 0;
    if (s.wake_fd < 0 || want == s.out_watched) return;
    epoll_event room{EPOLLOUT, {}};
    if (::epoll_ctl(s.wake_fd, want ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, s.fd, &room) == 0)
        s.out_watched = want;
}

SerialTx flush_queue(NetSocket &s) {
    if (s.hung_up) return SerialTx::Gone;
    while (s.out_head < s.out.size()) {
        const uint8_t *p = s.out.data() + s.out_head;
        const std::size_t n = s.out.size() - s.out_head;
        ssize_t r =
            s.socket ? ::send(s.fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(s.fd, p, n);
        if (r > 0) {
            s.out_head += std::size_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SerialTx::Held;
        s.hung_up = true;
        s.send_error = r < 0 ? errno : EPIPE;
        s.out.clear();
        s.out_head = 0;
        return SerialTx::Gone;
    }
    s.out.clear();
    s.out_head = 0;
    return SerialTx::Ok;
}

} // namespace

SerialTx net_socket_flush(NetSocket &s) {
    SerialTx r = flush_queue(s);
    watch_out(s);
    return r;
}

std::size_t net_socket_queued(const NetSocket &s) {
    return s.out.size() - s.out_head;
}

SerialTx net_socket_wait_out(NetSocket &s, int ms) {
    auto deadline = SerialClock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        SerialTx r = net_socket_flush(s);
        if (r == SerialTx::Gone) return r;
        short ev = serial_fd_poll_out(s.fd, r == SerialTx::Ok ? 0 : serial_ms_left(deadline));
        if ((ev & (POLLERR | POLLHUP)) != 0 && (ev & POLLOUT) == 0) {
            socklen_t len = sizeof s.send_error;
            if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &s.send_error, &len) != 0)
                s.send_error = 0;
            s.hung_up = true;
            return SerialTx::Gone;
        }
        if (r == SerialTx::Ok && (ev & POLLOUT) != 0) return SerialTx::Ok;
        if (serial_ms_left(deadline) == 0) return SerialTx::Held;
        if (r == SerialTx::Ok && ev == 0) {
            // Queue empty but the kernel's buffer full: wait for room.
            serial_fd_poll_out(s.fd, serial_ms_left(deadline));
        }
    }
}
