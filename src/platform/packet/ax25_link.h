// The AX.25 data link of modulo 8, in user space: one connection at a time to one
// station, with SABM/UA/DM/DISC, I frames in a window of k, RR/RNR/REJ, polls and finals,
// T1 adapted to the measured round trip, T2 for one RR per burst, T3 idle probes, N2
// retries; incoming connects accepted or refused; SABME, XID and TEST of a v2.2 station
// answered so that it falls back to v2.0. Pure code like the TNC-2 layer: frames in as
// bytes, frames out into a list, the time passed in, the next deadline out, and what the
// layer above is to know as events.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/packet/ax25_frame.h"

constexpr std::size_t AX25_QUEUE_MAX = 64 * 1024; // bytes the link takes to send at most

// The settings a TNC-2 has commands for, in its defaults, and the bounds of T1.
struct Ax25Params {
    int k = 4;             // MAXFRAME: I frames out at once, 1-7
    std::size_t n1 = 128;  // PACLEN: info octets of an I frame, 1-256
    int n2 = 10;           // RETRY: tries before the link is given up, 1-15
    int frack_ms = 3000;   // FRACK: T1 before anything is measured, x (2m+1) for m digis
    int t2_ms = 500;       // RESPTIME: received I frames wait this long for one RR
    int t3_ms = 300000;    // CHECK: an idle link is probed after this; 0 for never
    bool conok = true;     // CONOK: incoming connects accepted
    int t1_min_ms = 2000;  // T1 never shorter: CSMA waits of the TNC and a digipeater
    int t1_max_ms = 30000; // nor longer
    int t1_step_ms = 500;  // added for each retry, never doubled
    int drain_ms = 60000;  // a disconnect waits this long for the queue to go
    // The terminal is held once this many bytes wait behind the frames out.
    std::size_t hold_bytes = 512;
};

enum class Ax25State : uint8_t {
    Disconnected = 0,
    Connecting = 1, // SABM sent, waiting for UA
    Releasing = 2,  // DISC sent, waiting for UA
    Connected = 3,
    Recovery = 4, // T1 ran out: polling the peer
};

enum class Ax25EventKind : uint8_t {
    Connected,    // call; incoming or not
    Disconnected, // call, reason, dropped
    Data,         // data from the peer, in order, once
    Reset,        // reason: the link was set up again; dropped bytes were lost or resent
    Heard,        // frame: every frame decoded, when monitor is on
};

enum class Ax25Reason : uint8_t {
    None,
    Asked,       // our DISC was answered, or the link was given up while being made
    Refused,     // DM to our SABM ("busy" on some TNCs)
    Retries,     // N2 tries unanswered: "*** retry count exceeded"
    Peer,        // DISC or DM from the peer while connected
    PeerReset,   // SABM from the peer while connected
    FrameReject, // FRMR from the peer
    BadNr,       // an N(R) outside what was sent
};

struct Ax25Event {
    Ax25EventKind kind = Ax25EventKind::Data;
    Ax25Reason reason = Ax25Reason::None;
    std::string call; // the peer, "JA1XYZ-1"
    bool incoming = false;
    std::string data;
    std::size_t dropped = 0; // bytes given up: not yet acknowledged or not yet sent
    Ax25Frame frame;
};

struct Ax25Counters {
    long broken = 0;    // frames that failed the checks, dropped
    long others = 0;    // frames for other stations or not yet repeated
    long ignored = 0;   // frames for us that the state has no use for
    long sequence = 0;  // I frames out of sequence, dropped
    long duplicate = 0; // I frames received before, dropped
    long tx = 0;        // frames sent
    long tx_i = 0;      // I frames sent, resent ones included
    long resent = 0;    // I frames sent again
    long rej_sent = 0;
    long t1_expired = 0;
    long polls = 0; // frames sent with P=1 to learn the peer's state
};

