// The TCP lines: tcp (bytes both ways, nothing else), telnet (binary mode both ways so
// that Shift-JIS passes, suppress-go-ahead, IAC doubled and undoubled, CR NUL while not
// binary, break as the telnet BREAK) and rfc2217 (telnet with the COM-PORT option: the
// line settings and the break go to the remote port, and its flow control is followed).
// The reader thread stores what the far end sends as it came; the telnet layer decodes
// it on the main thread when it is taken, and answers there.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/lines/serial_link.h"
#include "platform/lines/serial_net.h"
#include "platform/lines/serial_speed.h"
#include "platform/lines/serial_telnet.h"

namespace {

constexpr int CLOSE_DRAIN_MS = 500;     // what is queued at the last close gets this long
constexpr int DRIVER_BREAK_MS = 250;    // as a tty's driver break
constexpr int COMPORT_ANSWER_MS = 1000; // a remote port that says nothing by then takes nothing
constexpr std::size_t WRITE_RUN = 4096; // a telnet write encodes at most this much at once
constexpr int TAKE_ROUNDS = 64;         // takes that brought only commands, per refill

// Telnet (RFC 854) and its options.
constexpr uint8_t OPT_BINARY = TELNET_TELOPT_BINARY, OPT_ECHO = TELNET_TELOPT_ECHO,
                  OPT_SGA = TELNET_TELOPT_SGA, OPT_COMPORT = 44;

// COM-PORT (RFC 2217): what the client sends; the server's answers and notices add 100.
enum : uint8_t {
    CP_SIGNATURE = 0,
    CP_BAUDRATE = 1,
    CP_DATASIZE = 2,
    CP_PARITY = 3,
    CP_STOPSIZE = 4,
    CP_CONTROL = 5,
    CP_LINESTATE = 6,
    CP_MODEMSTATE = 7,
    CP_SUSPEND = 8,
    CP_RESUME = 9,
    CP_SERVER = 100,
};
enum : uint8_t {
    CTRL_NO_FLOW = 1,
    CTRL_XONXOFF = 2,
    CTRL_HARDWARE = 3,
    CTRL_BREAK_ON = 5,
    CTRL_BREAK_OFF = 6,
    CTRL_IN_NO_FLOW = 14,
    CTRL_IN_XONXOFF = 15,
    CTRL_IN_HARDWARE = 16,
};
constexpr uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3;
constexpr unsigned FRAME_SETTINGS =
    SERIAL_REFUSED_SPEED | SERIAL_REFUSED_LENGTH | SERIAL_REFUSED_PARITY | SERIAL_REFUSED_STOP;

// What each end does, for the state machine: binary and suppress-go-ahead both ways; the
// far end's echo is taken as it comes (the terminal's own local echo is the operator's
// setting and no negotiation changes it), ours is never offered; COM-PORT is ours on an
// rfc2217 line only. Everything else is refused.
constexpr telnet_telopt_t TELNET_OPTS[] = {
    {OPT_BINARY, TELNET_WILL, TELNET_DO},
    {OPT_SGA, TELNET_WILL, TELNET_DO},
    {OPT_ECHO, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};
constexpr telnet_telopt_t COMPORT_OPTS[] = {
    {OPT_BINARY, TELNET_WILL, TELNET_DO},
    {OPT_SGA, TELNET_WILL, TELNET_DO},
    {OPT_ECHO, TELNET_WONT, TELNET_DO},
    {OPT_COMPORT, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

std::array<NetLine, SERIAL_LINES> nets;
std::array<uint8_t, SERIAL_READ_AHEAD> raw_scratch; // the main thread's alone

NetLine &net(const SerialLink &l) {
    return nets[std::size_t(l.id)];
}

// The far end went away (closed, reset, or a send found it gone), or its stream can no
// longer be followed.
bool net_dead(const NetLine &t) {
    return t.sock.hung_up || t.lost_stream ||
           (t.sock.rx && t.sock.rx->hung_up.load(std::memory_order_acquire));
}

// The line settings in COM-PORT terms; 1.5 stop bits become 2, as on a tty. Hardware
// flow control, where it is asked for, goes in place of X-flow: the remote port has one
// setting for each way.
TelnetPortSettings settings_of(const SerialLine &line) {
    TelnetPortSettings s;
    s.baud = serial_speed(line.speed).bps;
    s.datasize = uint8_t(5 + ((line.mode >> 2) & 3));
    s.parity = (line.mode & 0x10) == 0 ? PARITY_NONE
               : (line.mode & 0x20)    ? PARITY_EVEN
                                       : PARITY_ODD;
    s.stopsize = ((line.mode >> 6) & 3) >= 2 ? 2 : 1;
    if (line.rtscts) {
        s.flow = CTRL_HARDWARE;
        s.inflow = CTRL_IN_HARDWARE;
    } else if (line.mode & 0x01) {
        s.flow = CTRL_XONXOFF;
        s.inflow = CTRL_IN_XONXOFF;
    } else {
        s.flow = CTRL_NO_FLOW;
        s.inflow = CTRL_IN_NO_FLOW;
    }
    return s;
}

// The setting that the remote port's outbound flow control answers for.
unsigned flow_bit(const TelnetPortSettings &s) {
    return s.flow == CTRL_HARDWARE ? SERIAL_REFUSED_RTSCTS : SERIAL_REFUSED_XFLOW;
}

// ---- sending ----

void send_comport1(NetLine &t, uint8_t code, uint8_t value) {
    telnet_send_comport(t, code, &value, 1);
}

void send_settings(NetLine &t) {
    const TelnetPortSettings &s = t.want;
    const uint8_t baud[4] = {uint8_t(s.baud >> 24), uint8_t(s.baud >> 16), uint8_t(s.baud >> 8),
                             uint8_t(s.baud)};
    telnet_send_comport(t, CP_BAUDRATE, baud, sizeof baud);
    send_comport1(t, CP_DATASIZE, s.datasize);
    send_comport1(t, CP_PARITY, s.parity);
    send_comport1(t, CP_STOPSIZE, s.stopsize);
    send_comport1(t, CP_CONTROL, s.flow);
    send_comport1(t, CP_CONTROL, s.inflow);
    t.settings_sent = true;
}

// ---- what the state machine tells ----

// An answer of the remote port to a setting: refused when it holds another value.
void setting_answer(NetLine &t, unsigned bit, bool same) {
    t.answered |= bit;
    if (same)
        t.refused &= ~bit;
    else
        t.refused |= bit;
}

void comport_sub(NetLine &t, const uint8_t *s, std::size_t n) {
    if (n < 1 || t.proto != TelnetProto::ComPort) return;
    const uint8_t code = s[0];
    const uint8_t v = n > 1 ? s[1] : 0;
    const bool one = n > 1;
    switch (code) {
    case CP_SERVER + CP_SIGNATURE:
        // An empty signature asks for ours.
        if (n == 1) {
            static constexpr char NAME[] = "KESTRAM";
            telnet_send_comport(t, CP_SIGNATURE, reinterpret_cast<const uint8_t *>(NAME),
                                sizeof NAME - 1);
        }
        break;
    case CP_SERVER + CP_BAUDRATE:
        if (n >= 5) {
            uint32_t got = uint32_t(s[1]) << 24 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 8 | s[4];
            setting_answer(t, SERIAL_REFUSED_SPEED, got == t.want.baud);
        }
        break;
    case CP_SERVER + CP_DATASIZE:
        if (one) setting_answer(t, SERIAL_REFUSED_LENGTH, v == t.want.datasize);
        break;
    case CP_SERVER + CP_PARITY:
        if (one) setting_answer(t, SERIAL_REFUSED_PARITY, v == t.want.parity);
        break;
    case CP_SERVER + CP_STOPSIZE:
        if (one) setting_answer(t, SERIAL_REFUSED_STOP, v == t.want.stopsize);
        break;
    case CP_SERVER + CP_CONTROL:
        // Only the answer about outbound flow control says anything of the settings.
        if (one && v >= CTRL_NO_FLOW && v <= CTRL_HARDWARE)
            setting_answer(t, flow_bit(t.want), v == t.want.flow);
        break;
    case CP_SERVER + CP_LINESTATE: t.linestate = v; break;
    case CP_SERVER + CP_MODEMSTATE: t.modemstate = v; break;
    case CP_SERVER + CP_SUSPEND: t.suspended = true; break;
    case CP_SERVER + CP_RESUME: t.suspended = false; break;
    default: break;
    }
}

// Data as the far end sent it; CR NUL is a CR while it does not send binary.
void on_data(NetLine &t, const uint8_t *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (t.cr) {
            t.cr = false;
            if (c == 0 && !t.remote[OPT_BINARY]) continue;
        }
        t.out[t.out_n++] = c;
        t.cr = c == '\r' && !t.remote[OPT_BINARY];
    }
}

// Everything the state machine sends is one whole command, or (in_unit) part of ours.
void on_send(NetLine &t, const char *p, std::size_t n) {
    const auto *b = reinterpret_cast<const uint8_t *>(p);
    if (t.in_unit)
        t.unit.insert(t.unit.end(), b, b + n);
    else
        net_socket_queue(t.sock, b, n); // an answer; past the queue's bound it is dropped
}

void on_event(telnet_t *, telnet_event_t *ev, void *user) {
    NetLine &t = *static_cast<NetLine *>(user);
    if (t.lost_stream) return; // nothing of it is followed any more, nor answered
    switch (ev->type) {
    case TELNET_EV_DATA:
        on_data(t, reinterpret_cast<const uint8_t *>(ev->data.buffer), ev->data.size);
        break;
    case TELNET_EV_SEND: on_send(t, ev->data.buffer, ev->data.size); break;
    case TELNET_EV_DO:
        t.local[ev->neg.telopt] = true;
        if (ev->neg.telopt == OPT_COMPORT && !t.settings_sent) send_settings(t);
        break;
    case TELNET_EV_DONT:
        t.local[ev->neg.telopt] = false;
        if (ev->neg.telopt == OPT_COMPORT) t.comport_refused = true;
        break;
    case TELNET_EV_WILL: t.remote[ev->neg.telopt] = true; break;
    case TELNET_EV_WONT: t.remote[ev->neg.telopt] = false; break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev->sub.telopt == OPT_COMPORT)
            comport_sub(t, reinterpret_cast<const uint8_t *>(ev->sub.buffer), ev->sub.size);
        break;
    case TELNET_EV_COMPRESS:
        // Never asked for (MCCP2 is refused), yet the library would inflate what follows.
        if (ev->compress.state != 0) t.lost_stream = true;
        break;
    default: break; // NOP, GA, DM and the rest ask nothing of a terminal
    }
}

// A unit of ours: what fn has the state machine send goes into the queue whole.
template <class Fn> bool send_unit(NetLine &t, Fn fn) {
    t.in_unit = true;
    t.unit.clear();
    fn();
    t.in_unit = false;
    return net_socket_queue(t.sock, t.unit.data(), t.unit.size());
}

} // namespace

bool telnet_start(NetLine &t, TelnetProto proto, const TelnetPortSettings &want) {
    t.proto = proto;
    t.want = want;
    t.tn.reset(
        telnet_init(proto == TelnetProto::ComPort ? COMPORT_OPTS : TELNET_OPTS, on_event, 0, &t));
    if (!t.tn) return serial_fail("no telnet state for the line");
    telnet_negotiate(t.tn.get(), TELNET_WILL, OPT_BINARY);
    telnet_negotiate(t.tn.get(), TELNET_WILL, OPT_SGA);
    if (proto == TelnetProto::ComPort) telnet_negotiate(t.tn.get(), TELNET_WILL, OPT_COMPORT);
    telnet_negotiate(t.tn.get(), TELNET_DO, OPT_BINARY);
    telnet_negotiate(t.tn.get(), TELNET_DO, OPT_SGA);
    return true;
}

std::size_t telnet_decode(NetLine &t, const uint8_t *in, std::size_t n, uint8_t *out) {
    if (!t.tn || t.lost_stream || n == 0) return 0;
    t.out = out;
    t.out_n = 0;
    telnet_recv(t.tn.get(), reinterpret_cast<const char *>(in), n);
    t.out = nullptr;
    return t.out_n;
}

bool telnet_send_data(NetLine &t, const uint8_t *p, std::size_t n) {
    if (!t.tn) return false;
    return send_unit(t, [&] {
        const bool binary = t.local[OPT_BINARY];
        const auto *c = reinterpret_cast<const char *>(p);
        std::size_t from = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (c[i] != '\r' || binary) continue;
            telnet_send(t.tn.get(), c + from, i + 1 - from);
            static constexpr char NUL = 0;
            telnet_send(t.tn.get(), &NUL, 1);
            from = i + 1;
        }
        if (from < n) telnet_send(t.tn.get(), c + from, n - from);
    });
}

