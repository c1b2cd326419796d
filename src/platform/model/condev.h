// The console device: interprets bytes written to the console as the PC-98 MS-DOS
// console does (control characters, ESC sequences, Shift-JIS pairs, wrap, scroll) and
// draws the function-key line, all into text_memory. No host calls.
//
// Two sources write to it: the program, and the air (bytes received from the line). Each
// has its own place in its bytes and its own character mode (kanji or graph), so an
// unfinished sequence of one never swallows the other's bytes. Cursor, colour and the
// screen are shared. The key line and the cursor are the program's: the air cannot hide
// them. Strings of later terminals (OSC, DCS, SOS, PM, APC) are swallowed from either.
#pragma once
#include <cstddef>
#include <cstdint>

// KeySettings layout exchanged by keys_get_all / keys_set_all.
constexpr std::size_t KEYS_SIZE = 386;
constexpr std::size_t KEYS_FKEY_LEN = 16; // entries 1-20 at (n - 1) * 16
constexpr std::size_t KEYS_EDIT_BASE = 320;
constexpr std::size_t KEYS_EDIT_LEN = 6; // entries 21-31 at 320 + (n - 21) * 6
constexpr int KEYS_ENTRIES = 31;

std::size_t keys_entry_offset(int n); // byte offset of entry n (1-31)
std::size_t keys_entry_size(int n);   // 16 or 6

// Power-on state: screen cleared with the default attribute, cursor home and shown,
// function-key line shown in white with the PC-98 default key table installed.
void condev_reset();

void condev_putc(uint8_t ch);                           // INT 29h: the program's own output
void condev_air_putc(uint8_t ch);                       // a byte received from the line
void condev_air_write(const uint8_t *p, std::size_t n); // as condev_air_putc of each, faster
void condev_air_reset(); // the air's unfinished sequence dropped, its modes default
// Received text drawn again (the history): read as the air's, in a place of its own.
void condev_replay_putc(uint8_t ch);
void condev_replay_reset(); // the replay starts afresh, the air left as it is
void condev_write(const uint8_t *p, std::size_t n);
void condev_goto(int col, int row); // clamped to the screen
int condev_col();
int condev_row();
void condev_set_attr(uint8_t attr);
uint8_t condev_attr();
void condev_erase_eol();
void condev_erase_eos();
void condev_line_down();
void condev_line_up(); // on row 0 scrolls the area down
void condev_cursor(bool on);
bool condev_cursor_on();
int condev_scroll_bottom(); // lowest row of the scrolling area: 23, or 24 with no key line
bool condev_fkey_line_shown();
int condev_take_bells(); // bells rung since the last call

// Function-key line (row 24) and the installed key table.
void condev_set_fkey_line_attr(uint8_t attr); // 0000:0714; used at the next draw
uint8_t condev_fkey_line_attr();
void condev_keys_get(uint8_t *rec);       // KEYS_SIZE bytes
void condev_keys_set(const uint8_t *rec); // installs and redraws the line
const uint8_t *condev_keys();             // the installed table
void condev_draw_fkey_line();
