// Device names that are host paths: a tty goes to the tty back-end; a FIFO, a regular
// file or another device is read and written as it is.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/lines/serial_link.h"
#include "platform/lines/serial_lock.h"
#include "platform/lines/serial_net.h"
#include "platform/lines/serial_reason.h"

namespace {

constexpr short POLL_FAILED = POLLERR | POLLHUP | POLLNVAL;

// Reads what is waiting into the empty read-ahead. False when nothing came.
bool path_refill(SerialLink &l) {
    return serial_fd_fill(l) > 0;
}

int path_getc(SerialLink &l) {
    if (l.head == l.tail && !path_refill(l)) return 0;
    return l.buf[l.head++];
}

std::size_t path_read(SerialLink &l, uint8_t *buf, std::size_t n) {
    return path_refill(l) ? serial_take_ahead(l, buf, n) : 0;
}

// A FIFO counts what one read gave.
int fifo_rx_count(SerialLink &l) {
    if (l.head == l.tail && !path_refill(l)) return 0;
    return static_cast<int>(l.tail - l.head);
}

// A plain file answers like a DOS device's input status: ready or not.
int plain_rx_count(SerialLink &l) {
    if (l.head == l.tail && !path_refill(l)) return 0;
    return 1;
}

long path_take_rx_lost(SerialLink &l) {
    return std::exchange(l.lost_ready, 0);
}

long path_rx_lost_total(SerialLink &) {
    return 0;
}

// A FIFO without a reader is ready too: what is sent to it is dropped as Gone.
bool fifo_tx_ready(SerialLink &l) {
    return serial_fd_poll_out(l.fd, 0) != 0;
}

bool plain_tx_ready(SerialLink &) {
    return true;
}

// Gone: a file that takes no more; it stays open.
SerialTx path_write(SerialLink &l, const uint8_t *p, std::size_t n, std::size_t &taken) {
    return serial_fd_write(l.fd, p, n, taken);
}

SerialTx fifo_wait_tx(SerialLink &l, int timeout_ms) {
    short r = serial_fd_poll_out(l.fd, std::max(timeout_ms, 0));
    if (r == 0) return SerialTx::Held;
    return (r & POLL_FAILED) != 0 ? SerialTx::Gone : SerialTx::Ok;
}

SerialTx plain_wait_tx(SerialLink &, int) {
    return SerialTx::Ok;
}

void path_break(SerialLink &, bool) {} // no break off a tty
void path_driver_break(SerialLink &) {}

int fifo_poll_fd(SerialLink &l) {
    return l.fd;
}

// A plain file is always "readable": waiting on it would spin.
int plain_poll_fd(SerialLink &) {
    return -1;
}

bool path_is_tty(const SerialLink &) {
    return false;
}

bool path_gone(const SerialLink &l) {
    return l.gone;
}

void path_close(SerialLink &l) {
    ::close(l.fd);
}

constexpr SerialOps FIFO_OPS{
    .rx_count = fifo_rx_count,
    .getc = path_getc,
    .read = path_read,
    .take_rx_lost = path_take_rx_lost,
    .rx_lost_total = path_rx_lost_total,
    .tx_ready = fifo_tx_ready,
    .write = path_write,
    .wait_tx = fifo_wait_tx,
    .brk = path_break,
    .driver_break = path_driver_break,
    .poll_fd = fifo_poll_fd,
    .is_tty = path_is_tty,
    .gone = path_gone,
    .close = path_close,
};
static_assert(serial_ops_complete(FIFO_OPS));

constexpr SerialOps PLAIN_OPS{
    .rx_count = plain_rx_count,
    .getc = path_getc,
    .read = path_read,
    .take_rx_lost = path_take_rx_lost,
    .rx_lost_total = path_rx_lost_total,
    .tx_ready = plain_tx_ready,
    .write = path_write,
    .wait_tx = plain_wait_tx,
    .brk = path_break,
    .driver_break = path_driver_break,
    .poll_fd = plain_poll_fd,
    .is_tty = path_is_tty,
    .gone = path_gone,
    .close = path_close,
};
static_assert(serial_ops_complete(PLAIN_OPS));

// Every name the back-ends before it did not claim: a path, which must exist. Two
// names of one file resolve to one key. A network line's name is never a path, even
// where its kind is not built in.
bool path_claims(const char *name, std::string &key) {
    if (net_name_reserved(name)) {
        serial_fail("no such kind of network line here");
        return true;
    }
    char resolved[PATH_MAX];
    if (::realpath(name, resolved) == nullptr)
        serial_fail(serial_reason_errno(errno));
    else
        key = resolved;
    return true;
}

// The pseudo-terminal slaves of Linux (Unix 98 and the old BSD ones).
bool is_pty(const struct stat &st) {
    unsigned maj = major(st.st_rdev);
    return S_ISCHR(st.st_mode) && ((maj >= 136 && maj <= 143) || maj == 3);
}

bool path_open(SerialLink &l, const SerialLine &line) {
    SerialLockFile lock;
    bool pty = false;
    UniqueFd fd(serial_device_open(l.key.c_str(), lock, pty));
    if (fd.fd < 0) return false;
    if (::isatty(fd.fd)) return serial_tty_attach(l, fd.release(), lock.release(), line, pty);
    lock.drop();
    struct stat st {};
    ::fstat(fd.fd, &st);
    l.ops = S_ISFIFO(st.st_mode) ? &FIFO_OPS : &PLAIN_OPS;
    l.fd = fd.release();
    return true;
}

} // namespace

int serial_device_open(const char *path, SerialLockFile &lock, bool &pty) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        serial_fail(serial_reason_errno(errno));
        return -1;
    }
    // The lock comes before the open: opening a tty can already disturb its modem lines.
    if (S_ISCHR(st.st_mode)) {
        std::string lock_path = serial_lock_path(path);
        if (!lock_path.empty()) {
            long holder = 0;
            switch (serial_lock_take(lock_path, holder)) {
            case SerialLock::Held:
                if (holder > 0)
                    serial_fail(serial_reason_held(holder, serial_process_name(holder)));
                else
                    serial_fail("in use: its lock file " + lock_path + " cannot be read");
                return -1;
            case SerialLock::Taken: lock.path = lock_path; break;
            case SerialLock::None: break;
            }
        }
    }
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EBUSY)
            serial_fail(serial_reason_holder(path)); // its TIOCEXCL
        else if (err == EACCES)
            serial_fail(serial_reason_denied(serial_denied_of(st)));
        else
            serial_fail(serial_reason_errno(err));
        return -1;
    }
    pty = is_pty(st);
    return fd;
}

const SerialBackend serial_path_backend{path_claims, path_open};
