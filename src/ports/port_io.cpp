// Sending and receiving on the current port through the host line bound to it, the
// breaks each kind of TNC and driver needs, and the busy_delay pause.
#include "ports/port_io.h"

#include "console/console.h"
#include "platform/host/charset.h"
#include "platform/host/clock.h"
#include "platform/host/serial.h"
#include "ports/ports.h"

namespace {

// The current port's line, or -1 for a port that is not open or a number outside the
// table: such a port has nothing waiting, is always ready and drops what it is given.
int current_line() {
    if (cur_port < 0 || cur_port >= PORT_COUNT) return -1;
    const PortEntry &e = port_table[cur_port];
    if (e.kind == PORT_NONE) return -1;
    return e.dos_handle;
}

// Said once per line, at the cursor, when its far end went away. The receive path sets
// no colour, so the one in force before the notice is put back after it.
void note_gone(int h) {
    if (!serial_take_gone_notice(h)) return;
    const uint8_t attr = condev_attr();
    con_colour(6);
    con_puts(sj("\r\n*** 回線が切れました: "));
    con_puts(port_table[cur_port].device_name.data());
    con_puts("\r\n");
    condev_set_attr(attr);
}

void three_ctrl_c() {
    host_busy_delay(100000); // one second, by the clock
    for (int i = 0; i < 3; i++) port_putc(0x03);
}

} // namespace

int port_rx_count() {
    int h = current_line();
    if (h < 0) return 0;
    int n = serial_rx_count(h);
    if (n == 0 && serial_gone(h)) note_gone(h);
    // A plain device or file answers like DOS's input status, one character at a time; a
    // tty opened by name hands over all it holds, or a flood would take a turn per byte.
    if (port_table[cur_port].kind == PORT_DEVICE && n > 1 && !serial_is_tty(h)) n = 1;
    return n;
}

int port_getc() {
    int h = current_line();
    return h < 0 ? 0 : serial_getc(h);
}

int port_tx_ready() {
    int h = current_line();
    return h < 0 ? 1 : serial_tx_ready(h) ? 1 : 0;
}

void port_putc(int ch) {
    int h = current_line();
    // The platform's send waits a bounded time for room, so no endless wait here.
    busy_delay(char_delay);
    if (h >= 0) serial_putc(h, uint8_t(ch));
}

void port_hw_break() {
    int h = current_line();
    if (h < 0) return;
    int16_t kind = port_table[cur_port].kind;
    if (kind < PORT_RS232C || kind > PORT_BOARD2) return;
    serial_break(h, true);
    busy_delay(3000);
    serial_break(h, false);
}

void port_driver_break() {
    int h = current_line();
    if (h >= 0) serial_driver_break(h);
}

void port_send_break() {
    bool valid = cur_port >= 0 && cur_port < PORT_COUNT;
    if (valid && port_table[cur_port].tnc_type == 'P') {
        three_ctrl_c();
    } else if (valid) {
        switch (port_table[cur_port].driver) {
        case DRIVER_OWN: port_hw_break(); break;
        case DRIVER_UNKNOWN: three_ctrl_c(); break;
        case DRIVER_CCD:
        case DRIVER_MCD: port_driver_break(); break;
        default: break;
        }
    }
    busy_delay(3000);
}

void busy_delay(long n) {
    host_busy_delay(n);
}

int port_poll_fd() {
    int h = current_line();
    return h < 0 ? -1 : serial_poll_fd(h);
}
