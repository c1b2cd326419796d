// Sending and receiving on the current port through the host line bound to it, the
// breaks each kind of TNC and driver needs, and the busy_delay pause. A send that the
// line holds (XOFF, a full buffer) waits here, for every caller alike: nothing is lost
// or reordered, the run can still end, and the operator may give up the send; so may he
// a send that has simply run long.
#include "ports/port_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/window.h"
#include "platform/base/charset.h"
#include "platform/base/clock.h"
#include "platform/lines/serial.h"
#include "platform/system/system.h"
#include "platform/terminal/display.h"
#include "platform/terminal/keyboard.h"
#include "ports/ports.h"

namespace {

constexpr int HOLD_STEP_MS = 100;     // a held send looks at quit, keys and the line this often
constexpr long HOLD_NOTICE_MS = 2000; // then the operator is told, and ESC gives the send up
constexpr long QUIT_HOLD_MS = 2000;   // while quitting, a held send waits this long at most
constexpr long LONG_SEND_MS = 3000;   // a send that has run this long may be given up with ESC

// A send given up: every further byte for that port is dropped and counted until the
// turn ends. Quit's bound gives up silently, for the rest of the run.
enum class GiveUp { None, Operator, Quit };
GiveUp give_up = GiveUp::None;
int16_t give_up_port = -1;
long unsent = 0;

// The send under way: the bytes of a command (a file, a range, DAYTIME and the parameter
// file) that follow each other with no pause of more than SEND_GAP_MS between them, as a
// menu or a key waited for makes. Its time is the longer of the time spent sending and
// the pauses it made (the character delays and line pauses: what a test's clock runs).
constexpr long SEND_GAP_MS = 1000;
struct SendRun {
    uint64_t last = 0; // the clock when the port last handed a byte over; 0: no send
    long ran_ms = 0;
    long paused_ms = 0;
    bool offered = false; // the operator has been told that ESC gives it up
};
SendRun send_run;

// The window of a network line's connect, while it is open.
struct ConnectNotice {
    bool shown = false;
    uint8_t attr = 0;
    bool cursor = false;
};
ConnectNotice connect_notice;

struct Hold {
    long ms = 0; // how long this send has been held
    bool notice = false;
    uint8_t attr = 0;
    bool cursor = false;
};

// The current port's line, or -1 for a port that is not open or a number outside the
// table: such a port has nothing waiting, is always ready and drops what it is given.
int current_line() {
    if (cur_port < 0 || cur_port >= PORT_COUNT) return -1;
    const PortEntry &e = port_table[cur_port];
    if (e.kind == PORT_NONE) return -1;
    return e.dos_handle;
}

// A line of its own at the cursor, in yellow. The receive path sets no colour, so the
// one in force before is put back after it.
void line_notice(const char *sjis_text) {
    const uint8_t attr = condev_attr();
    con_colour(6);
    con_puts("\r\n");
    con_puts(sjis_text);
    con_puts("\r\n");
    condev_set_attr(attr);
}

// Said once per line when its far end went away, with why on the next line when the
// line can tell.
void note_gone(int h) {
    if (!serial_take_gone_notice(h)) return;
    char text[DEVICE_NAME_SIZE + 160];
    const char *why = serial_gone_reason(h);
    std::snprintf(text, sizeof text, "%s%s%s%s", sj("*** 回線が切れました: "),
                  port_table[cur_port].device_name.data(), *why != '\0' ? "\r\n    " : "", why);
    line_notice(text);
}

void note_lost(long n) {
    char text[96];
    std::snprintf(text, sizeof text, sj("*** 受信があふれ、%ld バイトが失われました"), n);
    line_notice(text);
}

bool dropping() {
    if (give_up == GiveUp::Operator && host_quitting()) {
        // Quit sends its epilogues afresh, each with its own bound.
        give_up = GiveUp::None;
        unsent = 0;
    }
    return give_up != GiveUp::None && cur_port == give_up_port;
}

void start_giving_up(GiveUp why) {
    give_up = why;
    give_up_port = cur_port;
    unsent = 0;
}

// Before each byte of a send: true when it has run past LONG_SEND_MS and the operator
// gave it up with ESC. Told once, at the cursor, that ESC does so.
bool long_send_given_up() {
    if (host_quitting()) return false;
    const uint64_t now = host_monotonic_ms();
    if (send_run.last == 0 || long(now - send_run.last) > SEND_GAP_MS)
        send_run = SendRun{now, 0, 0, false};
    send_run.ran_ms += long(now - send_run.last);
    send_run.last = now;
    if (std::max(send_run.ran_ms, send_run.paused_ms) < LONG_SEND_MS) return false;
    if (!send_run.offered) {
        send_run.offered = true;
        line_notice(sj("*** 送信中です　ESC)送信中止"));
    }
    if (!host_key_take_escape()) return false;
    start_giving_up(GiveUp::Operator);
    return true;
}

// After a byte or a run went out (or did not): the time it took counts as sending.
void send_run_mark() {
    if (send_run.last == 0) return;
    const uint64_t now = host_monotonic_ms();
    send_run.ran_ms += long(now - send_run.last);
    send_run.last = now;
}

void hold_notice_show(Hold &hold) {
    hold.notice = true;
    hold.attr = condev_attr();
    hold.cursor = condev_cursor_on();
    win_open(4, 1, 43, 3, 6);
    con_print_at(6, 1, 6, 2, sj("回線が止まっています　ESC)送信中止"));
    display_flush(true);
}

void hold_end(Hold &hold) {
    if (!hold.notice) return;
    hold.notice = false;
    win_close();
    condev_set_attr(hold.attr);
    con_cursor(hold.cursor ? 1 : 0);
    display_flush(true);
}

// One step of a held send. False when the send is over: the line went away, or the send
// was given up (ESC once the operator has been told, or the bound while quitting).
bool hold_step(int h, Hold &hold) {
    host_check_quit();
    const bool quitting = host_quitting();
    if (quitting && hold.ms >= QUIT_HOLD_MS) {
        start_giving_up(GiveUp::Quit);
        return false;
    }
    if (!quitting && hold.ms >= HOLD_NOTICE_MS) {
        if (!hold.notice) hold_notice_show(hold);
        if (host_key_take_escape()) {
            start_giving_up(GiveUp::Operator);
            return false;
        }
    }
    const uint64_t before = host_monotonic_ms();
    SerialTx r = serial_wait_tx(h, HOLD_STEP_MS);
    const auto spent = long(host_monotonic_ms() - before);
    // A wait that ran out took its whole step (a test line's takes none).
    hold.ms += r == SerialTx::Held ? std::max<long>(spent, HOLD_STEP_MS) : spent;
    if (r == SerialTx::Gone) {
        note_gone(h);
        return false;
    }
    return true;
}

bool wait_ready(int h, Hold &hold) {
    while (!serial_tx_ready(h))
        if (!hold_step(h, hold)) return false;
    return true;
}

// What was sent leaves the transmitter before a break, under the same rules as a send.
void drain(int h) {
    if (dropping()) return;
    Hold hold;
    wait_ready(h, hold);
    hold_end(hold);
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
    // Told before the bytes that came after the loss.
    if (long lost = serial_take_rx_lost(h); lost > 0) note_lost(lost);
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

int port_read(uint8_t *buf, int n) {
    int h = current_line();
    return h < 0 ? 0 : serial_read(h, buf, n);
}

int port_tx_ready() {
    int h = current_line();
    return h < 0 ? 1 : serial_tx_ready(h) ? 1 : 0;
}

int port_putc(int ch) {
    if (dropping() || long_send_given_up()) {
        unsent++;
        return 0;
    }
    int h = current_line();
    if (h < 0) {
        busy_delay(char_delay);
        return 0;
    }
    Hold hold;
    int sent = 0;
    if (wait_ready(h, hold)) {
        busy_delay(char_delay);
        for (;;) {
            SerialTx r = serial_try_putc(h, uint8_t(ch));
            if (r == SerialTx::Ok) {
                sent = 1;
                break;
            }
            if (r == SerialTx::Gone) {
                note_gone(h);
                break;
            }
            if (!hold_step(h, hold)) break;
        }
    }
    hold_end(hold);
    send_run_mark();
    if (sent == 0 && dropping()) unsent++; // the byte that was held when it was given up
    return sent;
}

int port_write(const uint8_t *p, int n) {
    if (n <= 0) return 0;
    if (dropping() || long_send_given_up()) {
        unsent += n;
        return 0;
    }
    int h = current_line();
    if (h < 0) return 0;
    Hold hold;
    int sent = 0;
    if (wait_ready(h, hold)) {
        busy_delay(char_delay); // once a run: the quit check, and a frame when one is due
        while (sent < n) {
            int taken = 0;
            SerialTx r = serial_write(h, p + sent, n - sent, taken);
            sent += taken;
            if (r == SerialTx::Gone) {
                note_gone(h);
                break;
            }
            if (taken > 0) {
                // The line moves: a hold counts from its last stop.
                hold_end(hold);
                hold = Hold{};
                continue;
            }
            if (!hold_step(h, hold)) break;
        }
    }
    hold_end(hold);
    send_run_mark();
    if (sent < n && dropping()) unsent += n - sent; // what was held when it was given up
    return sent;
}

bool port_send_escape() {
    return !dropping() && long_send_given_up();
}

bool port_send_given_up() {
    return dropping();
}

void port_turn_end() {
    send_run = SendRun{};
    if (give_up == GiveUp::None) return;
    if (give_up == GiveUp::Operator) {
        char text[96];
        std::snprintf(text, sizeof text, sj("*** 送信を中止しました: %ld バイト未送信"), unsent);
        line_notice(text);
    }
    give_up = GiveUp::None;
    give_up_port = -1;
    unsent = 0;
}

void port_hw_break() {
    int h = current_line();
    if (h < 0) return;
    int16_t kind = port_table[cur_port].kind;
    if (kind < PORT_RS232C || kind > PORT_BOARD2) return;
    drain(h);
    serial_break(h, true);
    busy_delay(3000);
    serial_break(h, false);
}

void port_driver_break() {
    int h = current_line();
    if (h < 0) return;
    drain(h);
    serial_driver_break(h);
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
    if (send_run.last != 0 && n > 0) send_run.paused_ms += n / 100;
    host_busy_delay(n);
}

bool port_connect_watch(const char *target) {
    if (!connect_notice.shown) {
        static const char *const before = sj("接続中… ");
        static const char *const after = sj("　ESC)中止");
        const int width = std::min(
            int(std::strlen(before) + std::strlen(target) + std::strlen(after)), TEXT_COLS - 10);
        connect_notice = ConnectNotice{true, condev_attr(), condev_cursor_on()};
        win_open(4, 1, 6 + width + 1, 3, 6);
        con_print_named(6, 1, 6, 2, before, target, after, width);
        display_flush(true);
    }
    return host_key_take_escape();
}

void port_connect_end() {
    if (!connect_notice.shown) return;
    win_close();
    condev_set_attr(connect_notice.attr);
    con_cursor(connect_notice.cursor ? 1 : 0);
    connect_notice = ConnectNotice{};
    display_flush(true);
}

int port_poll_fd() {
    int h = current_line();
    return h < 0 ? -1 : serial_poll_fd(h);
}

void port_io_reset() {
    connect_notice = ConnectNotice{};
    send_run = SendRun{};
    give_up = GiveUp::None;
    give_up_port = -1;
    unsent = 0;
}
