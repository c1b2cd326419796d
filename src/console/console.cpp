// The console services over the console device of the platform.
#include "console/console.h"

#include <cstring>
#include <vector>

#include "platform/model/attr.h"
#include "platform/model/sjis.h"
#include "platform/model/textmem.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"

TextScreen text_screen{text_memory.data(), 0x2000};
int16_t screen_last_row = 23;
ConsoleOptions con_options;

void console_reset() {
    text_screen = {text_memory.data(), 0x2000};
    screen_last_row = 23;
    con_options = ConsoleOptions{};
}

int con_putc_ext(int ch) {
    // History lines are received text: drawn again, they pair and sequence as the air.
    condev_replay_putc(uint8_t(ch));
    return ch;
}

void con_ext_restart() {
    condev_replay_reset();
}

void con_goto(int col, int row) {
    condev_goto(col, row);
}
void con_colour(int n) {
    condev_set_attr(attr_colour(n) | ATTR_SHOWN);
}
void con_colour_rev(int n) {
    condev_set_attr(attr_colour(n) | ATTR_SHOWN | ATTR_REVERSE);
}
void con_erase_eol() {
    condev_erase_eol();
}
void con_erase_eos() {
    condev_erase_eos();
}
void con_line_down() {
    condev_line_down();
}
void con_line_up() {
    condev_line_up();
}
void con_cursor(int on) {
    condev_cursor(on != 0);
}
int con_row() {
    return condev_row();
}
int con_col() {
    return condev_col();
}
int key_poll() {
    return host_key_poll();
}

int key_wait() {
    for (;;) {
        int k = key_poll();
        if (k >= 0) return k;
        host_idle_wait(-1); // in test mode an empty script throws
    }
}

uint8_t shift_state() {
    return host_shift_state();
}
void keys_get_all(uint8_t *rec) {
    condev_keys_get(rec);
}
void keys_set_all(const uint8_t *rec) {
    condev_keys_set(rec);
}
void fkey_line_colour(int n) {
    condev_set_fkey_line_attr(attr_colour(n) | ATTR_SHOWN);
}

// The system information screen shows all eight switches, 7 and 8 included.
uint8_t memory_switch(int n) {
    if (n < 1 || n > 8) return 0;
    return text_memory[TEXTMEM_SWITCHES + 4 * std::size_t(n - 1)];
}

// The host screen model is always visible; nothing to mark.
void lt_refresh(int, int, int, int) {}

void con_puts(const char *s) {
    while (*s) con_putc(uint8_t(*s++));
}

void con_newline() {
    con_puts("\r\n");
}

void con_colour_at(int colour, int reverse, int col, int row) {
    if (colour > 0) {
        if (reverse != 0)
            con_colour_rev(colour);
        else
            con_colour(colour);
    }
    con_goto(col, row);
}

void con_print_at(int colour, int reverse, int col, int row, const char *s) {
    con_colour_at(colour, reverse, col, row);
    con_puts(s);
}

void con_repeat(int ch, int n) {
    for (int i = 0; i < n; i++) con_putc(ch);
}

void con_puts_visible(const char *s) {
    for (;; s++) {
        auto b = uint8_t(*s);
        if (b == 0) {
            con_colour(COLOUR_YELLOW);
            con_putc('<');
            break;
        }
        const VisibleByte v = visible_byte(b);
        con_colour(v.colour >= 0 ? v.colour : COLOUR_WHITE);
        con_putc(v.ch);
    }
    con_colour(COLOUR_WHITE);
}

namespace {

// One cell of a text shown by con_print_fit, or two for a pair.
enum class FitCell : uint8_t { Plain, Pair, Control, Delete, LoneLead };
struct FitPiece {
    const char *at;
    FitCell kind;
    int width() const { return kind == FitCell::Pair ? 2 : 1; }
};

std::vector<FitPiece> fit_pieces(const char *text) {
    std::vector<FitPiece> out;
    for (const char *p = text; *p != '\0';) {
        auto b = uint8_t(*p);
        FitCell kind = b < 0x20 ? FitCell::Control : b == 0x7F ? FitCell::Delete : FitCell::Plain;
        if (sjis_is_lead(b))
            kind = p[1] != '\0' && sjis_is_trail(uint8_t(p[1])) ? FitCell::Pair : FitCell::LoneLead;
        out.push_back({p, kind});
        p += kind == FitCell::Pair ? 2 : 1;
    }
    return out;
}

void set_colour(int colour, int reverse) {
    if (reverse != 0)
        con_colour_rev(colour);
    else
        con_colour(colour);
}

void draw_piece(const FitPiece &f, int colour, int reverse) {
    switch (f.kind) {
    case FitCell::Plain:
    case FitCell::Pair:
        set_colour(colour, reverse);
        con_putc(uint8_t(f.at[0]));
        if (f.kind == FitCell::Pair) con_putc(uint8_t(f.at[1]));
        return;
    case FitCell::Control:
        set_colour(COLOUR_GREEN, reverse);
        con_putc(uint8_t(f.at[0]) + 0x40);
        return;
    case FitCell::Delete:
        set_colour(COLOUR_RED, reverse);
        con_putc('$');
        return;
    case FitCell::LoneLead:
        set_colour(COLOUR_RED, reverse);
        con_putc('?'); // alone it would take whatever is drawn next as its second byte
        return;
    }
}

void draw_mark(char mark, int reverse) {
    set_colour(COLOUR_YELLOW, reverse);
    con_putc(mark);
}

} // namespace

int con_print_fit(int colour, int reverse, int col, int row, const char *text, int width,
                  FitKeep keep, bool end_mark) {
    int room = width < TEXT_COLS - col ? width : TEXT_COLS - col;
    con_goto(col, row);
    if (room <= 0) {
        set_colour(colour, reverse);
        return 0;
    }
    std::vector<FitPiece> pieces = fit_pieces(text);
    int whole = 0;
    for (const FitPiece &f : pieces) whole += f.width();
    int used = 0;
    if (whole <= room) {
        for (const FitPiece &f : pieces) draw_piece(f, colour, reverse);
        used = whole;
        if (end_mark && keep == FitKeep::Head && whole < room) {
            draw_mark('<', reverse);
            used++;
        }
    } else if (keep == FitKeep::Head) {
        for (const FitPiece &f : pieces) {
            if (used + f.width() > room - 1) break;
            draw_piece(f, colour, reverse);
            used += f.width();
        }
        draw_mark('>', reverse);
        used++;
    } else {
        std::size_t from = pieces.size();
        while (from > 0 && used + pieces[from - 1].width() <= room - 1)
            used += pieces[--from].width();
        draw_mark('<', reverse);
        for (std::size_t i = from; i < pieces.size(); i++) draw_piece(pieces[i], colour, reverse);
        used++;
    }
    set_colour(colour, reverse);
    return used;
}

void con_print_named(int colour, int reverse, int col, int row, const char *before,
                     const char *name, const char *after, int width) {
    int around = int(std::strlen(before) + std::strlen(after)); // one column a byte
    con_print_at(colour, reverse, col, row, before);
    col += int(std::strlen(before));
    col += con_print_fit(colour, reverse, col, row, name, width - around, FitKeep::Tail);
    con_print_at(colour, reverse, col, row, after);
}

int16_t imax(int16_t a, int16_t b) {
    return a > b ? a : b;
}
int16_t imin(int16_t a, int16_t b) {
    return a < b ? a : b;
}
