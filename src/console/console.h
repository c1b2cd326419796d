// The console services that all screen and keyboard code uses: output through the
// console device, cursor, colours, the keyboard, the key table, the memory switches.
#pragma once
#include <cstdint>

#include "platform/model/condev.h"

struct TextScreen {
    uint8_t *segment;     // the character plane
    uint16_t attr_offset; // the attribute plane, from segment
};
extern TextScreen text_screen;

// What the windows and the key sets take from the operator's settings: the settings set
// it when they are decoded, so the console itself never reads them.
struct ConsoleOptions {
    uint8_t key_settings = 1; // 0: the key settings are never read nor installed
    uint8_t after_wait = 0;   // how a command ends: 0 at once, 1 a two-second pause, 2 a key
};
extern ConsoleOptions con_options;
extern int16_t screen_last_row; // 23 until the history set-up measures it

inline uint8_t *text_char_at(int col, int row) {
    return text_screen.segment + (row * 80 + col) * 2;
}
inline uint8_t *text_attr_at(int col, int row) {
    return text_screen.segment + text_screen.attr_offset + (row * 80 + col) * 2;
}

// Every shown byte passes here: inline, straight to the console device.
inline int con_putc(int ch) {
    condev_putc(uint8_t(ch));
    return ch;
}
int con_putc_ext(int ch); // history lines only
void con_ext_restart();   // the next history line drawn starts no pair or sequence
void con_goto(int col, int row);
void con_colour(int n);
void con_colour_rev(int n);
void con_erase_eol();
void con_erase_eos();
void con_line_down();
void con_line_up();
void con_cursor(int on);
int con_row();
int con_col();
int key_poll();
int key_wait();
uint8_t shift_state();
void keys_get_all(uint8_t *rec);
void keys_set_all(const uint8_t *rec);
void fkey_line_colour(int n);
uint8_t memory_switch(int n);
void lt_refresh(int x1, int y1, int x2, int y2);

void con_puts(const char *s);
void con_newline();
void con_colour_at(int colour, int reverse, int col, int row);
void con_print_at(int colour, int reverse, int col, int row, const char *s);
void con_repeat(int ch, int n);
void con_puts_visible(const char *s);

// Where a text too long for its room is cut: its start is kept, the mark in the last
// column, or its end, the mark in the first.
enum class FitKeep : uint8_t { Head, Tail };
// A name or text of any length in at most width columns from (col, row), never past the
// screen's last column: in the colour (reversed when reverse is set), each control
// character as its letter in green and DEL as a red "$" (as con_puts_visible shows
// them), a lead byte without its trail as a red "?", a Shift-JIS pair never cut; where
// it does not fit, a yellow mark at the cut, ">" when the start is kept and "<" when the
// end is. With end_mark the end of a text whose start is kept is marked with a yellow
// "<" as con_puts_visible marks it, when the room has a column for it. Leaves the colour
// set to colour; returns the columns drawn.
int con_print_fit(int colour, int reverse, int col, int row, const char *text, int width,
                  FitKeep keep, bool end_mark = false);
// before, name and after from (col, row) in at most width columns: the name cut by its
// start (con_print_fit) to the room the two texts leave it.
void con_print_named(int colour, int reverse, int col, int row, const char *before,
                     const char *name, const char *after, int width);

int16_t imax(int16_t a, int16_t b);
int16_t imin(int16_t a, int16_t b);

void console_reset(); // power-on state of this module (tests)
