// The keyboard: host bytes through the key decoder, function and editing keys typing
// the texts installed in the console's key table, UTF-8 text as Shift-JIS, the SHIFT
// and GRPH stand-ins. Tests script it with raw PC-98 key bytes or logical keys.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/model/keydecode.h"

int host_key_poll();        // next key byte 0-255, consumed; -1 when none
uint8_t host_shift_state(); // bit 0 SHIFT held, bit 3 GRPH held
void host_keyboard_read();  // reads what the terminal has (non-blocking)
int host_keyboard_fd();     // for the idle wait; -1 in test mode
int host_keyboard_next_ms(); // ms until an ESC timeout falls due; -1 when none

// Scripted keyboard.
void key_script_bytes(std::string_view bytes); // typed as they are (Shift-JIS)
void key_script_key(HostKey k);                // a host key as the operator presses it
void key_script_clear();
