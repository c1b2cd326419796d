// The console device: one state machine over the bytes written to the console, run apart
// for the program and for the air, with every escape sequence it knows in one constant
// table; the function-key line and key table.
#include "platform/model/condev.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/model/attr.h"
#include "platform/model/sjis.h"
#include "platform/model/textmem.h"

namespace {

constexpr int LAST_COL = TEXT_COLS - 1;
constexpr int MAX_PARAMS = 16;
constexpr int PARAM_LIMIT = 9999;  // keeps evil parameters from meaning long loops
constexpr int16_t MISSING = -1;    // a parameter left out, told apart from 0
constexpr int SEQ_LIMIT = 64;      // parameter bytes that a sequence of ours can have
constexpr int STRING_LIMIT = 4096; // bytes of a string after which it ends regardless

// Parameters of a CSI sequence, or the raw bytes that follow ESC = and ESC ).
struct Args {
    std::array<int16_t, MAX_PARAMS> v{};
    int n = 0;
};

enum class Intro : uint8_t { Esc, Csi };

struct Parser;

struct Sequence {
    Intro intro;
    uint8_t marker; // private marker of a CSI sequence ('>', '?', '='), else 0
    uint8_t final;  // the byte that ends it (for ESC, the byte after ESC)
    uint8_t extra;  // raw bytes that follow the final byte
    void (*run)(Parser &, const Args &);
};

enum class Phase : uint8_t { Text, Lead, Esc, EscArgs, EscSkip, Csi, Str, StrEsc };

// Where one source of console output stands in its bytes, and the modes it set. The
// program and the air (bytes from the line) each have their own, so that an unfinished
// sequence of one never swallows the other's bytes, and a mode one sets never changes how
// the other's text is shown.
struct Parser {
    bool air = false; // from the line: the key line and the cursor are not its to switch
    Phase phase = Phase::Text;
    bool graph = false;
    bool bel_ends = false; // the string being read ends at BEL as well as at ESC \ (OSC)
    uint8_t lead = 0;      // Shift-JIS lead byte waiting for its trail
    uint8_t marker = 0;    // of the CSI sequence being read
    bool bad = false;      // the sequence has bytes no known sequence has; swallowed at its end
    int seq_len = 0;       // parameter bytes of a CSI sequence, or bytes of a string
    int params = 0;        // parameters begun, those beyond MAX_PARAMS included
    const Sequence *waiting = nullptr; // ESC sequence collecting its raw bytes
    Args args;
};

struct Console {
    int col = 0;
    int row = 0;
    bool wrap = false; // last column written: the next character starts a new row
    uint8_t attr = ATTR_DEFAULT;
    bool cursor_on = true;
    bool fkey_shown = true;
    uint8_t fkey_attr = ATTR_DEFAULT;
    int bells = 0;
    int saved_col = 0;
    int saved_row = 0;

