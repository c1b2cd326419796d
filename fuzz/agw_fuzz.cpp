// Fuzzes an agw line without its socket: the modem's bytes, in reads of any size, through
// the frame reader into the AGW link and its events into the TNC-2 command layer, as the
// line passes them, with the operator's input, breaks and the clock in between, so that
// the layer is driven from both sides. Nothing crashes; the layer's lines and buffers
// keep their bounds and its link state follows the link's; every frame it gives the
// modem is whole, a packet no longer than PACLEN, and nothing goes on the air before
// MYCALL; after a tick nothing is due at once (the line's timer would fire for ever).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/packet/agw_link.h"
#include "platform/packet/agw_proto.h"
#include "platform/packet/tnc2_layer.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "agw_fuzz: %s\n", what);
    std::abort();
}

// Lines an operator or the terminal types, so that the layer gets far quickly.
constexpr std::array<std::string_view, 24> TYPED{
    "MYCALL JA1XYZ\r",
    "C JA1AAA\r",
    "C JA1AAA VIA WIDE1-1,JA2BBB-3\r",
    "D\r",
    "CONV\r",
    "K\r",
    "T\r",
    "MON ON\r",
    "MCON ON\r",
    "U CQ V WIDE2-2\r",
    "ECHO OFF\r",
    "DAY 260101235959\r",
    "DAY\r",
    "hello\r",
    "\x03",
    "MY\r",
    "PACLEN 7\r",
    "PACTIME EVERY 0\r",
    "CPACTIME ON\r",
    "CTEXT welcome \x82\xA0\r",
    "CMSG ON\r",
    "CONOK OFF\r",
    "MHEARD\r",
    "DISPLAY\r",
};
constexpr std::array<const char *, 4> CALLS{"JA1AAA", "JA1XYZ", "JA2BBB-3", "CQ"};
constexpr std::array<char, 12> KINDS{'X', 'C', 'd', 'D', 'U', 'K', 'Y', 'y', 'G', 'R', 'T', 'm'};

struct Line {
    AgwReader reader;
    AgwLink link;
    Tnc2Layer tnc;
    std::string stream; // the modem's bytes not yet read
    uint64_t now = 1000;
};

// What the layer gave the modem: whole frames, packets within PACLEN, MYCALL first.
void check_to_modem(Line &l) {
    AgwReader r;
    agw_feed(r, reinterpret_cast<const uint8_t *>(l.link.to_modem.data()), l.link.to_modem.size());
    AgwFrame f;
    AgwTake got;
    while ((got = agw_take(r, f)) == AgwTake::Frame) {
        if (f.port != l.link.channel) fail("a frame for another channel");
        std::size_t room = tnc2_paclen(l.tnc);
        switch (f.kind) {
        case 'V': room += 1 + AGW_CALL * AGW_VIA_MAX; [[fallthrough]];
        case 'D':
        case 'M':
            if (f.data.empty() || f.data.size() > room) fail("a packet of a wrong size");
            [[fallthrough]];
        case 'C':
        case 'v':
            if (f.from.empty()) fail("on the air before MYCALL");
            break;
        default: break;
        }
    }
    if (got == AgwTake::Bad || !r.buf.empty()) fail("a frame to the modem that is not whole");
    l.link.to_modem.clear();
}

void check_layer(const Line &l) {
    const Tnc2Layer &t = l.tnc;
    if (t.line.size() > TNC2_LINE_MAX) fail("a command line past its bound");
    if (t.mode == Tnc2Mode::Converse && t.line.size() >= tnc2_paclen(t))
        fail("a converse line past a packet");
    if (t.pending.size() >= tnc2_paclen(t)) fail("a full packet kept back");
    if (t.mode != Tnc2Mode::Transparent && !t.pending.empty())
        fail("transparent bytes kept outside transparent mode");
    if (t.early_bytes >= TNC2_EARLY_MAX + TNC2_LINE_MAX) fail("early data past its bound");
    if (t.link == Tnc2Link::Down && (!t.remote.empty() || !t.early.empty()))
        fail("a link that is down keeps its station or data");
    if (t.link == Tnc2Link::Connecting && l.link.mycall.empty())
        fail("a link being made without a call of ours");
    if (t.heard.size() > TNC2_HEARD_MAX) fail("a heard list past its bound");
    // The layer's link is the modem's: no event lost.
    const AgwState s = l.link.state;
    bool agree = true;
    switch (t.link) {
    case Tnc2Link::Down: break;
    case Tnc2Link::Connecting: agree = s == AgwState::Connecting; break;
    case Tnc2Link::Up: agree = s == AgwState::Up; break;
    case Tnc2Link::Disconnecting: agree = s == AgwState::Up || s == AgwState::Releasing; break;
    }
    if (!agree || (t.link != Tnc2Link::Down && t.remote != l.link.remote))
        fail("the layer's link is not the modem's");
}

