// The PC-98 text memory (segment A000h) as one byte array: the character plane at 0,
// the attribute plane at 0x2000, the memory switches inside the attribute segment.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

constexpr int TEXT_COLS = 80;
constexpr int TEXT_ROWS = 25;
constexpr int FKEY_ROW = 24;
constexpr std::size_t TEXTMEM_SIZE = 0x4000;
constexpr std::size_t TEXTMEM_ATTR = 0x2000;
constexpr std::size_t TEXTMEM_SWITCHES = 0x3FE2; // switch n at + 4 * (n - 1)

// Second byte of each attribute cell: which half of a double-byte character the cell is.
// A double-byte character keeps lead and trail in bytes 0 and 1 of both of its cells.
constexpr uint8_t CELL_WIDE_LEFT = 0x01;
constexpr uint8_t CELL_WIDE_RIGHT = 0x02;
constexpr uint8_t CELL_WIDE = CELL_WIDE_LEFT | CELL_WIDE_RIGHT;
// A single-byte graphic character (graph mode): 80h-FFh shown from the graphic set.
constexpr uint8_t CELL_GRAPH = 0x04;

constexpr uint8_t ATTR_DEFAULT = 0xE1; // white, shown

extern std::array<uint8_t, TEXTMEM_SIZE> text_memory;

inline std::size_t textmem_cell(int col, int row) {
    return std::size_t(row * TEXT_COLS + col) * 2;
}
inline uint8_t &textmem_char(int col, int row) {
    return text_memory[textmem_cell(col, row)];
}
inline uint8_t &textmem_attr(int col, int row) {
    return text_memory[TEXTMEM_ATTR + textmem_cell(col, row)];
}
inline uint8_t &textmem_flags(int col, int row) {
    return text_memory[TEXTMEM_ATTR + textmem_cell(col, row) + 1];
}

// Makes the cell at (col, row) stand alone before it is overwritten: when it is half of a
// double-byte character, the other half becomes a blank (keeping its attribute).
void textmem_detach(int col, int row);
// Blanks columns col0-col1 of row (20h, ATTR_DEFAULT); a pair cut at either end is detached.
void textmem_blank(int col0, int col1, int row);
// Moves rows top-bottom up by n rows (down when n < 0); the rows uncovered are blanked.
void textmem_scroll(int top, int bottom, int n);

// How the text moved since the last take: rows 0-bottom up by k rows (down when k < 0),
// the sum of the textmem_scroll calls on that area (the received text's). A move of any
// other area, or of two, leaves it untold (k 0). A hint for the renderer, which checks
// it against the rows: a write into text memory that went around this is still drawn.
struct TextMoves {
    int bottom = -1;
    int k = 0;
};
TextMoves textmem_take_moves();
// The first cell (row * TEXT_COLS + col) that is half of a split double-byte pair, or -1.
int textmem_split_pair();