    std::array<uint8_t, KEYS_SIZE> keys{};
};

Console con;
constexpr Parser AIR_START = [] {
    Parser p;
    p.air = true;
    return p;
}();

Parser own;
Parser air = AIR_START;
// History lines drawn again: received text, read as the air reads it, but from a place
// of its own, so that a sequence the air has not finished is neither taken nor disturbed.
Parser replay = AIR_START;

int bottom() {
    return con.fkey_shown ? FKEY_ROW - 1 : FKEY_ROW;
}

int arg(const Args &a, int i, int dflt) {
    return i < a.n && a.v[i] != MISSING ? a.v[i] : dflt;
}
int count_arg(const Args &a) {
    return std::max(arg(a, 0, 1), 1);
} // missing or 0 means 1

void move_to(int col, int row) {
    con.col = std::clamp(col, 0, LAST_COL);
    con.row = std::clamp(row, 0, bottom());
    con.wrap = false;
}

void index_down() {
    con.wrap = false;
    if (con.row >= bottom()) {
        textmem_scroll(0, bottom(), 1);
        con.row = bottom();
    } else {
        ++con.row;
    }
}

void index_up() {
    con.wrap = false;
    if (con.row <= 0)
        textmem_scroll(0, bottom(), -1);
    else
        --con.row;
}

// The deferred wrap, or a pair that cannot start in the last column.
[[gnu::noinline]] void row_break() {
    con.col = 0;
    index_down();
}

inline void put_single(uint8_t ch, uint8_t flags) {
    if (con.wrap) row_break();
    const int col = con.col;
    uint8_t *cell = text_memory.data() + textmem_cell(col, con.row);
    if (cell[TEXTMEM_ATTR + 1] & CELL_WIDE) textmem_detach(col, con.row);
    const uint8_t chars[2] = {ch, 0}, attrs[2] = {con.attr, flags};
    if (col < LAST_COL)
        con.col = col + 1;
    else
        con.wrap = true;
    std::memcpy(cell, chars, 2);
    std::memcpy(cell + TEXTMEM_ATTR, attrs, 2);
}

inline void put_pair(uint8_t lead, uint8_t trail) {
    if (con.wrap || con.col == LAST_COL) row_break();
    const int c = con.col;
    uint8_t *cell = text_memory.data() + textmem_cell(c, con.row);
    if (cell[TEXTMEM_ATTR + 1] & CELL_WIDE_RIGHT) textmem_detach(c, con.row);
    if (cell[TEXTMEM_ATTR + 3] & CELL_WIDE_LEFT) textmem_detach(c + 1, con.row);
    const uint8_t chars[4] = {lead, trail, lead, trail};
    const uint8_t attrs[4] = {con.attr, CELL_WIDE_LEFT, con.attr, CELL_WIDE_RIGHT};
    if (c + 2 <= LAST_COL) {
        con.col = c + 2;
    } else {
        con.col = LAST_COL;
        con.wrap = true;
    }
    std::memcpy(cell, chars, 4);
    std::memcpy(cell + TEXTMEM_ATTR, attrs, 4);
}

void erase_rows(int top, int last) {
    for (int r = top; r <= last; ++r) textmem_blank(0, LAST_COL, r);
}

void clear_screen() {
    erase_rows(0, bottom());
    move_to(0, 0);
    condev_draw_fkey_line();
}

void show_fkey_line(bool on) {
    if (!on) {
        if (con.fkey_shown) textmem_blank(0, LAST_COL, FKEY_ROW); // the labels, not later text
        con.fkey_shown = false;
        return;
    }
    if (con.row >= FKEY_ROW) { // keep the text of the last row above the line
        textmem_scroll(0, FKEY_ROW, 1);
        con.row = FKEY_ROW - 1;
    }
    con.fkey_shown = true;
    condev_draw_fkey_line();
}

// SGR: each sequence starts from the default attribute, so nothing builds up.
void seq_sgr(Parser &, const Args &a) {
    constexpr std::array<int, 8> ANSI_COLOUR = {COLOUR_BLACK,  COLOUR_RED,  COLOUR_GREEN,
                                                COLOUR_YELLOW, COLOUR_BLUE, COLOUR_MAGENTA,
                                                COLOUR_CYAN,   COLOUR_WHITE};
    constexpr std::array<int, 7> COLOUR_17 = {COLOUR_RED,   COLOUR_BLUE,   COLOUR_MAGENTA,
                                              COLOUR_GREEN, COLOUR_YELLOW, COLOUR_CYAN,
                                              COLOUR_WHITE}; // 17-23
    uint8_t at = ATTR_DEFAULT;
    for (int i = 0; i < std::max(a.n, 1); ++i) {
        int p = arg(a, i, 0);
        auto colour = [&](int c) { at = uint8_t((at & ~ATTR_COLOUR) | attr_colour(c)); };
        if (p == 0)
            at = ATTR_DEFAULT;
        else if (p == 2)
            at |= ATTR_VLINE;
        else if (p == 4)
            at |= ATTR_UNDERLINE;
        else if (p == 5)
            at |= ATTR_BLINK;
        else if (p == 7)
            at |= ATTR_REVERSE;
        else if (p == 8 || p == 16)
            at &= uint8_t(~ATTR_SHOWN);
        else if (p >= 17 && p <= 23)
            colour(COLOUR_17[p - 17]);
        else if (p >= 30 && p <= 37)
            colour(ANSI_COLOUR[p - 30]);
        else if (p >= 40 && p <= 47) {
            colour(ANSI_COLOUR[p - 40]);
            at |= ATTR_REVERSE;
        }
    }
    con.attr = at;
}

void seq_cup(Parser &, const Args &a) {
    move_to(std::max(arg(a, 1, 1), 1) - 1, std::max(arg(a, 0, 1), 1) - 1);
}
void seq_up(Parser &, const Args &a) {
    move_to(con.col, con.row - count_arg(a));
}
void seq_down(Parser &, const Args &a) {
    move_to(con.col, con.row + count_arg(a));
}
void seq_right(Parser &, const Args &a) {
    move_to(con.col + count_arg(a), con.row);
}
void seq_left(Parser &, const Args &a) {
    move_to(con.col - count_arg(a), con.row);
}

void seq_erase_screen(Parser &, const Args &a) {
    switch (arg(a, 0, 0)) {
    case 0: condev_erase_eos(); break;
    case 1:
        erase_rows(0, con.row - 1);
        textmem_blank(0, con.col, con.row);
        break;
    case 2: clear_screen(); break;
    default: break;
    }
}

void seq_erase_line(Parser &, const Args &a) {
    switch (arg(a, 0, 0)) {
    case 0: textmem_blank(con.col, LAST_COL, con.row); break;
    case 1: textmem_blank(0, con.col, con.row); break;
    case 2: textmem_blank(0, LAST_COL, con.row); break;
    default: break;
    }
}

void seq_insert_lines(Parser &, const Args &a) {
    textmem_scroll(con.row, bottom(), -count_arg(a));
    move_to(0, con.row);
}

void seq_delete_lines(Parser &, const Args &a) {
    textmem_scroll(con.row, bottom(), count_arg(a));
    move_to(0, con.row);
}

void seq_save(Parser &, const Args &) {
    con.saved_col = con.col;
    con.saved_row = con.row;
}
void seq_restore(Parser &, const Args &) {
    move_to(con.saved_col, con.saved_row);
}

// The cursor report would go to the far side as if typed: it is never answered.
void seq_report(Parser &, const Args &) {}

// The key line and the cursor are the program's: the air's requests are swallowed.
void set_mode(const Parser &p, const Args &a, bool on) {
    if (p.air) return;
    for (int i = 0; i < a.n; ++i) {
        int mode = arg(a, i, 0);
        if (mode == 1)
            show_fkey_line(!on);
        else if (mode == 5)
            con.cursor_on = !on;
        // 3: 20/25-line mode; the screen keeps 25 rows
    }
}
void seq_mode_set(Parser &p, const Args &a) {
    set_mode(p, a, true);
}
void seq_mode_reset(Parser &p, const Args &a) {
    set_mode(p, a, false);
}

void seq_index(Parser &, const Args &) {
    index_down();
}
void seq_reverse_index(Parser &, const Args &) {
    index_up();
}
void seq_next_line(Parser &, const Args &) {
    con.col = 0;
    index_down();
}
void seq_clear(Parser &, const Args &) {
    clear_screen();
}
void seq_locate(Parser &, const Args &a) {
    move_to(a.v[1] - 0x20, a.v[0] - 0x20);
}
void seq_charset(Parser &p, const Args &a) {
    if (a.v[0] == '0')
        p.graph = false;
    else if (a.v[0] == '3')
        p.graph = true;
}

constexpr Sequence SEQUENCES[] = {
    {Intro::Csi, 0, 'H', 0, seq_cup},          {Intro::Csi, 0, 'f', 0, seq_cup},
    {Intro::Csi, 0, 'A', 0, seq_up},           {Intro::Csi, 0, 'B', 0, seq_down},
    {Intro::Csi, 0, 'C', 0, seq_right},        {Intro::Csi, 0, 'D', 0, seq_left},
    {Intro::Csi, 0, 'J', 0, seq_erase_screen}, {Intro::Csi, 0, 'K', 0, seq_erase_line},
    {Intro::Csi, 0, 'L', 0, seq_insert_lines}, {Intro::Csi, 0, 'M', 0, seq_delete_lines},
    {Intro::Csi, 0, 's', 0, seq_save},         {Intro::Csi, 0, 'u', 0, seq_restore},
    {Intro::Csi, 0, 'm', 0, seq_sgr},          {Intro::Csi, 0, 'n', 0, seq_report},
    {Intro::Csi, '>', 'h', 0, seq_mode_set},   {Intro::Csi, '>', 'l', 0, seq_mode_reset},
    {Intro::Esc, 0, 'D', 0, seq_index},        {Intro::Esc, 0, 'M', 0, seq_reverse_index},
    {Intro::Esc, 0, 'E', 0, seq_next_line},    {Intro::Esc, 0, '*', 0, seq_clear},
    {Intro::Esc, 0, '=', 2, seq_locate},       {Intro::Esc, 0, ')', 1, seq_charset},
};

const Sequence *seq_find(Intro intro, uint8_t marker, uint8_t final) {
    for (const Sequence &s : SEQUENCES)
        if (s.intro == intro && s.marker == marker && s.final == final) return &s;
    return nullptr;
}

void control(Parser &p, uint8_t ch) {
    switch (ch) {
    case 0x07: ++con.bells; return;
    case 0x08: move_to(con.col - 1, con.row); return;
    case 0x09: // spaces written as characters, so a full row wraps as text does
        do put_single(' ', 0);
        while (!con.wrap && con.col % 8 != 0);
        return;
    case 0x0A: index_down(); return;
    case 0x0B: move_to(con.col, con.row - 1); return;
    case 0x0C: move_to(con.col + 1, con.row); return;
    case 0x0D: move_to(0, con.row); return;
    case 0x1A: clear_screen(); return;
    case 0x1B: p.phase = Phase::Esc; return;
    case 0x1E: move_to(0, 0); return;
    default: put_single(ch, 0); return; // the font has glyphs for the rest
    }
}

void text_byte(Parser &p, uint8_t ch) {
    if (ch < 0x20)
        control(p, ch);
    else if (ch < 0x80)
        put_single(ch, 0);
    else if (p.graph)
        put_single(ch, CELL_GRAPH);
    else if (sjis_is_lead(ch)) {
        p.lead = ch;
        p.phase = Phase::Lead;
    } else {
        put_single(ch, 0);
    }
}

// The string introducers of later terminals: OSC, DCS, SOS, PM, APC.
bool string_intro(uint8_t ch) {
    return ch == ']' || ch == 'P' || ch == 'X' || ch == '^' || ch == '_';
}

void esc_byte(Parser &p, uint8_t ch) {
    p.phase = Phase::Text;
    if (ch == 0x1B) { // a new sequence replaces the one just begun
        p.phase = Phase::Esc;
        return;
    }
    if (ch == '[') {
        p.phase = Phase::Csi;
        p.marker = 0;
        p.bad = false;
        p.seq_len = 0;
        p.params = 0;
        p.args.v[0] = MISSING;
        return;
    }
    if (string_intro(ch)) {
        p.phase = Phase::Str;
        p.bel_ends = ch == ']';
        p.seq_len = 0;
        return;
    }
    const Sequence *s = seq_find(Intro::Esc, 0, ch);
    if (!s) {
        // ESC, intermediates and a final byte (ESC ( B, ESC $ B): swallowed to the end.
        if (ch >= 0x20 && ch <= 0x2F) p.phase = Phase::EscSkip;
        return; // else ESC and the unknown byte are both swallowed
    }
    if (s->extra == 0) {
        s->run(p, p.args);
        return;
    }
    p.waiting = s;
    p.args.n = 0;
    p.phase = Phase::EscArgs;
}

void esc_arg_byte(Parser &p, uint8_t ch) {
    p.args.v[std::size_t(p.args.n++)] = ch;
    if (p.args.n < p.waiting->extra) return;
    p.phase = Phase::Text;
    p.waiting->run(p, p.args);
}

void esc_skip_byte(Parser &p, uint8_t ch) {
    if (ch >= 0x20 && ch <= 0x2F) return; // more intermediates
    p.phase = Phase::Text;
    if (ch < 0x20 || ch > 0x7E) text_byte(p, ch); // not a sequence after all: this byte acts
}

void csi_byte(Parser &p, uint8_t ch) {
    Args &a = p.args;
    if (ch >= 0x40 && ch <= 0x7E) {
        p.phase = Phase::Text;
        if (p.bad) return;
        a.n = std::clamp(p.params, 1, MAX_PARAMS); // ESC [ m: one missing parameter
        const Sequence *s = seq_find(Intro::Csi, p.marker, ch);
        if (s) s->run(p, a);
        return;
    }
    if (ch < 0x20 || ch > 0x7E) {
        // not a sequence after all: what was read is dropped, this byte acts as text
        p.phase = Phase::Text;
        text_byte(p, ch);
        return;
    }
    if (++p.seq_len > SEQ_LIMIT) {
        // Longer than any sequence of ours: swallowed to its final byte, never shown.
        p.seq_len = SEQ_LIMIT + 1;
        p.bad = true;
        return;
    }
    bool digit = ch >= '0' && ch <= '9';
    if (digit || ch == ';') {
        if (p.params == 0) p.params = 1;
        if (ch == ';' && ++p.params <= MAX_PARAMS) a.v[std::size_t(p.params - 1)] = MISSING;
        if (digit && p.params <= MAX_PARAMS) { // parameters after the 16th are dropped
            int16_t &v = a.v[std::size_t(p.params - 1)];
            v = int16_t(std::min((v == MISSING ? 0 : v) * 10 + (ch - '0'), PARAM_LIMIT));
        }
    } else if (ch >= 0x3C && ch <= 0x3F && p.seq_len == 1) {
        p.marker = ch;
    } else {
        p.bad = true; // intermediates, ':' or a misplaced marker: no sequence of ours
    }
}

// Inside a string every byte is swallowed up to ESC \ (or BEL for OSC). One that never
// ends stops after STRING_LIMIT bytes, and what follows is text again.
void string_byte(Parser &p, uint8_t ch) {
    if (p.phase == Phase::StrEsc && ch == '\\') {
        p.phase = Phase::Text;
        return;
    }
    if (ch == 0x07 && p.bel_ends) {
        p.phase = Phase::Text;
        return;
    }
    p.phase = ch == 0x1B ? Phase::StrEsc : Phase::Str;
    if (++p.seq_len >= STRING_LIMIT) p.phase = Phase::Text;
}

// Kept out of line so the printable fast path stays a leaf.
[[gnu::noinline]] void putc_slow(Parser &p, uint8_t ch) {
    switch (p.phase) {
    case Phase::Text: text_byte(p, ch); return;
    case Phase::Lead:
        p.phase = Phase::Text;
        if (sjis_is_trail(ch)) {
            put_pair(p.lead, ch);
            return;
        }
        put_single(p.lead, 0); // shown alone; the byte then acts as usual
        text_byte(p, ch);
        return;
    case Phase::Esc: esc_byte(p, ch); return;
    case Phase::EscArgs: esc_arg_byte(p, ch); return;
    case Phase::EscSkip: esc_skip_byte(p, ch); return;
    case Phase::Csi: csi_byte(p, ch); return;
    case Phase::Str:
    case Phase::StrEsc: string_byte(p, ch); return;
    }
}

// The fast path, printable text and Shift-JIS pairs, inline in each entry point so that
// each works on its own parser at a fixed address.
inline void putc_in(Parser &p, uint8_t ch) {
    if (p.phase == Phase::Text) {
        if (ch >= 0x20 && ch < 0x7F) {
            put_single(ch, 0);
            return;
        }
        if (sjis_is_lead(ch) && !p.graph) {
            p.lead = ch;
            p.phase = Phase::Lead;
            return;
        }
    } else if (p.phase == Phase::Lead && sjis_is_trail(ch)) {
        p.phase = Phase::Text;
        put_pair(p.lead, ch);
        return;
    }
    putc_slow(p, ch);
}

// The bulk of received text, printable ASCII and Shift-JIS pairs that fit on the row, put
// straight into text memory as put_single and put_pair would; returns the bytes taken.
// Stops at anything else, and before the last column, which sets the deferred wrap.
std::size_t put_text_run(const uint8_t *p, std::size_t n) {
    const int row = con.row, col0 = con.col;
    const uint16_t attr = con.attr; // with the cell flags 0
    // Each byte taken fills one cell, a pair's two bytes two.
    const std::size_t limit = std::min(n, std::size_t(LAST_COL - col0));
    uint8_t *cell = text_memory.data() + textmem_cell(col0, row);
    std::size_t i = 0;
    while (i < limit) {
        const uint8_t ch = p[i];
        if (ch >= 0x20 && ch < 0x7F) {
            if (cell[TEXTMEM_ATTR + 1] & CELL_WIDE) textmem_detach(col0 + int(i), row);
            const uint16_t c16 = ch;
            std::memcpy(cell, &c16, 2);
            std::memcpy(cell + TEXTMEM_ATTR, &attr, 2);
            cell += 2;
            ++i;
        } else if (sjis_is_lead(ch) && !air.graph && i + 1 < limit && sjis_is_trail(p[i + 1])) {
            const int col = col0 + int(i);
            if (cell[TEXTMEM_ATTR + 1] & CELL_WIDE_RIGHT) textmem_detach(col, row);
            if (cell[TEXTMEM_ATTR + 3] & CELL_WIDE_LEFT) textmem_detach(col + 1, row);
            const uint8_t chars[4] = {ch, p[i + 1], ch, p[i + 1]};
            const uint8_t attrs[4] = {uint8_t(attr), CELL_WIDE_LEFT, uint8_t(attr),
                                      CELL_WIDE_RIGHT};
            std::memcpy(cell, chars, 4);
            std::memcpy(cell + TEXTMEM_ATTR, attrs, 4);
            cell += 4;
            i += 2;
        } else {
            break;
        }
    }
    con.col = col0 + int(i);
    return i;
}

constexpr std::array<std::string_view, 31> DEFAULT_KEYS = {
    "\xFE C1  \x1B"
    "S",
    "\xFE CU  \x1B"
    "T",
    "\xFE CA  \x1B"
    "U",
    "\xFE S1  \x1B"
    "V",
    "\xFE SU  \x1B"
    "W",
    "\xFEVOID \x1B"
    "E",
    "\xFENWL  \x1B"
    "J",
    "\xFEINS  \x1B"
    "P",
    "\xFEREP  \x1B"
    "Q",
    "\xFE ^Z  \x1B"
    "Z",
    "dir a:\r",
    "dir b:\r",
    "copy ",
    "del ",
    "ren ",
    "chkdsk a:\r",
    "chkdsk b:\r",
    "type ",
    "date\r",
    "time\r",
    "",
    "",
    "\x1B"
    "P",
    "\x1B"
    "D",
    "\x0B",
    "\x08",
    "\x0C",
    "\x0A",
    "\x1A",
    "",
    "\x1E",
};

constexpr std::array<int, 10> LABEL_COLS = {4, 11, 18, 25, 32, 42, 49, 56, 63, 70};
constexpr int LABEL_CELLS = 6;

void draw_label(int col, const uint8_t *entry) {
    std::array<uint8_t, LABEL_CELLS> cells;
    cells.fill(' ');
    bool marked = entry[0] == 0xFE;
    std::size_t from = marked ? 1 : 0, take = marked ? 5 : 6;
    for (std::size_t i = 0; i < take && entry[from + i] != 0; ++i) cells[i] = entry[from + i];
    uint8_t at = con.fkey_attr | ATTR_REVERSE;
    for (int i = 0; i < LABEL_CELLS;) {
        std::size_t cell = textmem_cell(col + i, FKEY_ROW);
        uint8_t b = cells[std::size_t(i)];
        bool pair =
            sjis_is_lead(b) && i + 1 < LABEL_CELLS && sjis_is_trail(cells[std::size_t(i) + 1]);
        if (b < 0x20 || b == 0x7F || (sjis_is_lead(b) && !pair)) b = ' ';
        int width = pair ? 2 : 1;
        for (int k = 0; k < width; ++k, cell += 2) {
            text_memory[cell] = b;
            text_memory[cell + 1] = pair ? cells[std::size_t(i) + 1] : 0;
            text_memory[TEXTMEM_ATTR + cell] = at;
            text_memory[TEXTMEM_ATTR + cell + 1] =
                pair ? (k == 0 ? CELL_WIDE_LEFT : CELL_WIDE_RIGHT) : 0;
        }
        i += width;
    }
}

} // namespace

