// The printer echo: what is shown and typed also goes to the printer while it is on.
#pragma once
#include <cstdint>

extern uint8_t printer_on;

void printer_toggle(); // ESC P
void printer_putc(int ch);
void printer_puts(const char *s);
void printer_reset(); // power-on state of this module (tests)

// The host printer takes bytes it cannot write at once into a queue: printer_poll, once
// each turn of the main loop, writes what waits, reaps an ended printer command and
// shows a failure notice that writing gave (never from inside printer_putc);
// printer_close at the end of the run waits a bounded time for the rest.
constexpr int PRINTER_CLOSE_WAIT_MS = 3000;
void printer_poll();
void printer_close();
