// The termios settings that a tty line gets from the 8251A mode byte and speed code; kept
// apart from serial.h so that only the serial back-end and its tests see <termios.h>.
#pragma once
#include <termios.h>

#include "platform/lines/serial.h"

// Raw mode with the line's speed, length, parity, stop bits, X-flow and RTS/CTS, on top
// of t.
void serial_tty_settings(termios &t, const SerialLine &line);
// What of the settings asked a device did not take, from what it read back (got):
// SERIAL_REFUSED_* bits.
unsigned serial_tty_refused(const termios &asked, const termios &got);
