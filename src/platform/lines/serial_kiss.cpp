// kiss:HOST:PORT[:CHANNEL] and kiss:/dev/PATH[:CHANNEL]: a KISS TNC, which leaves the link
// to the program, over TCP or a tty, with the program's own AX.25 link on it (packet/'s
// kiss_link). The reader thread of the socket or tty fills the receive area; the KISS
// stream is taken apart, and the link run, on the main thread whenever the line is looked
// at, and a timer wakes the idle wait when one of the link's timers is due.
#include "platform/lines/serial_kiss.h"

#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/lines/serial_lock.h"
#include "platform/lines/serial_net.h"
#include "platform/lines/serial_tty.h"
#include "platform/packet/kiss_link.h"

namespace {

constexpr const char KIND[] = "kiss";
// The link's DISC at the close gets this long for its answer, the line's last words
// this long to go.
constexpr int CLOSE_LINK_MS = 2000;
constexpr int CLOSE_SEND_MS = 500;
constexpr int WAIT_STEP_MS = 50;
// The link tells the peer it is busy once this much of the layer's text waits for the
// terminal, and takes nothing more from the TNC past TEXT_MAX: the receive area then
// holds the TNC.
constexpr std::size_t TEXT_AHEAD = 65536;
constexpr std::size_t TEXT_MAX = RX_LIMIT;
// A write hands the layer this much at most: the line is held at its bound give or take
// a packet.
constexpr std::size_t WRITE_RUN = 256;

// The channel of a name's tail: "" is 0, else a number 0-15.
bool channel_of(const std::string &s, uint8_t &channel) {
    channel = 0;
    if (s.empty()) return true;
    if (s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    int n = std::atoi(s.c_str());
    if (n > 15) return false;
    channel = uint8_t(n);
    return true;
}

} // namespace

bool kiss_name_parse(const char *name, KissName &out) {
    out = KissName{};
    if (!net_name_is(name, KIND)) return serial_fail("no kiss: name");
    const std::string rest(name + sizeof KIND);
    if (rest.empty() || rest[0] != '/') {
        // KISS over TCP: HOST:PORT and the channel as the rest.
        NetName n;
        if (!net_parse(name, KIND, true, n)) return false;
        if (!channel_of(n.rest, out.channel)) return serial_fail("the channel is no number 0-15");
        out.host = n.host;
        out.port = n.port;
        return true;
    }
    out.tty = true;
    // A path that exists as written is all path (a by-path name has colons of its own);
    // otherwise a last ":N" is the channel.
    struct stat st {};
    std::size_t colon = rest.rfind(':');
    if (::stat(rest.c_str(), &st) == 0 || colon == std::string::npos) {
        out.path = rest;
        return true;
    }
    if (!channel_of(rest.substr(colon + 1), out.channel) || colon + 1 == rest.size())
        return serial_fail("the channel is no number 0-15");
    out.path = rest.substr(0, colon);
    return true;
}

std::string kiss_name_key(const char *name) {
    KissName k;
    if (!kiss_name_parse(name, k)) return {};
    std::string key;
    if (k.tty) {
        char resolved[PATH_MAX];
        if (::realpath(k.path.c_str(), resolved) == nullptr) {
            serial_fail_errno(errno);
            return {};
        }
        key = std::string(KIND) + ":" + resolved;
    } else {
        NetName n;
        n.kind = KIND;
        n.host = k.host;
        n.port = k.port;
        key = net_key(n);
    }
    if (k.channel != 0) key += ":" + std::to_string(k.channel);
    return key;
}

namespace {

struct KissLine {
    NetSocket wire; // the TCP connection, or the tty (wire.socket false)
    SerialTtyKeep keep;
    KissLink link; // the layer's link: the program's own AX.25 link over the TNC
    Tnc2Layer tnc;
    std::size_t text_head = 0; // of tnc.to_term, taken by the terminal
    bool busy = false;         // the link is told RNR while the terminal is behind
    int epoll_fd = -1;         // the wire's data and the timer, for the idle wait
    int timer_fd = -1;
    bool timer_armed = false;
    // The TNC can no longer be followed; the line goes once the layer's text for the
    // terminal has all been taken, so that what came before the end is shown.
    bool dead = false;
};

std::array<std::unique_ptr<KissLine>, SERIAL_LINES> kisses;

KissLine &kiss(const SerialLink &l) {
    return *kisses[std::size_t(l.id)];
}

uint64_t now_ms() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(SerialClock::now().time_since_epoch())
            .count());
}

