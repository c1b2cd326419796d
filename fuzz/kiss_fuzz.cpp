// Fuzzes a kiss line's pure core: a KISS byte stream, in reads of any size, through the
// reader into the AX.25 link, with frames from a peer of any kind and order, raw bytes,
// the operator's connects, data and disconnects, and the clock in between. A second mode
// joins two links through KISS over a channel that loses and doubles frames (in order,
// as a radio does). Nothing crashes; the link keeps its window, its counts and its timers
// consistent; every frame it sends is whole; after a tick nothing is due at once; and in
// the pair, what one side is given is always a prefix of what the other sent.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/packet/ax25_frame.h"
#include "platform/packet/ax25_link.h"
#include "platform/packet/kiss.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "kiss_fuzz: %s\n", what);
    std::abort();
}

constexpr std::array<Ax25Kind, 14> KINDS{
    Ax25Kind::I,    Ax25Kind::RR,    Ax25Kind::RNR,  Ax25Kind::REJ,  Ax25Kind::SREJ,
    Ax25Kind::SABM, Ax25Kind::SABME, Ax25Kind::DISC, Ax25Kind::DM,   Ax25Kind::UA,
    Ax25Kind::FRMR, Ax25Kind::UI,    Ax25Kind::XID,  Ax25Kind::TEST,
};
constexpr std::array<const char *, 4> CALLS{"JA1XYZ", "JA2BBB-3", "JA1AAA", "CQ"};

void check_link(const Ax25Link &l) {
    const int out = ax25_outstanding(l);
    if (out > l.params.k) fail("more than k frames out");
    std::size_t window = 0;
    for (uint8_t n = l.va; n != l.vs; n = uint8_t((n + 1) & 7)) window += l.window[n].info.size();
    if (window != l.window_bytes) fail("the bytes out miscounted");
    std::size_t queued = 0;
    for (const std::string &s : l.queue) {
        if (s.empty() || s.size() > l.params.n1) fail("a queued packet of a wrong size");
        queued += s.size();
    }
    if (queued != l.queued_bytes) fail("the bytes queued miscounted");
    if (ax25_queued(l) > AX25_QUEUE_MAX) fail("more queued than the bound");
    if (l.t1_due != 0 && l.t3_due != 0) fail("T1 and T3 both running");
    switch (l.state) {
    case Ax25State::Disconnected:
        if (l.t1_due || l.t2_due || l.t3_due || l.drain_due) fail("a timer without a link");
        if (ax25_queued(l) != 0 || out != 0) fail("data without a link");
        break;
    case Ax25State::Connecting:
    case Ax25State::Releasing:
        if (out != 0) fail("frames out while the link is not up");
        [[fallthrough]];
    case Ax25State::Recovery:
        if (l.t1_due == 0) fail("waiting for an answer without T1");
        break;
    case Ax25State::Connected:
        if ((out > 0 || l.peer_busy) && l.t1_due == 0) fail("frames out or a busy peer without T1");
        if (l.t1_due == 0 && l.t3_due == 0 && l.params.t3_ms > 0) fail("an idle link without T3");
        break;
    }
    if (l.disc_pending && l.drain_due == 0 && l.state != Ax25State::Releasing)
        fail("a drained disconnect without its bound");
}

// Every frame the link sends decodes, comes from its call, and an I frame fits N1.
void check_out(const Ax25Link &l) {
    for (const std::string &b : l.out) {
        Ax25Frame f;
        if (ax25_decode(b, f) != Ax25Bad::None) fail("a frame sent that does not decode");
        if (!ax25_same(f.from, l.mycall)) fail("a frame sent under another call");
        if (f.kind == Ax25Kind::I && (f.info.empty() || f.info.size() > l.params.n1))
            fail("an I frame of a wrong size");
        if (f.kind == Ax25Kind::SREJ || f.kind == Ax25Kind::SABME) fail("a v2.2 frame sent");
    }
}

void tick(Ax25Link &l, uint64_t now) {
    ax25_tick(l, now);
    if (ax25_next_ms(l, now) == 0) fail("due at once after a tick");
}

