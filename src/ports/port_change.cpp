// Making a port current, its banner in the terminal text, and ESC A.
#include "ports/port_change.h"

#include "console/console.h"
#include "console/fkey.h"
#include "console/window.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/model/attr.h"
#include "ports/port_io.h"
#include "ports/ports.h"

namespace {
constexpr int XON = 0x11;

// The digit stands at offset 27.
char banner_text[] = "\x1b[32m[ Current Port = \x1b[37m1\x1b[32m ]\x1b[m\r\n";
} // namespace

void port_select(int n) {
    if (n < 0 || n >= PORT_COUNT || port_table[n].kind == PORT_NONE) return;
    int old = cur_port;
    cur_port = int16_t(n);
    local_echo = port_table[n].echo;
    fkey_update_labels(port_digit(n), settings.usercmd.data());
    if (n != old) port_banner();
}

void port_banner() {
    // A start port from the system parameters is stored unchecked; where '0' + port is no
    // printable character (a NUL would cut the text, a lead byte would take the ESC after
    // it as its partner) the banner shows "?" instead.
    int digit = '0' + cur_port;
    banner_text[27] = digit > ' ' && digit < 0x7F ? char(digit) : '?';
    if (con_col() > 0) show_text("\r\n");
    show_text(banner_text);
}

void port_change_command() {
    win_open(4, 1, 23, 3, COLOUR_WHITE);
    con_print_at(COLOUR_WHITE, 1, 6, 2, sj("ポート番号 > "));
    con_cursor(1);
    int key = key_wait();
    con_cursor(0);
    win_close();
    port_select(key - '0');
    // Choosing the port of a line that went away is how the operator asks for it again.
    if (key - '0' == cur_port) port_reopen(cur_port);
    if ((port_config.mode & 0x01) != 0) port_putc(XON); // X-flow
}
