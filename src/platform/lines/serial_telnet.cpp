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
#include "platform/terminal/session.h"

namespace {

constexpr int CLOSE_DRAIN_MS = 500;     // what is queued at the last close gets this long
constexpr int DRIVER_BREAK_MS = 250;    // as a tty's driver break
constexpr int COMPORT_ANSWER_MS = 1000; // a remote port that says nothing by then takes nothing
constexpr std::size_t WRITE_RUN = 4096; // a telnet write encodes at most this much at once
constexpr std::size_t SUB_MAX = 64;     // longer subnegotiations are kept cut
constexpr int TAKE_ROUNDS = 64;         // takes that brought only commands, per refill

// Telnet (RFC 854) and its options.
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, BRK = 243,
                  SE = 240;
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_COMPORT = 44;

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
};
constexpr uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3;
constexpr unsigned ALL_SETTINGS = SERIAL_REFUSED_SPEED | SERIAL_REFUSED_LENGTH |
                                  SERIAL_REFUSED_PARITY | SERIAL_REFUSED_STOP |
                                  SERIAL_REFUSED_XFLOW;

std::array<NetLine, SERIAL_LINES> nets;
std::array<uint8_t, SERIAL_READ_AHEAD> raw_scratch; // the main thread's alone

NetLine &net(const SerialLink &l) {
    return nets[std::size_t(l.id)];
}

// The far end went away: closed, reset, or a send found it gone.
bool net_dead(const NetLine &t) {
    return t.sock.hung_up || (t.sock.rx && t.sock.rx->hung_up.load(std::memory_order_acquire));
}

// The line settings in COM-PORT terms; 1.5 stop bits become 2, as on a tty.
TelnetPortSettings settings_of(const SerialLine &line) {
    TelnetPortSettings s;
    s.baud = serial_speed(line.speed).bps;
    s.datasize = uint8_t(5 + ((line.mode >> 2) & 3));
    s.parity = (line.mode & 0x10) == 0 ? PARITY_NONE
               : (line.mode & 0x20)    ? PARITY_EVEN
                                       : PARITY_ODD;
    s.stopsize = ((line.mode >> 6) & 3) >= 2 ? 2 : 1;
    s.flow = (line.mode & 0x01) ? CTRL_XONXOFF : CTRL_NO_FLOW;
    return s;
}

// ---- sending ----

// Commands and answers go into the send queue whole; past its bound (a far end that asks
// and does not read) they are dropped.
void queue_bytes(NetLine &t, std::initializer_list<uint8_t> bytes) {
    net_socket_queue(t.sock, bytes.begin(), bytes.size());
}

void send_option(NetLine &t, uint8_t verb, uint8_t opt) {
    queue_bytes(t, {IAC, verb, opt});
}

// A COM-PORT subnegotiation, its IACs doubled.
void send_comport(NetLine &t, uint8_t code, const uint8_t *data, std::size_t n) {
    std::vector<uint8_t> m{IAC, SB, OPT_COMPORT, code};
    for (std::size_t i = 0; i < n; ++i) {
        m.push_back(data[i]);
        if (data[i] == IAC) m.push_back(IAC);
    }
    m.push_back(IAC);
    m.push_back(SE);
    net_socket_queue(t.sock, m.data(), m.size());
}

void send_comport1(NetLine &t, uint8_t code, uint8_t value) {
    send_comport(t, code, &value, 1);
}

void send_settings(NetLine &t) {
    const TelnetPortSettings &s = t.want;
    const uint8_t baud[4] = {uint8_t(s.baud >> 24), uint8_t(s.baud >> 16), uint8_t(s.baud >> 8),
                             uint8_t(s.baud)};
    send_comport(t, CP_BAUDRATE, baud, sizeof baud);
    send_comport1(t, CP_DATASIZE, s.datasize);
    send_comport1(t, CP_PARITY, s.parity);
    send_comport1(t, CP_STOPSIZE, s.stopsize);
    send_comport1(t, CP_CONTROL, s.flow);
    send_comport1(t, CP_CONTROL, s.flow == CTRL_XONXOFF ? CTRL_IN_XONXOFF : CTRL_IN_NO_FLOW);
    t.settings_sent = true;
}

// ---- the telnet decoder ----

bool want_local(const NetLine &t, uint8_t opt) {
    return opt == OPT_BINARY || opt == OPT_SGA ||
           (opt == OPT_COMPORT && t.proto == TelnetProto::ComPort);
}

