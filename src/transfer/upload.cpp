// The upload: its menu, the switch of the TNC into transparent mode and back, the text
// upload through the text file sender, and the binary upload with its hex display.
#include "transfer/upload.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fkey.h"
#include "console/keys.h"
#include "console/menu_field.h"
#include "console/window.h"
#include "files/chooser.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/files/files.h"
#include "platform/model/attr.h"
#include "platform/system/waits.h"
#include "platform/terminal/console_out.h"
#include "ports/port_io.h"
#include "ports/ports.h"
#include "transfer/textsend.h"

int16_t upload_format = UPLOAD_ASCII;
int16_t signature_choice = 0;

namespace {

constexpr int FIELDS = 5;
constexpr int FIELD_WIDTH = 47;
constexpr int HEX_ROW = 16;
constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t RUN = 2048; // a binary run handed to the line between abort checks
// Before the closing break, what went out is let leave the transmitter this long; a line
// held for longer is the break's own wait, which tells the operator and lets ESC end it.
constexpr int READY_STEPS = 200;
constexpr long READY_STEP_UNITS = 1000; // 10 ms

const char *const signature_options[] = {"YES", "NO ", ""};
const char *const format_options[] = {"ASCII ", "BINARY", "CONV  ", ""};

// F1 while a file goes out: labelled CANCL, it types 0xFE, which like any key raises the
// abort prompt.
constexpr const char *F1_CANCEL = "\xfe"
                                  "CANCL\xfe";
constexpr const char *F1_START = "\xfe"
                                 "STARTU";

void missing_file(const char *name) {
    win_open(4, 1, 75, 3, COLOUR_CYAN);
    con_print_named(COLOUR_CYAN, 1, 5, 2, sj("ファイル'"), name, sj("'がありません."), 70);
    after_command_wait(5, 3);
    win_close();
}

bool use_transparent() {
    if (upload_format == UPLOAD_CONV) return false;
    if (cur_port < 0 || cur_port >= PORT_COUNT) return true;
    char tnc = port_table[std::size_t(cur_port)].tnc_type;
    return tnc != 'M' && tnc != 'X';
}

// The TNC's prompt after a break ("cmd:") is dropped; anything else stays to be shown.
void drop_prompt() {
    if (port_rx_count() != 4) return;
    for (int i = 0; i < 4; i++) port_getc();
}

void wait_tx_ready() {
    for (int i = 0; i < READY_STEPS && port_tx_ready() == 0; i++) busy_delay(READY_STEP_UNITS);
}

// ---- the hex display of a binary upload ----

struct HexRow {
    std::array<char, HEX_ROW> chars{};
    int n = 0;
};

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

void hex_add(HexRow &row, int32_t offset, uint8_t b) {
    if (row.n == 0) {
        char head[24];
        std::snprintf(head, sizeof head, "\n%08lX: ", static_cast<unsigned long>(offset));
        host_stdout_write(head);
    }
    const char byte[3] = {' ', HEX_DIGITS[b >> 4], HEX_DIGITS[b & 15]};
    host_stdout_write(std::string_view(byte, 3));
    row.chars[std::size_t(row.n++)] = b < 0x20 || b == 0x7F ? '_' : char(b);
    if (row.n == HEX_ROW) {
        host_stdout_write("   ");
        host_stdout_write(std::string_view(row.chars.data(), HEX_ROW));
        row.n = 0;
    }
}

// A last row of n bytes: its characters under those of the full rows, and the line ended.
void hex_finish(const HexRow &row) {
    if (row.n == 0) return;
    std::string tail;
    for (int i = row.n; i <= HEX_ROW; i++) tail += "   ";
    tail.append(row.chars.data(), std::size_t(row.n));
    tail += "\r\n";
    host_stdout_write(tail);
}

// ---- the menu ----

void show_choice(int x, int y, const char *const *options, int16_t index) {
    con_print_at(COLOUR_WHITE, 0, x, y, options[index]);
}

// The EOF string in its field, its control characters made visible and its end marked.
void show_eofstr() {
    con_print_fit(COLOUR_WHITE, 0, 28, 5, settings.eofstr.data(), FIELD_WIDTH, FitKeep::Head, true);
}

int run_field(int field) {
    switch (field) {
    case 0: return file_name_field(28, 2, settings.upload_name, 1, FIELD_WIDTH);
    case 1: {
        int key = file_name_field(28, 3, settings.signature_name, 1, FIELD_WIDTH);
        if (settings.signature_name[0] == '\0') {
            signature_choice = 1;
            show_choice(28, 4, signature_options, signature_choice);
        }
        return key;
    }
    case 2: return choice_field(28, 4, signature_options, signature_choice, 3);
    case 3: return choice_field(49, 4, format_options, upload_format, 6);
    default: return text_field(28, 5, settings.eofstr, FIELD_WIDTH);
    }
}

} // namespace

