// The history viewer (ESC ^E, ESC ^R), the redraw of the terminal screen from the history
// (ESC ^L) and the recall of a history line into the line editor (ESC space).
#pragma once
#include <cstdint>

struct HistoryView {
    int16_t view_top = 0;  // the history line on row 0; negative only before line 0 fills it
    int16_t mark_line = 0; // the line S marked
    uint8_t mark_set = 0;
};
extern HistoryView history_viewer;

void history_view(); // ESC ^E, ESC ^R: returns when the operator leaves it
// Its steps, apart for the tests: the screen taken over, one key (false: the viewer is
// left), and the terminal screen put back.
void history_view_open();
bool history_view_key(int key);
void history_view_close();
void history_refresh(); // ESC ^L
void history_recall();  // ESC space

// history_line(n) at the cursor as it was received, up to its CR; then CR LF when newline.
void history_draw_line(int n, int newline);
// The screen cleared and the lines from top drawn on rows 0 on; the cursor on row 0, or
// on the row after the last line drawn.
void history_draw_page(int top, int cursor_at_end);
void history_page_up(int n);
void history_page_down(int n);
void history_line_up();
void history_line_down();
void history_mark();
int history_cursor_line(); // the line under the cursor

// Where line stands from the oldest line in ring order: 0 for the oldest, the line being
// written the highest. The rows above line 0 of a ring that has not wrapped (the lines
// never written) are older than line 0.
int history_age(int line);
// Draws the page whose row `row` shows line and leaves the cursor there; the lines of
// range that it shows are drawn in colour, the others in white.
struct HistoryRange {
    int first = -1; // none
    int last = -1;
};
void history_show_at(int line, int row, const HistoryRange &range, int colour);

void viewer_reset(); // power-on state of this module (tests)
