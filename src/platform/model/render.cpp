// The renderer: diffs two frames of the screen model into terminal bytes. Only glyphs of
// the host table and its own CSI sequences are written, never a byte of the model raw.
#include "platform/model/render.h"

#include <algorithm>
#include <cstring>

#include "platform/model/condev.h"

namespace {

constexpr int LAST_COL = TEXT_COLS - 1;
constexpr uint8_t ATTR_SHOWN = 0x01;
constexpr uint8_t ATTR_BLINK = 0x02;
constexpr uint8_t ATTR_REVERSE = 0x04;
constexpr uint8_t ATTR_UNDERLINE = 0x08;
constexpr uint8_t ATTR_DRAWN = 0xE0 | ATTR_BLINK | ATTR_REVERSE | ATTR_UNDERLINE; // what SGR shows

constexpr Frame blank_frame() {
    Frame f;
    for (std::size_t i = 0; i < f.chars.size(); i += 2) {
        f.chars[i] = 0x20;
        f.attrs[i] = ATTR_DEFAULT;
    }
    return f;
}

// What a cleared terminal shows.
constexpr Frame BLANK = blank_frame();

struct Out {
    std::string &s;
    int col = -1; // where the terminal cursor is; -1 when not known
    int row = -1;
    int sgr = -1; // the attribute bits last set, -1 when not known
};

void put_num(std::string &s, int n) {
    char buf[8];
    int len = 0;
    do buf[len++] = char('0' + n % 10), n /= 10;
    while (n > 0);
    while (len > 0) s += buf[--len];
}

void cup(Out &o, int col, int row) {
    if (o.col == col && o.row == row) return;
    o.s += "\x1b[";
    put_num(o.s, row + 1);
    o.s += ';';
    put_num(o.s, col + 1);
    o.s += 'H';
    o.col = col;
    o.row = row;
}

void set_sgr(Out &o, uint8_t attr) {
    constexpr std::array<char, 8> ANSI = {'0', '4', '1', '5', '2', '6', '3', '7'};
    int bits = attr & ATTR_DRAWN;
    if (bits == o.sgr) return;
    o.sgr = bits;
    o.s += "\x1b[0;3";
    o.s += ANSI[std::size_t(attr >> 5)];
    if (attr & ATTR_UNDERLINE) o.s += ";4";
    if (attr & ATTR_BLINK) o.s += ";5";
    if (attr & ATTR_REVERSE) o.s += ";7";
    o.s += 'm';
}

// A glyph the terminal cannot mistake for a control: no C0 byte, DEL or UTF-8 C1.
bool glyph_safe(const Glyph &g) {
    if (g.len == 0 || g.len > sizeof g.bytes) return false;
    for (std::size_t i = 0; i < g.len; ++i) {
        auto b = uint8_t(g.bytes[i]);
        if (b < 0x20 || b == 0x7F) return false;
        if (b == 0xC2 && i + 1 < g.len && uint8_t(g.bytes[i + 1]) <= 0x9F) return false;
    }
    return true;
}

void put_glyph(Out &o, const Glyph &g, const Glyph &replacement) {
    const Glyph &shown = glyph_safe(g) ? g : replacement;
    if (glyph_safe(shown))
        o.s.append(shown.bytes, shown.len);
    else
        o.s += '?';
}

// The column after one written at col; past the last column the terminal's own idea of
// the cursor (pending wrap) is not relied on.
int after(int col) {
    return col < LAST_COL ? col + 1 : -1;
}

std::size_t cell_of(int col, int row) {
    return textmem_cell(col, row);
}

bool pair_at(const Frame &f, int col, int row) {
    if (col >= LAST_COL) return false;
    std::size_t i = cell_of(col, row);
    return (f.attrs[i + 1] & CELL_WIDE) == CELL_WIDE_LEFT &&
           (f.attrs[i + 3] & CELL_WIDE) == CELL_WIDE_RIGHT;
}

bool cell_differs(const Frame &a, const Frame &b, std::size_t i) {
    return std::memcmp(&a.chars[i], &b.chars[i], 2) != 0 ||
           std::memcmp(&a.attrs[i], &b.attrs[i], 2) != 0;
}

void draw_single(Out &o, const Frame &f, int col, int row, const GlyphTable &g) {
    std::size_t i = cell_of(col, row);
    uint8_t ch = f.chars[i], attr = f.attrs[i], flags = f.attrs[i + 1];
    cup(o, col, row);
    set_sgr(o, attr);
    if (!(attr & ATTR_SHOWN))
        o.s += ' ';
    else if (!(flags & CELL_GRAPH) && textmem_is_lead(ch)) // half a pair, or a lone lead:
        put_glyph(o, g.single[ch].len != 0 ? g.single[ch] : g.replacement, g.replacement);
    else if (g.single[ch].len == 0)
        o.s += ' ';
    else
        put_glyph(o, g.single[ch], g.replacement);
    o.col = after(col);
}

void draw_pair(Out &o, const Frame &f, int col, int row, const GlyphTable &g) {
    std::size_t i = cell_of(col, row);
    uint8_t attr = f.attrs[i];
    const Glyph &glyph = g.pair[std::size_t(f.chars[i]) << 8 | f.chars[i + 1]];
    if (!(attr & ATTR_SHOWN) || (glyph_safe(glyph) && glyph.surely_wide)) {
        cup(o, col, row);
        set_sgr(o, attr);
        if (attr & ATTR_SHOWN)
            o.s.append(glyph.bytes, glyph.len);
        else
            o.s += "  ";
        o.col = after(col + 1);
        return;
    }
    // Whatever width the terminal gives the glyph, the blank behind it keeps column col + 2.
    cup(o, col + 1, row);
    set_sgr(o, attr);
    o.s += ' ';
    o.col = -1;
    cup(o, col, row);
    put_glyph(o, glyph, g.replacement);
    o.col = -1;
}

void draw_row(Out &o, const Frame &prev, const Frame &cur, int row, const GlyphTable &g) {
    std::array<bool, TEXT_COLS> dirty{};
    bool any = false;
    for (int c = 0; c < TEXT_COLS; ++c) {
        dirty[std::size_t(c)] = cell_differs(prev, cur, cell_of(c, row));
        any = any || dirty[std::size_t(c)];
    }
    if (!any) return;
    // A pair is drawn whole, and one the terminal holds is overwritten whole.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Frame *f : {&prev, &cur}) {
            for (int c = 0; c < LAST_COL; ++c) {
                auto k = std::size_t(c);
                if (pair_at(*f, c, row) && (dirty[k] || dirty[k + 1]))
                    dirty[k] = dirty[k + 1] = true;
            }
        }
    }
    for (int c = 0; c < TEXT_COLS;) {
        auto k = std::size_t(c);
        if (pair_at(cur, c, row)) {
            if (dirty[k] || dirty[k + 1]) draw_pair(o, cur, c, row, g);
            c += 2;
        } else {
            if (dirty[k]) draw_single(o, cur, c, row, g);
            c += 1;
        }
    }
}

} // namespace

void frame_capture(Frame &f) {
    std::memcpy(f.chars.data(), text_memory.data(), f.chars.size());
    std::memcpy(f.attrs.data(), text_memory.data() + TEXTMEM_ATTR, f.attrs.size());
    f.cursor_col = condev_col();
    f.cursor_row = condev_row();
    f.cursor_on = condev_cursor_on();
}

void render_diff(const Frame *prev, const Frame &cur, const GlyphTable &glyphs, std::string &out) {
    const bool full = prev == nullptr;
    const Frame &p = full ? BLANK : *prev;
    Out o{out};
    if (full) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        o.col = 0;
        o.row = 0;
    }
    std::size_t start = out.size();
    for (int r = 0; r < TEXT_ROWS; ++r) draw_row(o, p, cur, r, glyphs);
    int col = std::clamp(cur.cursor_col, 0, LAST_COL);
    int row = std::clamp(cur.cursor_row, 0, TEXT_ROWS - 1);
    if (full || out.size() != start || col != p.cursor_col || row != p.cursor_row) cup(o, col, row);
    if (full || cur.cursor_on != p.cursor_on) out += cur.cursor_on ? "\x1b[?25h" : "\x1b[?25l";
}
