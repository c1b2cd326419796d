// Fuzzes an agw line without its socket: the modem's bytes, in reads of any size, through
// the frame reader into the TNC-2 command layer as the line passes them, with the
// operator's input, breaks and the clock in between, so that the layer is driven from
// both sides. Nothing crashes; the layer's lines and buffers keep their bounds; every
// frame it gives the modem is whole, a packet no longer than PACLEN, and nothing goes on
// the air before MYCALL; after a tick nothing is due at once (the line's timer would
// fire for ever).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/packet/agw_proto.h"
#include "platform/packet/tnc2_layer.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "agw_fuzz: %s\n", what);
    std::abort();
}

// Lines an operator or the terminal types, so that the layer gets far quickly.
constexpr std::array<std::string_view, 16> TYPED{
    "MYCALL JA1XYZ\r",
    "C JA1AAA\r",
    "C JA1AAA VIA WIDE1-1,JA2BBB-3\r",
    "D\r",
    "CONV\r",
    "K\r",
    "T\r",
    "MON ON\r",
    "MON OFF\r",
    "U CQ V WIDE2-2\r",
    "ECHO OFF\r",
    "DAY 260101235959\r",
    "DAY\r",
    "hello\r",
    "\x03",
    "MY\r",
};
constexpr std::array<const char *, 4> CALLS{"JA1AAA", "JA1XYZ", "JA2BBB-3", "CQ"};
constexpr std::array<char, 12> KINDS{'X', 'C', 'd', 'D', 'U', 'I', 'y', 'G', 'R', 'T', 'm', 'K'};

struct Input {
    const uint8_t *p;
    std::size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::string_view bytes(std::size_t want) {
        std::size_t k = want < n ? want : n;
        std::string_view s(reinterpret_cast<const char *>(p), k);
        p += k;
        n -= k;
        return s;
    }
};

struct Line {
    AgwReader reader;
    Tnc2Layer tnc;
    std::string stream; // the modem's bytes not yet read
    uint64_t now = 1000;
};

// What the layer gave the modem: whole frames, packets within PACLEN, MYCALL first.
void check_to_modem(Tnc2Layer &t) {
    AgwReader r;
    agw_feed(r, reinterpret_cast<const uint8_t *>(t.to_modem.data()), t.to_modem.size());
    AgwFrame f;
    AgwTake got;
    while ((got = agw_take(r, f)) == AgwTake::Frame) {
        if (f.port != t.channel) fail("a frame for another channel");
        std::size_t room = TNC2_PACLEN;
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
    t.to_modem.clear();
}

void check_layer(const Tnc2Layer &t) {
    if (t.line.size() > TNC2_LINE_MAX) fail("a command line past its bound");
    if (t.mode == Tnc2Mode::Converse && t.line.size() >= TNC2_PACLEN)
        fail("a converse line past a packet");
    if (t.pending.size() >= TNC2_PACLEN) fail("a full packet kept back");
    if (t.mode != Tnc2Mode::Transparent && !t.pending.empty())
        fail("transparent bytes kept outside transparent mode");
    if (t.early.size() >= TNC2_EARLY_MAX + TNC2_PACLEN) fail("early data past its bound");
    if (t.link == Tnc2Link::Down && (!t.remote.empty() || !t.early.empty()))
        fail("a link that is down keeps its station or data");
    if (t.link == Tnc2Link::Connecting && t.mycall.empty())
        fail("a link being made without a call of ours");
}

// A frame as the modem sends it, its fields from the input.
std::string modem_frame(Input &in, const Line &l) {
    AgwFrame f;
    uint8_t a = in.byte(), b = in.byte();
    f.kind = KINDS[a % KINDS.size()];
    f.port = (a & 0x80) ? uint8_t(b) : l.tnc.channel;
    f.from = CALLS[b % CALLS.size()];
    f.to = CALLS[(b >> 2) % CALLS.size()];
    if ((b & 0x30) == 0x30) f.from = std::string(in.bytes(in.byte() % 12));
    f.pid = AGW_PID_TEXT;
    if (f.kind == 'U' && (b & 0x40)) {
        // A monitor text with random data after it.
        f.data = " 1:Fm " + f.from + " To " + f.to + " Via WIDE1-1* <UI pid=F0 Len=5 >\r";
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
        AgwMonitor m; // every frame's data as a monitor text too, whatever the layer does
        (void)agw_monitor_parse(f.data, m);
        if (f.port != l.tnc.channel && f.kind != 'X') continue;
        tnc2_frame(l.tnc, f);
    }
    return r != AgwTake::Bad;
}

void reopen(Line &l, uint8_t channel) {
    tnc2_stop(l.tnc);
    l.reader = AgwReader{};
    l.stream.clear();
    tnc2_start(l.tnc, channel);
}

} // namespace

// Byte 0: the channel. Then operations, each a byte (low 3 bits the kind) and its data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    Input in{data, size};
    Line l;
    uint8_t channel = in.byte() & 3;
    tnc2_start(l.tnc, channel);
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
            l.now += uint64_t(op >> 3) * 20;
            tnc2_tick(l.tnc, l.now);
            if (tnc2_next_ms(l.tnc, l.now) == 0) fail("due at once after a tick");
            break;
        }
        case 7: // a break, or the line closed and opened again
            if (op & 8)
                tnc2_break(l.tnc);
            else
                reopen(l, channel);
            break;
        }
        check_layer(l.tnc);
        check_to_modem(l.tnc);
        l.tnc.to_term.clear(); // the terminal reads it
    }
    if (!deliver(l, l.stream.size())) reopen(l, channel);
    check_layer(l.tnc);
    tnc2_stop(l.tnc);
    check_to_modem(l.tnc);
    return 0;
}
