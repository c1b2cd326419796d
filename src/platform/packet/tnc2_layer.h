// The TNC-2-style command layer that a sound-card modem line puts in front of the modem,
// so that the terminal talks to it as to a hardware TNC: command mode with "cmd:", the
// commands an operator and the terminal send (MYCALL, CONNECT, DISCONNECT, CONV, TRANS,
// MONITOR, UNPROTO, ECHO, DAYTIME), converse and transparent mode, a break, and the
// modem's connects, data and monitored frames printed as a TNC-2 prints them. Pure code:
// what the terminal sends goes in as bytes and AGW frames as records; the texts for the
// terminal and the frames for the modem come out in the record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/packet/agw_proto.h"

constexpr std::size_t TNC2_LINE_MAX = 256; // a command line; longer is cut
constexpr std::size_t TNC2_PACLEN = 128;   // data bytes a packet carries at most
constexpr int TNC2_PACTIME_MS = 100;       // transparent bytes wait this long for more
// The modem is given no more once this many of the link's frames wait in it.
constexpr long TNC2_OUTSTANDING_MAX = 8;
constexpr int TNC2_ASK_MS = 250; // while held, how often the modem is asked again
// Data given while a link is being made waits for it, up to this much; then the line is
// held until the link is up or has failed.
constexpr std::size_t TNC2_EARLY_MAX = 4096;

enum class Tnc2Mode { Command, Converse, Transparent };
enum class Tnc2Link { Down, Connecting, Up };

struct Tnc2Layer {
    uint8_t channel = 0;
    Tnc2Mode mode = Tnc2Mode::Command;
    Tnc2Link link = Tnc2Link::Down;
    bool disc_asked = false; // the operator asked for the disconnect
    bool echo = true;
    bool monitor = false;
    bool modem_monitor = false; // where the modem's monitor toggle stands
    std::string mycall;         // "" until set: nothing goes on the air before
    std::string remote;         // the station of the link
    std::string unproto = "CQ";
    std::vector<std::string> unproto_via;
    std::string line;    // the command or converse line being typed
    std::string pending; // transparent bytes not yet in a packet
    std::string early;   // data given while the link was being made
    uint64_t pending_ms = 0;
    // The clock as DAYTIME set it: seconds of the day and date as if UTC, from when.
    bool clock_set = false;
    int64_t clock_base = 0;
    uint64_t clock_set_ms = 0;
    long outstanding = 0; // the link's frames in the modem, as it last answered
    bool asked = false;   // a count asked for and not yet answered
    uint64_t asked_ms = 0;
    char last_out = '\n';
    std::string to_term;  // for the terminal to read
    std::string to_modem; // encoded frames for the modem
};

// A fresh layer on channel: command mode, its prompt waiting for the terminal.
void tnc2_start(Tnc2Layer &t, uint8_t channel);
// What the terminal sent, at now_ms on the monotonic clock.
void tnc2_input(Tnc2Layer &t, const uint8_t *p, std::size_t n, uint64_t now_ms);
// A break from the terminal: command mode, "cmd:".
void tnc2_break(Tnc2Layer &t);
// A frame from the modem.
void tnc2_frame(Tnc2Layer &t, const AgwFrame &f);
// What is due by now_ms: a transparent packet whose time ran out, the count asked again
// for a held line.
void tnc2_tick(Tnc2Layer &t, uint64_t now_ms);
// Milliseconds from now_ms until tnc2_tick has something to do; -1 for nothing.
int tnc2_next_ms(const Tnc2Layer &t, uint64_t now_ms);
// The modem holds enough of the link's frames: the terminal is to wait.
bool tnc2_held(const Tnc2Layer &t);
// The last words before the line closes: the link dropped, the callsign given back.
void tnc2_stop(Tnc2Layer &t);