Ax25Params params_of(Input &in) {
    Ax25Params p;
    uint8_t a = in.byte(), b = in.byte();
    p.k = 1 + a % 7;
    p.n1 = 1 + (a >> 3) % 40; // small, so that data splits
    p.n2 = 1 + b % 4;
    p.t2_ms = (b & 0x04) ? 0 : 500;
    p.t3_ms = (b & 0x08) ? 0 : 20000;
    p.conok = (b & 0x10) == 0;
    p.hold_bytes = 64;
    p.drain_ms = 30000;
    return p;
}

// ---- one link, the peer played by the input ----

struct Single {
    Ax25Link l;
    KissReader reader;
    std::string stream; // the TNC's bytes not yet read
    uint64_t now = 1000;
};

std::string peer_frame(Input &in) {
    Ax25Frame f;
    uint8_t a = in.byte(), b = in.byte();
    f.kind = KINDS[(a & 0x0F) % KINDS.size()];
    f.command = (a & 0x10) != 0;
    f.pf = (a & 0x20) != 0;
    ax25_address(CALLS[(a >> 6) % 2], f.from);
    ax25_address((b & 0x80) ? CALLS[(b >> 5) & 3] : "JA1AAA", f.to);
    if (b & 0x40) {
        Ax25Address d;
        ax25_address("JA3CCC", d);
        d.flag = (b & 0x20) != 0;
        f.via.push_back(d);
    }
    f.nr = b & 7;
    f.ns = (b >> 3) & 3 ? uint8_t(in.byte() & 7) : uint8_t(0);
    f.pid = AX25_PID_TEXT;
    if (f.kind == Ax25Kind::FRMR) f.info = std::string(in.bytes(3));
    if (f.kind == Ax25Kind::I || f.kind == Ax25Kind::UI || f.kind == Ax25Kind::TEST ||
        f.kind == Ax25Kind::XID)
        f.info = std::string(in.bytes(in.byte() % 48));
    std::string bytes = ax25_encode(f);
    if ((b & 0x18) == 0x18 && !bytes.empty()) bytes[in.byte() % bytes.size()] ^= char(in.byte());
    return bytes;
}

void read_stream(Single &s, std::size_t n) {
    n = std::min(n, s.stream.size());
    kiss_feed(s.reader, reinterpret_cast<const uint8_t *>(s.stream.data()), n);
    s.stream.erase(0, n);
    KissFrame f;
    while (kiss_take(s.reader, f)) {
        if (f.data.size() > KISS_FRAME_MAX) fail("a KISS frame past the cap");
        if (f.command == 0 && f.port == 0) ax25_input(s.l, f.data, s.now);
    }
    if (s.reader.frame.size() > KISS_FRAME_MAX) fail("a KISS frame gathered past the cap");
}

void run_single(Input &in) {
    Single s;
    s.l.params = params_of(in);
    ax25_start(s.l, "JA1AAA");
    s.l.monitor = (in.byte() & 1) != 0;
    while (in.n > 0) {
        uint8_t op = in.byte();
        switch (op & 7) {
        case 0: { // the operator
            switch ((op >> 3) & 7) {
            case 0: ax25_connect(s.l, "JA1XYZ", {}, s.now); break;
            case 1: ax25_connect(s.l, "JA1XYZ", {"JA3CCC"}, s.now); break;
            case 2: ax25_disconnect(s.l, (op & 0x40) != 0, s.now); break;
            case 3: ax25_set_busy(s.l, (op & 0x40) != 0, s.now); break;
            case 4: ax25_send_ui(s.l, "CQ", {"WIDE1-1"}, AX25_PID_TEXT, in.bytes(in.byte())); break;
            default: ax25_send(s.l, in.bytes(in.byte()), s.now); break;
            }
            break;
        }
        case 1: // a frame from the peer, or a station on the channel
        case 2: // on another port, or as another command, it is not the link's
            s.stream += kiss_encode((op & 0x80) ? 1 : 0,
                                    (op & 0x40) ? KissCmd::TxDelay : KissCmd::Data, peer_frame(in));
            break;
        case 3: s.stream += std::string(in.bytes((op >> 3) + 1)); break; // raw bytes
        case 4: read_stream(s, (std::size_t(op >> 3) + 1) * 4); break;
        case 5: // the clock
            s.now += uint64_t(op >> 3) * 97;
            tick(s.l, s.now);
            break;
        case 6: { // the next deadline
            int ms = ax25_next_ms(s.l, s.now);
            if (ms > 0) s.now += uint64_t(ms);
            tick(s.l, s.now);
            break;
        }
        case 7: ax25_input(s.l, in.bytes(in.byte()), s.now); break; // bytes as a frame
        }
        check_link(s.l);
        check_out(s.l);
        s.l.out.clear();
        s.l.events.clear();
    }
    read_stream(s, s.stream.size());
    check_link(s.l);
}

