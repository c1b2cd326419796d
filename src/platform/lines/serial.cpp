// The serial lines: a table of open lines, each with the operations of its back-end,
// chosen from the device name when it opens; the names of the PC-98 ports; and what
// the back-ends that read a file descriptor share.
#include "platform/lines/serial.h"

#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/lines/serial_link.h"
#include "platform/lines/serial_lock.h"
#include "platform/lines/serial_net.h"
#include "platform/lines/serial_speed.h"

extern const SerialBackend serial_agw_backend; // serial_agw.cpp: agw:HOST:PORT[:CHANNEL]
// serial_kiss.cpp: kiss:HOST:PORT[:CHANNEL], kiss:/dev/PATH[:CHANNEL]
extern const SerialBackend serial_kiss_backend;

namespace {

std::array<SerialLink, SERIAL_LINES> links;
std::string last_error;

// Where device names are recognised: the first back-end that claims a name opens it.
// The path back-end claims every name, so it comes last; a back-end of its own prefix
// (a network line) goes before it.
constexpr std::array<const SerialBackend *, 7> BACKENDS{
    &serial_memory_backend, &serial_tcp_backend,  &serial_telnet_backend, &serial_rfc2217_backend,
    &serial_agw_backend,    &serial_kiss_backend, &serial_path_backend};

SerialLink *link_at(int h) {
    if (h < 0 || h >= SERIAL_LINES || links[std::size_t(h)].ops == nullptr) return nullptr;
    return &links[std::size_t(h)];
}

// An open line that has not gone away.
SerialLink *live_at(int h) {
    SerialLink *l = link_at(h);
    return l != nullptr && !l->ops->gone(*l) ? l : nullptr;
}

int find_open(const std::string &key) {
    for (int i = 0; i < SERIAL_LINES; ++i)
        if (links[std::size_t(i)].ops != nullptr && links[std::size_t(i)].key == key) return i;
    return -1;
}

int free_slot() {
    for (int i = 0; i < SERIAL_LINES; ++i)
        if (links[std::size_t(i)].ops == nullptr) return i;
    return -1;
}

int open_failed(const char *reason) {
    serial_fail(reason);
    return -1;
}

void link_release(SerialLink &l) {
    l.ops->close(l);
    l = SerialLink{};
}

} // namespace

bool serial_fail(const char *reason) {
    last_error = reason;
    return false;
}

bool serial_fail(const std::string &reason) {
    return serial_fail(reason.c_str());
}

bool serial_fail_errno(int err) {
    return serial_fail(std::strerror(err));
}

void serial_close_all() {
    for (SerialLink &l : links)
        if (l.ops != nullptr) link_release(l);
    last_error.clear();
    serial_lock_reset();
}

ssize_t serial_fd_fill(SerialLink &l) {
    l.head = l.tail = 0;
    ssize_t r;
    do {
        r = ::read(l.fd, l.buf.data(), l.buf.size());
    } while (r < 0 && errno == EINTR);
    if (r > 0) l.tail = static_cast<std::size_t>(r);
    return r;
}

std::size_t serial_take_ahead(SerialLink &l, uint8_t *buf, std::size_t n) {
    n = std::min(n, l.tail - l.head);
    std::memcpy(buf, l.buf.data() + l.head, n);
    l.head += n;
    return n;
}

void serial_fill_from_text(SerialLink &l, std::string &text, std::size_t &head) {
    const std::size_t n = std::min(text.size() - head, l.buf.size());
    std::memcpy(l.buf.data(), text.data() + head, n);
    head += n;
    if (head >= text.size() / 2) {
        text.erase(0, head);
        head = 0;
    }
    l.head = 0;
    l.tail = n;
}

SerialTx serial_fd_write(int fd, const uint8_t *p, std::size_t n, std::size_t &taken) {
    taken = 0;
    for (;;) {
        ssize_t r = ::write(fd, p, n);
        if (r > 0) {
            taken = std::size_t(r);
            return SerialTx::Ok;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return SerialTx::Held;
        return SerialTx::Gone;
    }
}

short serial_fd_poll_out(int fd, int ms) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, ms) > 0 ? p.revents : 0; // EINTR: the caller looks again
}

