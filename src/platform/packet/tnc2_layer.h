// The TNC-2-style command layer that a line without a TNC of its own puts in front of its
// data link, so that the terminal talks to it as to a hardware TNC: command mode with
// "cmd:", the TNC-2's commands and parameters with its answers (tnc2_params.h), converse
// and transparent mode, a break, the link's connects, data and heard frames printed as a
// TNC-2 prints them, and a list of the stations heard. The link under it is a table of
// operations (Tnc2LinkOps) that the line fills: an AGW modem's (agw_link.h), or an AX.25
// link of the program's own; what the link has to tell comes back as events. Pure code:
// what the terminal sends goes in as bytes, the events as records, the time as an
// argument; the text for the terminal comes out in the record.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/packet/ax25_frame.h"
#include "platform/packet/tnc2_params.h"

constexpr std::size_t TNC2_LINE_MAX = 256;   // a command line; longer is cut
constexpr int TNC2_PACTIME_UNIT_MS = 100;    // PACTIME counts tenths of a second
constexpr long TNC2_QUEUED_MAX = 8;          // the line is held while the link has this many
constexpr int TNC2_ASK_MS = 250;             // while held, how often the link is asked again
constexpr int TNC2_ANSWER_MS = 2000;         // a link that does not answer the count has none
constexpr int TNC2_DRAIN_MS = 120000;        // a disconnect waits this long for the queue
constexpr std::size_t TNC2_EARLY_MAX = 4096; // bytes waiting for a link being made
constexpr std::size_t TNC2_HEARD_MAX = 20;   // stations MHEARD keeps

enum class Tnc2Mode { Command, Converse, Transparent };
enum class Tnc2Link { Down, Connecting, Up, Disconnecting };

// What the layer has the link do. Each operation gets the line's own record (ctx).
struct Tnc2LinkOps {
    // The call the link answers to and sends from; "" gives the last one back.
    void (*set_call)(void *ctx, const std::string &call);
    void (*connect)(void *ctx, const std::string &call, const std::vector<std::string> &via,
                    uint64_t now_ms);
    // The link goes now, dropping what it still holds; a Disconnected event tells when it
    // is down (the layer may have gone on without waiting for it).
    void (*disconnect)(void *ctx, uint64_t now_ms);
    void (*send)(void *ctx, std::string_view data, uint64_t now_ms);
    void (*send_ui)(void *ctx, const std::string &dest, const std::vector<std::string> &via,
                    uint8_t pid, std::string_view info);
    // Asks how many packets of the link are not yet acknowledged: a Queued event answers.
    void (*ask_queued)(void *ctx);
    // A link parameter (MAXFRAME, FRACK, CONOK, TXDELAY ...) the operator set.
    void (*set_param)(void *ctx, Tnc2P p, int value);
    std::size_t via_max; // digipeaters the link takes
};

enum class Tnc2EventKind : uint8_t {
    Connected,    // call, incoming
    Disconnected, // reason; count: packets it held that may not have arrived
    Data,         // data from the station of the link
    Heard,        // frame: every frame the link heard
    Queued,       // count: packets of the link not yet acknowledged
    CallRefused,  // call: the link would not take MYCALL; a link being made went with it
};
enum class Tnc2Reason : uint8_t {
    Asked,   // the disconnect the layer asked for is done
    Refused, // the station answered the connect with DM
    Retries, // no answer within the retries: "*** retry count exceeded"
    Peer,    // the station disconnected
    Reset,   // the link failed on an error and was given up
};

struct Tnc2Event {
    Tnc2EventKind kind = Tnc2EventKind::Data;
    Tnc2Reason reason = Tnc2Reason::Asked;
    std::string call;
    bool incoming = false;
    std::string data;
    long count = 0;
    Ax25Frame frame;
};

// A station in the MHEARD list.
struct Tnc2Heard {
    std::string call;
    std::string via;    // the path it came over, "WIDE1-1*,JA1B"; "" for none
    bool timed = false; // the clock was set when it was heard
    int64_t at = 0;     // seconds of the day and date as if UTC
};

struct Tnc2Layer {
    const Tnc2LinkOps *ops = nullptr;
    void *ctx = nullptr;
    Tnc2Mode mode = Tnc2Mode::Command;
    Tnc2Link link = Tnc2Link::Down;
    std::string remote; // the station of the link
    std::array<Tnc2Value, TNC2_PARAMS> p{};
    std::string line;            // the command or converse line being typed
    std::string pending;         // transparent bytes not yet in a packet
    uint64_t pending_ms = 0;     // when PACTIME counts from: the last byte, or the first (EVERY)
    bool pending_waited = false; // a cut already waited once for the trail of a Shift-JIS pair
    uint64_t line_ms = 0;        // the same for a converse line with CPACTIME ON
    bool line_waited = false;
    std::vector<std::string> early; // packets given while the link was being made
    std::size_t early_bytes = 0;
    // The clock as DAYTIME set it: seconds of the day and date as if UTC, from when.
    bool clock_set = false;
    int64_t clock_base = 0;
    uint64_t clock_set_ms = 0;
    long queued = 0; // the link's packets not yet acknowledged, as it last answered
    bool asked = false;
    uint64_t asked_ms = 0;
    bool draining = false;        // Disconnecting: waiting for the link's queue to go
    uint64_t drain_ms = 0;        // when the operator asked
    std::vector<Tnc2Heard> heard; // newest first
    char last_out = '\n';
    std::string to_term; // for the terminal to read
};

// A fresh layer over the link: command mode, its prompt waiting for the terminal.
void tnc2_start(Tnc2Layer &t, const Tnc2LinkOps *ops, void *ctx);
// What the terminal sent, at now_ms on the monotonic clock.
void tnc2_input(Tnc2Layer &t, const uint8_t *p, std::size_t n, uint64_t now_ms);
// A break from the terminal: command mode, "cmd:".
void tnc2_break(Tnc2Layer &t, uint64_t now_ms);
// What the link tells.
void tnc2_event(Tnc2Layer &t, const Tnc2Event &e, uint64_t now_ms);
// What is due by now_ms: a packet whose PACTIME ran out, the count asked again.
void tnc2_tick(Tnc2Layer &t, uint64_t now_ms);
// Milliseconds from now_ms until tnc2_tick has something to do; -1 for nothing.
int tnc2_next_ms(const Tnc2Layer &t, uint64_t now_ms);
// The link holds enough: the terminal is to wait.
bool tnc2_held(const Tnc2Layer &t);
// The data bytes a packet carries at most (PACLEN; 0 is 256).
std::size_t tnc2_paclen(const Tnc2Layer &t);
// The last words before the line closes: the link dropped, the callsign given back.
void tnc2_stop(Tnc2Layer &t, uint64_t now_ms);
