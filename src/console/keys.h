// The key codes that key_poll delivers and the program's screens act on: control keys
// and the cursor keys as the control codes the console's key table gives them.
#pragma once

constexpr int KEY_WORD_LEFT = 0x01;  // ^A
constexpr int KEY_ROLL_UP = 0x03;    // ^C, ROLL UP
constexpr int KEY_RIGHT = 0x04;      // ^D, the right arrow
constexpr int KEY_UP = 0x05;         // ^E, the up arrow
constexpr int KEY_WORD_RIGHT = 0x06; // ^F
constexpr int KEY_BS = 0x08;
constexpr int KEY_CLEAR = 0x0C; // ^L
constexpr int KEY_CR = 0x0D;
constexpr int KEY_ROLL_DOWN = 0x12; // ^R, ROLL DOWN
constexpr int KEY_LEFT = 0x13;      // ^S, the left arrow
constexpr int KEY_LITERAL = 0x16;   // ^V: the next key as it is
constexpr int KEY_DOWN = 0x18;      // ^X, the down arrow
constexpr int KEY_END = 0x19;       // ^Y
constexpr int KEY_ESC = 0x1B;
constexpr int KEY_SPACE = 0x20;
constexpr int KEY_DEL = 0x7F;
