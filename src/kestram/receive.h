// The receive path: everything shown in the terminal area goes through show_received;
// receive_poll takes the port's bytes down the same path as the air's.
#pragma once
#include <cstdint>

extern uint8_t side_paths_on;
extern uint8_t pending_lead;    // a received Shift-JIS lead byte held back for its partner
extern uint32_t receive_bursts; // bursts taken so far: tells the main loop a turn did work

void receive_poll();
void show_received(int ch);
void show_text(const char *text);
int display_char(int ch); // the program's own text; received text pairs apart from it
void receive_reset();     // power-on state of this module (tests)
