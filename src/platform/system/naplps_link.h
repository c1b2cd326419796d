// The link to the NAPLPS decoder program: a Unix-domain socket of the operator's own user
// (docs/naplps-link.md). The presence test asks the decoder for its name and mark within
// half a second; "initialise" is an 'I' message; the bytes to decode are gathered into
// 'D' messages and sent without ever blocking: at the end of each main-loop turn, before
// every idle wait, and when the buffer fills. What the decoder does not take stays in the
// buffer; past it bytes are dropped and counted, as are those a closed link held, and
// every count is handed over to be told.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t NAPLPS_BUFFER = 64 * 1024; // the bytes waiting for the decoder
constexpr int NAPLPS_QUERY_MS = 500;             // the longest wait for the decoder's answer
constexpr int NAPLPS_VERSION = 1;

// The room left in the 'D' message being gathered; empty (pos == end) when there is no
// such message or it is full, and for every byte while the link is closed.
struct NaplpsLinkState {
    uint8_t *pos = nullptr;
    uint8_t *end = nullptr;
};
extern NaplpsLinkState naplps_link_state;

// $KESTRAM_NAPLPS, else $XDG_RUNTIME_DIR/kestram-naplps.sock, else
// /tmp/kestram-naplps-UID.sock.
std::string host_naplps_path();

// The presence test: connects when the link is closed, sends what waits and the query,
// and waits at most NAPLPS_QUERY_MS for the answer. A connection found dead (the decoder
// ended or was started again) is closed and a new one made. False (the link closed) for
// no socket, a peer of another user, no answer in time or a wrong one.
bool host_naplps_query();
bool host_naplps_connected();

bool naplps_put_slow(uint8_t b); // out of line: the rest of host_naplps_put
// Queues one byte to decode; false when it was dropped.
inline bool host_naplps_put(uint8_t b) {
    NaplpsLinkState &s = naplps_link_state;
    if (s.pos < s.end) {
        *s.pos++ = b;
        return true;
    }
    return naplps_put_slow(b);
}
void host_naplps_write(const uint8_t *p, std::size_t n); // as put of each byte
void host_naplps_init();                                 // queues 'I' and sends it

// Sends what is queued as far as the socket takes it now; never blocks. A peer that is
// gone (EPIPE, ECONNRESET) closes the link, and what it held is counted dropped.
void host_naplps_flush();
// The end of a main-loop turn: sends once NAPLPS_TURN_BATCH bytes wait. A flood is sent
// in batches of that size rather than in each burst the line gave; the rest goes before
// the idle wait that follows the flood.
constexpr std::size_t NAPLPS_TURN_BATCH = 48 * 1024;
void host_naplps_turn_end();
// While set (ms > 0), a byte that finds the buffer full waits up to ms for the decoder
// to take some, instead of being dropped: for a file decoded while the operator waits.
// One wait that runs out ends the patience.
void host_naplps_patience(int ms);
// The socket to wait on for POLLOUT while bytes are queued and the decoder is slow; -1
// otherwise.
int host_naplps_poll_fd();
// The bytes dropped since the count was last handed over, once they have stopped being
// dropped: asked each turn, a run of drops (a flood, a decoder gone) is told once, whole,
// at the first turn that drops nothing more. 0 until then.
uint64_t host_naplps_take_dropped();
// While dropped bytes wait to be told, the idle wait ends after this many ms, so that
// the turns that tell them come; -1 otherwise.
constexpr int NAPLPS_NOTICE_WAKE_MS = 50;
int host_naplps_notice_ms();
// Sends what it can now and closes the link.
void host_naplps_close();
void host_naplps_reset(); // tests: the link closed, nothing queued or counted
