// Host ttys: raw mode with the line settings, applied and read back; exclusive (flock,
// TIOCEXCL) behind the UUCP lock the path back-end took; received by a reader thread;
// readiness from the kernel's output queue; and the settings they had put back at the
// last close.
#include "platform/lines/serial_tty.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/lines/serial_link.h"
#include "platform/lines/serial_lock.h"
#include "platform/lines/serial_reason.h"
#include "platform/lines/serial_rxarea.h"
#include "platform/lines/serial_speed.h"

namespace {

// At the last close, what is still queued for a held line gets this long, then goes:
// the kernel's own close would wait up to half a minute.
constexpr int CLOSE_DRAIN_MS = 500;
constexpr int DRIVER_BREAK_MS = 250; // what tcsendbreak(fd, 0) gives
constexpr int CTS_STEP_MS = 10;      // a line held by CTS is looked at this often
constexpr short POLL_FAILED = POLLERR | POLLHUP | POLLNVAL;

// The termios of a line: the settings it had (put back at the last close) and what it
// took of the program's, as read back.
struct TtyState {
    SerialTtyKeep keep;
    std::unique_ptr<RxArea> rx;
};

std::array<TtyState, SERIAL_LINES> ttys;

TtyState &tty(const SerialLink &l) {
    return ttys[std::size_t(l.id)];
}

// The settings go into next, one call applies them, and what the device kept is read
// back: tcsetattr succeeds when any part was taken, so only the read-back tells.
unsigned tty_apply(SerialTtyKeep &k, int fd, const SerialLine &line) {
    termios next{};
    if (::tcgetattr(fd, &next) != 0) return 0;
    serial_tty_settings(next, line);
    ::tcsetattr(fd, TCSANOW, &next);
    if (::tcgetattr(fd, &k.cur) != 0) return 0;
    k.rtscts = (k.cur.c_cflag & CRTSCTS) != 0;
    unsigned refused = serial_tty_refused(next, k.cur);
    if (line.asked_bps >= 0) refused |= SERIAL_REFUSED_SPEED; // a speed no code has
    return refused;
}

// With hardware flow control the far end holds the line by dropping CTS: the kernel keeps
// what is queued, and nothing more is handed over until CTS is back, as under XOFF. A
// device without modem lines (a pseudo-terminal) never holds it so.
bool tty_cts_holds(const SerialLink &l) {
    int bits = 0;
    return tty(l).keep.rtscts && ::ioctl(l.fd, TIOCMGET, &bits) == 0 && (bits & TIOCM_CTS) == 0;
}

int tty_out_queue(int fd) {
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

// The kernel waits without limit for the output queue to drain before a drained
// tcsetattr or close; on a line held by XOFF that would hang the end of the run, so the
// queue gets a bound and then what is left is discarded.
void tty_drain_bounded(int fd, int ms) {
    auto deadline = SerialClock::now() + std::chrono::milliseconds(ms);
    while (tty_out_queue(fd) > 0 && serial_ms_left(deadline) > 0) ::poll(nullptr, 0, 10);
    if (tty_out_queue(fd) > 0) ::tcflush(fd, TCOFLUSH);
}

// A tty whose far end is gone reads 0 like an idle one does (VMIN 0), or EIO; poll
// tells the two apart.
void tty_check_hangup(SerialLink &l) {
    pollfd p{l.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLL_FAILED)) serial_mark_gone(l);
}

// A tty whose far end went away, as the reader thread or poll found it.
bool tty_check_gone(SerialLink &l, short revents) {
    const TtyState &s = tty(l);
    if ((revents & POLL_FAILED) != 0 || (s.rx && s.rx->hung_up.load(std::memory_order_acquire)))
        serial_mark_gone(l);
    return l.gone;
}

// Writable now, or within ms: Ok, Held, or Gone when the far end went away.
SerialTx tty_wait_writable(SerialLink &l, int ms) {
    short r = serial_fd_poll_out(l.fd, ms);
    if (r == 0) return SerialTx::Held;
    return tty_check_gone(l, r) ? SerialTx::Gone : SerialTx::Ok;
}

// Fills the empty read-ahead from the receive area, or from the fd when the line has no
// reader thread. False when nothing came. The reader finds a hang-up itself and wakes the
// wait for it; the line is gone once everything before the hang-up has been taken.
bool tty_refill(SerialLink &l) {
    TtyState &s = tty(l);
    l.head = l.tail = 0;
    if (s.rx) {
        RxTaken r = rxarea_take(*s.rx, l.buf.data(), l.buf.size(), l.lost_ready);
        l.tail = r.n;
        if (r.ended) serial_mark_gone(l);
        return l.tail > 0;
    }
    ssize_t r = serial_fd_fill(l);
    if (r > 0) return true;
    if (r < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF))
        serial_mark_gone(l);
    else
        tty_check_hangup(l);
    return false;
}

