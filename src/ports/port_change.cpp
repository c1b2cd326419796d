// Making a port current, and its banner in the terminal text.
#include "ports/port_change.h"

#include "console/console.h"
#include "console/fkey.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "ports/ports.h"

namespace {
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