// The far end's echo is taken as it comes: the terminal's own local echo is the
// operator's setting and no negotiation changes it.
bool want_remote(uint8_t opt) {
    return opt == OPT_BINARY || opt == OPT_SGA || opt == OPT_ECHO;
}

constexpr uint8_t ANSWERS_MAX = 8;

void answer(NetLine &t, uint8_t verb, uint8_t opt) {
    if (t.answers[opt] >= ANSWERS_MAX) return;
    ++t.answers[opt];
    send_option(t, verb, opt);
}

// One DO, DONT, WILL or WONT: an option changes, and is answered, only when it is not
// already as asked, so that two ends never answer each other's answers for ever.
void negotiate(NetLine &t, uint8_t verb, uint8_t opt) {
    switch (verb) {
    case DO:
        if (!want_local(t, opt)) {
            answer(t, WONT, opt);
            break;
        }
        if (!t.local[opt] && !t.offered[opt]) answer(t, WILL, opt);
        t.local[opt] = true;
        t.offered[opt] = false;
        if (opt == OPT_COMPORT && !t.settings_sent) send_settings(t);
        break;
    case DONT:
        if (t.local[opt]) answer(t, WONT, opt);
        t.local[opt] = false;
        t.offered[opt] = false;
        if (opt == OPT_COMPORT) t.comport_refused = true;
        break;
    case WILL:
        if (!want_remote(opt)) {
            answer(t, DONT, opt);
            break;
        }
        if (!t.remote[opt] && !t.asked[opt]) answer(t, DO, opt);
        t.remote[opt] = true;
        t.asked[opt] = false;
        break;
    case WONT:
        if (t.remote[opt]) answer(t, DONT, opt);
        t.remote[opt] = false;
        t.asked[opt] = false;
        break;
    default: break;
    }
}

// An answer of the remote port to a setting: refused when it holds another value.
void setting_answer(NetLine &t, unsigned bit, bool same) {
    t.answered |= bit;
    if (same)
        t.refused &= ~bit;
    else
        t.refused |= bit;
}

void subnegotiation(NetLine &t) {
    const std::vector<uint8_t> &s = t.sub;
    if (s.size() < 2 || s[0] != OPT_COMPORT || t.proto != TelnetProto::ComPort) return;
    const uint8_t code = s[1];
    const uint8_t v = s.size() > 2 ? s[2] : 0;
    const bool one = s.size() > 2;
    switch (code) {
    case CP_SERVER + CP_SIGNATURE:
        // An empty signature asks for ours.
        if (s.size() == 2) {
            static constexpr char NAME[] = "KESTRAM";
            send_comport(t, CP_SIGNATURE, reinterpret_cast<const uint8_t *>(NAME), sizeof NAME - 1);
        }
        break;
    case CP_SERVER + CP_BAUDRATE:
        if (s.size() >= 6) {
            uint32_t got = uint32_t(s[2]) << 24 | uint32_t(s[3]) << 16 | uint32_t(s[4]) << 8 | s[5];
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
            setting_answer(t, SERIAL_REFUSED_XFLOW, v == t.want.flow);
        break;
    case CP_SERVER + CP_LINESTATE: t.linestate = v; break;
    case CP_SERVER + CP_MODEMSTATE: t.modemstate = v; break;
    case CP_SERVER + CP_SUSPEND: t.suspended = true; break;
    case CP_SERVER + CP_RESUME: t.suspended = false; break;
    default: break;
    }
}

} // namespace

std::size_t telnet_decode(NetLine &t, const uint8_t *in, std::size_t n, uint8_t *out) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = in[i];
        switch (t.state) {
        case TelnetRx::Cr:
            t.state = TelnetRx::Data;
            if (c == 0) break; // CR NUL is a CR
            [[fallthrough]];
        case TelnetRx::Data:
            if (c == IAC) {
                t.state = TelnetRx::Iac;
            } else {
                out[k++] = c;
                if (c == '\r' && !t.remote[OPT_BINARY]) t.state = TelnetRx::Cr;
            }
            break;
        case TelnetRx::Iac:
            t.state = TelnetRx::Data;
            if (c == IAC) {
                out[k++] = IAC;
            } else if (c >= WILL && c <= DONT) {
                t.verb = c;
                t.state = TelnetRx::Option;
            } else if (c == SB) {
                t.sub.clear();
                t.state = TelnetRx::Sub;
            } // NOP, GA, DM, AYT and the rest ask nothing of a terminal
            break;
        case TelnetRx::Option:
            negotiate(t, t.verb, c);
            t.state = TelnetRx::Data;
            break;
        case TelnetRx::Sub:
            if (c == IAC)
                t.state = TelnetRx::SubIac;
            else if (t.sub.size() < SUB_MAX)
                t.sub.push_back(c);
            break;
        case TelnetRx::SubIac:
            if (c == IAC) {
                if (t.sub.size() < SUB_MAX) t.sub.push_back(IAC);
                t.state = TelnetRx::Sub;
            } else if (c == SE) {
                subnegotiation(t);
                t.state = TelnetRx::Data;
            } else {
                // An unended subnegotiation: the command that cut it counts.
                t.state = TelnetRx::Iac;
                --i;
            }
            break;
        }
    }
    return k;
}

