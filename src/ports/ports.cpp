// The port table, the line settings and the binding of device names to back-ends.
// Every back-end is a host line opened through the platform's serial services: the
// PC-98 names stand for host devices, any other name is a path.
#include "ports/ports.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "console/console.h"
#include "platform/base/charset.h"
#include "platform/lines/serial.h"
#include "platform/model/attr.h"
#include "platform/system/system.h"
#include "ports/port_io.h"

namespace {
std::array<PortEntry, PORT_COUNT> initial_port_table();
} // namespace

std::array<PortEntry, PORT_COUNT> port_table = initial_port_table();
PortConfig port_config;
int16_t cur_port = 0;
int16_t char_delay = 200;

namespace {

void set_name(PortEntry &e, const char *name) {
    std::snprintf(e.device_name.data(), e.device_name.size(), "%s", name);
}

std::array<PortEntry, PORT_COUNT> initial_port_table() {
    std::array<PortEntry, PORT_COUNT> t{};
    set_name(t[0], "kst19");
    for (int p = 1; p < PORT_COUNT; p++) set_name(t[p], "nul");
    return t;
}

SerialLine line_of_config() {
    return SerialLine{port_config.mode, port_config.speed, port_config.rtscts != 0,
                      port_config.asked_bps};
}

// Opens a line with the settings; a network line's connect meanwhile says that it waits,
// and ESC gives it up.
int open_line(const char *path) {
    serial_set_connect_watch(port_connect_watch);
    int h = serial_open(path, line_of_config());
    serial_set_connect_watch(nullptr);
    port_connect_end();
    return h;
}

// A message about a device on standard output: fmt (Shift-JIS) with its "%s" replaced by
// the device's name, which is text of a file and is shown visibly, and what follows that,
// with a second "%s" replaced by rest.
void device_message(const char *fmt, const char *name, std::string_view rest = {}) {
    std::string_view f(fmt);
    const std::size_t at = f.find("%s");
    host_stdout_write(f.substr(0, at));
    host_stdout_visible(name);
    std::string after(f.substr(at + 2));
    if (std::size_t more = after.find("%s"); more != std::string::npos)
        after.replace(more, 2, rest);
    host_stdout_write(after);
}

// A line setting the device did not take is told, in yellow, and the run goes on with
// what the line took; so is, once, a tty opened without a lock file.
void note_refused(int p, int h) {
    std::string what = serial_take_settings_note(h);
    std::string lock = serial_take_lock_note();
    if (what.empty() && lock.empty()) return;
    const uint8_t attr = condev_attr();
    con_colour(COLOUR_YELLOW);
    if (!what.empty())
        device_message(sj("デバイス[%s]が受け付けない設定: %s\n"), port_table[p].device_name.data(),
                       what);
    if (!lock.empty()) {
        host_stdout_write(sj("ロックファイルを作れません: "));
        host_stdout_visible(lock);
        host_stdout_write("\n");
    }
    condev_set_attr(attr);
}

// A port that cannot be opened: the message in yellow, and under it why, in the words of
// the line (serial_last_error) or the given ones; for a PC-98 name, with the host device
// it stands for.
void open_failed(const char *name, const char *why, bool with_path = true) {
    con_colour(COLOUR_YELLOW);
    device_message(sj("デバイス[%s]がｏｐｅｎできません\n"), name);
    if (why == nullptr || *why == '\0') return;
    host_stdout_write("  ");
    if (std::string path = serial_host_path(name); with_path && path != name) {
        host_stdout_visible(path);
        host_stdout_write(": ");
    }
    host_stdout_visible(why);
    host_stdout_write("\n");
}

constexpr const char *NO_BOARD = "no serial board: memory switch 4 has bit 4 off";

bool board_missing(const char *name) {
    return (strcasecmp(name, "pc98611") == 0 || strcasecmp(name, "pc98612") == 0) &&
           (memory_switch(4) & 0x10) == 0;
}

// The own port and the board channels are host devices named by the platform.
int open_named(int p, const char *pc98_name, int16_t kind) {
    std::string path = serial_host_path(pc98_name);
    int h = open_line(path.c_str());
    if (h < 0) return 0;
    note_refused(p, h);
    port_table[p].dos_handle = int16_t(h);
    port_table[p].kind = kind;
    return 1;
}

} // namespace

void ports_reset() {
    port_io_reset();
    port_table = initial_port_table();
    port_config = {};
    cur_port = 0;
    char_delay = 200;
}

char port_digit(int p) {
    return p >= 0 && p < PORT_COUNT ? char('0' + p) : '?';
}

void port_set_board_names() {
    set_name(port_table[1], "pc98611");
    set_name(port_table[2], "pc98612");
}

void line_settings_from_switches() {
    port_config.mode = memory_switch(1);
    port_config.speed = memory_switch(2);
}

void line_option_m(const char *s) {
    uint8_t &m = port_config.mode;
    std::size_t len = std::strlen(s);
    if (len >= 1) {
        switch (s[0]) {
        case 'E':
        case 'e': m |= 0x30; break;
        case 'O':
        case 'o': m = uint8_t((m | 0x10) & ~0x20); break;
        case 'N':
        case 'n': m = uint8_t(m & ~0x10); break;
        default: break;
        }
    }
    if (len >= 2 && s[1] >= '5' && s[1] <= '8') m = uint8_t((m & ~0x0C) | ((s[1] - '5') << 2));
    if (len >= 3 && s[2] >= '1' && s[2] <= '3') m = uint8_t((m & ~0xC0) | ((s[2] - '0') << 6));
    if (len >= 4) {
        if (s[3] == 'N' || s[3] == 'n') m = uint8_t(m & ~0x01);
        if (s[3] == 'X' || s[3] == 'x') m |= 0x01;
    }
}

