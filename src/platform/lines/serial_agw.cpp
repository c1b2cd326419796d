// agw:HOST:PORT[:CHANNEL]: a sound-card modem's AGW protocol over TCP, with the TNC-2-style
// command layer in front of it, so that the line answers the terminal as a hardware TNC
// on a serial line does. The socket's reader thread fills the receive area; frames are
// taken apart, and the layer run, on the main thread whenever the line is looked at.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/lines/serial_net.h"
#include "platform/packet/agw_link.h"
#include "platform/packet/agw_proto.h"
#include "platform/packet/tnc2_layer.h"

namespace {

constexpr int OPEN_ANSWER_MS = 3000; // the modem tells its channels within this
constexpr int CLOSE_SEND_MS = 500;   // the last words get this long to go
constexpr int WAIT_STEP_MS = 50;
// The layer runs ahead of the terminal by this much of its text at most; what the modem
// sends beyond that waits in the receive area, which holds the modem once it is full. A
// send that waits for the modem's word reads on to RX_LIMIT for it.
constexpr std::size_t TEXT_AHEAD = 65536;
// A write hands the layer this much at most, so that what it makes of it fits the send
// queue.
constexpr std::size_t WRITE_RUN = 4096;

struct AgwLine {
    NetSocket sock;
    AgwReader reader;
    AgwLink link; // the layer's link: its operations as frames, the frames as its events
    Tnc2Layer tnc;
    std::size_t text_head = 0; // of tnc.to_term, taken by the terminal
    int epoll_fd = -1;         // the socket's wake (data, room for the queue) and the layer's timer
    int timer_fd = -1;
    bool timer_armed = false;
    // The modem can no longer be followed; the line goes once the layer's text for the
    // terminal has all been taken, so that what came before the end is shown.
    bool dead = false;
};

std::array<std::unique_ptr<AgwLine>, SERIAL_LINES> agws;

AgwLine &agw(const SerialLink &l) {
    return *agws[std::size_t(l.id)];
}

uint64_t now_ms() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(SerialClock::now().time_since_epoch())
            .count());
}

void release(AgwLine &a, int send_ms) {
    net_socket_stop(a.sock, send_ms);
    if (a.epoll_fd >= 0) ::close(a.epoll_fd);
    if (a.timer_fd >= 0) ::close(a.timer_fd);
    a.epoll_fd = a.timer_fd = -1;
}

enum class Feed { Fed, Empty, Lost };

// One take of what the reader stored, into the frame reader. Lost when the stream can no
// longer be followed: the far end went away (and all it sent before has been taken), or
// the area dropped bytes in the middle of frames.
Feed feed(AgwLine &a) {
    std::array<uint8_t, 8192> buf;
    long lost = 0;
    RxTaken r = net_socket_take(a.sock, buf.data(), buf.size(), lost);
    if (lost > 0 || r.ended) return Feed::Lost;
    if (r.n == 0) return Feed::Empty;
    agw_feed(a.reader, buf.data(), r.n);
    return Feed::Fed;
}

std::size_t text_waiting(const AgwLine &a) {
    return a.tnc.to_term.size() - a.text_head;
}

// The whole frames that have come, through the link into the layer. False when the
// stream cannot be followed.
bool run_frames(AgwLine &a, uint64_t now) {
    AgwFrame f;
    AgwTake r;
    while ((r = agw_take(a.reader, f)) == AgwTake::Frame) {
        agw_link_frame(a.link, f);
        agw_link_deliver(a.link, a.tnc, now);
    }
    return r != AgwTake::Bad;
}

void arm_timer(AgwLine &a, int ms) {
    if (ms < 0 && !a.timer_armed) return;
    itimerspec it{};
    if (ms >= 0) {
        it.it_value.tv_sec = ms / 1000;
        it.it_value.tv_nsec = long(ms % 1000) * 1000000 + 1; // 0 would disarm it
    }
    ::timerfd_settime(a.timer_fd, 0, &it, nullptr);
    a.timer_armed = ms >= 0;
}

// Hands the link's frames to the socket. False when the connection went away. Past the
// queue's bound (a modem that asks and does not read) they are dropped; the terminal's
// own data is held before that (ready).
bool send_frames(AgwLine &a) {
    if (!a.link.to_modem.empty()) {
        net_socket_queue(a.sock, reinterpret_cast<const uint8_t *>(a.link.to_modem.data()),
                         a.link.to_modem.size());
        a.link.to_modem.clear();
    }
    return net_socket_flush(a.sock) != SerialTx::Gone;
}

bool down(const SerialLink &l) {
    return l.gone || agw(l).dead;
}

// A dead line with nothing left to give is gone.
void settle(SerialLink &l) {
    const AgwLine &a = agw(l);
    if (a.dead && !l.gone && l.head == l.tail && text_waiting(a) == 0) {
        std::string why = net_socket_end_reason(a.sock);
        serial_mark_gone(l, why.empty() ? "the modem's frames could not be followed" : why);
    }
}

