// Raw mode and size of the host terminal.
#include "platform/host/term.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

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

bool term_size(int fd, int &cols, int &rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

bool term_write_all(int fd, const char *p, std::size_t n) {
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
