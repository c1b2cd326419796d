// Fuzzes the telnet and rfc2217 receive decoder (libtelnet's state machine and the line's
// own layer over it): bytes from the far end in reads of any size. Nothing crashes; the
// data never outgrows what came in; a stream split into reads decodes to the same data,
// the same answers and the same state as read whole; every answer queued is a whole
// telnet command. Then the encoder's round trip: data bytes put into telnet form and
// decoded again, in any split, binary or not, are the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/lines/serial_telnet.h"

namespace {

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "telnet_fuzz: %s\n", what);
    std::abort();
}

// A line as it stands after the open: our offers sent, and left out of the answers.
void open_line(NetLine &t, TelnetProto proto) {
    if (!telnet_start(t, proto, TelnetPortSettings{})) fail("no telnet state");
    t.sock.out.clear();
}

// What the decoder queued, as the socket would send it: each unit a whole command.
void check_answers(const std::vector<uint8_t> &out) {
    for (std::size_t i = 0; i < out.size();) {
        if (out[i] != IAC || i + 1 >= out.size()) fail("an answer that is no command");
        uint8_t verb = out[i + 1];
        if (verb >= WILL && verb <= DONT) {
            if (i + 2 >= out.size()) fail("an option answer cut short");
            i += 3;
            continue;
        }
        if (verb != SB) fail("an answer of an unknown kind");
        std::size_t j = i + 2;
        for (;; ++j) {
            if (j + 1 >= out.size()) fail("a subnegotiation without its end");
            if (out[j] != IAC) continue;
            if (out[j + 1] == IAC) {
                ++j;
                continue;
            }
            if (out[j + 1] != SE) fail("an undoubled IAC inside a subnegotiation");
            break;
        }
        i = j + 2;
    }
}

bool same_state(const NetLine &a, const NetLine &b) {
    return a.local == b.local && a.remote == b.remote && a.cr == b.cr &&
           a.lost_stream == b.lost_stream && a.comport_refused == b.comport_refused &&
           a.settings_sent == b.settings_sent && a.answered == b.answered &&
           a.refused == b.refused && a.suspended == b.suspended && a.linestate == b.linestate &&
           a.modemstate == b.modemstate;
}

// Read sizes from the input: a small generator, so that any input gives a split.
struct Splits {
    uint32_t s;
    std::size_t next(std::size_t left) {
        s = s * 1103515245u + 12345u;
        std::size_t n = 1 + (s >> 16) % 17;
        return n < left ? n : left;
    }
};

std::vector<uint8_t> decode_split(NetLine &t, const std::vector<uint8_t> &in, Splits sp,
                                  std::vector<uint8_t> &answers) {
    std::vector<uint8_t> data;
    for (std::size_t at = 0; at < in.size();) {
        std::size_t n = sp.next(in.size() - at);
        std::vector<uint8_t> out(n);
        std::size_t k = telnet_decode(t, in.data() + at, n, out.data());
        if (k > n) fail("more data than bytes received");
        data.insert(data.end(), out.begin(), out.begin() + long(k));
        answers.insert(answers.end(), t.sock.out.begin(), t.sock.out.end());
        t.sock.out.clear();
        at += n;
    }
    return data;
}

} // namespace

// Byte 0: bit 0 the COM-PORT option, bits 1-7 seed the read sizes. The rest is what the
// far end sends, and then the data of the round trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const TelnetProto proto = (data[0] & 1) ? TelnetProto::ComPort : TelnetProto::Telnet;
    const std::vector<uint8_t> in(data + 1, data + size);

    NetLine whole, split;
    open_line(whole, proto);
    open_line(split, proto);
    std::vector<uint8_t> got(in.size() + 1);
    std::size_t k = telnet_decode(whole, in.data(), in.size(), got.data());
    if (k > in.size()) fail("more data than bytes received");
    got.resize(k);
    std::vector<uint8_t> answers_whole = whole.sock.out, answers_split;
    check_answers(answers_whole);
    std::vector<uint8_t> got_split = decode_split(split, in, Splits{data[0]}, answers_split);
    if (got_split != got) fail("a split stream decodes to other data");
    if (answers_split != answers_whole) fail("a split stream is answered otherwise");
    if (!same_state(whole, split)) fail("a split stream leaves another state");

    // The round trip, both ways of sending CR: the sender's binary mode as the far end's.
    for (bool binary : {false, true}) {
        NetLine near, far;
        open_line(near, proto);
        open_line(far, proto);
        near.local[0] = binary;
        far.remote[0] = binary;
        Splits sp{uint32_t(data[0]) * 7u + binary};
        for (std::size_t at = 0; at < in.size();) {
            std::size_t n = sp.next(in.size() - at);
            if (!telnet_send_data(near, in.data() + at, n)) fail("a run that did not fit");
            at += n;
        }
        const std::vector<uint8_t> enc = near.sock.out;
        if (enc.size() > 2 * in.size()) fail("an encoding past twice the data");
        std::vector<uint8_t> answers;
        if (decode_split(far, enc, sp, answers) != in) fail("the round trip changed the data");
        if (!answers.empty()) fail("encoded data answered as commands");
    }
    return 0;
}
