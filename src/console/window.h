// Pop-up windows drawn straight into the text screen, the one-slot screen snapshot, and
// the two waits that end most commands.
#pragma once
#include <cstdint>

constexpr int WINDOW_MAX = 6;

struct ScreenWindow {
    int16_t block_end;
    int16_t left;
    int16_t top;
    int16_t bottom;
    int16_t row_bytes;
    int16_t cursor_col;
    int16_t cursor_row;
    int16_t below_offset;
};

void win_open(int left, int top, int right, int bottom, int colour);
void win_close();
void win_clear(int left, int top, int right, int bottom);
// Colours a row's cells reversed; colour 0 turns each cell's reverse bit over instead.
void win_bar(int left, int right, int row, int colour);
void screen_save();
void screen_restore();
void press_any_key(int col, int row);
void after_command_wait(int col, int row);
void window_reset();             // power-on state of this module (tests)
void window_fail_alloc(bool on); // tests: every block allocation of this module fails while on