std::size_t keys_entry_offset(int n) {
    if (n >= 1 && n <= 20) return std::size_t(n - 1) * KEYS_FKEY_LEN;
    if (n >= 21 && n <= KEYS_ENTRIES) return KEYS_EDIT_BASE + std::size_t(n - 21) * KEYS_EDIT_LEN;
    return KEYS_SIZE;
}

std::size_t keys_entry_size(int n) {
    if (n >= 1 && n <= 20) return KEYS_FKEY_LEN;
    if (n >= 21 && n <= KEYS_ENTRIES) return KEYS_EDIT_LEN;
    return 0;
}

void condev_reset() {
    con = Console{};
    own = Parser{};
    condev_air_reset();
    for (int n = 1; n <= KEYS_ENTRIES; ++n) {
        std::string_view t = DEFAULT_KEYS[std::size_t(n - 1)];
        std::memcpy(con.keys.data() + keys_entry_offset(n), t.data(), t.size());
    }
    erase_rows(0, FKEY_ROW);
    condev_draw_fkey_line();
}

void condev_putc(uint8_t ch) {
    putc_in(own, ch);
}

void condev_air_putc(uint8_t ch) {
    putc_in(air, ch);
}

void condev_air_write(const uint8_t *p, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
        if (air.phase == Phase::Text && !con.wrap) {
            std::size_t taken = put_text_run(p + i, n - i);
            i += taken;
            if (i == n) break;
        }
        putc_in(air, p[i++]);
    }
}