struct Ax25Sent {
    std::string info;
    uint64_t sent_ms = 0;
    bool resent = false; // its round trip is not measured
};

struct Ax25Link {
    Ax25Params params;
    Ax25Address mycall;
    bool monitor = false; // every frame decoded is given as a Heard event
    Ax25State state = Ax25State::Disconnected;
    Ax25Address peer;
    std::vector<Ax25Address> path; // to the peer, H bits clear
    uint8_t vs = 0, va = 0, vr = 0;
    int rc = 0; // tries of the frame T1 waits for
    bool peer_busy = false, own_busy = false, reject_sent = false, ack_pending = false;
    bool peer_spoke = false;   // an I or S frame came from the peer since the link came up
    bool rej_answered = false; // frames went again for a REJ at V(A), not yet acknowledged
    // Deadlines on the caller's clock, 0 when the timer is stopped.
    uint64_t t1_due = 0, t2_due = 0, t3_due = 0;
    int srt_ms = 0;                 // smoothed round trip
    int t1_ms = 0;                  // T1 before retries: 2 x SRT within its bounds
    std::array<Ax25Sent, 8> window; // I frames V(A) to V(S), by N(S)
    std::deque<std::string> queue;  // data not yet in an I frame, in packets
    std::size_t queued_bytes = 0;   // of queue
    std::size_t window_bytes = 0;   // of the frames V(A) to V(S)
    bool disc_pending = false;      // the operator asked to disconnect once the queue went
    uint64_t drain_due = 0;
    bool relink = false;     // being set up again after an error: no second Connected
    std::size_t dropped = 0; // bytes given up since the link was made, for Disconnected
    Ax25Counters count;
    std::vector<std::string> out; // frames for the TNC, in order
    std::vector<Ax25Event> events;
};

// A fresh link for mycall ("JA1XYZ-1"); false when it is no callsign.
bool ax25_start(Ax25Link &l, std::string_view mycall);
// Connects to call over via (digipeaters in order); false when the call or the path is
// no good, or a link is up or being made.
bool ax25_connect(Ax25Link &l, std::string_view call, const std::vector<std::string> &via,
                  uint64_t now_ms);
// Disconnects. drain: once everything queued has been acknowledged (within drain_ms,
// then what is left is dropped); otherwise now, dropping the queue. The bytes dropped
// now are returned; the Disconnected event tells them all.
std::size_t ax25_disconnect(Ax25Link &l, bool drain, uint64_t now_ms);
// Data for the peer, in I frames of N1 at most: while connected or being connected, and
// no disconnect asked. Returns how many bytes were taken (up to AX25_QUEUE_MAX queued).
std::size_t ax25_send(Ax25Link &l, std::string_view data, uint64_t now_ms);
// A UI frame; false when a callsign is no good, the path too long or the info too big.
bool ax25_send_ui(Ax25Link &l, std::string_view dest, const std::vector<std::string> &via,
                  uint8_t pid, std::string_view info);
// Our side cannot take more: RNR until it is cleared.
void ax25_set_busy(Ax25Link &l, bool busy, uint64_t now_ms);
// A frame from the TNC (a KISS data frame's bytes).
void ax25_input(Ax25Link &l, std::string_view frame, uint64_t now_ms);
// The timers that are due by now_ms.
void ax25_tick(Ax25Link &l, uint64_t now_ms);
// Milliseconds from now_ms until ax25_tick has something to do; -1 for nothing.
int ax25_next_ms(const Ax25Link &l, uint64_t now_ms);
// Bytes not yet acknowledged by the peer: in frames out and queued behind them.
std::size_t ax25_queued(const Ax25Link &l);
// So much waits behind the window that the terminal is to wait.
bool ax25_held(const Ax25Link &l);
// I frames sent and not yet acknowledged.
int ax25_outstanding(const Ax25Link &l);
// The T1 that runs now: the measured one plus a step for each retry, within bounds.
int ax25_t1_ms(const Ax25Link &l);
