// The keyboard path: every key goes to the port at once; the typed line is mirrored
// for backspace and handed to the history at CR. Also the two string senders.
#pragma once
#include <cstdint>

constexpr int TYPED_SIZE = 1024;

extern uint8_t typed_line[TYPED_SIZE];
extern uint8_t typed_class[TYPED_SIZE];
extern int16_t typed_len;
extern uint8_t local_echo;
extern uint8_t esc_literal;

void key_to_port(int key);
void send_text_echo(const char *text);
void send_text(const char *text);
void keypath_reset(); // power-on state of this module (tests)
