// The AX.25 link of a kiss: line, under the TNC-2 command layer: the layer's operations on
// the program's own link (ax25_link), the link's events as the layer's, and the link's
// frames over the KISS TNC. What the TNC sends is taken apart from the KISS stream; the
// frames of the line's radio port go to the link and the rest are skipped (other ports,
// ACKMODE echoes, SETHARDWARE answers). The TNC's own configuration is the operator's:
// nothing but the FEND that opens the stream and the parameters the operator sets
// (TXDELAY, PERSIST, SLOTTIME, FULLDUP) goes to it, no text and no CR/LF. The link
// parameters (MAXFRAME, PACLEN, FRACK, RETRY, RESPTIME, CHECK, CONOK) are the link's.
// Pure code: bytes in, bytes out, the time passed in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/packet/ax25_link.h"
#include "platform/packet/kiss.h"
#include "platform/packet/tnc2_layer.h"

struct KissLink {
    uint8_t channel = 0; // the TNC's radio port, 0-15
    KissReader reader;
    Ax25Link ax;
    // The call the layer gave; a link being released keeps its own until it is down.
    std::string mycall;
    bool call_pending = false;
    std::string to_tnc; // KISS bytes for the TNC
    std::vector<Tnc2Event> events;
    long told = 0;    // packets not yet acknowledged, as the layer was last told
    long skipped = 0; // frames of other ports, or no data frames
};

extern const Tnc2LinkOps KISS_LINK_OPS;

// A fresh link on the TNC's port channel; the FEND that flushes what the TNC was
// gathering is the first thing for it.
void kiss_link_start(KissLink &l, uint8_t channel);
// Bytes from the TNC, in reads of any size: every whole frame of the port to the link.
void kiss_link_feed(KissLink &l, const uint8_t *p, std::size_t n, uint64_t now_ms);
// The link's timers that are due.
void kiss_link_tick(KissLink &l, uint64_t now_ms);
// Milliseconds from now_ms until kiss_link_tick has something to do; -1 for nothing.
int kiss_link_next_ms(const KissLink &l, uint64_t now_ms);
// Our side takes no more for now (the terminal is behind): the peer is told RNR.
void kiss_link_busy(KissLink &l, bool busy, uint64_t now_ms);
// The window is full and enough waits behind it: the terminal is to wait.
bool kiss_link_held(const KissLink &l);
// Packets not yet acknowledged by the peer, in the window and queued behind it.
long kiss_link_packets(const KissLink &l);
// The events so far into the layer, and those its answers bring.
void kiss_link_deliver(KissLink &l, Tnc2Layer &t, uint64_t now_ms);