std::size_t telnet_encode(bool binary, const uint8_t *p, std::size_t n, uint8_t *out) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out[k++] = p[i];
        if (p[i] == IAC)
            out[k++] = IAC;
        else if (p[i] == '\r' && !binary)
            out[k++] = 0;
    }
    return k;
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
        if (r.n > 0) continue; // commands only: look again
        if (r.ended || send_failed) serial_mark_gone(l);
        return false;
    }
    // Commands only, and more of them: the next turn looks again, after the keyboard.
    rxarea_wake(*t.sock.rx);
    return false;
}

int net_rx_count(SerialLink &l) {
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
        return SerialTx::Gone;
    }
}

// A run encoded for telnet into the queue: IAC doubled, and while we do not send binary
// a CR is CR NUL. The queue is the line's own buffer: what went into it is taken.
SerialTx telnet_write(NetLine &t, const uint8_t *p, std::size_t n, std::size_t &taken) {
    n = std::min(n, WRITE_RUN);
    std::array<uint8_t, WRITE_RUN * 2> enc;
    std::size_t k = telnet_encode(t.local[OPT_BINARY], p, n, enc.data());
    net_socket_queue(t.sock, enc.data(), k);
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
            {{t.sock.fd, short(held ? 0 : POLLOUT), 0}, {net_socket_poll_fd(t.sock), POLLIN, 0}}};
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
        queue_bytes(t, {IAC, BRK});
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
void comport_open(SerialLink &l, const SerialLine &line) {
    NetLine &t = net(l);
    auto deadline = SerialClock::now() + std::chrono::milliseconds(COMPORT_ANSWER_MS);
    auto done = [&t] {
        return t.comport_refused || (t.local[OPT_COMPORT] && t.answered == ALL_SETTINGS);
    };
    for (;;) {
        pump(l, true);
        int left = serial_ms_left(deadline);
        if (done() || net_dead(t) || left == 0 || host_quit_requested()) break;
        pollfd p{net_socket_poll_fd(t.sock), POLLIN, 0};
        ::poll(&p, 1, std::min(left, 100));
    }
    l.refused = t.local[OPT_COMPORT] ? t.refused : ALL_SETTINGS;
    l.note = serial_refused_text(l.refused, line);
}

// A connection that cannot be had (refused, no answer, no such host) is a line that
// went away rather than a port that cannot be opened: the terminal runs on, told once,
// as it would when the connection dropped later; opening it again tries anew.
bool net_open(SerialLink &l, const SerialLine &line, TelnetProto proto) {
    NetName name;
    if (!net_parse_key(l.key, name)) return false;
    NetLine &t = net(l);
    t = NetLine{};
    int fd = net_connect(name, NET_CONNECT_MS);
    if (fd < 0) {
        l.ops = &NET_OPS;
        serial_mark_gone(l);
        return true;
    }
    t.proto = proto;
    t.want = settings_of(line);
    if (!net_socket_start(t.sock, fd)) return false;
    if (proto != TelnetProto::Raw) {
        std::vector<uint8_t> local_opts{OPT_BINARY, OPT_SGA};
        if (proto == TelnetProto::ComPort) local_opts.push_back(OPT_COMPORT);
        for (uint8_t opt : local_opts) {
            send_option(t, WILL, opt);
            t.offered[opt] = true;
        }
        for (uint8_t opt : {OPT_BINARY, OPT_SGA}) {
            send_option(t, DO, opt);
            t.asked[opt] = true;
        }
        net_socket_flush(t.sock);
    }
    l.ops = &NET_OPS;
    l.fd = fd;
    if (proto == TelnetProto::ComPort) comport_open(l, line);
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
