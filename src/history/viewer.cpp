// The history viewer: it takes the terminal screen over as it stands, since the rows above
// the cursor are the lines before the one being written, and moves a cursor line through
// the ring; the redraw of the screen from the ring; the recall of a line to send again.
#include "history/viewer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/fkey.h"
#include "console/keys.h"
#include "console/line_edit.h"
#include "console/window.h"
#include "history/cut.h"
#include "history/history.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "platform/model/attr.h"
#include "text/text_util.h"

HistoryView history_viewer;

namespace {

constexpr int RECALL_SIZE = 258;
constexpr int RECALL_MAX = 255;
constexpr int LABEL_COLS = 6; // "[%4d]"

HistoryView &hv = history_viewer;

// history_wrap for any value: the distances below may leave its one correction's range
// when the view stands on the rows above line 0.
int ring(int n) {
    return ((n % HISTORY_LINES) + HISTORY_LINES) % HISTORY_LINES;
}

void drop_keys() {
    while (key_poll() >= 0) {
    }
}

int upper(int key) {
    return (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key;
}

// view_top after a move: before the ring has wrapped it keeps its sign, so that the rows
// above line 0 stay above it and the limits of the first pass hold.
int16_t top_of(int n) {
    return int16_t(history.first_pass ? history_age(n) : ring(n));
}

// One step up: on row 0 the console scrolls the screen down and the line above is drawn.
void step_up() {
    int row = con_row();
    con_line_up();
    if (row != 0) return;
    con_colour(screen_colour);
    hv.view_top = top_of(hv.view_top - 1);
    con_ext_restart(); // drawn above the others: nothing before it goes on into it
    history_draw_line(hv.view_top, 0);
    con_goto(0, 0);
}

// The part of a typed line the keyboard path echoes, shown as it echoed it.
void draw_typed_line() {
    for (int i = 0; i < typed_len; i++) {
        int b = typed_line[i];
        if (b < 0x20 || b == 0x7F) {
            con_colour(COLOUR_MAGENTA);
            con_putc(b | 0x40);
        } else {
            con_colour(COLOUR_CYAN);
            con_putc(b);
        }
    }
}

bool in_range(int n, const HistoryRange &range) {
    if (range.first < 0) return false;
    int age = history_age(n);
    return age >= history_age(range.first) && age <= history_age(range.last);
}

void draw_page(int top, int cursor_at_end, const HistoryRange &range, int colour) {
    // At most a screen of lines, and none past the line being written.
    int count =
        std::clamp(history_age(history.cur_line) - history_age(top), 0, int(screen_last_row));
    hv.view_top = int16_t(top);
    fkey_line_colour(COLOUR_YELLOW);
    con_putc(0x1A);
    fkey_line_colour(COLOUR_WHITE);
    con_colour(COLOUR_WHITE);
    con_ext_restart();
    for (int i = 0, n = ring(top); i < count; i++, n = history_wrap(n + 1)) {
        con_colour(in_range(n, range) ? colour : COLOUR_WHITE);
        history_draw_line(n, 1);
    }
    con_colour(COLOUR_WHITE);
    con_goto(0, cursor_at_end != 0 ? con_row() : 0);
}

} // namespace

void viewer_reset() {
    hv = HistoryView{};
}

int history_age(int line) {
    line = ring(line);
    if (history.first_pass) return line <= history.cur_line ? line : line - HISTORY_LINES;
    return ring(line - history.cur_line - 1);
}

void history_draw_line(int n, int newline) {
    std::string_view text = history_line(ring(n));
    if (std::size_t cr = text.find('\r'); cr != std::string_view::npos) text = text.substr(0, cr);
    for (char c : text) con_putc_ext(uint8_t(c));
    if (newline != 0) con_newline();
}

void history_draw_page(int top, int cursor_at_end) {
    draw_page(top, cursor_at_end, HistoryRange{}, COLOUR_WHITE);
}

void history_page_down(int n) {
    int k = std::min(n, ring(history.cur_line - hv.view_top - con_row()));
    for (int i = 0; i < k; i++) {
        if (con_row() == screen_last_row) {
            con_colour(screen_colour);
            history_draw_line(hv.view_top + screen_last_row, 1);
            hv.view_top = top_of(hv.view_top + 1);
        } else {
            con_line_down();
        }
    }
}

void history_page_up(int n) {
    int k = n;
    if (history.first_pass) k = std::min(k, hv.view_top + con_row());
    k = std::min(k, ring(hv.view_top - history.cur_line - 1));
    for (int i = 0; i < k; i++) step_up();
}

void history_line_up() {
    if (ring(history.cur_line + 1 - hv.view_top) == 0) return;
    if (history.first_pass && hv.view_top <= 0 && con_row() == 0) return;
    step_up();
}

void history_line_down() {
    if (ring(history.cur_line - hv.view_top - con_row()) == 0) return;
    if (con_row() == screen_last_row) {
        history_draw_line(hv.view_top + screen_last_row, 1);
        hv.view_top = top_of(hv.view_top + 1);
    } else {
        con_putc(0x0A);
    }
}

int history_cursor_line() {
    return ring(hv.view_top + con_row());
}

void history_mark() {
    hv.mark_line = int16_t(history_cursor_line());
    win_bar(0, 79, con_row(), COLOUR_GREEN);
    hv.mark_set = 1;
}

void history_show_at(int line, int row, const HistoryRange &range, int colour) {
    draw_page(history.first_pass ? history_age(line) - row : ring(line - row), 1, range, colour);
    con_goto(0, row);
}

void history_view_open() {
    hv.mark_set = 0;
    hv.view_top = int16_t(history.cur_line - con_row());
    screen_save();
    fkey_show_set(1);
    con_colour(screen_colour);
    con_putc(KEY_CR);
}

bool history_view_key(int key) {
    switch (upper(key)) {
    case KEY_ROLL_UP: history_page_down(settings.scrollstep); break;
    case KEY_ROLL_DOWN: history_page_up(settings.scrollstep); break;
    case KEY_UP: history_line_up(); break;
    case KEY_DOWN: history_line_down(); break;
    case 'S': history_mark(); break;
    case 'T':
        history_draw_page(history.first_pass ? 0 : history_wrap(history.cur_line + 1), 0);
        break;
    case 'B':
        if (history.first_pass && history.cur_line <= screen_last_row)
            history_draw_page(0, 1);
        else
            history_draw_page(ring(history.cur_line - screen_last_row), 1);
        break;
    case 'D':
    case 'E':
    case 'P':
    case 'X': history_cut(upper(key)); break;
    case 'R': history_download(); return false;
    case KEY_CR:
    case KEY_ESC: return false;
    default: break;
    }
    return true;
}

void history_view_close() {
    drop_keys();
    screen_restore();
}

void history_view() {
    history_view_open();
    drop_keys();
    for (bool open = true; open;) {
        con_cursor(1);
        int key = key_wait();
        con_cursor(0);
        open = history_view_key(key);
    }
    history_view_close();
}

void history_refresh() {
    int first = history_wrap(history.cur_line - screen_last_row);
    con_goto(0, 0);
    con_colour(COLOUR_WHITE);
    if (history.first_pass && history.cur_line < screen_last_row) first = 0;
    con_ext_restart();
    for (int n = first; n != history.cur_line; n = history_wrap(n + 1)) {
        con_erase_eol();
        history_draw_line(n, 1);
    }
    // The line being written, as received. The air's own place in its bytes is untouched,
    // so a sequence the line leaves open goes on with what arrives next.
    history_draw_line(history.cur_line, 0);
    if (local_echo) draw_typed_line();
    fkey_line_colour(COLOUR_YELLOW);
    con_erase_eos();
}

void history_recall() {
    fkey_edit_keys(1);
    int offset = -1;
    std::array<char, RECALL_SIZE> buffer{};
    int key = 0;
    for (;;) {
        // The line as the screen showed it: what it hid is neither offered nor sent.
        ShownScan scan;
        long left_out = 0;
        std::string line = history_shown_text(history_line(history_wrap(history.cur_line + offset)),
                                              scan, left_out);
        std::size_t n = std::min(line.size(), buffer.size() - 1);
        std::memcpy(buffer.data(), line.data(), n);
        buffer[n] = '\0';
        std::array<char, 16> label{};
        std::snprintf(label.data(), label.size(), "[%4d]", offset);
        con_colour_rev(COLOUR_YELLOW);
        con_puts(label.data());
        replace_char(buffer.data(), '\r', '\0', HISTORY_LINE_SIZE - 1);
        con_colour(COLOUR_WHITE);
        key = line_edit(buffer.data(), RECALL_MAX, 1);
        con_repeat(0x08, LABEL_COLS);
        if (key == KEY_UP)
            offset--;
        else if (key == KEY_DOWN)
            offset++;
        else
            break;
        offset = history_wrap(offset + HISTORY_LINES) - HISTORY_LINES;
    }
    con_repeat(' ', LABEL_COLS);
    con_repeat(0x08, LABEL_COLS);
    if (key != KEY_CR) return;
    send_text_echo(buffer.data());
    send_text_echo("\r");
}
