// The renderer against a terminal emulator: random frames from the console device, the
// first drawn in full into libvterm, then each next one as a diff from the one before;
// after every step the emulator must show the frame as a person would see it.
#include <gtest/gtest.h>
#include <vterm.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/charset.h"
#include "platform/model/condev.h"
#include "platform/model/render.h"
#include "platform/model/textmem.h"
#include "support/utf8_text.h"

namespace {

// Attribute bits of text memory.
constexpr uint8_t SHOWN = 0x01;
constexpr uint8_t BLINK = 0x02;
constexpr uint8_t REVERSE = 0x04;
constexpr uint8_t UNDERLINE = 0x08;

// --- The emulator ---------------------------------------------------------------------

struct Screen {
    VTerm *vt = nullptr;
    VTermScreen *screen = nullptr;
    bool cursor_visible = true;

    Screen() {
        vt = vterm_new(TEXT_ROWS, TEXT_COLS);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        static const VTermScreenCallbacks callbacks = [] {
            VTermScreenCallbacks c{};
            c.settermprop = [](VTermProp prop, VTermValue *val, void *user) {
                if (prop == VTERM_PROP_CURSORVISIBLE)
                    static_cast<Screen *>(user)->cursor_visible = val->boolean != 0;
                return 1;
            };
            return c;
        }();
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
    }
    ~Screen() { vterm_free(vt); }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    void write(const std::string &bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
};

// One cell as it looks: its text, its width and what colours and lines it shows.
struct Look {
    std::string text; // UTF-8; " " for a blank
    int width = 1;
    int fg = -1; // ANSI colour 0-7, -1 for the terminal's default
    bool reverse = false;
    bool underline = false;
    bool blink = false;
};

Look seen(const Screen &s, int col, int row) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(s.screen, VTermPos{row, col}, &cell);
    Look look;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        test_append_utf8(look.text, cell.chars[i]);
    if (look.text.empty()) look.text = " ";
    look.width = cell.width;
    if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg))
        look.fg = cell.fg.indexed.idx;
    look.reverse = cell.attrs.reverse != 0;
    look.underline = cell.attrs.underline != 0;
    look.blink = cell.attrs.blink != 0;
    return look;
}

std::string describe(const Look &l) {
    std::ostringstream s;
    s << '"' << l.text << "\" width " << l.width << " fg " << l.fg << (l.reverse ? " reverse" : "")
      << (l.underline ? " underline" : "") << (l.blink ? " blink" : "");
    return s.str();
}

// --- What the frame should look like ----------------------------------------------------

// PC-98 colour bits are G R B from the top; ANSI numbers them R G B from the bottom.
int ansi_colour(uint8_t attr) {
    int grb = attr >> 5;
    return ((grb & 2) ? 1 : 0) | ((grb & 4) ? 2 : 0) | ((grb & 1) ? 4 : 0);
}

std::string glyph_text(const Glyph &g) {
    return std::string(g.bytes, g.len);
}

struct Want {
    Look look;
    bool wide_or_padded = false; // a pair the host may draw one or two columns wide
};

Want want_single(const Frame &f, int col, int row, const GlyphTable &g) {
    std::size_t i = textmem_cell(col, row);
    uint8_t ch = f.chars[i], attr = f.attrs[i];
    Want w;
    w.look.text = (attr & SHOWN) ? glyph_text(g.single[ch]) : " ";
    if (w.look.text.empty()) w.look.text = " ";
    w.look.fg = ansi_colour(attr);
    w.look.reverse = attr & REVERSE;
    w.look.underline = attr & UNDERLINE;
    w.look.blink = attr & BLINK;
    return w;
}

bool is_pair(const Frame &f, int col, int row) {
    if (col + 1 >= TEXT_COLS) return false;
    return (f.attrs[textmem_cell(col, row) + 1] & CELL_WIDE) == CELL_WIDE_LEFT &&
           (f.attrs[textmem_cell(col + 1, row) + 1] & CELL_WIDE) == CELL_WIDE_RIGHT;
}

// A blank shows no colour, blink or font of its own unless reversed or underlined.
bool same_look(const Look &want, const Look &got) {
    if (want.text != got.text || want.width != got.width) return false;
    if (want.reverse != got.reverse || want.underline != got.underline) return false;
    bool ink = want.text != " " || want.reverse || want.underline;
    return !ink || (want.fg == got.fg && want.blink == got.blink);
}