// A frame as the modem sends it, its fields from the input.
std::string modem_frame(Input &in, const Line &l) {
    AgwFrame f;
    uint8_t a = in.byte(), b = in.byte();
    f.kind = KINDS[a % KINDS.size()];
    f.port = (a & 0x80) ? uint8_t(b) : l.link.channel;
    f.from = CALLS[b % CALLS.size()];
    f.to = CALLS[(b >> 2) % CALLS.size()];
    if ((b & 0x30) == 0x30) f.from = std::string(in.bytes(in.byte() % 12));
    f.pid = AGW_PID_TEXT;
    const bool shaped = (b & 0x40) != 0;
    if (f.kind == 'C')
        f.data =
            "*** CONNECTED " + std::string(shaped ? "With" : "To") + " Station " + f.from + "\r";
    if (f.kind == 'd' && shaped) f.data = "*** DISCONNECTED RETRYOUT With " + f.from + "\r";
    if (f.kind == 'K' && shaped) {
        // A frame the decoder takes, of any kind, with data from the input.
        Ax25Frame x;
        ax25_address(f.from, x.from);
        ax25_address(f.to, x.to);
        if (in.byte() & 1) ax25_address("WIDE1-1", x.via.emplace_back());
        x.kind = Ax25Kind(in.byte() % (uint8_t(Ax25Kind::TEST) + 1));
        x.nr = in.byte() & 7;
        if (x.kind == Ax25Kind::I || x.kind == Ax25Kind::UI) x.info = in.bytes(in.byte() % 40);
        f.data = std::string(1, '\0') + ax25_encode(x);
    }
    f.data += std::string(in.bytes(in.byte()));
    return agw_encode(f);
}

// The frames the reader has whole, as the line passes them to the layer. False when the
// stream cannot be followed: the line goes, and is opened again.
bool deliver(Line &l, std::size_t n) {
    n = std::min(n, l.stream.size());
    agw_feed(l.reader, reinterpret_cast<const uint8_t *>(l.stream.data()), n);
    l.stream.erase(0, n);
    AgwFrame f;
    AgwTake r;
    while ((r = agw_take(l.reader, f)) == AgwTake::Frame) {
        agw_link_frame(l.link, f);
        agw_link_deliver(l.link, l.tnc, l.now);
    }
    return r != AgwTake::Bad;
}

void reopen(Line &l, uint8_t channel) {
    tnc2_stop(l.tnc, l.now);
    check_to_modem(l);
    l.reader = AgwReader{};
    l.stream.clear();
    agw_link_start(l.link, channel);
    tnc2_start(l.tnc, &AGW_LINK_OPS, &l.link);
}

} // namespace

// Byte 0: the channel. Then operations, each a byte (low 3 bits the kind) and its data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    Input in{data, size};
    Line l;
    uint8_t channel = in.byte() & 3;
    agw_link_start(l.link, channel);
    tnc2_start(l.tnc, &AGW_LINK_OPS, &l.link);
    while (in.n > 0) {
        uint8_t op = in.byte();
        switch (op & 7) {
        case 0: // the operator types, when the line takes it
        case 1: {
            std::string_view s =
                (op & 8) ? TYPED[(op >> 4) % TYPED.size()] : in.bytes((op >> 4) + 1);
            if (!tnc2_held(l.tnc))
                tnc2_input(l.tnc, reinterpret_cast<const uint8_t *>(s.data()), s.size(), l.now);
            break;
        }
        case 2: // a frame from the modem
        case 3: l.stream += modem_frame(in, l); break;
        case 4: l.stream += std::string(in.bytes((op >> 3) + 1)); break; // raw bytes
        case 5:                                                          // a read
            if (!deliver(l, (std::size_t(op >> 3) + 1) * 8)) reopen(l, channel);
            break;
        case 6: { // the clock
            l.now += uint64_t(op >> 3) * ((op & 0x80) ? 2000 : 20);
            tnc2_tick(l.tnc, l.now);
            if (tnc2_next_ms(l.tnc, l.now) == 0) fail("due at once after a tick");
            break;
        }
        case 7: // a break, or the line closed and opened again
            if (op & 8)
                tnc2_break(l.tnc, l.now);
            else
                reopen(l, channel);
            break;
        }
        check_layer(l);
        check_to_modem(l);
        l.tnc.to_term.clear(); // the terminal reads it
    }
    if (!deliver(l, l.stream.size())) reopen(l, channel);
    check_layer(l);
    tnc2_stop(l.tnc, l.now);
    check_to_modem(l);
    return 0;
}
