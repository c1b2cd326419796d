// The console device: one state machine over the bytes written to the console, with
// every escape sequence it knows in one constant table; the function-key line and key table.
#include "platform/model/condev.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/model/textmem.h"

namespace {

constexpr int LAST_COL = TEXT_COLS - 1;
constexpr int MAX_PARAMS = 16;
constexpr int PARAM_LIMIT = 9999; // keeps evil parameters from meaning long loops
constexpr int16_t MISSING = -1;   // a parameter left out, told apart from 0
constexpr int SEQ_LIMIT = 64;     // parameter bytes that a sequence of ours can have
constexpr uint8_t ATTR_REVERSE = 0x04;

// Parameters of a CSI sequence, or the raw bytes that follow ESC = and ESC ).
struct Args {
    std::array<int16_t, MAX_PARAMS> v{};
    int n = 0;
};

enum class Intro : uint8_t { Esc, Csi };

struct Sequence {
    Intro intro;
    uint8_t marker; // private marker of a CSI sequence ('>', '?', '='), else 0
    uint8_t final;  // the byte that ends it (for ESC, the byte after ESC)
    uint8_t extra;  // raw bytes that follow the final byte
    void (*run)(const Args &);
};

enum class Phase : uint8_t { Text, Lead, Esc, EscArgs, EscSkip, Csi };

struct Console {
    int col = 0;
    int row = 0;
    bool wrap = false; // last column written: the next character starts a new row
    uint8_t attr = ATTR_DEFAULT;
    bool cursor_on = true;
    bool fkey_shown = true;
    uint8_t fkey_attr = ATTR_DEFAULT;
    bool graph = false;
    int bells = 0;
    int saved_col = 0;
    int saved_row = 0;

    Phase phase = Phase::Text;
    uint8_t lead = 0;   // Shift-JIS lead byte waiting for its trail
    uint8_t marker = 0; // of the CSI sequence being read
    bool bad = false;   // the sequence has bytes no known sequence has; swallowed at its end
    int seq_len = 0;
    int params = 0;                    // parameters begun, those beyond MAX_PARAMS included
    const Sequence *waiting = nullptr; // ESC sequence collecting its raw bytes
    Args args;

