// The receive path: everything shown in the terminal area goes through show_received.
#pragma once
#include <cstdint>

extern uint8_t side_paths_on;
extern uint8_t pending_lead;
extern uint32_t receive_bursts; // bursts taken so far: tells the main loop a turn did work

void receive_poll();
void show_received(int ch);
void show_text(const char *text);
int display_char(int ch);
int sjis_lead(int b);
void receive_reset(); // power-on state of this module (tests)
