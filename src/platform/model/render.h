// The renderer: a pure function from (previous frame, current frame) to the bytes that
// turn the host terminal's picture of the one into the other. No I/O.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/model/textmem.h"

struct Frame {
    std::array<uint8_t, TEXT_COLS * TEXT_ROWS * 2> chars{}; // as in text memory
    std::array<uint8_t, TEXT_COLS * TEXT_ROWS * 2> attrs{}; // attribute, cell flags
    int cursor_col = 0;
    int cursor_row = 0;
    bool cursor_on = true;
    // How the model moved the text since the frame captured before this one: a scroll
    // the diff tries first (textmem_take_moves). Not part of what the frame shows.
    TextMoves moved;
};

// How one Shift-JIS code looks on the host terminal: its bytes there, and whether the
// host surely draws it two columns wide (else the renderer pads it to two).
struct Glyph {
    char bytes[4] = {};
    uint8_t len = 0;
    uint8_t surely_wide = 0;
};

// The host character set, filled once at start (platform/base/charset).
struct GlyphTable {
    std::array<Glyph, 256> single{}; // single-byte codes; control codes too
    std::array<Glyph, 65536> pair{}; // lead << 8 | trail; len 0 = no host form
    Glyph replacement;               // shown for a code with no host form
};

// From text_memory and the console device, with the moves since the last capture.
void frame_capture(Frame &f);

// Appends to out the bytes that change the terminal from prev to cur. prev == nullptr
// redraws everything (clear first). The terminal is assumed to be at least 80 x 25.
// Text that moved goes out as a scroll of the terminal's rows 0-23 (0-24 without the key
// line), the rows that then still differ are drawn, and within them the cells that do:
// the scroll the model tells in cur.moved when it pays, else the best one found.
void render_diff(const Frame *prev, const Frame &cur, const GlyphTable &glyphs, std::string &out);
