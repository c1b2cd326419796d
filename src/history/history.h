// The history ring: 400 screen lines of everything the terminal area has shown.
#pragma once
#include <cstdint>
#include <string_view>

constexpr int HISTORY_LINES = 400;
constexpr int HISTORY_LINE_SIZE = 83; // 80 characters, CR LF, NUL

struct HistoryBuffer {
    uint8_t *lines = nullptr; // HISTORY_LINES * HISTORY_LINE_SIZE bytes
    int16_t cur_line = 0;
    uint8_t *line_start = nullptr;
    uint8_t *write_pos = nullptr;
    uint8_t first_pass = 1;
};
extern HistoryBuffer history;

void history_init();
void history_add(int ch);
int history_wrap(int n);
void history_next_line();
std::string_view history_line(int n); // its bytes, without the NUL
void history_reset();                 // frees the ring: power-on state (tests)