int tty_rx_count(SerialLink &l) {
    if (l.head == l.tail && !tty_refill(l)) return 0;
    return static_cast<int>(l.tail - l.head);
}

int tty_getc(SerialLink &l) {
    if (l.gone || (l.head == l.tail && !tty_refill(l))) return 0;
    return l.buf[l.head++];
}

std::size_t tty_read(SerialLink &l, uint8_t *buf, std::size_t n) {
    return !l.gone && tty_refill(l) ? serial_take_ahead(l, buf, n) : 0;
}

long tty_take_rx_lost(SerialLink &l) {
    return std::exchange(l.lost_ready, 0);
}

long tty_rx_lost_total(SerialLink &l) {
    const TtyState &s = tty(l);
    return s.rx ? s.rx->lost_total.load(std::memory_order_relaxed) : 0;
}

bool tty_tx_ready(SerialLink &l) {
    int queued = 0;
    if (::ioctl(l.fd, TIOCOUTQ, &queued) != 0) {
        if (errno == EIO) serial_mark_gone(l);
        return true;
    }
    // A pty answers 0 whatever it holds; one stopped by XOFF is not writable.
    return queued == 0 && !tty_cts_holds(l) && tty_wait_writable(l, 0) != SerialTx::Held;
}

SerialTx tty_write(SerialLink &l, const uint8_t *p, std::size_t n, std::size_t &taken) {
    SerialTx r = serial_fd_write(l.fd, p, n, taken);
    if (r == SerialTx::Gone) serial_mark_gone(l);
    return r;
}

SerialTx tty_wait_tx(SerialLink &l, int timeout_ms) {
    auto deadline = SerialClock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        if (tty_check_gone(l, 0)) return SerialTx::Gone;
        int queued = 0;
        if (::ioctl(l.fd, TIOCOUTQ, &queued) != 0) {
            if (errno == EIO) serial_mark_gone(l);
            return l.gone ? SerialTx::Gone : SerialTx::Ok;
        }
        int left = serial_ms_left(deadline);
        if (queued == 0 && tty_cts_holds(l)) {
            if (left == 0) return SerialTx::Held;
            ::poll(nullptr, 0, std::min(left, CTS_STEP_MS)); // no poll event tells CTS either
            continue;
        }
        if (queued == 0) {
            SerialTx r = tty_wait_writable(l, left);
            if (r != SerialTx::Ok) {
                if (r == SerialTx::Held && serial_ms_left(deadline) > 0) continue;
                return r;
            }
            if (::ioctl(l.fd, TIOCOUTQ, &queued) != 0 || queued == 0) return SerialTx::Ok;
            continue;
        }
        if (left == 0) return SerialTx::Held;
        // No poll event says "queue empty": the queue drains at the line's pace, so
        // look again every millisecond.
        ::poll(nullptr, 0, std::min(left, 1));
    }
}

void tty_break(SerialLink &l, bool on) {
    ::ioctl(l.fd, on ? TIOCSBRK : TIOCCBRK); // a pty has no break: errors don't matter
}

// TCSBRK would first wait without limit for the output to drain; the caller has drained
// it with its own bounds, so the break is timed here.
void tty_driver_break(SerialLink &l) {
    if (::ioctl(l.fd, TIOCSBRK) != 0) return;
    ::poll(nullptr, 0, DRIVER_BREAK_MS);
    ::ioctl(l.fd, TIOCCBRK);
}

int tty_poll_fd(SerialLink &l) {
    const TtyState &s = tty(l);
    return s.rx ? s.rx->data_fd : l.fd;
}

bool tty_is_tty(const SerialLink &) {
    return true;
}

bool tty_gone(const SerialLink &l) {
    return l.gone;
}

void tty_close(SerialLink &l) {
    TtyState &s = tty(l);
    rxarea_stop(s.rx);
    serial_tty_give_back(l.fd, s.keep, l.gone, CLOSE_DRAIN_MS);
    s = TtyState{};
}