void lose(SerialLink &l) {
    agw(l).dead = true;
    settle(l);
}

// What the modem sent, through the layer, while its text for the terminal stays under
// text_max; what is due by now; what the layer has for the modem. A line that can no
// longer be followed dies.
void pump(SerialLink &l, std::size_t text_max) {
    if (down(l)) return;
    AgwLine &a = agw(l);
    const uint64_t now = now_ms();
    // Frames may wait whole in the frame reader (the open read past the channels' answer).
    bool alive = run_frames(a, now);
    while (alive && text_waiting(a) < text_max) {
        Feed r = feed(a);
        if (r == Feed::Lost) alive = false;
        if (r != Feed::Fed) break;
        // The answers go as they are made, a take at a time.
        if (!run_frames(a, now) || !send_frames(a)) alive = false;
    }
    if (a.timer_armed) {
        uint64_t expirations = 0;
        (void)!::read(a.timer_fd, &expirations, sizeof expirations);
    }
    tnc2_tick(a.tnc, now);
    if (!send_frames(a)) alive = false;
    arm_timer(a, tnc2_next_ms(a.tnc, now));
    if (!alive) a.dead = true;
}

// The layer's text for the terminal into the empty read-ahead.
void refill(SerialLink &l) {
    if (l.gone || l.head < l.tail) return;
    AgwLine &a = agw(l);
    serial_fill_from_text(l, a.tnc.to_term, a.text_head);
}

bool ready(SerialLink &l) {
    const AgwLine &a = agw(l);
    return !tnc2_held(a.tnc) && net_socket_queued(a.sock) < std::size_t(NET_SEND_BUFFER);
}

int agw_rx_count(SerialLink &l) {
    pump(l, TEXT_AHEAD);
    refill(l);
    settle(l);
    return static_cast<int>(l.tail - l.head);
}

int agw_getc(SerialLink &l) {
    if (l.head == l.tail) {
        pump(l, TEXT_AHEAD);
        refill(l);
        settle(l);
    }
    return l.head < l.tail ? l.buf[l.head++] : 0;
}

std::size_t agw_read(SerialLink &l, uint8_t *buf, std::size_t n) {
    pump(l, TEXT_AHEAD);
    refill(l);
    std::size_t got = serial_take_ahead(l, buf, n);
    settle(l);
    return got;
}

long agw_take_rx_lost(SerialLink &l) {
    return std::exchange(l.lost_ready, 0);
}

long agw_rx_lost_total(SerialLink &) {
    return 0; // a stream that lost bytes cannot be followed: the line goes instead
}

bool agw_tx_ready(SerialLink &l) {
    pump(l, TEXT_AHEAD);
    return down(l) || ready(l);
}

SerialTx agw_write(SerialLink &l, const uint8_t *p, std::size_t n, std::size_t &taken) {
    taken = 0;
    pump(l, TEXT_AHEAD);
    if (down(l)) return SerialTx::Gone;
    if (!ready(l)) return SerialTx::Held;
    AgwLine &a = agw(l);
    n = std::min(n, WRITE_RUN);
    tnc2_input(a.tnc, p, n, now_ms());
    taken = n;
    if (!send_frames(a)) {
        lose(l);
        return SerialTx::Gone;
    }
    arm_timer(a, tnc2_next_ms(a.tnc, now_ms()));
    return SerialTx::Ok;
}

SerialTx agw_wait_tx(SerialLink &l, int timeout_ms) {
    auto deadline = SerialClock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        pump(l, RX_LIMIT);
        if (down(l)) return SerialTx::Gone;
        if (ready(l)) return SerialTx::Ok;
        int left = serial_ms_left(deadline);
        if (left == 0) return SerialTx::Held;
        // Text that the terminal has still to take keeps the rest of what came in the
        // area, which then wakes nothing: only the time.
        pollfd p{agw(l).epoll_fd, POLLIN, 0};
        ::poll(&p, text_waiting(agw(l)) < RX_LIMIT ? 1 : 0, std::min(left, WAIT_STEP_MS));
    }
}

void layer_break(SerialLink &l) {
    pump(l, TEXT_AHEAD);
    if (down(l)) return;
    tnc2_break(agw(l).tnc, now_ms());
    if (!send_frames(agw(l))) lose(l);
}

// The break of a TNC's serial line is the layer's: the start of one is enough.
void agw_break(SerialLink &l, bool on) {
    if (on) layer_break(l);
}

void agw_driver_break(SerialLink &l) {
    layer_break(l);
}

int agw_poll_fd(SerialLink &l) {
    return agw(l).epoll_fd;
}

// It answers as a TNC on a serial line does: a break is understood (the terminal sends
// it as a driver's), and what waits is taken whole.
bool agw_is_tty(const SerialLink &) {
    return true;
}

bool agw_gone(const SerialLink &l) {
    return l.gone;
}

void agw_close(SerialLink &l) {
    AgwLine &a = agw(l);
    if (!down(l)) {
        tnc2_stop(a.tnc, now_ms());
        send_frames(a);
    }
    release(a, down(l) ? 0 : CLOSE_SEND_MS);
    agws[std::size_t(l.id)].reset();
}