void upload_command() {
    if (sysparams.upload_transparent == 0) upload_format = UPLOAD_CONV;
    eof_pending = settings.eofstr[0] != '\0' ? 1 : 0;
    if (settings.signature_name[0] == '\0') signature_choice = 1;
    if (upload_format < 0 || upload_format > UPLOAD_CONV) upload_format = UPLOAD_ASCII;
    if (signature_choice < 0 || signature_choice > 1) signature_choice = 0;

    win_open(4, 1, 75, 6, COLOUR_CYAN);
    win_clear(5, 2, 74, 5);
    con_print_at(COLOUR_CYAN, 1, 7, 1, sj("アップロードメニュー  開始:[RET] 変更:[SP] 中止:[ESC]"));
    con_print_at(COLOUR_CYAN, 0, 5, 2, sj("アップロードファイル名:"));
    con_print_at(COLOUR_CYAN, 0, 5, 3, sj("　 Signatureファイル名:"));
    con_print_at(COLOUR_CYAN, 0, 5, 4, sj("   Signatureを付加する:"));
    con_print_at(COLOUR_CYAN, 0, 32, 4, sj("アップロード形式:"));
    con_print_at(COLOUR_CYAN, 0, 5, 5, sj("          ＥＯＦ文字列:"));
    // The names as their fields show them after an edit: a long one by its tail.
    show_field_tail(COLOUR_WHITE, 0, 28, 2, settings.upload_name.data(), FIELD_WIDTH);
    show_field_tail(COLOUR_WHITE, 0, 28, 3, settings.signature_name.data(), FIELD_WIDTH);
    show_choice(28, 4, signature_options, signature_choice);
    show_choice(49, 4, format_options, upload_format);
    show_eofstr();
    fkey_set_one(1, F1_START);

    for (int field = 0;;) {
        int key = run_field(field);
        if (key == KEY_ESC) {
            win_close();
            return;
        }
        if (key == '\r' || key == 'U' || key == 'u') break;
        field = (key == 0x05 || key == 0x13) ? (field + FIELDS - 1) % FIELDS : (field + 1) % FIELDS;
    }
    win_close();
    upload_start();
}

void upload_start() {
    int32_t bytes = 0;
    int16_t lines = 0;
    const char *name = settings.upload_name.data();
    if (!host_file_exists(name)) {
        missing_file(name);
        return;
    }
    const bool transparent = use_transparent();
    con_colour(COLOUR_YELLOW);
    if (transparent) {
        con_puts(sj("透過モードでアップロードします"));
        port_send_break();
        host_sleep_seconds(1);
        drop_prompt();
        send_text("T\r");
        host_sleep_seconds(1);
    }
    fkey_clear_all();
    fkey_set_one(1, F1_CANCEL);
    show_text("\r\n");

    if (upload_format == UPLOAD_BINARY) {
        send_binary_file(name, bytes);
    } else {
        if (send_text_file(name, bytes, lines, 0, LastLine::AsIs) == 1 && signature_choice == 0)
            send_text_file(settings.signature_name.data(), bytes, lines, 0, LastLine::AsIs);
        if (eof_pending != 0) send_text_echo(settings.eofstr.data());
    }
    // A held send the operator gave up ends with the file: told now, and the TNC is still
    // taken back to converse mode.
    port_turn_end();

    win_open(4, 1, 47, 4, COLOUR_CYAN);
    char text[64];
    int len = std::snprintf(text, sizeof text, "End upload. %ld Bytes.", long(bytes));
    if (upload_format != UPLOAD_BINARY && len > 0)
        std::snprintf(text + len, sizeof text - std::size_t(len), " %d lines.", int(lines));
    con_print_at(COLOUR_CYAN, 1, 5, 2, text);
    if (!transparent) {
        key_wait();
        win_close();
        return;
    }
    con_print_at(COLOUR_CYAN, 1, 5, 3, sj("STA-LED が消えてから何かキーを押して下さい"));
    key_wait();
    win_close();
    wait_tx_ready();
    port_send_break();
    host_sleep_seconds(1);
    drop_prompt();
    send_text("CONV\r");
}

int send_binary_file(const char *name, int32_t &bytes) {
    HostFile f = host_file_open(name, "rb");
    if (!f) return 1;
    con_colour(COLOUR_CYAN);
    const bool echo = local_echo != 0;
    HexRow row;
    std::vector<uint8_t> buf(READ_CHUNK);
    for (bool stop = false; !stop;) {
        std::size_t n = host_file_read(f, buf.data(), buf.size());
        if (n == 0) break;
        if (!echo && char_delay <= 0) {
            // Nothing to pace or show: runs go to the line whole, and the abort key is
            // looked at once a run rather than once a byte.
            for (std::size_t i = 0; i < n && !stop; i += RUN) {
                if (upload_abort_check() != 0) {
                    stop = true;
                    break;
                }
                const int len = int(std::min(RUN, n - i));
                bytes += port_write(buf.data() + i, len); // only what was sent is counted
            }
            continue;
        }
        for (std::size_t i = 0; i < n; i++) {
            if (upload_abort_check() != 0) {
                stop = true;
                break;
            }
            if (port_putc(buf[i]) == 0) continue; // not sent: neither shown nor counted
            if (echo) hex_add(row, bytes, buf[i]);
            bytes++;
        }
    }
    if (echo) hex_finish(row);
    return 0;
}

void upload_reset() {
    upload_format = UPLOAD_ASCII;
    signature_choice = 0;
}