void telnet_send_comport(NetLine &t, uint8_t code, const uint8_t *data, std::size_t n) {
    if (!t.tn) return;
    send_unit(t, [&] {
        std::vector<uint8_t> body{code};
        body.insert(body.end(), data, data + n);
        telnet_subnegotiation(t.tn.get(), OPT_COMPORT, reinterpret_cast<const char *>(body.data()),
                              body.size());
    });
}

void telnet_send_break(NetLine &t) {
    if (t.tn) telnet_iac(t.tn.get(), TELNET_BREAK);
}

namespace {

// ---- receiving ----

// Up to cap received bytes, decoded, into out: the count. taken tells what the area gave
// (it may have been commands only) and whether the far end went away with nothing left.
std::size_t take_decoded(SerialLink &l, uint8_t *out, std::size_t cap, long &lost, RxTaken &taken) {
    NetLine &t = net(l);
    if (t.proto == TelnetProto::Raw) {
        taken = net_socket_take(t.sock, out, cap, lost);
        return taken.n;
    }
    taken = net_socket_take(t.sock, raw_scratch.data(), std::min(cap, raw_scratch.size()), lost);
    std::size_t n = telnet_decode(t, raw_scratch.data(), taken.n, out);
    if (net_socket_queued(t.sock) > 0) net_socket_flush(t.sock); // the answers go at once
    return n;
}

// Moves what the area holds into the bytes decoded ahead, acting on the commands in it:
// for a line that waits to send (held by the remote port) or is opening. clear: the
// wake is cleared once the area is empty, for a caller about to wait on it.
void pump(SerialLink &l, bool clear) {
    NetLine &t = net(l);
    if (!t.sock.rx) return;
    std::array<uint8_t, SERIAL_READ_AHEAD> &buf = raw_scratch;
    std::array<uint8_t, SERIAL_READ_AHEAD> decoded;
    while (t.ahead.size() - t.ahead_head < RX_LIMIT) {
        long lost = 0;
        RxTaken r = net_socket_take(t.sock, buf.data(), buf.size(), lost, clear);
        if (lost > 0) t.ahead_lost.emplace_back(t.ahead.size(), lost);
        if (r.n == 0) break;
        std::size_t n = t.proto == TelnetProto::Raw
                            ? (std::memcpy(decoded.data(), buf.data(), r.n), r.n)
                            : telnet_decode(t, buf.data(), r.n, decoded.data());
        t.ahead.insert(t.ahead.end(), decoded.begin(), decoded.begin() + long(n));
    }
    if (net_socket_queued(t.sock) > 0) net_socket_flush(t.sock);
}

// The bytes decoded ahead into the empty read-ahead, up to the next loss (which is
// told when the take reaches it). False when there were none.
bool take_ahead(SerialLink &l) {
    NetLine &t = net(l);
    while (!t.ahead_lost.empty() && t.ahead_lost.front().first <= t.ahead_head) {
        l.lost_ready += t.ahead_lost.front().second;
        t.ahead_lost.erase(t.ahead_lost.begin());
    }
    std::size_t end = t.ahead_lost.empty() ? t.ahead.size() : t.ahead_lost.front().first;
    std::size_t n = std::min(end - t.ahead_head, l.buf.size());
    std::memcpy(l.buf.data(), t.ahead.data() + t.ahead_head, n);
    t.ahead_head += n;
    l.tail = n;
    if (t.ahead_head == t.ahead.size()) {
        t.ahead.clear();
        t.ahead_head = 0;
        for (auto &m : t.ahead_lost) m.first = 0;
    }
    return n > 0;
}

// Fills the empty read-ahead. False when nothing came; the line is gone once its far
// end went away and everything it sent has been taken.
bool net_refill(SerialLink &l) {
    NetLine &t = net(l);
    l.head = l.tail = 0;
    // A loss at the very end of what was decoded ahead is told from there too.
    if ((t.ahead_head < t.ahead.size() || !t.ahead_lost.empty()) && take_ahead(l)) return true;
    for (int round = 0; round < TAKE_ROUNDS; ++round) {
        // A send that found the far end gone ends the line as the reader's hang-up does,
        // once what came before it has been taken: looked at before the take.
        const bool send_failed = t.sock.hung_up;
        RxTaken r;
        l.tail = take_decoded(l, l.buf.data(), l.buf.size(), l.lost_ready, r);
        if (l.tail > 0) return true;
        if (t.lost_stream) {
            serial_mark_gone(l, "the far end compressed its stream unasked");
            return false;
        }
        if (r.n > 0) continue; // commands only: look again
        if (r.ended || send_failed) serial_mark_gone(l, net_socket_end_reason(t.sock));
        return false;
    }
    // Commands only, and more of them: the next turn looks again, after the keyboard.
    rxarea_wake(*t.sock.rx);
    return false;
}

int net_rx_count(SerialLink &l) {
    // What waits in the queue goes on once the kernel takes more: the idle wait wakes for
    // that, and the turn looks here.
    if (NetLine &t = net(l); net_socket_queued(t.sock) > 0) net_socket_flush(t.sock);
    if (l.head == l.tail && !net_refill(l)) return 0;
    return static_cast<int>(l.tail - l.head);
}

int net_getc(SerialLink &l) {
    if (l.gone || (l.head == l.tail && !net_refill(l))) return 0;
    return l.buf[l.head++];
}

std::size_t net_read(SerialLink &l, uint8_t *buf, std::size_t n) {
    return !l.gone && net_refill(l) ? serial_take_ahead(l, buf, n) : 0;
}

long net_take_rx_lost(SerialLink &l) {
    return std::exchange(l.lost_ready, 0);
}

long net_rx_lost_total(SerialLink &l) {
    return net_socket_lost_total(net(l).sock);
}

// ---- sending ----

// Held by the remote port: what it sent so far is looked at for its word to go on.
bool net_held(SerialLink &l, bool clear) {
    NetLine &t = net(l);
    if (t.proto == TelnetProto::ComPort) pump(l, clear && t.suspended);
    return t.suspended;
}

// Ready when nothing is queued and the kernel takes more; a connection that went away
// is ready, and its sends are Gone.
bool net_tx_ready(SerialLink &l) {
    NetLine &t = net(l);
    if (net_dead(t)) return true;
    if (net_held(l, false)) return false;
    SerialTx r = net_socket_flush(t.sock);
    if (r != SerialTx::Ok) return r == SerialTx::Gone;
    return (serial_fd_poll_out(t.sock.fd, 0) & POLLOUT) != 0;
}

// Raw bytes straight to the kernel.
SerialTx raw_write(NetLine &t, const uint8_t *p, std::size_t n, std::size_t &taken) {
    for (;;) {
        ssize_t r = ::send(t.sock.fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            taken = std::size_t(r);
            return SerialTx::Ok;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SerialTx::Held;
        t.sock.hung_up = true;
        t.sock.send_error = r < 0 ? errno : EPIPE;
        return SerialTx::Gone;
    }
}

// A run put into telnet form into the queue: IAC doubled, and while we do not send
// binary a CR is CR NUL. The queue is the line's own buffer: what went into it is taken.
// It is empty here, so a run always fits.
SerialTx telnet_write(NetLine &t, const uint8_t *p, std::size_t n, std::size_t &taken) {
    n = std::min(n, WRITE_RUN);
    telnet_send_data(t, p, n);
    if (net_socket_flush(t.sock) == SerialTx::Gone) return SerialTx::Gone;
    taken = n;
    return SerialTx::Ok;
}

SerialTx net_write(SerialLink &l, const uint8_t *p, std::size_t n, std::size_t &taken) {
    NetLine &t = net(l);
    taken = 0;
    if (net_dead(t)) return SerialTx::Gone;
    if (net_held(l, false)) return SerialTx::Held;
    SerialTx r = net_socket_flush(t.sock);
    if (r != SerialTx::Ok) return r;
    return t.proto == TelnetProto::Raw ? raw_write(t, p, n, taken) : telnet_write(t, p, n, taken);
}

SerialTx net_wait_tx(SerialLink &l, int timeout_ms) {
    NetLine &t = net(l);
    auto deadline = SerialClock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        const bool held = net_held(l, true);
        if (net_dead(t)) return SerialTx::Gone;
        if (!held) {
            SerialTx r = net_socket_flush(t.sock);
            if (r == SerialTx::Gone) return r;
            if (r == SerialTx::Ok && (serial_fd_poll_out(t.sock.fd, 0) & POLLOUT) != 0)
                return SerialTx::Ok;
        }
        int left = serial_ms_left(deadline);
        if (left == 0) return SerialTx::Held;
        // Room in the kernel, or (held by the remote port) its next word. A backlog
        // the pump could not take leaves the area's wake set: then only the time.
        const bool watch_rx = held && t.ahead.size() - t.ahead_head < RX_LIMIT;
        std::array<pollfd, 2> p{
            {{t.sock.fd, short(held ? 0 : POLLOUT), 0}, {net_socket_data_fd(t.sock), POLLIN, 0}}};
        ::poll(p.data(), watch_rx ? 2 : 1, held && !watch_rx ? std::min(left, 10) : left);
    }
}

bool comport_on(const NetLine &t) {
    return t.proto == TelnetProto::ComPort && t.local[OPT_COMPORT];
}

void net_break(SerialLink &l, bool on) {
    NetLine &t = net(l);
    if (t.proto == TelnetProto::Raw) return; // bytes only: a break has no form
    if (comport_on(t))
        send_comport1(t, CP_CONTROL, on ? CTRL_BREAK_ON : CTRL_BREAK_OFF);
    else if (on)
        telnet_send_break(t);
    net_socket_flush(t.sock);
}

void net_driver_break(SerialLink &l) {
    NetLine &t = net(l);
    net_break(l, true);
    if (!comport_on(t)) return;
    ::poll(nullptr, 0, DRIVER_BREAK_MS);
    net_break(l, false);
}

int net_poll_fd(SerialLink &l) {
    return net_socket_poll_fd(net(l).sock);
}

// A line like a tty's: it hands over whole bursts, and answers for a driver.
bool net_is_tty(const SerialLink &) {
    return true;
}

bool net_gone(const SerialLink &l) {
    return l.gone;
}

void net_close(SerialLink &l) {
    NetLine &t = net(l);
    net_socket_stop(t.sock, CLOSE_DRAIN_MS);
    t = NetLine{};
}

constexpr SerialOps NET_OPS{
    .rx_count = net_rx_count,
    .getc = net_getc,
    .read = net_read,
    .take_rx_lost = net_take_rx_lost,
    .rx_lost_total = net_rx_lost_total,
    .tx_ready = net_tx_ready,
    .write = net_write,
    .wait_tx = net_wait_tx,
    .brk = net_break,
    .driver_break = net_driver_break,
    .poll_fd = net_poll_fd,
    .is_tty = net_is_tty,
    .gone = net_gone,
    .close = net_close,
};
static_assert(serial_ops_complete(NET_OPS));

// The remote port's answer to the COM-PORT offer, then to the settings, within a bound;
// what it refused (all of them when it has no COM-PORT) is told as a device's would be.
// A server that refuses COM-PORT is known by the bound: the state machine takes a refusal
// of an offer quietly. False (the reason set) when the open is given up meanwhile.
bool comport_open(SerialLink &l, const SerialLine &line, const NetName &name) {
    NetLine &t = net(l);
    auto deadline = SerialClock::now() + std::chrono::milliseconds(COMPORT_ANSWER_MS);
    const unsigned all = FRAME_SETTINGS | flow_bit(t.want);
    auto done = [&t, all] {
        return t.comport_refused || (t.local[OPT_COMPORT] && t.answered == all);
    };
    for (;;) {
        pump(l, true);
        int left = serial_ms_left(deadline);
        if (done() || net_dead(t) || left == 0) break;
        pollfd p{net_socket_data_fd(t.sock), POLLIN, 0};
        ::poll(&p, 1, std::min(left, NET_OPEN_STEP_MS));
        if (!net_open_step(name)) return false;
    }
    l.refused = t.local[OPT_COMPORT] ? t.refused : all;
    // X-flow beside RTS/CTS is one more than the remote port's one setting takes; a speed
    // that no code has runs at its code's, as on a tty.
    if (line.rtscts && (line.mode & 0x01)) l.refused |= SERIAL_REFUSED_XFLOW;
    if (line.asked_bps >= 0) l.refused |= SERIAL_REFUSED_SPEED;
    l.note = serial_refused_text(l.refused, line);
    return true;
}

// A connection that cannot be had is a port that cannot be opened, with its reason; one
// that drops once it is open is a line that went away.
bool net_open(SerialLink &l, const SerialLine &line, TelnetProto proto) {
    NetName name;
    if (!net_parse_key(l.key, name)) return false;
    NetLine &t = net(l);
    t = NetLine{};
    int fd = net_connect(name, NET_CONNECT_MS);
    if (fd < 0) return false;
    if (!net_socket_start(t.sock, fd)) return false;
    if (proto != TelnetProto::Raw) {
        if (!telnet_start(t, proto, settings_of(line))) {
            net_socket_stop(t.sock, 0);
            return false;
        }
        net_socket_flush(t.sock);
    }
    l.ops = &NET_OPS;
    l.fd = fd;
    if (proto == TelnetProto::ComPort && !comport_open(l, line, name)) {
        net_socket_stop(t.sock, 0);
        t = NetLine{};
        return false;
    }
    return true;
}

bool tcp_claims(const char *name, std::string &key) {
    return net_claims(name, "tcp", false, key);
}
bool telnet_claims(const char *name, std::string &key) {
    return net_claims(name, "telnet", false, key);
}
bool rfc2217_claims(const char *name, std::string &key) {
    return net_claims(name, "rfc2217", false, key);
}

bool tcp_open(SerialLink &l, const SerialLine &line) {
    return net_open(l, line, TelnetProto::Raw);
}
bool telnet_open(SerialLink &l, const SerialLine &line) {
    return net_open(l, line, TelnetProto::Telnet);
}
bool rfc2217_open(SerialLink &l, const SerialLine &line) {
    return net_open(l, line, TelnetProto::ComPort);
}

} // namespace

const SerialBackend serial_tcp_backend{tcp_claims, tcp_open};
const SerialBackend serial_telnet_backend{telnet_claims, telnet_open};
const SerialBackend serial_rfc2217_backend{rfc2217_claims, rfc2217_open};
