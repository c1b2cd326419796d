// The receive path: each character from the port, and everything shown like it, goes
// to the side paths, the screen (Shift-JIS pairs kept together) and the history.
#include "kestram/receive.h"

#include "console/console.h"
#include "history/history.h"
#include "ports/port_io.h"
#include "utilities/printer.h"

uint8_t side_paths_on = 0;
uint8_t pending_lead = 0;
uint32_t receive_bursts = 0;

void receive_reset() {
    side_paths_on = 0;
    pending_lead = 0;
    receive_bursts = 0;
}

int sjis_lead(int b) {
    return (b >= 0x80 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFF) ? 1 : 0;
}

void receive_poll() {
    int n = port_rx_count();
    if (n == 0) return;
    receive_bursts++;
    side_paths_on = printer_on != 0 ? 1 : 0;
    con_cursor(0);
    for (int i = 0; i < n; i++) show_received(port_getc());
    con_cursor(1);
}

void show_received(int ch) {
    if (side_paths_on) {
        if (printer_on) printer_putc(ch);
    }
    display_char(ch);
    history_add(ch);
}

void show_text(const char *text) {
    while (*text) show_received(uint8_t(*text++));
}

int display_char(int ch) {
    if (sjis_lead(ch) && pending_lead == 0) {
        pending_lead = uint8_t(ch);
        return ch;
    }
    if (pending_lead != 0) con_putc(pending_lead);
    con_putc(ch);
    pending_lead = 0;
    return ch;
}
