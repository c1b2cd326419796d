// Pop-up windows drawn straight into the text screen, the one-slot screen snapshot, and
// the two waits that end most commands. Only a window's top row goes through the
// console; every other row and every save and restore is a block copy.
#include "console/window.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "console/console.h"
#include "platform/base/charset.h"
#include "platform/model/attr.h"
#include "platform/model/textmem.h"
#include "platform/system/waits.h"

namespace {

constexpr int ROW_STRIDE = 160; // bytes per screen row in each plane

std::array<ScreenWindow, WINDOW_MAX> window_stack{};
std::array<std::unique_ptr<uint8_t[]>, WINDOW_MAX> window_blocks; // null: nothing saved
int window_count = 0;
int window_refused = 0; // opens beyond the stack, each paired with a close that does nothing

enum class SnapshotState { Empty, Saved, Failed };
struct Snapshot {
    SnapshotState state = SnapshotState::Empty;
    int16_t cursor_col = 0;
    int16_t cursor_row = 0;
    int16_t last_row = 0;
    std::unique_ptr<uint8_t[]> chars;
    std::unique_ptr<uint8_t[]> attrs;
};
Snapshot snapshot;

bool alloc_fails = false;

std::unique_ptr<uint8_t[]> block_alloc(std::size_t n) {
    if (alloc_fails) return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]);
}

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Shown where a window cannot be opened; the operator acknowledges it with a key.
void window_error() {
    con_puts("ERROR!!");
    key_wait();
}

// Copies the top row of a rectangle onto each of its later rows, both planes.
void copy_top_row_down(int left, int top, int bottom, int row_bytes) {
    for (int row = top + 1; row <= bottom; row++) {
        std::memcpy(text_char_at(left, row), text_char_at(left, row - 1), std::size_t(row_bytes));
        std::memcpy(text_attr_at(left, row), text_attr_at(left, row - 1), std::size_t(row_bytes));
    }
}

// Writes width blanks through the console from (left, row). The console blanks the far
// half of a double-byte character it overwrites in part; the cells just outside the
// rectangle are put back, so that only the rectangle changes and a close restores all.
void put_blanks(int left, int row, int width) {
    struct Cell {
        int col;
        std::array<uint8_t, 2> ch, attr;
    };
    std::array<Cell, 2> edges{};
    int n = 0;
    for (int col : {left - 1, left + width})
        if (col >= 0 && col < TEXT_COLS) {
            Cell &c = edges[std::size_t(n++)];
            c.col = col;
            std::memcpy(c.ch.data(), text_char_at(col, row), 2);
            std::memcpy(c.attr.data(), text_attr_at(col, row), 2);
        }
    con_goto(left, row);
    con_repeat(' ', width);
    for (int i = 0; i < n; i++) {
        const Cell &c = edges[std::size_t(i)];
        std::memcpy(text_char_at(c.col, row), c.ch.data(), 2);
        std::memcpy(text_attr_at(c.col, row), c.attr.data(), 2);
    }
}

} // namespace

void window_fail_alloc(bool on) {
    alloc_fails = on;
}

void win_open(int left, int top, int right, int bottom, int colour) {
    auto cursor_col = int16_t(con_col());
    auto cursor_row = int16_t(con_row());
    // Keep every copy inside the text screen whatever the caller passes.
    left = clamp(left, 0, TEXT_COLS - 1);
    right = clamp(right, 0, TEXT_COLS - 1);
    top = clamp(top, 0, TEXT_ROWS - 1);
    bottom = clamp(bottom, 0, TEXT_ROWS - 1);
    int width = right - left + 1;
    con_colour_rev(colour);

    if (window_count == WINDOW_MAX) {
        window_refused++;
        window_error();
        con_goto(cursor_col, cursor_row); // its win_close has nothing to put back
        return;
    }
    ScreenWindow &w = window_stack[std::size_t(window_count)];
    w = ScreenWindow{
        0, int16_t(left), int16_t(top), int16_t(bottom),
        0, cursor_col,    cursor_row,   int16_t(((bottom + 1) * TEXT_COLS + left) * 2)};
    auto &block = window_blocks[std::size_t(window_count)];
    window_count++;
    if (width <= 0 || bottom < top) {
        block.reset(); // an empty rectangle: nothing to save or paint
        return;
    }
    int row_bytes = 2 * width;
    block = block_alloc(std::size_t((bottom - top + 1) * width * 4));
    if (!block) {
        window_error(); // the record stays, without a block, so win_close still pairs
        return;
    }
    int pos = 0;
    for (int row = top; row <= bottom; row++) {
        std::memcpy(&block[std::size_t(pos)], text_char_at(left, row), std::size_t(row_bytes));
        pos += row_bytes;
        std::memcpy(&block[std::size_t(pos)], text_attr_at(left, row), std::size_t(row_bytes));
        pos += row_bytes;
    }
    // The console writes the top row with the reversed attribute; the rest is copied.
    put_blanks(left, top, width);
    copy_top_row_down(left, top, bottom, row_bytes);
    lt_refresh(left, top, right, bottom);
    w.block_end = int16_t(pos);
    w.row_bytes = int16_t(row_bytes);
}