// ---- two links over a channel that loses and doubles frames ----

struct Side {
    Ax25Link l;
    KissReader reader;
    std::deque<std::string> air; // KISS frames on their way to this side
    std::string sent, got;       // data given to the link, data it was given
    bool ended = false;          // the link went down once: its data is no longer followed
};

void carry(Side &from, Side &to) {
    check_out(from.l);
    for (const std::string &f : from.l.out) to.air.push_back(kiss_encode(0, KissCmd::Data, f));
    from.l.out.clear();
}

void take_events(Side &s) {
    for (const Ax25Event &e : s.l.events) {
        if (e.kind == Ax25EventKind::Data) s.got += e.data;
        if (e.kind == Ax25EventKind::Disconnected) s.ended = true;
    }
    s.l.events.clear();
}

// The next frame on the way to `to`: given, lost or given twice, in one read or in two.
void arrive(Side &to, Input &in, uint64_t now) {
    if (to.air.empty()) return;
    uint8_t how = in.byte();
    std::string f = std::move(to.air.front());
    to.air.pop_front();
    if ((how & 3) == 0) return; // lost
    if ((how & 3) == 1) f += f; // doubled, back to back
    std::size_t cut = how >> 2;
    cut = cut < f.size() ? cut : f.size();
    for (std::string_view part :
         {std::string_view(f).substr(0, cut), std::string_view(f).substr(cut)}) {
        kiss_feed(to.reader, reinterpret_cast<const uint8_t *>(part.data()), part.size());
        KissFrame k;
        while (kiss_take(to.reader, k)) ax25_input(to.l, k.data, now);
    }
}

void check_pair(const Side &from, const Side &to) {
    if (from.ended || to.ended) return;
    if (to.got.size() > from.sent.size() || from.sent.compare(0, to.got.size(), to.got) != 0)
        fail("a side was given what the other did not send, or twice");
}

void run_pair(Input &in) {
    Side a, b;
    a.l.params = b.l.params = params_of(in);
    a.l.params.conok = b.l.params.conok = true;
    ax25_start(a.l, "JA1AAA");
    ax25_start(b.l, "JA1XYZ");
    uint64_t now = 1000;
    ax25_connect(a.l, "JA1XYZ", {}, now);
    carry(a, b);
    uint8_t fill = 0;
    while (in.n > 0) {
        uint8_t op = in.byte();
        switch (op & 7) {
        case 0:
        case 1: { // data, numbered so that a duplicate or a loss shows
            Side &s = (op & 1) ? b : a;
            std::string data;
            for (int i = 0; i < (op >> 3) + 1; ++i) data += char(fill++);
            std::size_t taken = ax25_send(s.l, data, now);
            s.sent += data.substr(0, taken);
            break;
        }
        case 2: arrive(b, in, now); break;
        case 3: arrive(a, in, now); break;
        case 4: // the clock
            now += uint64_t(op >> 3) * 131;
            tick(a.l, now);
            tick(b.l, now);
            break;
        case 5: { // the next deadline of either
            int ma = ax25_next_ms(a.l, now), mb = ax25_next_ms(b.l, now);
            int ms = ma < 0 ? mb : mb < 0 ? ma : std::min(ma, mb);
            if (ms > 0) now += uint64_t(ms);
            tick(a.l, now);
            tick(b.l, now);
            break;
        }
        case 6: ax25_disconnect((op & 8) ? b.l : a.l, (op & 0x10) != 0, now); break;
        case 7: ax25_set_busy((op & 8) ? b.l : a.l, (op & 0x10) != 0, now); break;
        }
        carry(a, b);
        carry(b, a);
        take_events(a);
        take_events(b);
        check_link(a.l);
        check_link(b.l);
        check_pair(a, b);
        check_pair(b, a);
    }
}

} // namespace

// Byte 0: the mode; then the parameters, then operations, each a byte and its data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    Input in{data, size};
    if (in.byte() & 1)
        run_pair(in);
    else
        run_single(in);
    return 0;
}
