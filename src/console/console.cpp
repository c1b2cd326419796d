// The console services over the console device of the platform.
#include "console/console.h"

#include "platform/model/attr.h"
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
        if (b < 0x20) {
            con_colour(COLOUR_GREEN);
            con_putc(b + 0x40);
        } else if (b == 0x7F) {
            con_colour(COLOUR_RED);
            con_putc('$');
        } else {
            con_colour(COLOUR_WHITE);
            con_putc(b);
        }
    }
    con_colour(COLOUR_WHITE);
}

int16_t imax(int16_t a, int16_t b) {
    return a > b ? a : b;
}
int16_t imin(int16_t a, int16_t b) {
    return a < b ? a : b;
}