int serial_ms_left(SerialClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SerialClock::now())
                    .count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

UniqueFd::~UniqueFd() {
    if (fd >= 0) ::close(fd);
}

std::string serial_host_path(const char *name) {
    auto env_or = [](const char *var, const std::string &fallback) {
        const char *v = std::getenv(var);
        return v != nullptr && *v != '\0' ? std::string(v) : fallback;
    };
    if (name == nullptr) return {};
    if (strcasecmp(name, "kst19") == 0) return env_or("KESTRAM_KST19", "/dev/ttyS0");
    if (strcasecmp(name, "kst21") == 0)
        return env_or("KESTRAM_KST21", env_or("KESTRAM_KST19", "/dev/ttyS0"));
    if (strcasecmp(name, "pc98611") == 0) return env_or("KESTRAM_PC98611", "/dev/ttyS1");
    if (strcasecmp(name, "pc98612") == 0) return env_or("KESTRAM_PC98612", "/dev/ttyS2");
    return name;
}

int serial_open(const char *path, const SerialLine &line) {
    last_error.clear();
    if (path == nullptr || *path == '\0') return open_failed("no device name");
    for (const SerialBackend *b : BACKENDS) {
        std::string key;
        if (!b->claims(path, key)) continue;
        if (key.empty()) return -1;
        // A second name for an open line shares it, settings and all.
        if (int h = find_open(key); h >= 0) {
            ++links[std::size_t(h)].refs;
            return h;
        }
        int h = free_slot();
        if (h < 0) return open_failed("too many open lines");
        SerialLink &l = links[std::size_t(h)];
        l.id = h;
        l.key = std::move(key);
        if (!b->open(l, line)) {
            l = SerialLink{};
            return -1;
        }
        l.refs = 1;
        return h;
    }
    return open_failed("no back-end for the name");
}

const char *serial_last_error() {
    return last_error.c_str();
}

void serial_close(int h) {
    SerialLink *l = link_at(h);
    if (l == nullptr || --l->refs > 0) return;
    link_release(*l);
}

unsigned serial_refused(int h) {
    SerialLink *l = link_at(h);
    return l != nullptr ? l->refused : 0;
}

std::string serial_take_settings_note(int h) {
    SerialLink *l = link_at(h);
    return l != nullptr ? std::exchange(l->note, std::string{}) : std::string{};
}

std::string serial_refused_text(unsigned refused, const SerialLine &line) {
    std::string text;
    auto add = [&text](const std::string &item) {
        if (!text.empty()) text += ", ";
        text += item;
    };
    if (refused & SERIAL_REFUSED_SPEED)
        add((line.asked_bps >= 0 ? std::to_string(line.asked_bps)
                                 : std::string(serial_speed(line.speed).text)) +
            " bit/s");
    if (refused & SERIAL_REFUSED_LENGTH) add(std::to_string(5 + ((line.mode >> 2) & 3)) + " bits");
    if (refused & SERIAL_REFUSED_PARITY)
        add((line.mode & 0x10) == 0 ? "no parity"
            : (line.mode & 0x20)    ? "even parity"
                                    : "odd parity");
    if (refused & SERIAL_REFUSED_STOP)
        add(((line.mode >> 6) & 3) >= 2 ? "2 stop bits" : "1 stop bit");
    if (refused & SERIAL_REFUSED_XFLOW) add((line.mode & 0x01) ? "X-flow" : "no X-flow");
    if (refused & SERIAL_REFUSED_RTSCTS) add(line.rtscts ? "RTS/CTS" : "no RTS/CTS");
    return text;
}

uint32_t serial_speed_bps(uint8_t code) {
    return serial_speed(code).bps;
}

int serial_speed_code(long bps) {
    for (std::size_t n = 1; n < SERIAL_SPEEDS.size(); ++n)
        if (SERIAL_SPEEDS[n].bps == bps) return int(n);
    return 0;
}

