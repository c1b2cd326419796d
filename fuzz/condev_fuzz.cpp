// Fuzzes the console device and the renderer: arbitrary received bytes, with cursor,
// attribute, erase and key-table calls mixed in, must leave a whole screen model whose
// rendering holds nothing but the renderer's own sequences and glyphs of the table; and
// nothing the air sent may change what the program's own window then shows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/model/condev.h"
#include "platform/model/render.h"
#include "platform/model/textmem.h"

namespace {

void put(Glyph &g, const std::string &bytes, bool wide) {
    std::memcpy(g.bytes, bytes.data(), bytes.size());
    g.len = uint8_t(bytes.size());
    g.surely_wide = wide;
}

std::string utf8(char32_t cp) {
    std::string s;
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
    return s;
}

// ASCII as itself, katakana in UTF-8, some pairs as kanji (wide or not); the rest "?".
GlyphTable make_table() {
    GlyphTable t;
    for (int b = 0x20; b < 0x7F; ++b) put(t.single[std::size_t(b)], std::string(1, char(b)), false);
    for (int b = 0xA1; b <= 0xDF; ++b)
        put(t.single[std::size_t(b)], utf8(0xFF61 + char32_t(b - 0xA1)), false);
    for (std::size_t code = 0x8140; code <= 0x9FFC; code += 3)
        put(t.pair[code], utf8(0x4E00 + char32_t(code & 0x3FFF)), code % 2 == 0);
    put(t.replacement, "?", false);
    return t;
}

const GlyphTable glyphs = make_table();

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "condev_fuzz: %s\n", what);
    std::abort();
}

// Only CUP, SGR, ESC [ 2 J, ESC [ ? 25 h/l, the scroll region from row 1 and its reset,
// scrolling up and down, printable ASCII and UTF-8 of no C1 code.
void check_output(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        auto b = uint8_t(s[i]);
        if (b == 0x1B) {
            std::size_t j = i + 1;
            if (j >= s.size() || s[j] != '[') fail("ESC that is not CSI");
            ++j;
            bool query = j < s.size() && s[j] == '?';
            if (query) ++j;
            std::size_t from = j;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
            if (j >= s.size()) fail("CSI cut short");
            std::string params = s.substr(from, j - from);
            char fin = s[j];
            bool ok = query ? params == "25" && (fin == 'h' || fin == 'l')
                            : fin == 'H' || fin == 'm' || (fin == 'J' && params == "2") ||
                                  (fin == 'r' && (params.empty() || params.starts_with("1;"))) ||
                                  ((fin == 'S' || fin == 'T') && !params.empty() &&
                                   params.find(';') == std::string::npos);
            if (!ok) fail("a sequence the renderer does not write");
            i = j + 1;
        } else if (b < 0x20 || b == 0x7F) {
            fail("control byte in the output");
        } else if (b < 0x80) {
            ++i;
        } else {
            std::size_t n = b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
            if (n == 0 || i + n >= s.size()) fail("byte 80h-FFh outside a UTF-8 glyph");
            char32_t cp = b & (0x3F >> n);
            for (std::size_t k = 1; k <= n; ++k) {
                auto c = uint8_t(s[i + k]);
                if ((c & 0xC0) != 0x80) fail("broken UTF-8");
                cp = cp << 6 | (c & 0x3F);
            }
            if (cp < 0xA0) fail("C1 control in the output");
            i += n + 1;
        }
    }
}

// A small window of the program: position, colour, text, a Japanese pair and its own
// sequences, covering columns 20-28 of row 6 and 20-32 of row 7 (the TAB as spaces).
struct Span {
    int row, first, last;
};
constexpr std::array<Span, 2> WINDOW = {{{6, 20, 28}, {7, 20, 32}}};

void draw_window() {
    static const char text[] = "[ok \x88\x9f]\x1b[36mc\x1b=&<Z\x1b[8;21H\x1b[mnext\t|";
    condev_goto(20, 6);
    condev_set_attr(0x45);
    condev_write(reinterpret_cast<const uint8_t *>(text), sizeof text - 1);
}

std::string window_cells() {
    std::string w;
    for (const Span &s : WINDOW) {
        for (int col = s.first; col <= s.last; ++col) {
            std::size_t cell = textmem_cell(col, s.row);
            for (std::size_t at : {cell, cell + 1, TEXTMEM_ATTR + cell, TEXTMEM_ATTR + cell + 1})
                w += char(text_memory[at]);
        }
    }
    return w;
}

// The window as the program draws it on a screen that received nothing.
const std::string &clean_window() {
    static const std::string w = [] {
        condev_reset();
        draw_window();
        return window_cells();
    }();
    return w;
}

void check_model() {
    if (condev_col() < 0 || condev_col() >= TEXT_COLS) fail("cursor column off the screen");
    if (condev_row() < 0 || condev_row() > condev_scroll_bottom()) fail("cursor row off the area");
    if (textmem_split_pair() >= 0) fail("split double-byte pair");
}

} // namespace

// The input's bytes come from the air. FF FE op a b: a call of the program between them
// instead; op 9 writes the byte a as the program's own output.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string &clean = clean_window();
    bool program_bytes = false; // the program's own unfinished sequence may change its window
    condev_reset();
    Frame mid;
    frame_capture(mid);
    for (std::size_t i = 0; i < size; ++i) {
        if (i == size / 2) frame_capture(mid);
        if (data[i] == 0xFF && i + 4 < size && data[i + 1] == 0xFE) {
            uint8_t op = data[i + 2], a = data[i + 3], b = data[i + 4];
            i += 4;
            switch (op % 10) {
            case 0: condev_goto(int(a) - 16, int(b) - 16); break;
            case 1: condev_set_attr(a); break;
            case 2: condev_erase_eol(); break;
            case 3: condev_erase_eos(); break;
            case 4: condev_line_up(); break;
            case 5:
                if (condev_row() < condev_scroll_bottom()) condev_line_down();
                break;
            case 6: condev_cursor(a & 1); break;
            case 7: condev_set_fkey_line_attr(a); break;
            case 8: { // a key table from the bytes that follow, no NULs promised
                uint8_t rec[KEYS_SIZE];
                for (std::size_t k = 0; k < KEYS_SIZE; ++k) rec[k] = data[(i + k) % size];
                condev_keys_set(rec);
                break;
            }
            case 9:
                condev_putc(a);
                program_bytes = true;
                break;
            }
            continue;
        }
        condev_air_putc(data[i]);
    }
    check_model();
    Frame cur;
    frame_capture(cur);
    std::string out;
    render_diff(nullptr, cur, glyphs, out);
    check_output(out);
    out.clear();
    render_diff(&mid, cur, glyphs, out);
    check_output(out);
    if (!program_bytes) {
        draw_window();
        if (window_cells() != clean) fail("the air changed the program's window");
    }
    condev_take_bells();
    return 0;
}