void win_close() {
    if (window_refused > 0) {
        window_refused--;
        return;
    }
    if (window_count == 0) return;
    window_count--;
    const ScreenWindow &w = window_stack[std::size_t(window_count)];
    auto &block = window_blocks[std::size_t(window_count)];
    if (block) {
        int pos = w.block_end;
        int off = w.below_offset;
        for (int row = w.bottom; row >= w.top; row--) {
            off -= ROW_STRIDE;
            pos -= w.row_bytes;
            std::memcpy(text_screen.segment + text_screen.attr_offset + off,
                        &block[std::size_t(pos)], std::size_t(w.row_bytes));
            pos -= w.row_bytes;
            std::memcpy(text_screen.segment + off, &block[std::size_t(pos)],
                        std::size_t(w.row_bytes));
        }
        lt_refresh(w.left, w.top, w.left + w.row_bytes / 2 - 1, w.bottom);
        block.reset();
    }
    con_goto(w.cursor_col, w.cursor_row);
}

void win_clear(int left, int top, int right, int bottom) {
    left = clamp(left, 0, TEXT_COLS - 1);
    right = clamp(right, 0, TEXT_COLS - 1);
    top = clamp(top, 0, TEXT_ROWS - 1);
    bottom = clamp(bottom, 0, TEXT_ROWS - 1);
    int width = right - left + 1;
    if (width <= 0 || bottom < top) return;
    con_colour(COLOUR_WHITE);
    put_blanks(left, top, width);
    copy_top_row_down(left, top, bottom, 2 * width);
    lt_refresh(left, top, right, bottom);
}

void win_bar(int left, int right, int row, int colour) {
    left = clamp(left, 0, TEXT_COLS - 1);
    right = clamp(right, 0, TEXT_COLS - 1);
    row = clamp(row, 0, TEXT_ROWS - 1);
    for (int col = left; col <= right; col++) {
        uint8_t *attr = text_attr_at(col, row);
        if (colour == 0)
            *attr ^= ATTR_REVERSE;
        else
            *attr = attr_colour(colour) | ATTR_SHOWN | ATTR_REVERSE;
    }
    lt_refresh(left, row, right, row);
}

void screen_save() {
    snapshot.cursor_col = int16_t(con_col());
    snapshot.cursor_row = int16_t(con_row());
    snapshot.last_row = int16_t(clamp(screen_last_row, 0, TEXT_ROWS - 1));
    auto n = std::size_t(snapshot.last_row + 1) * ROW_STRIDE;
    snapshot.chars = block_alloc(n);
    snapshot.attrs = block_alloc(n);
    if (!snapshot.chars || !snapshot.attrs) {
        snapshot.chars.reset();
        snapshot.attrs.reset();
        snapshot.state = SnapshotState::Failed;
        window_error();
        return;
    }
    std::memcpy(snapshot.chars.get(), text_screen.segment, n);
    std::memcpy(snapshot.attrs.get(), text_screen.segment + text_screen.attr_offset, n);
    snapshot.state = SnapshotState::Saved;
}

void screen_restore() {
    if (snapshot.state == SnapshotState::Empty) return;
    if (snapshot.state == SnapshotState::Saved) {
        auto n = std::size_t(snapshot.last_row + 1) * ROW_STRIDE;
        std::memcpy(text_screen.segment, snapshot.chars.get(), n);
        std::memcpy(text_screen.segment + text_screen.attr_offset, snapshot.attrs.get(), n);
        lt_refresh(0, 0, 79, 23);
    } else {
        // Nothing was kept: a blank area is better than a command's leftovers.
        win_clear(0, 0, TEXT_COLS - 1, snapshot.last_row);
    }
    snapshot.chars.reset();
    snapshot.attrs.reset();
    snapshot.state = SnapshotState::Empty;
    con_goto(snapshot.cursor_col, snapshot.cursor_row);
}

void press_any_key(int col, int row) {
    constexpr int PROMPT_COLS = 22;
    if (col == -1) {
        col = con_col();
        row = con_row();
    }
    // A prompt that ran past column 79 would wrap onto cells the window never saved.
    col = clamp(col, 0, TEXT_COLS - PROMPT_COLS);
    win_open(col, row, col + PROMPT_COLS - 1, row, COLOUR_WHITE);
    con_print_at(COLOUR_WHITE, 1, col, row, sj("何かキーを押して下さい"));
    key_wait();
    win_close();
}

void after_command_wait(int col, int row) {
    if (con_options.after_wait == 2) {
        press_any_key(col, row);
        return;
    }
    con_cursor(0);
    if (con_options.after_wait == 1) host_sleep_seconds(2);
    if (key_poll() >= 0) press_any_key(col, row);
    con_cursor(1);
}

void window_reset() {
    for (auto &b : window_blocks) b.reset();
    window_stack = {};
    window_count = 0;
    window_refused = 0;
    snapshot.chars.reset();
    snapshot.attrs.reset();
    snapshot.state = SnapshotState::Empty;
    alloc_fails = false;
}