// Gives back the wire, what it still has to send within send_ms.
void release(KissLine &k, int send_ms) {
    const int fd = k.wire.fd;
    const bool tty = !k.wire.socket, gone = k.wire.hung_up;
    net_socket_stop(k.wire, send_ms);
    if (tty && fd >= 0) serial_tty_give_back(fd, k.keep, gone, send_ms);
    if (k.epoll_fd >= 0) ::close(k.epoll_fd);
    if (k.timer_fd >= 0) ::close(k.timer_fd);
    k.epoll_fd = k.timer_fd = -1;
}

std::size_t text_waiting(const KissLine &k) {
    return k.tnc.to_term.size() - k.text_head;
}

// The link's events into the layer, and what the link then has for the TNC to the wire.
// False when the wire went away. The queue holds the link's frames whole; past its bound
// (a TNC that does not read) they are dropped, and the link sends them again.
bool settle_link(KissLine &k, uint64_t now) {
    kiss_link_deliver(k.link, k.tnc, now);
    if (!k.link.to_tnc.empty()) {
        net_socket_queue(k.wire, reinterpret_cast<const uint8_t *>(k.link.to_tnc.data()),
                         k.link.to_tnc.size());
        k.link.to_tnc.clear();
    }
    return net_socket_flush(k.wire) != SerialTx::Gone;
}

enum class Feed { Fed, Empty, Lost };

// One take of what the reader stored, into the link. Lost when the TNC went away (and
// all it sent before has been taken). A gap the area had to make loses frames, which the
// link recovers as it does frames lost on the air.
Feed feed(KissLine &k, uint64_t now) {
    std::array<uint8_t, 8192> buf;
    long lost = 0;
    RxTaken r = net_socket_take(k.wire, buf.data(), buf.size(), lost);
    if (r.ended) return Feed::Lost;
    if (r.n == 0) return Feed::Empty;
    kiss_link_feed(k.link, buf.data(), r.n, now);
    return Feed::Fed;
}

void arm_timer(KissLine &k, uint64_t now) {
    int a = kiss_link_next_ms(k.link, now), b = tnc2_next_ms(k.tnc, now);
    int ms = a < 0 ? b : b < 0 ? a : std::min(a, b);
    if (ms < 0 && !k.timer_armed) return;
    itimerspec it{};
    if (ms >= 0) {
        it.it_value.tv_sec = ms / 1000;
        it.it_value.tv_nsec = long(ms % 1000) * 1000000 + 1; // 0 would disarm it
    }
    ::timerfd_settime(k.timer_fd, 0, &it, nullptr);
    k.timer_armed = ms >= 0;
}

bool down(const SerialLink &l) {
    return l.gone || kiss(l).dead;
}

// A dead line with nothing left to give is gone.
void settle(SerialLink &l) {
    const KissLine &k = kiss(l);
    if (k.dead && !l.gone && l.head == l.tail && text_waiting(k) == 0) serial_mark_gone(l);
}

void lose(SerialLink &l) {
    kiss(l).dead = true;
    settle(l);
}

// What the TNC sent, through the link and the layer, while the layer's text for the
// terminal stays under text_max; what is due by now; what the link has for the TNC. The
// link keeps its acknowledgements going while the terminal is behind, and tells the peer
// it is busy; only past text_max does the receive area hold the TNC. A TNC that can no
// longer be followed dies.
void pump(SerialLink &l, std::size_t text_max) {
    if (down(l)) return;
    KissLine &k = kiss(l);
    bool alive = true;
    while (alive && text_waiting(k) < text_max) {
        const uint64_t now = now_ms();
        Feed r = feed(k, now);
        if (r == Feed::Lost) alive = false;
        if (r != Feed::Fed) break;
        // The answers go as they are made, a take at a time.
        if (!settle_link(k, now)) alive = false;
    }
    const uint64_t now = now_ms();
    const bool behind = text_waiting(k) >= (k.busy ? TEXT_AHEAD / 2 : TEXT_AHEAD);
    if (behind != k.busy) {
        k.busy = behind;
        kiss_link_busy(k.link, behind, now);
    }
    if (k.timer_armed) {
        uint64_t expirations = 0;
        (void)!::read(k.timer_fd, &expirations, sizeof expirations);
    }
    kiss_link_tick(k.link, now);
    tnc2_tick(k.tnc, now);
    if (!settle_link(k, now)) alive = false;
    arm_timer(k, now);
    if (!alive) k.dead = true;
}

// The layer's text for the terminal into the empty read-ahead.
void refill(SerialLink &l) {
    if (l.gone || l.head < l.tail) return;
    KissLine &k = kiss(l);
    serial_fill_from_text(l, k.tnc.to_term, k.text_head);
}

