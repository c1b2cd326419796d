// The printer echo: what is shown and typed also goes to the printer while it is on.
#pragma once
#include <cstdint>

extern uint8_t printer_on;

void printer_toggle(); // ESC P
void printer_putc(int ch);
void printer_puts(const char *s);
void printer_reset(); // power-on state of this module (tests)
