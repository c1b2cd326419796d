// The PC-98 text memory and the cell operations that keep double-byte pairs whole.
#include "platform/model/textmem.h"

#include <algorithm>
#include <cstring>

std::array<uint8_t, TEXTMEM_SIZE> text_memory{};

namespace {

TextMoves moves;
bool moves_untold = false; // moves of areas that do not add up

constexpr std::size_t ROW_BYTES = TEXT_COLS * 2;

void set_blank(std::size_t cell, uint8_t attr) {
    text_memory[cell] = 0x20;
    text_memory[cell + 1] = 0;
    text_memory[TEXTMEM_ATTR + cell] = attr;
    text_memory[TEXTMEM_ATTR + cell + 1] = 0;
}

void blank_rows(int top, int bottom) {
    for (int r = top; r <= bottom; ++r)
        for (int c = 0; c < TEXT_COLS; ++c) set_blank(textmem_cell(c, r), ATTR_DEFAULT);
}

bool pair_cells_match(int col, int row) {
    std::size_t a = textmem_cell(col, row), b = textmem_cell(col + 1, row);
    return (text_memory[TEXTMEM_ATTR + a + 1] & CELL_WIDE) == CELL_WIDE_LEFT &&
           (text_memory[TEXTMEM_ATTR + b + 1] & CELL_WIDE) == CELL_WIDE_RIGHT &&
           text_memory[a] == text_memory[b] && text_memory[a + 1] == text_memory[b + 1];
}

} // namespace

void textmem_detach(int col, int row) {
    uint8_t flags = textmem_flags(col, row) & CELL_WIDE;
    if ((flags & CELL_WIDE_LEFT) && col + 1 < TEXT_COLS &&
        (textmem_flags(col + 1, row) & CELL_WIDE_RIGHT))
        set_blank(textmem_cell(col + 1, row), textmem_attr(col + 1, row));
    if ((flags & CELL_WIDE_RIGHT) && col > 0 && (textmem_flags(col - 1, row) & CELL_WIDE_LEFT))
        set_blank(textmem_cell(col - 1, row), textmem_attr(col - 1, row));
    textmem_flags(col, row) &= uint8_t(~CELL_WIDE);
}

void textmem_blank(int col0, int col1, int row) {
    col0 = std::max(col0, 0);
    col1 = std::min(col1, TEXT_COLS - 1);
    if (col0 > col1 || row < 0 || row >= TEXT_ROWS) return;
    textmem_detach(col0, row);
    textmem_detach(col1, row);
    for (int c = col0; c <= col1; ++c) set_blank(textmem_cell(c, row), ATTR_DEFAULT);
}

void textmem_scroll(int top, int bottom, int n) {
    top = std::max(top, 0);
    bottom = std::min(bottom, TEXT_ROWS - 1);
    if (top > bottom || n == 0) return;
    int rows = bottom - top + 1;
    int k = std::min(n < 0 ? -n : n, rows);
    std::size_t moved = std::size_t(rows - k) * ROW_BYTES;
    for (std::size_t plane : {std::size_t(0), TEXTMEM_ATTR}) {
        uint8_t *base = text_memory.data() + plane + std::size_t(top) * ROW_BYTES;
        if (n > 0)
            std::memmove(base, base + std::size_t(k) * ROW_BYTES, moved);
        else
            std::memmove(base + std::size_t(k) * ROW_BYTES, base, moved);
    }
    if (n > 0)
        blank_rows(bottom - k + 1, bottom);
    else
        blank_rows(top, top + k - 1);
    if (top == 0 && (moves.k == 0 || moves.bottom == bottom)) {
        moves.bottom = bottom;
        moves.k += n > 0 ? k : -k;
    } else {
        moves_untold = true;
    }
}

TextMoves textmem_take_moves() {
    TextMoves m = moves_untold ? TextMoves{} : moves;
    moves = TextMoves{};
    moves_untold = false;
    return m;
}

int textmem_split_pair() {
    for (int r = 0; r < TEXT_ROWS; ++r) {
        for (int c = 0; c < TEXT_COLS; ++c) {
            uint8_t flags = textmem_flags(c, r) & CELL_WIDE;
            if (flags == 0) continue;
            bool whole = flags == CELL_WIDE_LEFT    ? c + 1 < TEXT_COLS && pair_cells_match(c, r)
                         : flags == CELL_WIDE_RIGHT ? c > 0 && pair_cells_match(c - 1, r)
                                                    : false;
            if (!whole) return r * TEXT_COLS + c;
        }
    }
    return -1;
}
