// Network lines: a TCP connection in place of a device file, for a TNC shared through
// ser2net, a packet node's telnet port or a sound-card modem. The device name is
// KIND:HOST:PORT[:REST]; what the socket back-ends share is here: the name, the connect,
// and a connected socket read by a reader thread into a receive area, with a send queue
// that protocol units go into whole. Only the serial back-ends include this.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/serial_link.h"
#include "platform/lines/serial_rxarea.h"

// The network back-ends, in serial.cpp's table before the path back-end
// (serial_telnet.cpp).
extern const SerialBackend serial_tcp_backend;     // tcp:HOST:PORT, bytes both ways
extern const SerialBackend serial_telnet_backend;  // telnet:HOST:PORT, binary mode
extern const SerialBackend serial_rfc2217_backend; // rfc2217:HOST:PORT, a remote serial port

// The connect, names looked up included, gives up after this long.
constexpr int NET_CONNECT_MS = 10000;
// A wait while a line opens looks at the operator and a quit this often.
constexpr int NET_OPEN_STEP_MS = 100;
// A connection that is held (the far end stops reading) holds the line once this much
// waits in the kernel: more would be bytes the operator can no longer give up.
constexpr int NET_SEND_BUFFER = 16384;
// What the kernel takes in for a terminal that takes nothing, beyond its receive area,
// before TCP's window closes on the sender (the kernel would otherwise let it grow to
// tcp_rmem's tens of MB).
constexpr int NET_RECV_BUFFER = 262144;
// The send queue holds at most this much: the far end's questions (telnet options, the
// COM-PORT signature, an AGW modem's connects) are answered into it, and a far end that
// asks without reading would grow it without end. Past it answers are dropped; data goes
// in only while the queue is (nearly) empty, so it is held instead.
constexpr std::size_t NET_QUEUE_MAX = 262144;

// A device name taken apart. host has no brackets (an IPv6 address is written
// "[::1]" in the name); port is a number 1-65535; rest is what follows a colon after the
// port ("" for none), for the back-ends that take more (agw's channel).
struct NetName {
    std::string kind; // as the back-end calls itself, in lower case: "tcp"
    std::string host;
    std::string port;
    std::string rest;
};

// Whether name begins with kind and a colon, in any case: then it is that back-end's
// name, well formed or not.
bool net_name_is(const char *name, const char *kind);
// Whether name begins with the kind of any network line (tcp, telnet, rfc2217, agw, kiss):
// such a name is never a path, even while its back-end is not built in.
bool net_name_reserved(const char *name);
// Takes apart a name that net_name_is(name, kind) found; false with the reason set
// (serial_fail) when it is malformed: no host, an unclosed bracket, a port that is no
// number 1-65535, a rest where the kind takes none (allow_rest false).
bool net_parse(const char *name, const char *kind, bool allow_rest, NetName &out);
// What two names of one line have in common: kind, host in lower case, port, rest.
std::string net_key(const NetName &n);
// A back-end's claims: the name is kind's; key is net_key of it, or empty (reason set)
// when it is malformed.
bool net_claims(const char *name, const char *kind, bool allow_rest, std::string &key);
// The key taken apart again, for the back-end's open.
bool net_parse_key(const std::string &key, NetName &out);

// What a line connects to, as the operator reads it: "HOST:PORT" ("[::1]:PORT").
std::string net_target(const NetName &n);

// One step of a wait while a line opens (the lookup, the connect, the far end's first
// answers; the open begins with net_connect): once it has taken NET_OPEN_STEP_MS the
// watch (serial_set_connect_watch) is shown what the line connects to and may give the
// open up, and so may a quit at any time. False, with the reason set, to give up.
bool net_open_step(const NetName &n);

// Connects to n.host:n.port, trying every address the lookup gives (IPv4 and IPv6) in
// turn, all within timeout_ms, a step at a time (net_open_step). The socket is
// non-blocking, close-on-exec, TCP_NODELAY (a key is sent as it is typed), with a send
// buffer of NET_SEND_BUFFER and a receive buffer of NET_RECV_BUFFER. The fd, or -1 with
// the reason set in the operator's words: "connection refused", "no such host", "no
// answer in 10 s", "given up".
int net_connect(const NetName &n, int timeout_ms);

// A connected socket line: the receive area that its reader thread fills with the bytes
// as they come (a protocol back-end decodes them on the main thread when it takes them),
// and the send queue. Everything the line sends goes through the queue in whole units (a
// doubled IAC, a command), so that a partial send never splits one; the queue counts as
// the line's own buffer, as a tty's output queue does. A tty that carries a protocol of
// the program's (kiss:) is run the same way, with socket false.
struct NetSocket {
    int fd = -1;
    bool socket = true;
    std::unique_ptr<RxArea> rx;
    std::vector<uint8_t> out; // queued, not yet taken by the kernel
    std::size_t out_head = 0;
    bool hung_up = false; // a send found the far end gone (closed or reset)
    int send_error = 0;   // the errno of that send
    // What the idle wait polls: the receive area's wake and, while the queue holds
    // bytes, the socket's room for them, so that an idle terminal sends them on.
    int wake_fd = -1;
    bool out_watched = false;
};

// Takes over a connected fd (or a tty's, socket false): starts its reader thread (false,
// a socket closed, when no thread could be had: such a line is never read on the main
// thread).
bool net_socket_start(NetSocket &s, int fd, bool socket = true);
// Ends the reader, sends what is queued within ms (a held connection loses the rest),
// and closes the fd; a tty's is left to its owner, who gives it back.
void net_socket_stop(NetSocket &s, int ms);
// Up to cap received bytes (raw, as the far end sent them) into buf, through the area's
// one taker (rxarea_take): the count, and whether the far end went away with nothing
// left. lost gets what the area dropped, once the take reaches the place.
RxTaken net_socket_take(NetSocket &s, uint8_t *buf, std::size_t cap, long &lost,
                        bool look_again = true);
long net_socket_lost_total(const NetSocket &s);
// Why the connection ended, in the operator's words ("closed by the peer", "reset by
// the peer", "timed out"); "" while it has not.
std::string net_socket_end_reason(const NetSocket &s);
// The descriptor the idle wait polls: readable when bytes came into an empty area, the
// far end went away, or the kernel takes more of what is queued (net_socket_flush then
// sends it on).
int net_socket_poll_fd(const NetSocket &s);
// The receive area's wake alone, for a wait of the line's own that looks at what came.
int net_socket_data_fd(const NetSocket &s);

// Appends a unit to the send queue, whole, if it fits under NET_QUEUE_MAX; false (and
// nothing queued) when it does not. net_socket_flush hands it on.
bool net_socket_queue(NetSocket &s, const uint8_t *p, std::size_t n);
// Hands the queue to the kernel, as much as it takes now: Ok when the queue is empty,
// Held when some is left, Gone when the connection went away (hung_up set).
SerialTx net_socket_flush(NetSocket &s);
// Bytes queued and not yet handed on.
std::size_t net_socket_queued(const NetSocket &s);
// Waits up to ms for the queue to empty and the kernel to take more: Ok, Held when the
// time ran out, Gone.
SerialTx net_socket_wait_out(NetSocket &s, int ms);
