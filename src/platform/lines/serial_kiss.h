// The device names of kiss: lines, a TNC that leaves the link to the program: KISS over TCP
// (kiss:HOST:PORT[:CHANNEL]) or over a tty (kiss:/dev/PATH[:CHANNEL]). CHANNEL is the
// TNC's radio port, the high nibble of every KISS frame, 0-15 (0 when none is given).
// Only the serial back-ends include this.
#pragma once
#include <cstdint>
#include <string>

#include "platform/lines/serial_link.h"

struct KissName {
    bool tty = false;
    std::string host, port; // KISS over TCP
    std::string path;       // a tty, as written
    uint8_t channel = 0;
};

// Takes apart a name that begins with "kiss:" (in any case); false with the reason set
// (serial_fail) when it is malformed: no host or port, a port that is no number 1-65535,
// a channel that is no number 0-15, a path that is not absolute.
bool kiss_name_parse(const char *name, KissName &out);
// What two names of one line have in common: "kiss:host:port" or "kiss:/real/path", with
// ":CHANNEL" for a channel other than 0; "" (reason set) when the name is malformed or its
// path does not exist.
std::string kiss_name_key(const char *name);