// The first place where the screen differs from the frame, or "" when it shows it.
std::string compare(const Screen &s, const Frame &f, const GlyphTable &g) {
    std::ostringstream why;
    for (int row = 0; row < TEXT_ROWS; ++row) {
        for (int col = 0; col < TEXT_COLS;) {
            Look got = seen(s, col, row);
            Want want;
            int next = col + 1;
            if (is_pair(f, col, row)) {
                std::size_t i = textmem_cell(col, row);
                uint8_t attr = f.attrs[i];
                want = want_single(f, col, row, g);
                if (attr & SHOWN) {
                    const Glyph &glyph = g.pair[std::size_t(f.chars[i]) << 8 | f.chars[i + 1]];
                    const Glyph &shown = glyph.len != 0 ? glyph : g.replacement;
                    want.look.text = glyph_text(shown);
                    want.look.width = shown.surely_wide ? 2 : got.width == 2 ? 2 : 1;
                    next = col + want.look.width;
                    // Drawn narrow, the pair's right cell holds a blank of its colour.
                    if (want.look.width == 1) {
                        Look right = want.look;
                        right.text = " ";
                        Look got_right = seen(s, col + 1, row);
                        if (!same_look(right, got_right)) {
                            why << "cell " << col + 1 << "," << row << ": want " << describe(right)
                                << ", see " << describe(got_right);
                            return why.str();
                        }
                        next = col + 2;
                    }
                } else {
                    Look right = want.look;
                    Look got_right = seen(s, col + 1, row);
                    if (!same_look(right, got_right)) {
                        why << "cell " << col + 1 << "," << row << ": want " << describe(right)
                            << ", see " << describe(got_right);
                        return why.str();
                    }
                    next = col + 2;
                }
            } else {
                want = want_single(f, col, row, g);
            }
            if (!same_look(want.look, got)) {
                why << "cell " << col << "," << row << ": want " << describe(want.look) << ", see "
                    << describe(got);
                return why.str();
            }
            col = next;
        }
    }
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(s.vt), &pos);
    if (pos.col != f.cursor_col || pos.row != f.cursor_row) {
        why << "cursor at " << pos.col << "," << pos.row << ", want " << f.cursor_col << ","
            << f.cursor_row;
        return why.str();
    }
    if (s.cursor_visible != f.cursor_on) {
        why << "cursor " << (s.cursor_visible ? "shown" : "hidden");
        return why.str();
    }
    return "";
}

// --- Random frames --------------------------------------------------------------------

using Rng = std::mt19937;