// The PC-98's speeds and today's have codes; any other value stands as code 9, 19200 bit/s,
// and is told when the port opens.
void line_option_b(const char *s) {
    long v = std::strtol(s, nullptr, 10);
    int n = serial_speed_code(v);
    port_config.asked_bps = n == 0 ? v : -1;
    if (n == 0) n = 9;
    port_config.speed = uint8_t((port_config.speed & 0xF0) | n);
}

long line_speed_bps() {
    return long(serial_speed_bps(port_config.speed));
}

// On the host the RS-232C BIOS, the auxiliary device and the board BIOS are all a host
// serial line; the line settings reach it through its termios.
int port_init_rs232c(int p) {
    return open_named(p, "kst19", PORT_RS232C);
}
int port_init_aux(int p) {
    return open_named(p, "kst21", PORT_AUX);
}

int port_init_board(int p, int channel) {
    if ((memory_switch(4) & 0x10) == 0) return 0;
    return open_named(p, channel == 1 ? "pc98611" : "pc98612",
                      channel == 1 ? PORT_BOARD1 : PORT_BOARD2);
}

int port_open_device(int p, const char *name) {
    int h = open_line(name);
    if (h < 0) {
        port_table[p].kind = PORT_NONE;
        return 0;
    }
    note_refused(p, h);
    port_table[p].dos_handle = int16_t(h);
    port_table[p].kind = PORT_DEVICE;
    return 1;
}

int port_identify_driver(int p) {
    char reply[30] = {};
    serial_driver_name(port_table[p].dos_handle, reply, sizeof reply);
    reply[sizeof reply - 1] = '\0';
    if (std::strcmp(reply, "CCD") == 0) return DRIVER_CCD;
    if (std::strcmp(reply, "MCD") == 0) return DRIVER_MCD;
    return DRIVER_UNKNOWN;
}

int ports_open() {
    for (int p = 0; p < PORT_COUNT; p++) {
        PortEntry &e = port_table[p];
        const char *name = e.device_name.data();
        int ok = 1;
        if (strcasecmp(name, "kst21") == 0) {
            ok = port_init_aux(p);
            e.driver = DRIVER_OWN;
        } else if (strcasecmp(name, "kst19") == 0) {
            ok = port_init_rs232c(p);
            e.driver = DRIVER_OWN;
        } else if (strcasecmp(name, "pc98611") == 0) {
            ok = port_init_board(p, 1);
            e.driver = DRIVER_OWN;
        } else if (strcasecmp(name, "pc98612") == 0) {
            ok = port_init_board(p, 2);
            e.driver = DRIVER_OWN;
        } else if (strcasecmp(name, "nul") != 0) {
            ok = port_open_device(p, name);
            if (ok) e.driver = int16_t(port_identify_driver(p));
        }
        if (!ok) {
            // A host port that could not be opened must not count as bound: nothing may
            // be sent to it, not even an epilogue.
            e.kind = PORT_NONE;
            e.driver = DRIVER_NONE;
            if (board_missing(name))
                open_failed(name, NO_BOARD, false);
            else
                open_failed(name, serial_last_error());
            return 1;
        }
    }
    return 0;
}

void port_close(int p) {
    PortEntry &e = port_table[p];
    if (e.kind != PORT_NONE && e.dos_handle >= 0) serial_close(e.dos_handle);
    e.dos_handle = -1;
}

int port_reopen(int p) {
    if (p < 0 || p >= PORT_COUNT) return 0;
    PortEntry &e = port_table[p];
    const int16_t old = e.dos_handle;
    // A port without a line is one whose line went away and could not be opened again:
    // it is asked for again as often as the operator likes (an adapter plugged back in).
    if (e.kind == PORT_NONE || (old >= 0 && !serial_gone(old))) return 0;
    const char *name = e.device_name.data();
    // Ports that share the line share its new one: every hold on the old line goes first,
    // or the name would find it again.
    std::array<bool, PORT_COUNT> sharing{};
    for (int q = 0; q < PORT_COUNT; q++) {
        const PortEntry &o = port_table[q];
        if (o.kind == PORT_NONE || o.dos_handle != old) continue;
        if (old < 0 && std::strcmp(o.device_name.data(), name) != 0) continue;
        sharing[std::size_t(q)] = true;
        if (old >= 0) serial_close(old);
        port_table[q].dos_handle = -1;
    }
    std::string path = e.kind == PORT_DEVICE ? std::string(name) : serial_host_path(name);
    int h = open_line(path.c_str());
    for (int q = 0; q < PORT_COUNT; q++) {
        if (!sharing[std::size_t(q)]) continue;
        PortEntry &s = port_table[q];
        // Without a line the port takes nothing and drops what it is given, and keeps its
        // device for the next try.
        if (h < 0) continue;
        s.dos_handle = int16_t(q == p ? h : serial_open(path.c_str(), line_of_config()));
    }
    if (h < 0) {
        open_failed(name, serial_last_error());
        return 0;
    }
    note_refused(p, h);
    return 1;
}

void ports_close() {
    for (int p = 0; p < PORT_COUNT; p++) port_close(p);
}