// The terminal may hand over more: the link is not holding it (the window is full and
// enough waits behind it, or the layer's count of packets not yet acknowledged says so),
// and the TNC takes what it is given.
bool ready(SerialLink &l) {
    const KissLine &k = kiss(l);
    return !tnc2_held(k.tnc) && !kiss_link_held(k.link) &&
           net_socket_queued(k.wire) < std::size_t(NET_SEND_BUFFER);
}

int kiss_rx_count(SerialLink &l) {
    pump(l, TEXT_MAX);
    refill(l);
    settle(l);
    return static_cast<int>(l.tail - l.head);
}

int kiss_getc(SerialLink &l) {
    if (l.head == l.tail) {
        pump(l, TEXT_MAX);
        refill(l);
        settle(l);
    }
    return l.head < l.tail ? l.buf[l.head++] : 0;
}

std::size_t kiss_read(SerialLink &l, uint8_t *buf, std::size_t n) {
    pump(l, TEXT_MAX);
    refill(l);
    std::size_t got = serial_take_ahead(l, buf, n);
    settle(l);
    return got;
}

long kiss_take_rx_lost(SerialLink &l) {
    return std::exchange(l.lost_ready, 0);
}

long kiss_rx_lost_total(SerialLink &) {
    return 0; // what the area lost the link asks for again
}

bool kiss_tx_ready(SerialLink &l) {
    pump(l, TEXT_MAX);
    return down(l) || ready(l);
}

SerialTx kiss_write(SerialLink &l, const uint8_t *p, std::size_t n, std::size_t &taken) {
    taken = 0;
    pump(l, TEXT_MAX);
    if (down(l)) return SerialTx::Gone;
    if (!ready(l)) return SerialTx::Held;
    KissLine &k = kiss(l);
    n = std::min(n, WRITE_RUN);
    const uint64_t now = now_ms();
    tnc2_input(k.tnc, p, n, now);
    taken = n;
    if (!settle_link(k, now)) {
        lose(l);
        return SerialTx::Gone;
    }
    arm_timer(k, now);
    return SerialTx::Ok;
}

SerialTx kiss_wait_tx(SerialLink &l, int timeout_ms) {
    auto deadline = SerialClock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        pump(l, TEXT_MAX);
        if (down(l)) return SerialTx::Gone;
        if (ready(l)) return SerialTx::Ok;
        int left = serial_ms_left(deadline);
        if (left == 0) return SerialTx::Held;
        // Text that the terminal has still to take keeps the rest of what came in the
        // area, which then wakes nothing: only the time.
        pollfd p{kiss(l).epoll_fd, POLLIN, 0};
        ::poll(&p, text_waiting(kiss(l)) < TEXT_MAX ? 1 : 0, std::min(left, WAIT_STEP_MS));
    }
}

void layer_break(SerialLink &l) {
    pump(l, TEXT_MAX);
    if (down(l)) return;
    KissLine &k = kiss(l);
    const uint64_t now = now_ms();
    tnc2_break(k.tnc, now);
    if (!settle_link(k, now)) lose(l);
}

// The break of a TNC's serial line is the layer's: the start of one is enough. The TNC
// itself is never given one: a KISS TNC would take it as noise, or leave KISS.
void kiss_break(SerialLink &l, bool on) {
    if (on) layer_break(l);
}

void kiss_driver_break(SerialLink &l) {
    layer_break(l);
}

int kiss_poll_fd(SerialLink &l) {
    return kiss(l).epoll_fd;
}

// It answers as a TNC on a serial line does: a break is understood (the terminal sends
// it as a driver's), and what waits is taken whole.
bool kiss_is_tty(const SerialLink &) {
    return true;
}

bool kiss_gone(const SerialLink &l) {
    return l.gone;
}

// While the program waits for a key (a menu, a prompt, the upload's last words) the link
// still answers the peer, and its timers run, as a TNC's do.
int kiss_service(SerialLink &l) {
    pump(l, TEXT_MAX);
    settle(l);
    return down(l) ? -1 : kiss(l).epoll_fd;
}

// The close: the layer's last words, then a link that is up or being made is released
// (DISC, and its answer waited for within CLOSE_LINK_MS), so that the far station is not
// left with a link that nobody holds; then the wire goes.
void kiss_close(SerialLink &l) {
    KissLine &k = kiss(l);
    if (!down(l)) {
        uint64_t now = now_ms();
        tnc2_stop(k.tnc, now);
        if (k.link.ax.state != Ax25State::Disconnected) {
            ax25_disconnect(k.link.ax, false, now); // one the layer did not know of
            kiss_link_tick(k.link, now);
        }
        bool alive = settle_link(k, now);
        auto deadline = SerialClock::now() + std::chrono::milliseconds(CLOSE_LINK_MS);
        while (alive && k.link.ax.state != Ax25State::Disconnected) {
            int left = serial_ms_left(deadline);
            if (left == 0) break;
            pollfd p{net_socket_poll_fd(k.wire), POLLIN, 0};
            ::poll(&p, 1, std::min(left, WAIT_STEP_MS));
            Feed r;
            while ((r = feed(k, now_ms())) == Feed::Fed) {
            }
            if (r == Feed::Lost) break;
            now = now_ms();
            kiss_link_tick(k.link, now);
            alive = settle_link(k, now);
        }
    }
    release(k, down(l) ? 0 : CLOSE_SEND_MS);
    kisses[std::size_t(l.id)].reset();
}

