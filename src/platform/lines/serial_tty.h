// The termios settings that a tty line gets from the 8251A mode byte and speed code; kept
// apart from serial.h so that only the serial back-end and its tests see <termios.h>.
#pragma once
#include <termios.h>

#include <string>

#include "platform/lines/serial.h"

// Raw mode with the line's speed, length, parity, stop bits, X-flow and RTS/CTS, on top
// of t.
void serial_tty_settings(termios &t, const SerialLine &line);
// What of the settings asked a device did not take, from what it read back (got):
// SERIAL_REFUSED_* bits.
unsigned serial_tty_refused(const termios &asked, const termios &got);

// What a tty had before the program took it, given back at its close.
struct SerialTtyKeep {
    bool have_saved = false;
    termios saved{};
    termios cur{};         // what it took of the program's settings, as read back
    std::string lock_path; // the UUCP lock file made for it
    bool rtscts = false;   // it took hardware flow control
};
// Takes a tty opened by its path: exclusive (flock, TIOCEXCL), its settings kept, the
// line's applied and read back into refused (SERIAL_REFUSED_*). False (the reason names
// the holder) when another program holds it.
bool serial_tty_take(int fd, const std::string &path, const SerialLine &line, SerialTtyKeep &k,
                     unsigned &refused);
// Gives it back and closes fd: what is still queued for it gets ms, then goes; its
// settings are put back and its lock file removed. A tty that is gone is only closed.
void serial_tty_give_back(int fd, SerialTtyKeep &k, bool gone, int ms);
// What of the refused settings the operator is told (serial_take_settings_note).
std::string serial_tty_note(unsigned refused, const SerialLine &line, bool pty);