int serial_rx_count(int h) {
    SerialLink *l = live_at(h);
    return l != nullptr ? l->ops->rx_count(*l) : 0;
}

namespace {
// Everything but a byte from the read-ahead, kept out of line so that the common case
// costs a compare and a load.
[[gnu::noinline]] int getc_slow(int h) {
    SerialLink *l = link_at(h);
    return l != nullptr ? l->ops->getc(*l) : 0;
}
} // namespace

int serial_getc(int h) {
    // The receive path takes every byte through here: the read-ahead first.
    if (unsigned(h) < unsigned(SERIAL_LINES)) {
        SerialLink &l = links[std::size_t(h)];
        if (l.head < l.tail) return l.buf[l.head++];
    }
    return getc_slow(h);
}

int serial_read(int h, uint8_t *buf, int n) {
    SerialLink *l = link_at(h);
    if (l == nullptr || n <= 0) return 0;
    std::size_t got = serial_take_ahead(*l, buf, std::size_t(n));
    if (got < std::size_t(n)) got += l->ops->read(*l, buf + got, std::size_t(n) - got);
    return int(got);
}

long serial_take_rx_lost(int h) {
    SerialLink *l = link_at(h);
    return l != nullptr ? l->ops->take_rx_lost(*l) : 0;
}

long serial_rx_lost_total(int h) {
    SerialLink *l = link_at(h);
    return l != nullptr ? l->ops->rx_lost_total(*l) : 0;
}

bool serial_tx_ready(int h) {
    SerialLink *l = live_at(h);
    return l == nullptr || l->ops->tx_ready(*l);
}

// One byte is a run of one: every back-end has a single way to take bytes.
SerialTx serial_try_putc(int h, uint8_t ch) {
    int taken = 0;
    return serial_write(h, &ch, 1, taken);
}

SerialTx serial_write(int h, const uint8_t *p, int n, int &taken) {
    taken = 0;
    SerialLink *l = live_at(h);
    if (l == nullptr) return SerialTx::Gone;
    if (n <= 0) return SerialTx::Ok;
    std::size_t t = 0;
    SerialTx r = l->ops->write(*l, p, std::size_t(n), t);
    taken = int(t);
    return r;
}

SerialTx serial_wait_tx(int h, int timeout_ms) {
    SerialLink *l = live_at(h);
    return l != nullptr ? l->ops->wait_tx(*l, timeout_ms) : SerialTx::Gone;
}

void serial_break(int h, bool on) {
    if (SerialLink *l = live_at(h)) l->ops->brk(*l, on);
}

void serial_driver_break(int h) {
    if (SerialLink *l = live_at(h)) l->ops->driver_break(*l);
}

bool serial_is_tty(int h) {
    SerialLink *l = link_at(h);
    return l != nullptr && l->ops->is_tty(*l);
}

void serial_driver_name(int h, char *reply, std::size_t size) {
    if (reply == nullptr || size == 0) return;
    const char *name = serial_is_tty(h) ? "CCD" : "";
    std::size_t n = std::min(std::strlen(name), size - 1);
    std::memcpy(reply, name, n);
    reply[n] = '\0';
}

bool serial_gone(int h) {
    SerialLink *l = link_at(h);
    return l != nullptr && l->ops->gone(*l);
}

bool serial_take_gone_notice(int h) {
    SerialLink *l = link_at(h);
    if (l == nullptr || !l->ops->gone(*l) || l->gone_told) return false;
    l->gone_told = true;
    return true;
}

const char *serial_gone_reason(int h) {
    SerialLink *l = link_at(h);
    return l != nullptr && l->ops->gone(*l) ? l->gone_reason.c_str() : "";
}

int serial_service(int *fds, int max) {
    int n = 0;
    for (SerialLink &l : links) {
        if (l.ops == nullptr || l.ops->service == nullptr || l.ops->gone(l)) continue;
        int fd = l.ops->service(l);
        if (fd >= 0 && n < max) fds[n++] = fd;
    }
    return n;
}

int serial_poll_fd(int h) {
    SerialLink *l = live_at(h);
    return l != nullptr ? l->ops->poll_fd(*l) : -1;
}
