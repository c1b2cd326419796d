// The keyboard path: keys go to the port at once, echoed locally; the typed line is
// kept so that a backspace knows how many bytes the last character had.
#include "kestram/keypath.h"

#include "console/console.h"
#include "history/history.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "ports/port_io.h"
#include "ports/ports.h"
#include "text/text_util.h"
#include "transfer/download.h"
#include "utilities/printer.h"

uint8_t typed_line[TYPED_SIZE];
TypedClass typed_class[TYPED_SIZE];
int16_t typed_len = 0;
uint8_t local_echo = 0;
uint8_t esc_literal = 0;

namespace {

// The last two places are kept for the CR LF that ends the line: keys beyond that are
// still sent and echoed, but not kept.
constexpr int TYPED_KEEP = TYPED_SIZE - 2;

void append(int key) {
    if (typed_len < TYPED_KEEP) typed_line[typed_len++] = uint8_t(key);
}

bool is_control(int key) {
    return key < 0x20 || key == 0x7F;
}

void erase_last() {
    TypedClass c = typed_class[typed_len];
    bool wide = c == TypedClass::PairOneBs;
    int count = c == TypedClass::None ? 0 : c == TypedClass::PairPerByte ? 2 : 1;
    for (int i = 0; i < count; i++) {
        // A backspace that did not reach the TNC erases nothing there, nor here.
        if (port_putc(0x08) == 0) return;
        if (local_echo) {
            con_puts("\b \b");
            if (wide) con_puts("\b \b");
        }
        typed_len = int16_t(typed_len - (wide ? 2 : 1));
        if (typed_len < 0) typed_len = 0;
    }
}

void end_line() {
    typed_line[typed_len++] = 0x0D;
    typed_line[typed_len++] = 0x0A;
    if (cur_port >= 0 && cur_port < PORT_COUNT && port_table[cur_port].tnc_type == 'X')
        port_putc(0x0A);
    if (local_echo) {
        con_newline();
        for (int i = 0; i < typed_len; i++) {
            history_add(typed_line[i]);
            if (printer_on) printer_putc(typed_line[i]);
            if (download_on) download_putc(typed_line[i]);
        }
    }
    typed_len = 0;
}

} // namespace

void keypath_reset() {
    typed_len = 0;
    local_echo = 0;
    esc_literal = 0;
    typed_line[0] = 0;
    typed_class[0] = TypedClass::None;
}

void key_to_port(int key) {
    bool erase = key == 0x08 && !esc_literal;
    if (!erase) {
        TypedClass cls;
        if (typed_class[typed_len] == TypedClass::Lead)
            cls = sysparams.sjis_bs_per_byte ? TypedClass::PairPerByte : TypedClass::PairOneBs;
        else
            cls = sjis_lead(key) ? TypedClass::Lead : TypedClass::Byte;
        // A key that will not be kept has no class to record; its place is the last.
        if (typed_len < TYPED_KEEP) typed_class[typed_len + 1] = cls;
        // A key that did not go out is neither echoed nor kept: the TNC does not have it.
        if (port_putc(key) == 0) {
            esc_literal = 0;
            return;
        }
    }
    if (!is_control(key)) {
        if (local_echo) {
            con_colour(5);
            con_putc(key);
        }
        append(key);
    } else if (erase) {
        erase_last();
    } else if (key == 0x0D) {
        end_line();
    } else {
        if (local_echo) {
            con_colour(3);
            con_putc(key | 0x40);
        }
        append(key);
        esc_literal = 0;
    }
}

void send_text_echo(const char *text) {
    con_colour(5);
    for (; *text; text++) {
        int b = uint8_t(*text);
        if (port_putc(b) == 0) continue;
        if (local_echo) {
            show_received(b);
            if (b == 0x0D) show_received(0x0A);
        }
    }
}

void send_text(const char *text) {
    for (; *text; text++) port_putc(uint8_t(*text));
}
