// The telnet and rfc2217 lines' protocol state, and their pure decoding and encoding
// steps: what the far end sent taken apart into data bytes (its commands acted on, the
// answers queued on the line's socket, never sent here), and data bytes put into telnet
// form. Only serial_telnet.cpp and the fuzz target of the decoder include this.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/lines/serial_net.h"

enum class TelnetProto { Raw, Telnet, ComPort };
enum class TelnetRx : uint8_t { Data, Cr, Iac, Option, Sub, SubIac };

// The remote port's settings as the COM-PORT option carries them.
struct TelnetPortSettings {
    uint32_t baud = 9600;
    uint8_t datasize = 8;
    uint8_t parity = 1; // none
    uint8_t stopsize = 1;
    uint8_t flow = 1; // no flow control
};

struct NetLine {
    TelnetProto proto = TelnetProto::Raw;
    NetSocket sock;
    // The telnet decoder.
    TelnetRx state = TelnetRx::Data;
    uint8_t verb = 0; // DO, DONT, WILL or WONT, its option still to come
    std::vector<uint8_t> sub;
    // Options in force (we do it / the far end does it) and those we offered or asked
    // for and whose answer is still out, so that an answer is not answered again.
    std::array<bool, 256> local{}, remote{}, offered{}, asked{};
    // Answers given for each option: a far end that keeps changing its mind (or one that
    // answers answers) is no longer answered past a few, so the exchange always ends.
    std::array<uint8_t, 256> answers{};
    // The COM-PORT option.
    bool comport_refused = false;
    bool settings_sent = false;
    TelnetPortSettings want;
    unsigned answered = 0;  // SERIAL_REFUSED_* bits the remote port has answered
    unsigned refused = 0;   // of those, the ones it answered with another value
    bool suspended = false; // the remote port asks us to stop sending
    uint8_t linestate = 0, modemstate = 0;
    // What was decoded ahead of the program, while it waited to send or the line opened,
    // and the losses of the receive area at their places in it.
    std::vector<uint8_t> ahead;
    std::size_t ahead_head = 0;
    std::vector<std::pair<std::size_t, long>> ahead_lost;
};

// The data bytes of n received bytes into out (room for n): the count. Commands are
// acted on and their answers queued on t.sock.
std::size_t telnet_decode(NetLine &t, const uint8_t *in, std::size_t n, uint8_t *out);
// n data bytes in telnet form into out (room for 2n): IAC doubled, and while we do not
// send binary a CR is CR NUL. The count.
std::size_t telnet_encode(bool binary, const uint8_t *p, std::size_t n, uint8_t *out);
