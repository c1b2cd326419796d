// The telnet and rfc2217 lines' protocol state, and their pure decoding and encoding
// steps over libtelnet's state machine (RFC 854 framing, RFC 1143 option negotiation):
// what the far end sent taken apart into data bytes (its commands acted on, the answers
// queued on the line's socket, never sent here), and data bytes put into telnet form.
// The COM-PORT option (RFC 2217) is the line's own, carried in libtelnet's
// subnegotiations. Only serial_telnet.cpp and the fuzz target of the decoder include this.
#pragma once
// libtelnet's header uses size_t without including what defines it.
#include <cstddef>

#include <libtelnet.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/lines/serial_net.h"

enum class TelnetProto { Raw, Telnet, ComPort };

// The remote port's settings as the COM-PORT option carries them.
struct TelnetPortSettings {
    uint32_t baud = 9600;
    uint8_t datasize = 8;
    uint8_t parity = 1; // none
    uint8_t stopsize = 1;
    uint8_t flow = 1;    // outbound: 1 none, 2 XON/XOFF, 3 hardware
    uint8_t inflow = 14; // inbound: 14 none, 15 XON/XOFF, 16 hardware
};

struct TelnetFree {
    void operator()(telnet_t *t) const { telnet_free(t); }
};

// A started line stays where it is: the state machine calls back to its address.
struct NetLine {
    TelnetProto proto = TelnetProto::Raw;
    NetSocket sock;
    std::unique_ptr<telnet_t, TelnetFree> tn;
    // Options in force (we do it / the far end does it), as the state machine tells them.
    std::array<bool, 256> local{}, remote{};
    bool cr = false; // the last data byte was a CR from a far end that does not send binary
    // The far end started compressing (MCCP2) without being asked: its stream can no
    // longer be followed, and nothing more of it is data.
    bool lost_stream = false;
    // Where the data of the bytes being decoded goes.
    uint8_t *out = nullptr;
    std::size_t out_n = 0;
    // A unit of our own (a subnegotiation, a run of data) gathers here while it is being
    // put into telnet form, and goes into the send queue whole.
    bool in_unit = false;
    std::vector<uint8_t> unit;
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

// Starts the protocol of a telnet or rfc2217 line (t fresh, where it will stay): our
// offers (binary and suppress-go-ahead both ways, COM-PORT for rfc2217) queued on
// t.sock. False when no state could be had.
bool telnet_start(NetLine &t, TelnetProto proto, const TelnetPortSettings &want);
// The data bytes of n received bytes into out (room for n): the count. Commands are
// acted on and their answers queued on t.sock.
std::size_t telnet_decode(NetLine &t, const uint8_t *in, std::size_t n, uint8_t *out);
// n data bytes in telnet form into the send queue, whole: IAC doubled, and while we do
// not send binary a CR is CR NUL. False (nothing queued) when they do not fit.
bool telnet_send_data(NetLine &t, const uint8_t *p, std::size_t n);
// A COM-PORT subnegotiation of ours (code, data) into the send queue, whole.
void telnet_send_comport(NetLine &t, uint8_t code, const uint8_t *data, std::size_t n);
// The telnet BREAK command.
void telnet_send_break(NetLine &t);