constexpr SerialOps AGW_OPS{
    .rx_count = agw_rx_count,
    .getc = agw_getc,
    .read = agw_read,
    .take_rx_lost = agw_take_rx_lost,
    .rx_lost_total = agw_rx_lost_total,
    .tx_ready = agw_tx_ready,
    .write = agw_write,
    .wait_tx = agw_wait_tx,
    .brk = agw_break,
    .driver_break = agw_driver_break,
    .poll_fd = agw_poll_fd,
    .is_tty = agw_is_tty,
    .gone = agw_gone,
    .close = agw_close,
};
static_assert(serial_ops_complete(AGW_OPS));

bool agw_claims(const char *name, std::string &key) {
    return net_claims(name, "agw", true, key);
}

// The radio channel of the name's rest: a number 0-255, 0 when none is given.
bool channel_of(const std::string &rest, uint8_t &channel) {
    channel = 0;
    if (rest.empty()) return true;
    if (rest.size() > 3 || rest.find_first_not_of("0123456789") != std::string::npos) return false;
    int n = std::atoi(rest.c_str());
    if (n > 255) return false;
    channel = uint8_t(n);
    return true;
}

enum class Modem { Ready, NoChannel, Away };

// Asks the modem for its channels and waits for the answer ("2;Port1 ...;Port2 ...;"):
// an AGW modem is there and has the channel, or it has not, or none answered (Away, the
// reason set; so too when the open is given up meanwhile).
Modem check_channel(AgwLine &a, uint8_t channel, const NetName &n) {
    AgwFrame ask;
    ask.kind = 'G';
    a.link.to_modem = agw_encode(ask);
    auto away = [&a](const char *otherwise) {
        std::string why = net_socket_end_reason(a.sock);
        serial_fail(why.empty() ? otherwise : why.c_str());
        return Modem::Away;
    };
    if (!send_frames(a)) return away("closed by the peer");
    auto deadline = SerialClock::now() + std::chrono::milliseconds(OPEN_ANSWER_MS);
    for (;;) {
        Feed fed;
        while ((fed = feed(a)) == Feed::Fed) {
        }
        AgwFrame f;
        AgwTake r;
        while ((r = agw_take(a.reader, f)) == AgwTake::Frame)
            if (f.kind == 'G')
                // strtol, not atoi: a count too large for an int is still defined.
                return channel < std::strtol(f.data.c_str(), nullptr, 10) ? Modem::Ready
                                                                          : Modem::NoChannel;
        if (r == AgwTake::Bad) return away("no AGW modem answers there");
        if (fed == Feed::Lost) return away("the modem's answer was lost");
        int left = serial_ms_left(deadline);
        if (left == 0) {
            const std::string why =
                "the modem gave no answer in " + std::to_string(OPEN_ANSWER_MS / 1000) + " s";
            return away(why.c_str());
        }
        pollfd p{net_socket_data_fd(a.sock), POLLIN, 0};
        ::poll(&p, 1, std::min(left, WAIT_STEP_MS));
        if (!net_open_step(n)) return Modem::Away;
    }
}

// A modem that cannot be had (refused, no answer, the connection closed before it told
// its channels) is a port that cannot be opened, with its reason, as a channel it does
// not have is; one that goes away later is a line gone.
bool agw_open(SerialLink &l, const SerialLine &) {
    NetName n;
    uint8_t channel = 0;
    if (!net_parse_key(l.key, n)) return false;
    if (!channel_of(n.rest, channel)) return serial_fail("bad channel number");
    auto a = std::make_unique<AgwLine>();
    int fd = net_connect(n, NET_CONNECT_MS);
    if (fd < 0) return false;
    if (!net_socket_start(a->sock, fd)) return false;
    a->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    a->timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event data{EPOLLIN, {}}, timer{EPOLLIN, {}};
    if (a->epoll_fd < 0 || a->timer_fd < 0 ||
        ::epoll_ctl(a->epoll_fd, EPOLL_CTL_ADD, net_socket_poll_fd(a->sock), &data) != 0 ||
        ::epoll_ctl(a->epoll_fd, EPOLL_CTL_ADD, a->timer_fd, &timer) != 0) {
        int err = errno;
        release(*a, 0);
        return serial_fail_errno(err);
    }
    switch (check_channel(*a, channel, n)) {
    case Modem::Ready: break;
    case Modem::NoChannel: release(*a, 0); return serial_fail("the modem has no such channel");
    case Modem::Away: release(*a, 0); return false;
    }
    agw_link_start(a->link, channel);
    tnc2_start(a->tnc, &AGW_LINK_OPS, &a->link);
    agws[std::size_t(l.id)] = std::move(a);
    l.ops = &AGW_OPS;
    return true;
}

} // namespace

extern const SerialBackend serial_agw_backend; // in serial.cpp's table
const SerialBackend serial_agw_backend{agw_claims, agw_open};
