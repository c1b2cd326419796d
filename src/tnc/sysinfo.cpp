// The system information screen: everything is read when it opens and drawn once; only
// the field being edited is redrawn. It keeps nothing of its own.
#include "tnc/sysinfo.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/fkey.h"
#include "console/keys.h"
#include "console/menu_field.h"
#include "console/window.h"
#include "files/chooser.h"
#include "kestram/kestram.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/files/dirs.h"
#include "platform/files/dosname.h"
#include "platform/model/attr.h"
#include "ports/ports.h"
#include "text/text_util.h"
#include "tnc/clock.h"
#include "transfer/download.h"
#include "utilities/printer.h"

namespace {

constexpr int FIELD_WIDTH = 30;
// Host device names run to 127 characters: each keeps to its column, up to the "|"
// before the driver's.
constexpr int DEVICE_COL = 11;
constexpr int DEVICE_SHOWN = 19 - DEVICE_COL;
// The EOF string from column 49 to the row's end, its end marker included.
constexpr int EOFSTR_SHOWN = 31;
// Drives past the tenth would start beyond column 79.
constexpr int DRIVES_SHOWN = 10;
constexpr int DIR_COLUMNS = 22;

using Text = std::array<char, TEXT_FIELD>;

struct InfoField {
    int x;
    int y;
    Text Settings::*text;
    int browse; // -1: a text field, else a file-name field with browsing on or off
};

constexpr int TEXT_KIND = -1;
constexpr std::array<InfoField, 10> info_fields{{
    {9, 11, &Settings::upload_name, 1},
    {9, 12, &Settings::download_name, 0},
    {9, 13, &Settings::param_name, 1},
    {9, 14, &Settings::clist_name, 1},
    {9, 15, &Settings::dlist_name, 1},
    {9, 16, &Settings::slist_name, 1},
    {49, 11, &Settings::eofstr, TEXT_KIND},
    {49, 12, &Settings::usercmd, TEXT_KIND},
    {49, 13, &Settings::editor_cmd, TEXT_KIND},
    {49, 14, &Settings::signature_name, 1},
}};

const char *tnc_name(char type) {
    switch (type) {
    case 'T': return "TNC-2";
    case 'K': return "KPC";
    case 'P': return "PAX";
    case 'X': return "CROSS";
    case 'M': return "MODEM";
    default: return "???";
    }
}

const char *driver_name(int driver) {
    switch (driver) {
    case DRIVER_NONE: return "";
    case DRIVER_OWN: return "KESTRAM";
    case DRIVER_CCD: return "MCCD";
    case DRIVER_MCD: return "MCD";
    default: return "Unknown";
    }
}

const char *parity_name(uint8_t mode) {
    switch (mode & 0x30) {
    case 0x10: return "ODD";
    case 0x30: return "EVEN";
    default: return "NONE";
    }
}

const char *stop_name(uint8_t mode) {
    switch (mode & 0xC0) {
    case 0x40: return " 1";
    case 0x80: return "1.5";
    case 0xC0: return " 2";
    default: return "?";
    }
}

int drive_col(int d) {
    return 40 * ((d - 1) / 5);
}
int drive_row(int d) {
    return 19 + (d - 1) % 5;
}

// The drive's current directory for people: "/" and DOS's text with "/" between folders.
// The second byte of a Shift-JIS pair may be 5Ch, which is no separator.
std::string shown_directory(int d) {
    std::string text = "/" + dos_current_dir(d);
    for (std::size_t i = 1; i < text.size(); i++) {
        if (sjis_lead(uint8_t(text[i])) != 0)
            i++;
        else if (text[i] == '\\')
            text[i] = '/';
    }
    return text;
}

void show_labels() {
    con_print_at(COLOUR_CYAN, 0, 0, 0,
                 "\t<<<< KESTRAM v    r   System Information >>>>\r\n"
                 "*Memory SW1-8 :\r\n"
                 "*Start   :\t\t\t\t*Current :\r\n"
                 "p. <TNC>   <Device> <Driver> <Echo>");
    con_print_at(COLOUR_CYAN, 0, 0, 9,
                 "\t<<<< File Assignment >>>>\r\n"
                 "*Download =\r\n"
                 "*Upld F :\r\n"
                 "*Dnld F :\r\n"
                 "*Parm F :\r\n"
                 "*Cnct F :\r\n"
                 "*Digi F :\r\n"
                 "*Strg F :\r\n"
                 "\t<<<< Disk status >>>>\r\n"
                 "<Dr> <Free space> <Current directory>");
    for (int n = 1; n <= 8; n++) con_print_at(COLOUR_CYAN, 0, 14 + 4 * n, 1, "H");
    for (int p = 0; p < PORT_COUNT; p++) {
        const char digit[2] = {char('0' + p), '\0'};
        con_print_at(COLOUR_CYAN, 0, 0, 4 + p, digit);
        for (int col : {1, 9, 19, 29, 35}) con_print_at(COLOUR_CYAN, 0, col, 4 + p, "|");
    }
    if (cur_port >= 0 && cur_port < PORT_COUNT) win_bar(0, 0, 4 + cur_port, 0);
    con_print_at(COLOUR_CYAN, 0, 60, 3, "< Internal Device >");
    con_print_at(COLOUR_CYAN, 0, 60, 4, "*Parity=  ");
    con_print_at(COLOUR_CYAN, 0, 60, 5, "*Awlen =   bit");
    con_print_at(COLOUR_CYAN, 0, 60, 6, "*Stop  =    bit");
    con_print_at(COLOUR_CYAN, 0, 60, 7, "*Xflow =");
    con_print_at(COLOUR_CYAN, 0, 60, 8, "*speed =     bps.");
    con_print_at(COLOUR_CYAN, 0, 30, 10, "*Printer =");
    con_print_at(COLOUR_CYAN, 0, 40, 11, "*EOF STR:");
    con_print_at(COLOUR_CYAN, 0, 40, 12, "*UserCMD:");
    con_print_at(COLOUR_CYAN, 0, 40, 13, "*Editor :");
    con_print_at(COLOUR_CYAN, 0, 40, 14, "*Signatr:");
}

void show_times() {
    con_print_at(COLOUR_WHITE, 0, 22, 0, KESTRAM_VERSION);
    con_print_at(COLOUR_WHITE, 0, 27, 0, KESTRAM_RELEASE);
    for (int n = 1; n <= 8; n++) {
        std::array<char, 3> hex{};
        std::snprintf(hex.data(), hex.size(), "%02X", memory_switch(n));
        con_print_at(COLOUR_WHITE, 0, 12 + 4 * n, 1, hex.data());
    }
    con_print_at(COLOUR_WHITE, 0, 11, 2, clock_format(start_clock));
    ClockRecord now;
    clock_read(now);
    con_print_at(COLOUR_WHITE, 0, 51, 2, clock_format(now));
}

void show_ports() {
    for (int p = 0; p < PORT_COUNT; p++) {
        const PortEntry &e = port_table[std::size_t(p)];
        int row = 4 + p;
        con_print_at(COLOUR_WHITE, 0, 3, row, tnc_name(e.tnc_type));
        con_print_fit(COLOUR_WHITE, 0, DEVICE_COL, row, e.device_name.data(), DEVICE_SHOWN,
                      FitKeep::Tail);
        con_print_at(COLOUR_WHITE, 0, 21, row, driver_name(e.driver));
        con_print_at(COLOUR_WHITE, 0, 31, row, e.echo != 0 ? "ON" : "OFF");
    }
}

void show_line_settings() {
    uint8_t m = port_config.mode;
    con_print_at(COLOUR_WHITE, 0, 69, 4, parity_name(m));
    const char bits[2] = {char('5' + ((m & 0x0C) >> 2)), '\0'};
    con_print_at(COLOUR_WHITE, 0, 69, 5, bits);
    con_print_at(COLOUR_WHITE, 0, 68, 6, stop_name(m));
    con_print_at(COLOUR_WHITE, 0, 69, 7, (m & 0x01) != 0 ? "ON" : "OFF");
    // The speed the lines run at. Four digits fit before the unit; a longer speed takes
    // the unit along after it rather than write over it.
    std::array<char, 12> speed{};
    const int n = std::snprintf(speed.data(), speed.size(), "%ld", line_speed_bps());
    con_print_at(COLOUR_WHITE, 0, 69, 8, speed.data());
    if (n > 4) con_print_at(COLOUR_CYAN, 0, 69 + n, 8, "bps.");
}

void show_settings() {
    con_print_at(COLOUR_WHITE, 0, 12, 10, download_on != 0 ? "ON" : "OFF");
    if (download_on != 0)
        con_print_at(COLOUR_WHITE, 0, 15, 10,
                     download_mode[0] == 'a' ? ":[Append]" : ":[Over write]");
    con_print_at(COLOUR_WHITE, 0, 41, 10, printer_on != 0 ? "ON" : "OFF");
    for (const InfoField &f : info_fields) {
        const char *text = (settings.*f.text).data();
        if (f.text == &Settings::eofstr) {
            con_print_fit(COLOUR_WHITE, 0, f.x, f.y, text, EOFSTR_SHOWN, FitKeep::Head, true);
        } else {
            show_field_tail(COLOUR_WHITE, 0, f.x, f.y, text, FIELD_WIDTH);
        }
    }
}

void show_drives() {
    int d = 1;
    for (; d <= DRIVES_SHOWN; d++) {
        DosFreeSpace fs = dos_free_space(d);
        if (fs.state == DriveState::None) break;
        int x = drive_col(d), y = drive_row(d);
        con_colour_at(COLOUR_CYAN, 0, x, y);
        const char letter[3] = {char(0x40 + d), ':', '\0'};
        con_puts(letter);
        if (fs.state == DriveState::NotReady) {
            con_print_at(COLOUR_CYAN, 0, x + 8, y, "Not ready.");
            continue;
        }
        uint32_t bytes = uint32_t(fs.sectors_per_cluster) * fs.free_clusters * fs.bytes_per_sector;
        std::array<char, 32> free{};
        std::snprintf(free.data(), free.size(), "%8ld \x1b[36mBytes", long(bytes));
        con_print_at(COLOUR_WHITE, 0, x + 2, y, free.data());
        show_field_tail(COLOUR_WHITE, 0, x + 17, y, shown_directory(d).c_str(), DIR_COLUMNS);
    }
    int current = dos_current_drive();
    if (current >= 1 && current <= DRIVES_SHOWN)
        win_bar(drive_col(current), drive_col(current) + 1, drive_row(current), 0);
}

int run_field(const InfoField &f) {
    Text &text = settings.*f.text;
    if (f.browse == TEXT_KIND) return text_field(f.x, f.y, text, FIELD_WIDTH);
    return file_name_field(f.x, f.y, text, f.browse, FIELD_WIDTH);
}

} // namespace

void system_info_command() {
    screen_save();
    con_colour(COLOUR_WHITE);
    con_putc(0x1A);
    show_labels();
    show_times();
    show_ports();
    show_line_settings();
    show_settings();
    show_drives();
    con_print_at(COLOUR_CYAN, 1, 52, 0, sj(" 変更:[SP] 終了:[RET] "));

    constexpr int count = int(info_fields.size());
    for (int field = 0;;) {
        int key = run_field(info_fields[std::size_t(field)]);
        if (key == KEY_ESC || key == KEY_CR) break;
        field =
            (key == KEY_UP || key == KEY_LEFT) ? (field + count - 1) % count : (field + 1) % count;
    }
    screen_restore();
    fkey_update_labels(port_digit(cur_port), settings.usercmd.data());
}
