// The termios settings that a tty line gets from the 8251A mode byte and speed code; kept
// apart from serial.h so that only the serial back-end and its tests see <termios.h>.
#pragma once
#include <termios.h>

#include "platform/host/serial.h"

// Raw mode with the line's speed, length, parity, stop bits and X-flow, on top of t.
void serial_tty_settings(termios &t, const SerialLine &line);