int pick(Rng &rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Shift-JIS codes that reach every path of the renderer: kanji and kana (wide), box
// pieces and NEC circled numbers (a width the host decides), and codes without a host
// form (the replacement).
uint16_t random_pair(Rng &rng) {
    switch (pick(rng, 0, 9)) {
    case 0: return uint16_t(0x849F + pick(rng, 0, 31));   // box drawing
    case 1: return uint16_t(0x8740 + pick(rng, 0, 19));   // circled numbers
    case 2: return pick(rng, 0, 1) ? 0x8540 : 0xEB40;     // no host form
    case 3: return uint16_t(0x8340 + pick(rng, 0, 0x3E)); // katakana
    case 4: return uint16_t(0x8140 + pick(rng, 0, 0x3E)); // punctuation, full-width signs
    case 5:
    case 6: return uint16_t(0x82A0 + pick(rng, 0, 0x50)); // hiragana
    default: {
        int lead = pick(rng, 0x88, 0x9F), trail = pick(rng, 0x40, 0xFC);
        if (trail == 0x7F) trail = 0x80;
        return uint16_t(lead << 8 | trail); // kanji
    }
    }
}

void put_pair(std::string &s, uint16_t code) {
    s += char(code >> 8);
    s += char(code & 0xFF);
}

std::string csi(int n, char final) {
    return "\x1b[" + std::to_string(n) + final;
}

std::string random_sgr(Rng &rng) {
    static constexpr std::array<int, 12> extras = {0, 1, 2, 4, 5, 7, 8, 16, 17, 20, 23, 44};
    std::string s = "\x1b[";
    int n = pick(rng, 1, 3);
    for (int k = 0; k < n; ++k) {
        if (k > 0) s += ';';
        int p = pick(rng, 0, 2) == 0 ? extras[std::size_t(pick(rng, 0, 11))] : 30 + pick(rng, 0, 7);
        s += std::to_string(p);
    }
    return s + 'm';
}

// A piece of what a BBS sends: text runs, Japanese, colours, cursor moves, erases.
std::string random_piece(Rng &rng) {
    std::string s;
    switch (pick(rng, 0, 19)) {
    case 0:
    case 1:
    case 2:
    case 3: {
        int n = pick(rng, 1, 30);
        for (int k = 0; k < n; ++k) s += char(pick(rng, 0, 5) == 0 ? ' ' : pick(rng, 0x21, 0x7E));
        break;
    }
    case 4:
    case 5:
    case 6: {
        int n = pick(rng, 1, 12);
        for (int k = 0; k < n; ++k) put_pair(s, random_pair(rng));
        break;
    }
    case 7: {
        int n = pick(rng, 1, 8); // half-width katakana
        for (int k = 0; k < n; ++k) s += char(pick(rng, 0xA1, 0xDF));
        break;
    }
    case 8: s += random_sgr(rng); break;
    case 9: s += pick(rng, 0, 1) ? "\r\n" : "\n"; break;
    case 10:
        s += "\x1b[" + std::to_string(pick(rng, 1, 24)) + ";" + std::to_string(pick(rng, 1, 80)) +
             "H";
        break;
    case 11: s += csi(pick(rng, 1, 6), "ABCD"[pick(rng, 0, 3)]); break;
    case 12: s += std::string("\x1b[") + "0K1K2K"[pick(rng, 0, 2) * 2] + "K"; break;
    case 13:
        s += "\x1b=";
        s += char(0x20 + pick(rng, 0, 23));
        s += char(0x20 + pick(rng, 0, 79));
        break;
    case 14: s += csi(pick(rng, 1, 3), pick(rng, 0, 1) ? 'L' : 'M'); break;
    case 15: { // graph mode: bytes 80h-FFh as single graphic cells
        s += "\x1b)3";
        int n = pick(rng, 1, 6);
        for (int k = 0; k < n; ++k) s += char(pick(rng, 0x80, 0xFF));
        s += "\x1b)0";
        break;
    }
    case 16: { // the cursor, or the key line (text then scrolls through row 24 as well)
        static constexpr std::array<const char *, 4> modes = {"\x1b[>5h", "\x1b[>5l", "\x1b[>1h",
                                                              "\x1b[>1l"};
        s += modes[std::size_t(pick(rng, 0, 3))];
        break;
    }
    case 17: s += "\t\b"[pick(rng, 0, 1)]; break;
    case 18: // a lone lead byte, its trail refused
        s += char(pick(rng, 0x88, 0x9F));
        s += "\r";
        break;
    default:
        if (pick(rng, 0, 9) == 0) s += pick(rng, 0, 1) ? "\x1b[2J" : "\x1b[J";
        break;
    }
    return s;
}

void feed(const std::string &s) {
    condev_write(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// The program's own writes straight into text memory, as a window or a restore does:
// single cells, and halves of pairs, which may cut a pair or stand alone.
void poke_cells(Rng &rng) {
    int n = pick(rng, 1, 4);
    for (int k = 0; k < n; ++k) {
        int col = pick(rng, 0, TEXT_COLS - 1), row = pick(rng, 0, FKEY_ROW - 1);
        int half = pick(rng, 0, 2);
        uint16_t code = random_pair(rng);
        textmem_char(col, row) = half == 0 ? uint8_t(pick(rng, 0x20, 0xDF)) : uint8_t(code >> 8);
        text_memory[textmem_cell(col, row) + 1] = half == 0 ? 0 : uint8_t(code);
        textmem_attr(col, row) = uint8_t(pick(rng, 0, 255));
        textmem_flags(col, row) = half == 1 ? CELL_WIDE_LEFT : half == 2 ? CELL_WIDE_RIGHT : 0;
    }
}

// The next frame: a few edits, sometimes the text scrolled up by some lines from the
// bottom row (as received text does), or down from the top.
void change_screen(Rng &rng) {
    int kind = pick(rng, 0, 9);
    if (kind <= 3) {
        feed("\x1b[24;" + std::to_string(pick(rng, 1, 80)) + "H");
        int lines = pick(rng, 1, 5);
        for (int k = 0; k < lines; ++k) {
            feed(pick(rng, 0, 1) ? "\r\n" : "\n");
            int pieces = pick(rng, 0, 3);
            for (int p = 0; p < pieces; ++p) feed(random_piece(rng));
        }
    } else if (kind == 4) {
        feed("\x1b[1;1H" + csi(pick(rng, 1, 4), pick(rng, 0, 1) ? 'L' : 'M'));
    } else if (kind == 5) {
        feed("\x1b[1;1H");
        for (int k = pick(rng, 1, 3); k > 0; --k) feed("\x1bM");
    }
    int pieces = kind == 9 ? pick(rng, 20, 80) : pick(rng, 0, 8);
    for (int k = 0; k < pieces; ++k) feed(random_piece(rng));
    if (pick(rng, 0, 7) == 0) poke_cells(rng);
}

// --- The round trip -------------------------------------------------------------------

const GlyphTable &glyphs() {
    return charset_glyphs(HostCharset::Utf8);
}

// Draws the first of steps frames in full and the rest as diffs; the first mismatch, or "".
std::string round_trip(unsigned seed, int steps) {
    Rng rng(seed);
    condev_reset();
    for (int k = pick(rng, 10, 120); k > 0; --k) feed(random_piece(rng));
    Screen screen;
    Frame prev;
    frame_capture(prev);
    std::string out;
    render_diff(nullptr, prev, glyphs(), out);
    screen.write(out);
    std::string why = compare(screen, prev, glyphs());
    if (!why.empty()) return "full redraw: " + why;
    for (int step = 1; step < steps; ++step) {
        change_screen(rng);
        Frame cur;
        frame_capture(cur);
        out.clear();
        render_diff(&prev, cur, glyphs(), out);
        screen.write(out);
        why = compare(screen, cur, glyphs());
        if (!why.empty()) return "diff " + std::to_string(step) + ": " + why;
        prev = cur;
    }
    return "";
}

// KST_ROUNDTRIP_SEEDS=first:count explores other seeds; a failure names its seed.
TEST(RenderRoundTrip, RandomFramesShowThroughAnEmulator) {
    unsigned first = 1, count = 300;
    if (const char *env = std::getenv("KST_ROUNDTRIP_SEEDS")) {
        char *end = nullptr;
        first = unsigned(std::strtoul(env, &end, 10));
        if (end != nullptr && *end == ':') count = unsigned(std::strtoul(end + 1, nullptr, 10));
    }
    int failures = 0;
    for (unsigned seed = first; seed < first + count && failures < 5; ++seed) {
        std::string why = round_trip(seed, 4);
        if (!why.empty()) {
            ADD_FAILURE() << "seed " << seed << ": " << why;
            ++failures;
        }
    }
}

// The first cell or the cursor where two emulators differ, as a person would see them,
// or "". The cell behind a wide character is its right half, not a look of its own.
std::string compare_screens(const Screen &a, const Screen &b) {
    auto behind_wide = [](const Screen &s, int col, int row) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(s.screen, VTermPos{row, col}, &cell);
        return cell.chars[0] == uint32_t(-1);
    };
    for (int row = 0; row < TEXT_ROWS; ++row)
        for (int col = 0; col < TEXT_COLS; ++col) {
            if (behind_wide(a, col, row) && behind_wide(b, col, row)) continue;
            Look la = seen(a, col, row), lb = seen(b, col, row);
            if (!same_look(la, lb))
                return "cell " + std::to_string(col) + "," + std::to_string(row) + ": " +
                       describe(la) + " against " + describe(lb);
        }
    VTermPos pa{}, pb{};
    vterm_state_get_cursorpos(vterm_obtain_state(a.vt), &pa);
    vterm_state_get_cursorpos(vterm_obtain_state(b.vt), &pb);
    if (pa.col != pb.col || pa.row != pb.row || a.cursor_visible != b.cursor_visible)
        return "the cursor";
    return "";
}

// Frame after frame as diffs, each of them only the rows that changed after a scroll,
// into one emulator; each frame also redrawn in full into a fresh one: the two show the
// same at every step.
std::string diff_against_full(unsigned seed, int steps) {
    Rng rng(seed);
    condev_reset();
    for (int k = pick(rng, 10, 120); k > 0; --k) feed(random_piece(rng));
    Screen diffed;
    Frame prev;
    frame_capture(prev);
    std::string out;
    render_diff(nullptr, prev, glyphs(), out);
    diffed.write(out);
    for (int step = 1; step < steps; ++step) {
        change_screen(rng);
        Frame cur;
        frame_capture(cur);
        out.clear();
        render_diff(&prev, cur, glyphs(), out);
        diffed.write(out);
        Screen full;
        out.clear();
        render_diff(nullptr, cur, glyphs(), out);
        full.write(out);
        std::string why = compare_screens(diffed, full);
        if (!why.empty()) return "step " + std::to_string(step) + ": " + why;
        prev = cur;
    }
    return "";
}

TEST(RenderRoundTrip, DiffsShowWhatAFullRedrawShows) {
    int failures = 0;
    for (unsigned seed = 1; seed <= 150 && failures < 5; ++seed) {
        std::string why = diff_against_full(seed, 6);
        if (!why.empty()) {
            ADD_FAILURE() << "seed " << seed << ": " << why;
            ++failures;
        }
    }
}

// The scrolling regions set in out ("ESC[top;bottomr").
std::vector<std::string> scroll_regions(const std::string &out) {
    std::vector<std::string> found;
    for (auto at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
        std::size_t end = at + 2;
        while (end < out.size() && (std::isdigit(uint8_t(out[end])) || out[end] == ';')) ++end;
        if (end < out.size() && out[end] == 'r' && end > at + 2)
            found.push_back(out.substr(at, end + 1 - at));
    }
    return found;
}

// Received text scrolling the screen, as a stream does between two frames, through the
// emulator: below a shown key line a scroll of the text's rows 0-23 alone and the rows
// that came in; without it the whole screen is the text's.
TEST(RenderRoundTrip, ReceivedTextScrollsBelowTheKeyLine) {
    struct Case {
        const char *name;
        bool key_line;
        int lines_min, lines_max; // lines received between two frames
        bool pieces;              // colours, Japanese, moves among the lines
    };
    const Case cases[] = {
        {"a line a frame", true, 1, 1, false},
        {"a few lines a frame", true, 2, 6, true},
        {"more than a screen", true, 20, 40, true},
        {"no key line", false, 1, 6, true},
    };
    auto air = [](const std::string &t) {
        condev_air_write(reinterpret_cast<const uint8_t *>(t.data()), t.size());
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned seed = 1; seed <= 20; ++seed) {
            Rng rng(seed);
            condev_reset();
            if (c.pieces)
                for (int k = pick(rng, 10, 60); k > 0; --k) feed(random_piece(rng));
            else
                for (int k = 0; k < 30; ++k) air("\r\nreceived before " + std::to_string(k));
            feed(c.key_line ? "\x1b[>1l" : "\x1b[>1h");
            Screen screen;
            Frame prev;
            frame_capture(prev);
            std::string out;
            render_diff(nullptr, prev, glyphs(), out);
            screen.write(out);
            for (int step = 0; step < 6; ++step) {
                feed("\x1b[24;1H");
                for (int n = pick(rng, c.lines_min, c.lines_max); n > 0; --n) {
                    air("\r\n");
                    air(c.pieces ? random_piece(rng)
                                 : "a line of received text " + std::to_string(pick(rng, 0, 999)));
                }
                Frame cur;
                frame_capture(cur);
                out.clear();
                render_diff(&prev, cur, glyphs(), out);
                screen.write(out);
                std::string why = compare(screen, cur, glyphs());
                ASSERT_EQ(why, "") << "seed " << seed << " step " << step;
                // Below a key line, any scroll is of the text's rows alone; a line a frame
                // is that scroll and the one new row.
                if (c.key_line) {
                    for (const std::string &r : scroll_regions(out)) {
                        EXPECT_EQ(r, "\x1b[1;24r") << out;
                    }
                }
                if (!c.pieces) {
                    EXPECT_EQ(out.rfind("\x1b[0m\x1b[1;24r\x1b[1S\x1b[r", 0), 0u) << out;
                }
                prev = cur;
            }
        }
    }
}

// The comparison itself must see a wrong picture: a diff that is left out.
TEST(RenderRoundTrip, ComparisonSeesAMissingDiff) {
    condev_reset();
    feed("\x1b[33mabc\x88\x9f\x84\xa1\x1b[7m d");
    Screen screen;
    Frame before;
    frame_capture(before);
    std::string out;
    render_diff(nullptr, before, glyphs(), out);
    screen.write(out);
    EXPECT_EQ(compare(screen, before, glyphs()), "");
    for (const char *change : {"\x1b[1;1Hx", "\x1b[1;1H\x1b[32ma", "\x1b[1;4H\x88\xa0",
                               "\x1b[1;6H\x1b[33m\x82\xa0", "\x1b[1;1H\x1b[4ma", "\x1b[>5h",
                               "\x1b[3;1H", "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"}) {
        condev_reset();
        feed("\x1b[33mabc\x88\x9f\x84\xa1\x1b[7m d");
        feed(change);
        Frame after;
        frame_capture(after);
        EXPECT_NE(compare(screen, after, glyphs()), "") << change;
    }
}

} // namespace
