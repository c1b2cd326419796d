// The renderer: diffs two frames of the screen model into terminal bytes. Only glyphs of
// the host table and its own CSI sequences are written, never a byte of the model raw.
#include "platform/model/render.h"

#include <algorithm>
#include <cstring>

#include "platform/model/condev.h"
#include "platform/model/sjis.h"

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
    else if (!(flags & CELL_GRAPH) && sjis_is_lead(ch)) // half a pair, or a lone lead:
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

int cup_bytes(int col, int row) {
    return 4 + (row + 1 >= 10 ? 2 : 1) + (col + 1 >= 10 ? 2 : 1);
}

// At an unchanged cell col, with the changes of the row in dirty: the unchanged cells up
// to the next change are written again, when they are plain characters in the colour
// just written and take fewer bytes than the cursor move over them (the blank between
// two words); else skipped. The column to go on from.
int skip_or_fill(Out &o, const Frame &f, int col, int row, const std::array<bool, TEXT_COLS> &dirty,
                 const GlyphTable &g) {
    int next = col;
    while (next < TEXT_COLS && !dirty[std::size_t(next)]) ++next;
    if (next == TEXT_COLS || o.col != col || o.row != row) return next;
    int cost = 0;
    for (int c = col; c < next; ++c) {
        std::size_t i = cell_of(c, row);
        uint8_t ch = f.chars[i], attr = f.attrs[i], flags = f.attrs[i + 1];
        const Glyph &glyph = g.single[ch];
        const bool shown = (attr & ATTR_SHOWN) != 0 && glyph.len != 0;
        if (ch < 0x20 || ch > 0x7E || flags != 0 || (attr & ATTR_DRAWN) != o.sgr ||
            (shown && !glyph_safe(glyph)))
            return next;
        cost += shown ? glyph.len : 1;
    }
    if (cost >= cup_bytes(next, row)) return next;
    for (int c = col; c < next; ++c) draw_single(o, f, c, row, g);
    return next;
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
        } else if (dirty[k]) {
            draw_single(o, cur, c, row, g);
            c += 1;
        } else {
            c = skip_or_fill(o, cur, c, row, dirty, g);
        }
    }
}

constexpr std::size_t ROW_BYTES = TEXT_COLS * 2;

bool rows_equal(const Frame &a, int ra, const Frame &b, int rb) {
    const std::size_t ia = cell_of(0, ra), ib = cell_of(0, rb);
    return std::memcmp(&a.chars[ia], &b.chars[ib], ROW_BYTES) == 0 &&
           std::memcmp(&a.attrs[ia], &b.attrs[ib], ROW_BYTES) == 0;
}

// A move of rows 0-bottom by k (up when k > 0, down when k < 0), the rows uncovered blank,
// as the terminal does it within a scrolling region.
struct Scroll {
    int bottom = 0;
    int k = 0;
};

// The row of prev that row r of the region shows after the scroll, or -1 for a blank row.
int scrolled_from(const Scroll &s, int r) {
    int from = r + s.k;
    return from >= 0 && from <= s.bottom ? from : -1;
}

constexpr int WORTH = 24; // cells saved that pay for a scroll's own bytes

// What a scroll is weighed by: rows that already show what cur wants, and rows that would
// after it, each by the cells it would take to draw over a blank (worked out for the rows
// that need it only).
struct ScrollScore {
    const Frame &prev;
    const Frame &cur;
    std::array<bool, TEXT_ROWS> same{};
    std::array<int, TEXT_ROWS> weight;

    ScrollScore(const Frame &p, const Frame &c) : prev(p), cur(c) {
        weight.fill(-1);
        for (int r = 0; r < TEXT_ROWS; ++r) same[std::size_t(r)] = rows_equal(prev, r, cur, r);
    }
    int weight_of(int r) {
        int &w = weight[std::size_t(r)];
        if (w < 0) {
            w = 0;
            for (int c = 0; c < TEXT_COLS; ++c)
                w += cell_differs(BLANK, cur, cell_of(c, r)) ? 1 : 0;
        }
        return w;
    }
    // What is already there without a scroll.
    int kept(int bottom) {
        int k = 0;
        for (int r = 0; r <= bottom; ++r)
            if (same[std::size_t(r)]) k += weight_of(r);
        return k;
    }
    // What the scroll brings where cur wants it, less what it takes away; a row uncovered
    // blank weighs nothing. moved(r, from) tells whether row r of cur is row from of prev.
    template <class Moved> int gain(const Scroll &s, Moved moved) {
        int shown = 0;
        for (int r = 0; r <= s.bottom; ++r) {
            int from = scrolled_from(s, r);
            if (from >= 0 && moved(r, from)) shown += weight_of(r);
        }
        return shown - kept(s.bottom);
    }
};