void condev_air_reset() {
    air = AIR_START;
    replay = AIR_START;
}

void condev_replay_putc(uint8_t ch) {
    putc_in(replay, ch);
}

void condev_replay_reset() {
    replay = AIR_START;
}

void condev_write(const uint8_t *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) condev_putc(p[i]);
}

void condev_goto(int col, int row) {
    move_to(col, row);
}
int condev_col() {
    return con.col;
}
int condev_row() {
    return con.row;
}
void condev_set_attr(uint8_t attr) {
    con.attr = attr;
}
uint8_t condev_attr() {
    return con.attr;
}
void condev_erase_eol() {
    textmem_blank(con.col, LAST_COL, con.row);
}

void condev_erase_eos() {
    textmem_blank(con.col, LAST_COL, con.row);
    erase_rows(con.row + 1, bottom());
}

void condev_line_down() {
    move_to(con.col, con.row + 1);
}
void condev_line_up() {
    index_up();
}
void condev_cursor(bool on) {
    con.cursor_on = on;
}
bool condev_cursor_on() {
    return con.cursor_on;
}
int condev_scroll_bottom() {
    return bottom();
}
bool condev_fkey_line_shown() {
    return con.fkey_shown;
}

int condev_take_bells() {
    int n = con.bells;
    con.bells = 0;
    return n;
}

void condev_set_fkey_line_attr(uint8_t attr) {
    con.fkey_attr = attr;
}
uint8_t condev_fkey_line_attr() {
    return con.fkey_attr;
}
void condev_keys_get(uint8_t *rec) {
    std::memcpy(rec, con.keys.data(), KEYS_SIZE);
}

void condev_keys_set(const uint8_t *rec) {
    std::memcpy(con.keys.data(), rec, KEYS_SIZE);
    condev_draw_fkey_line();
}

const uint8_t *condev_keys() {
    return con.keys.data();
}

void condev_draw_fkey_line() {
    if (!con.fkey_shown) return;
    textmem_blank(0, LAST_COL, FKEY_ROW);
    for (std::size_t k = 0; k < LABEL_COLS.size(); ++k)
        draw_label(LABEL_COLS[k], con.keys.data() + k * KEYS_FKEY_LEN);
}
