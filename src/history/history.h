// The history ring: 400 screen lines of everything the terminal area has shown.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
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

// Allocates the ring and measures the screen's last row: 0, or 1 when there is no
// memory for it (said on the screen), which ends the start-up.
int history_init();
void history_add(int ch);
void history_add_run(const uint8_t *p, std::size_t n); // history_add of each byte
int history_wrap(int n);
void history_next_line();
std::string_view history_line(int n); // its bytes, without the NUL

// Where the reading of received text stands between two lines: in text, or inside an
// ESC sequence or a string that a line before began.
struct ShownScan {
    uint8_t phase = 0;
    uint8_t args = 0;      // raw bytes still to come after ESC = or ESC )
    bool bel_ends = false; // the string ends at BEL as well (OSC)
    int16_t len = 0;       // bytes of the string so far
};
// The text of received bytes as the screen showed it, for sending again: read as the
// console device reads the air, ESC sequences (whole, strings included) and the control
// characters other than CR, LF and TAB are left out; their count is added to left_out.
std::string history_shown_text(std::string_view text, ShownScan &scan, long &left_out);

void history_reset();             // frees the ring: power-on state (tests)
void history_fail_alloc(bool on); // tests: history_init cannot allocate while on