constexpr SerialOps KISS_OPS{
    .rx_count = kiss_rx_count,
    .getc = kiss_getc,
    .read = kiss_read,
    .take_rx_lost = kiss_take_rx_lost,
    .rx_lost_total = kiss_rx_lost_total,
    .tx_ready = kiss_tx_ready,
    .write = kiss_write,
    .wait_tx = kiss_wait_tx,
    .brk = kiss_break,
    .driver_break = kiss_driver_break,
    .poll_fd = kiss_poll_fd,
    .is_tty = kiss_is_tty,
    .gone = kiss_gone,
    .close = kiss_close,
    .service = kiss_service,
};
static_assert(serial_ops_complete(KISS_OPS));

bool kiss_claims(const char *name, std::string &key) {
    if (!net_name_is(name, KIND)) return false;
    key = kiss_name_key(name);
    return true;
}

// The wire to the TNC: a TCP connection, or a tty with the line's settings. False with
// the reason set when the name is for nothing (a path that is no tty, a tty another
// program holds); a TNC that cannot be reached over TCP is a wire that went away (gone).
bool open_wire(KissLine &k, const KissName &n, const SerialLine &line, SerialLink &l, bool &gone) {
    gone = false;
    if (!n.tty) {
        NetName net;
        net.kind = KIND;
        net.host = n.host;
        net.port = n.port;
        int fd = net_connect(net, NET_CONNECT_MS);
        if (fd < 0) {
            gone = true;
            return true;
        }
        return net_socket_start(k.wire, fd);
    }
    SerialLockFile lock;
    bool pty = false;
    UniqueFd fd(serial_device_open(n.path.c_str(), lock, pty));
    if (fd.fd < 0) return false;
    if (!::isatty(fd.fd)) return serial_fail("not a tty");
    // KISS frames carry every byte value, XON and XOFF included: in-band flow control
    // would take them out of the frames. The line runs without it, and the operator is
    // told that it did not take X-flow.
    SerialLine raw = line;
    raw.mode &= uint8_t(~0x01);
    unsigned refused = 0;
    if (!serial_tty_take(fd.fd, n.path, raw, k.keep, refused)) return false;
    if (line.mode & 0x01) refused |= SERIAL_REFUSED_XFLOW;
    l.refused = refused;
    l.note = serial_tty_note(refused, line, pty);
    k.keep.lock_path = lock.release();
    int wire = fd.release();
    if (!net_socket_start(k.wire, wire, false)) {
        serial_tty_give_back(wire, k.keep, false, 0);
        return false;
    }
    return true;
}

// A TNC that cannot be reached over TCP is a line that went away, as one that drops
// later: the terminal runs on, told once. A tty that cannot be had fails the open.
bool kiss_open(SerialLink &l, const SerialLine &line) {
    KissName n;
    if (!kiss_name_parse(l.key.c_str(), n)) return false;
    auto k = std::make_unique<KissLine>();
    bool gone = false;
    if (!open_wire(*k, n, line, l, gone)) return false;
    auto keep = [&]() {
        kisses[std::size_t(l.id)] = std::move(k);
        l.ops = &KISS_OPS;
        return true;
    };
    if (gone) {
        keep();
        serial_mark_gone(l);
        return true;
    }
    k->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    k->timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event data{EPOLLIN, {}}, timer{EPOLLIN, {}};
    if (k->epoll_fd < 0 || k->timer_fd < 0 ||
        ::epoll_ctl(k->epoll_fd, EPOLL_CTL_ADD, net_socket_poll_fd(k->wire), &data) != 0 ||
        ::epoll_ctl(k->epoll_fd, EPOLL_CTL_ADD, k->timer_fd, &timer) != 0) {
        int err = errno;
        release(*k, 0);
        return serial_fail_errno(err);
    }
    kiss_link_start(k->link, n.channel);
    tnc2_start(k->tnc, &KISS_LINK_OPS, &k->link);
    settle_link(*k, now_ms()); // the FEND
    return keep();
}

} // namespace

extern const SerialBackend serial_kiss_backend; // in serial.cpp's table
const SerialBackend serial_kiss_backend{kiss_claims, kiss_open};