    std::array<uint8_t, KEYS_SIZE> keys{};
};

Console con;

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
void seq_sgr(const Args &a) {
    constexpr std::array<uint8_t, 8> ANSI_COLOUR = {0, 2, 4, 6, 1, 3, 5, 7};
    constexpr std::array<uint8_t, 7> COLOUR_17 = {2, 1, 3, 4, 6, 5, 7}; // 17-23
    uint8_t at = ATTR_DEFAULT;
    for (int i = 0; i < std::max(a.n, 1); ++i) {
        int p = arg(a, i, 0);
        auto colour = [&](int c) { at = uint8_t((at & 0x1F) | (c << 5)); };
        if (p == 0)
            at = ATTR_DEFAULT;
        else if (p == 2)
            at |= 0x10;
        else if (p == 4)
            at |= 0x08;
        else if (p == 5)
            at |= 0x02;
        else if (p == 7)
            at |= ATTR_REVERSE;
        else if (p == 8 || p == 16)
            at &= uint8_t(~0x01);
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

void seq_cup(const Args &a) {
    move_to(std::max(arg(a, 1, 1), 1) - 1, std::max(arg(a, 0, 1), 1) - 1);
}
void seq_up(const Args &a) {
    move_to(con.col, con.row - count_arg(a));
}
void seq_down(const Args &a) {
    move_to(con.col, con.row + count_arg(a));
}
void seq_right(const Args &a) {
    move_to(con.col + count_arg(a), con.row);
}
void seq_left(const Args &a) {
    move_to(con.col - count_arg(a), con.row);
}

void seq_erase_screen(const Args &a) {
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

void seq_erase_line(const Args &a) {
    switch (arg(a, 0, 0)) {
    case 0: textmem_blank(con.col, LAST_COL, con.row); break;
    case 1: textmem_blank(0, con.col, con.row); break;
    case 2: textmem_blank(0, LAST_COL, con.row); break;
    default: break;
    }
}

void seq_insert_lines(const Args &a) {
    textmem_scroll(con.row, bottom(), -count_arg(a));
    move_to(0, con.row);
}

void seq_delete_lines(const Args &a) {
    textmem_scroll(con.row, bottom(), count_arg(a));
    move_to(0, con.row);
}

void seq_save(const Args &) {
    con.saved_col = con.col;
    con.saved_row = con.row;
}
void seq_restore(const Args &) {
    move_to(con.saved_col, con.saved_row);
}

// The cursor report would go to the far side as if typed: it is never answered.
void seq_report(const Args &) {}

void set_mode(const Args &a, bool on) {
    for (int i = 0; i < a.n; ++i) {
        int p = arg(a, i, 0);
        if (p == 1)
            show_fkey_line(!on);
        else if (p == 5)
            con.cursor_on = !on;
        // 3: 20/25-line mode; the screen keeps 25 rows
    }
}
void seq_mode_set(const Args &a) {
    set_mode(a, true);
}
void seq_mode_reset(const Args &a) {
    set_mode(a, false);
}

void seq_index(const Args &) {
    index_down();
}
void seq_reverse_index(const Args &) {
    index_up();
}
void seq_next_line(const Args &) {
    con.col = 0;
    index_down();
}
void seq_clear(const Args &) {
    clear_screen();
}
void seq_locate(const Args &a) {
    move_to(a.v[1] - 0x20, a.v[0] - 0x20);
}
void seq_charset(const Args &a) {
    if (a.v[0] == '0')
        con.graph = false;
    else if (a.v[0] == '3')
        con.graph = true;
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

void control(uint8_t ch) {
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
    case 0x1B: con.phase = Phase::Esc; return;
    case 0x1E: move_to(0, 0); return;
    default: put_single(ch, 0); return; // the font has glyphs for the rest
    }
}

void text_byte(uint8_t ch) {
    if (ch < 0x20)
        control(ch);
    else if (ch < 0x80)
        put_single(ch, 0);
    else if (con.graph)
        put_single(ch, CELL_GRAPH);
    else if (textmem_is_lead(ch)) {
        con.lead = ch;
        con.phase = Phase::Lead;
    } else {
        put_single(ch, 0);
    }
}

void esc_byte(uint8_t ch) {
    con.phase = Phase::Text;
    if (ch == 0x1B) { // a new sequence replaces the one just begun
        con.phase = Phase::Esc;
        return;
    }
    if (ch == '[') {
        con.phase = Phase::Csi;
        con.marker = 0;
        con.bad = false;
        con.seq_len = 0;
        con.params = 0;
        con.args.v[0] = MISSING;
        return;
    }
    const Sequence *s = seq_find(Intro::Esc, 0, ch);
    if (!s) {
        // ESC, intermediates and a final byte (ESC ( B, ESC $ B): swallowed to the end.
        if (ch >= 0x20 && ch <= 0x2F) con.phase = Phase::EscSkip;
        return; // else ESC and the unknown byte are both swallowed
    }
    if (s->extra == 0) {
        s->run(con.args);
        return;
    }
    con.waiting = s;
    con.args.n = 0;
    con.phase = Phase::EscArgs;
}

void esc_arg_byte(uint8_t ch) {
    con.args.v[std::size_t(con.args.n++)] = ch;
    if (con.args.n < con.waiting->extra) return;
    con.phase = Phase::Text;
    con.waiting->run(con.args);
}

void esc_skip_byte(uint8_t ch) {
    if (ch >= 0x20 && ch <= 0x2F) return; // more intermediates
    con.phase = Phase::Text;
    if (ch < 0x20 || ch > 0x7E) text_byte(ch); // not a sequence after all: this byte acts
}

void csi_byte(uint8_t ch) {
    Args &a = con.args;
    if (ch >= 0x40 && ch <= 0x7E) {
        con.phase = Phase::Text;
        if (con.bad) return;
        a.n = std::clamp(con.params, 1, MAX_PARAMS); // ESC [ m: one missing parameter
        const Sequence *s = seq_find(Intro::Csi, con.marker, ch);
        if (s) s->run(a);
        return;
    }
    if (ch < 0x20 || ch > 0x7E) {
        // not a sequence after all: what was read is dropped, this byte acts as text
        con.phase = Phase::Text;
        text_byte(ch);
        return;
    }
    if (++con.seq_len > SEQ_LIMIT) {
        // Longer than any sequence of ours: swallowed to its final byte, never shown.
        con.seq_len = SEQ_LIMIT + 1;
        con.bad = true;
        return;
    }
    bool digit = ch >= '0' && ch <= '9';
    if (digit || ch == ';') {
        if (con.params == 0) con.params = 1;
        if (ch == ';' && ++con.params <= MAX_PARAMS) a.v[std::size_t(con.params - 1)] = MISSING;
        if (digit && con.params <= MAX_PARAMS) { // parameters after the 16th are dropped
            int16_t &p = a.v[std::size_t(con.params - 1)];
            p = int16_t(std::min((p == MISSING ? 0 : p) * 10 + (ch - '0'), PARAM_LIMIT));
        }
    } else if (ch >= 0x3C && ch <= 0x3F && con.seq_len == 1) {
        con.marker = ch;
    } else {
        con.bad = true; // intermediates, ':' or a misplaced marker: no sequence of ours
    }
}

// Kept out of line so the printable fast path stays a leaf.
[[gnu::noinline]] void putc_slow(uint8_t ch) {
    switch (con.phase) {
    case Phase::Text: text_byte(ch); return;
    case Phase::Lead:
        con.phase = Phase::Text;
        if (textmem_is_trail(ch)) {
            put_pair(con.lead, ch);
            return;
        }
        put_single(con.lead, 0); // shown alone; the byte then acts as usual
        text_byte(ch);
        return;
    case Phase::Esc: esc_byte(ch); return;
    case Phase::EscArgs: esc_arg_byte(ch); return;
    case Phase::EscSkip: esc_skip_byte(ch); return;
    case Phase::Csi: csi_byte(ch); return;
    }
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
        bool pair = textmem_is_lead(b) && i + 1 < LABEL_CELLS &&
                    textmem_is_trail(cells[std::size_t(i) + 1]);
        if (b < 0x20 || b == 0x7F || (textmem_is_lead(b) && !pair)) b = ' ';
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
    for (int n = 1; n <= KEYS_ENTRIES; ++n) {
        std::string_view t = DEFAULT_KEYS[std::size_t(n - 1)];
        std::memcpy(con.keys.data() + keys_entry_offset(n), t.data(), t.size());
    }
    erase_rows(0, FKEY_ROW);
    condev_draw_fkey_line();
}

void condev_putc(uint8_t ch) {
    // The fast path: printable text and Shift-JIS pairs.
    if (con.phase == Phase::Text) {
        if (ch >= 0x20 && ch < 0x7F) {
            put_single(ch, 0);
            return;
        }
        if (textmem_is_lead(ch) && !con.graph) {
            con.lead = ch;
            con.phase = Phase::Lead;
            return;
        }
    } else if (con.phase == Phase::Lead && textmem_is_trail(ch)) {
        con.phase = Phase::Text;
        put_pair(con.lead, ch);
        return;
    }
    putc_slow(ch);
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
