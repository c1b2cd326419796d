// The AX.25 link of a kiss: line over its TNC: what the TNC sends, taken apart from the
// KISS stream, with the frames of the line's own radio port given to the link and the rest
// skipped (other ports, ACKMODE echoes, SETHARDWARE answers); the link's frames and the
// TNC parameters the operator set, put into KISS frames for the TNC. The TNC's own
// configuration is the operator's: nothing but the FEND that opens the stream and the
// parameters set goes to it, no text and no CR/LF. Pure code: bytes in, bytes out, the
// time passed in.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/packet/ax25_link.h"
#include "platform/packet/kiss.h"

struct KissLink {
    uint8_t channel = 0; // the TNC's radio port, 0-15
    KissReader reader;
    Ax25Link ax;
    std::string to_tnc; // KISS bytes for the TNC
    long skipped = 0;   // frames of other ports, or no data frames
};

// A fresh link on the TNC's port channel; the FEND that flushes what the TNC was
// gathering is the first thing for it.
void kiss_link_start(KissLink &l, uint8_t channel);
// Bytes from the TNC, in reads of any size: every whole frame of the port to the link.
void kiss_link_feed(KissLink &l, const uint8_t *p, std::size_t n, uint64_t now_ms);
// The link's timers that are due.
void kiss_link_tick(KissLink &l, uint64_t now_ms);
// A TNC parameter (TXDELAY, PERSIST, SLOTTIME, TXTAIL, FULLDUPLEX) to the TNC's port.
void kiss_link_param(KissLink &l, KissCmd command, uint8_t value);
// The frames the link made since the last call, into to_tnc; called after each of the
// link's operations.
void kiss_link_flush(KissLink &l);