// The scroll that leaves the least to draw. Only the two scrolling areas of the console
// are tried (rows 0-23 below the key line, 0-24 without it), so the key line never moves
// with the text. None ({0, 0}) when it saves too little to pay for itself.
Scroll find_scroll(ScrollScore &score) {
    const Frame &prev = score.prev, &cur = score.cur;
    // Rows that moved are found by a hash first: most pairs of rows differ.
    auto hash = [](const Frame &f, int r) {
        uint64_t h = 1469598103934665603u;
        const std::size_t i = cell_of(0, r);
        for (std::size_t k = 0; k < ROW_BYTES; k += 8) {
            uint64_t a, b;
            std::memcpy(&a, &f.chars[i + k], 8);
            std::memcpy(&b, &f.attrs[i + k], 8);
            h = (h ^ a) * 1099511628211u;
            h = (h ^ b) * 1099511628211u;
        }
        return h;
    };
    std::array<uint64_t, TEXT_ROWS> hp{}, hc{};
    for (int r = 0; r < TEXT_ROWS; ++r) {
        hp[std::size_t(r)] = hash(prev, r);
        hc[std::size_t(r)] = hash(cur, r);
    }
    auto moved = [&](int r, int from) {
        return hp[std::size_t(from)] == hc[std::size_t(r)] && rows_equal(prev, from, cur, r);
    };
    Scroll best;
    int best_gain = WORTH - 1;
    for (int bottom : {TEXT_ROWS - 2, TEXT_ROWS - 1}) {
        for (int k = -bottom; k <= bottom; ++k) {
            if (k == 0) continue;
            Scroll s{bottom, k};
            if (int g = score.gain(s, moved); g > best_gain) {
                best_gain = g;
                best = s;
            }
        }
    }
    return best;
}

// The scroll the model made, when it is one of the console's areas and pays; else the
// best one found.
Scroll choose_scroll(const Frame &prev, const Frame &cur) {
    ScrollScore score(prev, cur);
    const TextMoves &m = cur.moved;
    if ((m.bottom == TEXT_ROWS - 2 || m.bottom == TEXT_ROWS - 1) && m.k != 0 && m.k >= -m.bottom &&
        m.k <= m.bottom) {
        Scroll told{m.bottom, m.k};
        auto moved = [&](int r, int from) { return rows_equal(prev, from, cur, r); };
        if (score.gain(told, moved) >= WORTH) return told;
    }
    return find_scroll(score);
}

// Scrolls the terminal's region and the picture of it in prev alike; the cursor is left
// where the terminal put it, unknown to us.
void emit_scroll(Out &o, Frame &prev, const Scroll &s) {
    // Blank rows take the current background: the default one.
    o.s += "\x1b[0m\x1b[1;";
    put_num(o.s, s.bottom + 1);
    o.s += "r\x1b[";
    put_num(o.s, s.k > 0 ? s.k : -s.k);
    o.s += s.k > 0 ? 'S' : 'T';
    o.s += "\x1b[r";
    o.col = o.row = o.sgr = -1;
    const Frame before = prev;
    for (int r = 0; r <= s.bottom; ++r) {
        const int from = scrolled_from(s, r);
        const Frame &src = from < 0 ? BLANK : before;
        const std::size_t to = cell_of(0, r), at = cell_of(0, from < 0 ? r : from);
        std::memcpy(&prev.chars[to], &src.chars[at], ROW_BYTES);
        std::memcpy(&prev.attrs[to], &src.attrs[at], ROW_BYTES);
    }
}

} // namespace

void frame_capture(Frame &f) {
    std::memcpy(f.chars.data(), text_memory.data(), f.chars.size());
    std::memcpy(f.attrs.data(), text_memory.data() + TEXTMEM_ATTR, f.attrs.size());
    f.cursor_col = condev_col();
    f.cursor_row = condev_row();
    f.cursor_on = condev_cursor_on();
    f.moved = textmem_take_moves();
}

void render_diff(const Frame *prev, const Frame &cur, const GlyphTable &glyphs, std::string &out) {
    const bool full = prev == nullptr;
    Frame p = full ? BLANK : *prev;
    Out o{out};
    std::size_t start = out.size();
    if (full) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        o.col = 0;
        o.row = 0;
        start = out.size();
    } else if (Scroll s = choose_scroll(p, cur); s.k != 0) {
        emit_scroll(o, p, s);
    }
    for (int r = 0; r < TEXT_ROWS; ++r)
        if (!rows_equal(p, r, cur, r)) draw_row(o, p, cur, r, glyphs);
    int col = std::clamp(cur.cursor_col, 0, LAST_COL);
    int row = std::clamp(cur.cursor_row, 0, TEXT_ROWS - 1);
    if (full || out.size() != start || col != p.cursor_col || row != p.cursor_row) cup(o, col, row);
    if (full || cur.cursor_on != p.cursor_on) out += cur.cursor_on ? "\x1b[?25h" : "\x1b[?25l";
}
