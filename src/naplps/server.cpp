// The link's socket: one listening Unix socket, a handful of clients polled together,
// each with its own parser, all feeding the one picture.
#include "naplps/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A client that asks and never reads its answers is dropped past this many bytes.
constexpr size_t REPLY_CAP = 4096;
constexpr size_t READ_CHUNK = 65536;

struct Client {
    int fd = -1;
    LinkParser parser;
    std::string out; // answers not yet taken
};

struct Server {
    int listen_fd = -1;
    std::string path;
    dev_t dev = 0; // the socket file made, to remove only that one
    ino_t ino = 0;
    LinkHandlers handlers;
    std::vector<Client> clients;
};
Server srv;

void close_client(size_t i) {
    ::close(srv.clients[i].fd);
    srv.clients.erase(srv.clients.begin() + static_cast<std::ptrdiff_t>(i));
}

bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

void accept_clients() {
    for (;;) {
        int fd = ::accept4(srv.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return; // EAGAIN, or a connection that went away before we took it
        if (!same_user(fd)) {
            ::close(fd);
            continue;
        }
        // A new connection is most likely the terminal back again, the oldest one a
        // client that has gone quiet or left without its close seen yet.
        if (srv.clients.size() >= static_cast<size_t>(LINK_MAX_CLIENTS)) close_client(0);
        Client c;
        c.fd = fd;
        srv.clients.push_back(std::move(c));
    }
}

// Sends what is waiting; false when the client is gone or will not take its answers.
bool flush_client(Client &c) {
    while (!c.out.empty()) {
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    return c.out.size() <= REPLY_CAP;
}

// One read of a client; false when it closed or failed.
bool read_client(Client &c) {
    static std::vector<uint8_t> buf(READ_CHUNK);
    ssize_t n = ::read(c.fd, buf.data(), buf.size());
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    link_parse(c.parser, buf.data(), static_cast<size_t>(n), srv.handlers, c.out);
    return flush_client(c);
}

// True when something accepts connections at path.
bool answers(const std::string &path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int r = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    // A listener whose backlog is full says EAGAIN: it is alive, only busy.
    bool alive = r == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return alive;
}

} // namespace

void link_parse(LinkParser &p, const uint8_t *bytes, size_t n, const LinkHandlers &h,
                std::string &reply) {
    size_t i = 0;
    while (i < n) {
        if (!p.in_payload) {
            p.header[p.have++] = bytes[i++];
            if (p.have < 3) continue;
            p.have = 0;
            p.left = static_cast<size_t>(p.header[1]) << 8 | p.header[2];
            p.in_payload = true;
        } else if (p.left > 0) {
            size_t take = std::min(p.left, n - i);
            if (p.header[0] == 'D' && h.data) h.data(bytes + i, take, h.context);
            i += take;
            p.left -= take;
        }
        // Whole now, a message without payload as soon as its header is. The version a Q
        // carries needs no check: the terminal judges the answer.
        if (p.in_payload && p.left == 0) {
            p.in_payload = false;
            if (p.header[0] == 'Q') reply += link_answer();
            if (p.header[0] == 'I' && h.reset) h.reset(h.context);
        }
    }
}

std::string link_answer() {
    static const char name[] = "naplps";
    std::string m = {'M', 0, 0, static_cast<char>(LINK_VERSION), 0x41, 0x5E};
    m += name;
    m[2] = static_cast<char>(m.size() - 3);
    return m;
}

std::string link_default_path() {
    if (const char *p = std::getenv("KESTRAM_NAPLPS"); p && *p) return p;
    if (const char *r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
        return std::string(r) + "/kestram-naplps.sock";
    return "/tmp/kestram-naplps-" + std::to_string(::getuid()) + ".sock";
}

int link_open(const std::string &path, const LinkHandlers &h, std::string &error) {
    link_close();
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "the socket's path is empty or longer than " +
                std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes: " + path;
        return 1;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " is there and is not a socket; not replacing it";
            return 1;
        }
        if (answers(path)) {
            error = "a decoder is already listening on " + path;
            return 1;
        }
        ::unlink(path.c_str()); // stale: its program ended without removing it
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return 1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The mode is set by the umask at bind, so the socket is never open to others.
    mode_t old = ::umask(0177);
    int r = ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    int bind_errno = errno;
    ::umask(old);
    if (r != 0 || ::listen(fd, 8) != 0 || ::lstat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(r != 0 ? bind_errno : errno);
        if (r == 0) ::unlink(path.c_str());
        ::close(fd);
        return 1;
    }
    srv.listen_fd = fd;
    srv.path = path;
    srv.dev = st.st_dev;
    srv.ino = st.st_ino;
    srv.handlers = h;
    return 0;
}

int link_serve(int timeout_ms, int stop_fd, int write_fd) {
    std::vector<pollfd> fds;
    fds.push_back({stop_fd, POLLIN, 0}); // poll ignores a negative fd
    fds.push_back({write_fd, POLLOUT, 0});
    fds.push_back({srv.listen_fd, POLLIN, 0});
    for (const Client &c : srv.clients)
        fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    int r = ::poll(fds.data(), fds.size(), timeout_ms);
    if (r <= 0) return 0; // a timeout, or a signal, which the stop descriptor tells
    if (fds[0].revents != 0) return 1;
    // The clients first, by their place in fds, before accepting moves them.
    for (size_t i = fds.size(); i-- > 3;) {
        size_t k = i - 3;
        short ev = fds[i].revents;
        if (ev == 0) continue;
        bool keep = true;
        if (ev & (POLLIN | POLLHUP | POLLERR)) keep = read_client(srv.clients[k]);
        if (keep && (ev & POLLOUT)) keep = flush_client(srv.clients[k]);
        if (!keep) close_client(k);
    }
    if (fds[2].revents & POLLIN) accept_clients();
    return 0;
}

int link_clients() {
    return static_cast<int>(srv.clients.size());
}

void link_close() {
    while (!srv.clients.empty()) close_client(srv.clients.size() - 1);
    if (srv.listen_fd >= 0) {
        struct stat st {};
        if (::lstat(srv.path.c_str(), &st) == 0 && st.st_dev == srv.dev && st.st_ino == srv.ino)
            ::unlink(srv.path.c_str());
        ::close(srv.listen_fd);
    }
    srv = Server{};
}
