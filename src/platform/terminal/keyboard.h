// The keyboard: host bytes through the key decoder, function and editing keys typing
// the texts installed in the console's key table, UTF-8 text as Shift-JIS, the SHIFT
// and GRPH stand-ins. Tests script it with raw PC-98 key bytes or logical keys.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/model/keydecode.h"

int host_key_poll(); // next key byte 0-255, consumed; -1 when none
// Bit 0 SHIFT held, bit 3 GRPH held; bit 7 with bit 0 while SHIFT is down only for one
// Shift+Fn key (not held with the SHIFT stand-in).
uint8_t host_shift_state();
void host_keyboard_read(); // reads what the terminal has (non-blocking)
int host_keyboard_fd();    // for the idle wait; -1 in test mode
// From the idle wait: whether the terminal had nothing to read just now. When it had
// nothing, the key polls of the next moment (a millisecond) do not look again; when it
// had something, the next poll reads it.
void host_keyboard_quiet(bool nothing);
// ms until an ESC timeout falls due; 0 while keys wait to be taken; -1 when none.
int host_keyboard_next_ms();
bool host_keyboard_pending();   // keys or typed bytes wait in the queue
int host_keyboard_take_bells(); // bells for dropped characters since the last call
// Takes the first ESC key that waits (reading the terminal first), leaving every other
// key in its place: how a wait that is not a prompt lets the operator call it off.
bool host_key_take_escape();

// Scripted keyboard.
void key_script_bytes(std::string_view bytes); // typed as they are (Shift-JIS)
void key_script_key(HostKey k);                // a host key as the operator presses it
// Bytes as the host terminal sends them, through the key decoder as one read; a pending
// lone ESC is then taken as the ESC key.
void key_script_terminal(std::string_view bytes);
void key_script_clear();