constexpr SerialOps TTY_OPS{
    .rx_count = tty_rx_count,
    .getc = tty_getc,
    .read = tty_read,
    .take_rx_lost = tty_take_rx_lost,
    .rx_lost_total = tty_rx_lost_total,
    .tx_ready = tty_tx_ready,
    .write = tty_write,
    .wait_tx = tty_wait_tx,
    .brk = tty_break,
    .driver_break = tty_driver_break,
    .poll_fd = tty_poll_fd,
    .is_tty = tty_is_tty,
    .gone = tty_gone,
    .close = tty_close,
};
static_assert(serial_ops_complete(TTY_OPS));

} // namespace

void serial_tty_settings(termios &t, const SerialLine &line) {
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    if (line.mode & 0x01) t.c_iflag |= IXON | IXOFF;
    static constexpr std::array<tcflag_t, 4> sizes{CS5, CS6, CS7, CS8};
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= sizes[(line.mode >> 2) & 3] | CLOCAL | CREAD;
    if (line.mode & 0x10) {
        t.c_cflag |= PARENB;
        if (!(line.mode & 0x20)) t.c_cflag |= PARODD;
    }
    if (((line.mode >> 6) & 3) >= 2) t.c_cflag |= CSTOPB; // 1.5 stop bits become 2
    if (line.rtscts) t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t speed = serial_speed(line.speed).tty;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
}

unsigned serial_tty_refused(const termios &asked, const termios &got) {
    auto differ = [](tcflag_t a, tcflag_t b, tcflag_t bits) { return (a & bits) != (b & bits); };
    unsigned r = 0;
    if (cfgetospeed(&asked) != cfgetospeed(&got) || cfgetispeed(&asked) != cfgetispeed(&got))
        r |= SERIAL_REFUSED_SPEED;
    if (differ(asked.c_cflag, got.c_cflag, CSIZE)) r |= SERIAL_REFUSED_LENGTH;
    if (differ(asked.c_cflag, got.c_cflag, PARENB) ||
        ((asked.c_cflag & PARENB) != 0 && differ(asked.c_cflag, got.c_cflag, PARODD)))
        r |= SERIAL_REFUSED_PARITY;
    if (differ(asked.c_cflag, got.c_cflag, CSTOPB)) r |= SERIAL_REFUSED_STOP;
    if (differ(asked.c_iflag, got.c_iflag, IXON | IXOFF)) r |= SERIAL_REFUSED_XFLOW;
    if (differ(asked.c_cflag, got.c_cflag, CRTSCTS)) r |= SERIAL_REFUSED_RTSCTS;
    return r;
}

bool serial_tty_take(int fd, const std::string &path, const SerialLine &line, SerialTtyKeep &k,
                     unsigned &refused) {
    // flock guards the line even without a lock file, and against root, whom TIOCEXCL
    // does not stop.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return serial_fail(serial_reason_holder(path));
    ::ioctl(fd, TIOCEXCL);
    k.have_saved = ::tcgetattr(fd, &k.saved) == 0;
    refused = tty_apply(k, fd, line);
    return true;
}

void serial_tty_give_back(int fd, SerialTtyKeep &k, bool gone, int ms) {
    if (!gone) {
        tty_drain_bounded(fd, ms);
        if (k.have_saved) ::tcsetattr(fd, TCSANOW, &k.saved);
        ::ioctl(fd, TIOCNXCL);
    }
    ::close(fd); // also drops the flock
    if (!k.lock_path.empty()) ::unlink(k.lock_path.c_str());
    k = SerialTtyKeep{};
}

std::string serial_tty_note(unsigned refused, const SerialLine &line, bool pty) {
    // A pseudo-terminal always runs 8 bits without parity, and has no wire on which
    // either would matter: not worth a word to the operator.
    const unsigned untold = pty ? SERIAL_REFUSED_LENGTH | SERIAL_REFUSED_PARITY : 0u;
    return serial_refused_text(refused & ~untold, line);
}

bool serial_tty_attach(SerialLink &l, int fd, std::string lock_path, const SerialLine &line,
                       bool pty) {
    UniqueFd owned(fd);
    SerialLockFile lock;
    lock.path = std::move(lock_path);
    TtyState &s = tty(l);
    s = TtyState{};
    if (!serial_tty_take(fd, l.key, line, s.keep, l.refused)) return false;
    l.note = serial_tty_note(l.refused, line, pty);
    l.ops = &TTY_OPS;
    l.fd = owned.release();
    s.keep.lock_path = lock.release();
    s.rx = rxarea_start(l.fd); // without a thread the line is read directly
    return true;
}
