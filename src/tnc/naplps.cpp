// The NAPLPS decoder link and ESC N. The hex pair state is shared by online and local
// decoding: a half byte left by one is completed by the next digit of either.
#include "tnc/naplps.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/window.h"
#include "files/chooser.h"
#include "platform/base/charset.h"
#include "platform/files/files.h"
#include "platform/model/attr.h"
#include "platform/system/naplps_link.h"

uint16_t naplps_mode = NAPLPS_OFF;
uint8_t hex_high_pending = 1;
uint16_t hex_acc = 0;

namespace {

constexpr std::array<const char *, 6> menu_lines{{
    "1: Online decode (BIN)",
    "2: Online decode (HEX)",
    "3: Online decode  OFF ",
    "4: Initialize PAVANE  ",
    "5: Local decode  (BIN)",
    "6: Local decode  (HEX)",
}};

// hex_value by byte, for the receive path's runs.
constexpr std::array<int8_t, 256> HEX_VALUES = [] {
    std::array<int8_t, 256> t{};
    for (int b = 0; b < 256; b++) {
        int c = b >= 'a' && b <= 'z' ? b - ('a' - 'A') : b;
        t[std::size_t(b)] = int8_t(c >= '0' && c <= '9'   ? c - '0'
                                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                          : -1);
    }
    return t;
}();

// A file decoded while the operator waits is not dropped for a decoder that is only slow:
// each byte that finds the buffer full waits this long for room, once.
constexpr int LOCAL_PATIENCE_MS = 2000;

// Told in the main loop's turn, like the printer's notices, with the colour and the cursor
// that the received text left put back for what follows.
void tell_dropped(uint64_t n) {
    char text[120];
    std::snprintf(text, sizeof text, sj("ＮＡＰＬＰＳデコーダが受け取れず、%llu バイト捨てました"),
                  static_cast<unsigned long long>(n));
    uint8_t attr = condev_attr();
    bool cursor = condev_cursor_on();
    win_open(4, 1, 5 + int(std::strlen(text)), 3, COLOUR_CYAN);
    con_print_at(COLOUR_CYAN, 1, 5, 2, text);
    after_command_wait(5, 3);
    win_close();
    condev_set_attr(attr);
    con_cursor(cursor ? 1 : 0);
}

} // namespace

int hex_value(int ch) {
    return ch >= 0 && ch < 256 ? HEX_VALUES[std::size_t(ch)] : -1;
}

void naplps_hex(int ch) {
    int v = hex_value(ch);
    if (v == -1) return; // blanks and line ends never break a pair
    if (hex_high_pending == 1) {
        hex_acc = uint16_t(v * 16);
        hex_high_pending = 0;
    } else {
        hex_acc = uint16_t(hex_acc | v);
        naplps_put(hex_acc & 0xFF);
        hex_high_pending = 1;
    }
}

void naplps_put(int byte) {
    host_naplps_put(uint8_t(byte));
}

void naplps_feed(int ch, int mode) {
    if (mode == NAPLPS_BIN)
        naplps_put(ch);
    else
        naplps_hex(ch);
}

void naplps_write(const uint8_t *p, std::size_t n, int mode) {
    if (mode == NAPLPS_BIN) {
        host_naplps_write(p, n);
        return;
    }
    // naplps_hex of each byte, with the pair state kept in registers for the run.
    uint8_t high = hex_high_pending;
    uint16_t acc = hex_acc;
    for (std::size_t i = 0; i < n; i++) {
        int v = HEX_VALUES[p[i]];
        if (v < 0) continue;
        if (high == 1) {
            acc = uint16_t(v * 16);
            high = 0;
        } else {
            acc = uint16_t(acc | v);
            host_naplps_put(uint8_t(acc));
            high = 1;
        }
    }
    hex_high_pending = high;
    hex_acc = acc;
}

int naplps_present() {
    return host_naplps_query() ? 1 : 0;
}

void naplps_init() {
    host_naplps_init();
}

void naplps_local(int mode) {
    std::array<char, 128> name{};
    file_name_input(name, 1);
    HostFile f = name[0] != '\0' ? host_file_open(name.data(), "rb") : HostFile{};
    if (!f) {
        con_print_at(COLOUR_WHITE, 1, 5, 9, "File not found.");
        return;
    }
    host_naplps_patience(LOCAL_PATIENCE_MS);
    for (int c; (c = host_file_getc(f)) >= 0;) naplps_feed(c, mode);
    host_naplps_patience(0);
    host_naplps_flush();
}

void naplps_command() {
    if (naplps_present() == 0) {
        win_open(4, 1, 32, 3, COLOUR_CYAN);
        con_print_at(COLOUR_CYAN, 1, 5, 2, sj("'PAVANE.EXE' がありません."));
        naplps_mode = NAPLPS_OFF;
        after_command_wait(5, 3);
        win_close();
        return;
    }
    win_open(4, 2, 28, 9, COLOUR_CYAN);
    win_clear(5, 3, 27, 8);
    con_print_at(COLOUR_CYAN, 1, 5, 2, sj("ＮＡＰＬＰＳ　Ｍｅｎｕ"));
    for (std::size_t i = 0; i < menu_lines.size(); i++)
        con_print_at(COLOUR_WHITE, 0, 5, 3 + int(i), menu_lines[i]);

    int k = naplps_mode;
    win_bar(5, 27, k + 2, COLOUR_GREEN);
    for (;;) {
        int key = key_wait();
        win_bar(5, 27, k + 2, k == naplps_mode ? COLOUR_GREEN : 0);
        if (key == 0x05) k--;
        if (key == 0x18) k++;
        if (key == 0x1B) k = naplps_mode;
        if (k < 1) k = 6;
        if (k > 6) k = 1;
        if (key >= '1' && key <= '6') k = key - '0';
        win_bar(5, 27, k + 2, COLOUR_WHITE);
        if (key == 0x0D || key == 0x1B) break;
    }
    if (k != naplps_mode) win_bar(5, 27, naplps_mode + 2, 0);
    switch (k) {
    case 1:
    case 2:
    case 3: naplps_mode = uint16_t(k); break;
    case 4: naplps_init(); break;
    case 5: naplps_local(NAPLPS_BIN); break;
    case 6: naplps_local(NAPLPS_HEX); break;
    default: break;
    }
    after_command_wait(5, 9);
    win_close();
}

void naplps_poll() {
    host_naplps_turn_end();
    if (uint64_t n = host_naplps_take_dropped(); n != 0) tell_dropped(n);
}

void naplps_end() {
    naplps_mode = NAPLPS_OFF;
    host_naplps_close();
}

void naplps_reset() {
    naplps_mode = NAPLPS_OFF;
    hex_high_pending = 1;
    hex_acc = 0;
    host_naplps_reset();
}
