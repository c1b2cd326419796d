// Raw mode and size of the host terminal, and writes to it that never wait for good.
#include "platform/terminal/term.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/base/clock.h"

namespace {

bool stalled = false; // a bounded write ran out of time: the terminal does not read
int stdout_fd = -2;   // term_stdout_fd's own description; -1 none, -2 not tried yet

int set_attr(int fd, const termios &tio) {
    int r;
    do {
        r = tcsetattr(fd, TCSADRAIN, &tio);
    } while (r != 0 && errno == EINTR);
    return r;
}

} // namespace

TermMode::~TermMode() {
    term_end(*this);
}

bool term_begin(TermMode &t, int fd) {
    if (t.fd >= 0) return true;
    if (tcgetattr(fd, &t.saved) != 0) return false;
    termios raw = t.saved;
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0; // reads never block: the idle wait polls
    raw.c_cc[VTIME] = 0;
    if (set_attr(fd, raw) != 0) return false;
    t.raw = raw;
    t.fd = fd;
    return true;
}

void term_reapply(TermMode &t) {
    if (t.fd >= 0) set_attr(t.fd, t.raw);
}

void term_end(TermMode &t) {
    if (t.fd < 0) return;
    set_attr(t.fd, t.saved);
    t.fd = -1;
}

bool term_active(const TermMode &t) {
    return t.fd >= 0;
}

void term_hand_over(TermMode &t) {
    if (t.fd >= 0) set_attr(t.fd, t.saved);
}

bool term_foreground(int fd) {
    pid_t fg = ::tcgetpgrp(fd);
    return fg > 0 && fg == ::getpgrp();
}

bool term_set_foreground(int fd, pid_t pgrp) {
    struct sigaction ign {
    }, was{};
    sigemptyset(&ign.sa_mask);
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGTTOU, &ign, &was);
    int r;
    do {
        r = ::tcsetpgrp(fd, pgrp);
    } while (r != 0 && errno == EINTR);
    ::sigaction(SIGTTOU, &was, nullptr);
    return r == 0;
}

bool term_size(int fd, int &cols, int &rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

int term_open_nonblocking(int fd) {
    struct stat was {};
    if (::isatty(fd) != 1 || ::fstat(fd, &was) != 0) return -1;
    std::array<char, 64> name{};
    std::snprintf(name.data(), name.size(), "/proc/self/fd/%d", fd);
    std::array<char, 256> tty{};
    const char *paths[] = {::ttyname_r(fd, tty.data(), tty.size()) == 0 ? tty.data() : nullptr,
                           name.data()};
    for (const char *path : paths) {
        if (path == nullptr) continue;
        int nfd = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (nfd < 0) continue;
        struct stat now {};
        // The name must still lead to the same terminal.
        if (::fstat(nfd, &now) == 0 && now.st_rdev == was.st_rdev) return nfd;
        ::close(nfd);
    }
    return -1;
}

int term_stdout_fd() {
    if (stdout_fd == -2) stdout_fd = term_open_nonblocking(1);
    return stdout_fd >= 0 ? stdout_fd : 1;
}

long term_write_now(int fd, const char *p, std::size_t n) {
    // The description term_stdout_fd opened is the program's own and non-blocking for
    // good; any other may be shared, and is lent O_NONBLOCK for the one write.
    int flags = fd >= 0 && fd == stdout_fd ? O_NONBLOCK : ::fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    bool lend = (flags & O_NONBLOCK) == 0;
    if (lend && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    ssize_t w;
    do {
        w = ::write(fd, p, n);
    } while (w < 0 && errno == EINTR);
    int err = errno;
    if (lend) ::fcntl(fd, F_SETFL, flags);
    if (w >= 0 && std::size_t(w) == n) stalled = false; // it reads again
    if (w >= 0) return long(w);
    return err == EAGAIN || err == EWOULDBLOCK ? 0 : -1;
}

bool term_write_all(int fd, const char *p, std::size_t n, int timeout_ms) {
    if (timeout_ms < 0) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w > 0) {
                p += w;
                n -= std::size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd pfd{fd, POLLOUT, 0};
                if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return false;
                if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
                continue;
            }
            return false;
        }
        return true;
    }
    uint64_t until = host_monotonic_ms() + uint64_t(stalled ? 0 : timeout_ms);
    while (n > 0) {
        long w = term_write_now(fd, p, n);
        if (w < 0) return false;
        p += w;
        n -= std::size_t(w);
        if (n == 0) break;
        uint64_t now = host_monotonic_ms();
        if (now >= until) {
            stalled = true;
            return false;
        }
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, int(until - now)) < 0 && errno != EINTR) return false;
        if ((pfd.revents & (POLLERR | POLLNVAL)) != 0) return false;
    }
    stalled = false;
    return true;
}
