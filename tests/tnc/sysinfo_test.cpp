// The system information screen: its texts, places and colours with the values of the
// run, the drives from the drive table, the fields and their keys, and the terminal as it
// was once the screen closes.
#include "tnc/sysinfo.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fkey.h"
#include "console/window.h"
#include "kestram/escape.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/files/dirs.h"
#include "platform/files/dosname.h"
#include "platform/model/textmem.h"
#include "platform/system/memsw.h"
#include "platform/system/waits.h"
#include "platform/terminal/keyboard.h"
#include "ports/ports.h"
#include "support/env.h"
#include "support/harness.h"
#include "support/tempdir.h"
#include "tnc/clock.h"
#include "transfer/download.h"
#include "utilities/printer.h"

namespace fs = std::filesystem;

namespace {

constexpr int CYAN = 5, WHITE = 7, GREEN = 4, YELLOW = 6;

struct Field {
    int x, y;
};
// The ten fields in their order, each 30 columns wide.
constexpr Field fields[10] = {{9, 11}, {9, 12},  {9, 13},  {9, 14},  {9, 15},
                              {9, 16}, {49, 11}, {49, 12}, {49, 13}, {49, 14}};

// n cells from (col, row) in UTF-8.
std::string cells(int col, int row, int n) {
    return utf8_from_sjis(screen_sjis(col, row, n));
}
// The row from col on, trailing blanks removed.
std::string row_from(int col, int row) {
    return screen_row(row).substr(std::size_t(col));
}

struct Planes {
    std::vector<uint8_t> chars, attrs;
    bool operator==(const Planes &) const = default;
};
Planes planes() {
    Planes p;
    for (int row = 0; row < TEXT_ROWS; row++)
        for (int col = 0; col < TEXT_COLS; col++) {
            p.chars.push_back(*text_char_at(col, row));
            p.attrs.push_back(*text_attr_at(col, row));
        }
    return p;
}

class SysinfoTest : public KstTest {
  protected:
    TempDir dir;
    std::optional<EnvSetting> drives;

    void SetUp() override {
        KstTest::SetUp();
        settings_defaults();
        // One drive, the test's folder: a list that does not depend on the machine.
        use_drives("A=" + dir.root());
    }
    void TearDown() override {
        drives.reset();
        dos_drives_load();
        KstTest::TearDown();
    }
    void use_drives(const std::string &table) {
        drives.reset();
        drives.emplace("KESTRAM_DRIVES", table.c_str());
        dos_drives_load();
    }
    // The screen as it waits in a field for a key that never comes.
    static void show(const std::string &keys = "") {
        key_script_bytes(keys);
        EXPECT_THROW(system_info_command(), KeysExhausted);
    }
    // The field whose 30 cells are reversed; -1 for none, -2 for more than one or a part.
    static int focused() {
        int found = -1;
        for (int i = 0; i < 10; i++) {
            int on = 0;
            for (int c = 0; c < 30; c++) on += screen_reversed_at(fields[i].x + c, fields[i].y);
            if (on == 0) continue;
            if (on != 30 || found != -1) return -2;
            found = i;
        }
        return found;
    }
};

TEST_F(SysinfoTest, HeadingVersionSwitchesAndTimes) {
    EnvSetting memsw("KESTRAM_MEMSW", "4E 08 00 10 AB CD EF 01");
    host_memory_switches_load();
    start_clock = ClockRecord{6, 93, 1, 2, 1, 2, 3};
    show();
    EXPECT_EQ(screen_row(0), "        <<<< KESTRAM v4.2Fr1  System Information >>>"
                             " 変更:[SP] 終了:[RET]");
    EXPECT_EQ(screen_colour_at(8, 0), CYAN);
    EXPECT_FALSE(screen_reversed_at(8, 0));
    for (int col : {22, 25, 27}) EXPECT_EQ(screen_colour_at(col, 0), WHITE) << col;
    EXPECT_EQ(screen_colour_at(26, 0), CYAN); // the "r" of the heading
    for (int col : {52, 60, 73}) {
        EXPECT_EQ(screen_colour_at(col, 0), CYAN) << col;
        EXPECT_TRUE(screen_reversed_at(col, 0)) << col;
    }
    EXPECT_FALSE(screen_reversed_at(74, 0));

    EXPECT_EQ(screen_row(1), "*Memory SW1-8 : 4EH 08H 00H 10H ABH CDH EFH 01H");
    for (int n = 1; n <= 8; n++) {
        EXPECT_EQ(screen_colour_at(12 + 4 * n, 1), WHITE) << n;
        EXPECT_EQ(screen_colour_at(14 + 4 * n, 1), CYAN) << n; // the "H"
    }
    // The start time and the clock read now (the harness's 13:05:09 on 7 May 1994).
    EXPECT_EQ(screen_row(2),
              "*Start   : 01:02:03 Jan. 2,'93(Sat)     *Current : 13:05:09 May. 7,'94(Sat)");
    EXPECT_EQ(screen_colour_at(40, 2), CYAN);
    EXPECT_EQ(screen_colour_at(11, 2), WHITE);
    EXPECT_EQ(screen_colour_at(51, 2), WHITE);
    EXPECT_EQ(screen_row(3).substr(0, 35), "p. <TNC>   <Device> <Driver> <Echo>");
    EXPECT_EQ(cells(60, 3, 19), "< Internal Device >");
    EXPECT_EQ(screen_row(9), "        <<<< File Assignment >>>>");
    EXPECT_EQ(screen_row(17), "        <<<< Disk status >>>>");
    EXPECT_EQ(screen_row(18), "<Dr> <Free space> <Current directory>");
    EXPECT_EQ(screen_colour_at(0, 18), CYAN);
    // Nothing of the key line: the screen leaves it to the dispatcher.
    EXPECT_EQ(screen_row(23), "");
}

TEST_F(SysinfoTest, PortRows) {
    struct Row {
        char tnc;
        const char *device;
        int16_t driver;
        uint8_t echo;
        const char *shown;
    };
    const Row rows[5] = {
        {'T', "kst19", DRIVER_OWN, 1, "0| TNC-2 | kst19   | KESTRAM | ON  |"},
        {'K', "nul", DRIVER_NONE, 0, "1| KPC   | nul     |         | OFF |"},
        {'P', "tnc", DRIVER_CCD, 1, "2| PAX   | tnc     | MCCD    | ON  |"},
        {'X', "dev", DRIVER_MCD, 0, "3| CROSS | dev     | MCD     | OFF |"},
        {'Q', "file", DRIVER_UNKNOWN, 7, "4| ???   | file    | Unknown | ON  |"},
    };
    for (int p = 0; p < 5; p++) {
        PortEntry &e = port_table[std::size_t(p)];
        e.tnc_type = rows[p].tnc;
        std::snprintf(e.device_name.data(), e.device_name.size(), "%s", rows[p].device);
        e.driver = rows[p].driver;
        e.echo = rows[p].echo;
    }
    cur_port = 0;
    show();
    for (int p = 0; p < 5; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(cells(0, 4 + p, 36), rows[p].shown);
        for (int col : {0, 1, 9, 19, 29, 35}) EXPECT_EQ(screen_colour_at(col, 4 + p), CYAN) << col;
        for (int col : {3, 11, 31}) EXPECT_EQ(screen_colour_at(col, 4 + p), WHITE) << col;
        EXPECT_EQ(screen_reversed_at(0, 4 + p), p == 0);
        EXPECT_FALSE(screen_reversed_at(1, 4 + p));
    }

    // A MODEM, a driver value without a name, and port 2 current.
    port_table[1].tnc_type = 'M';
    port_table[1].driver = 9;
    cur_port = 2;
    show();
    EXPECT_EQ(cells(0, 5, 36), "1| MODEM | nul     | Unknown | OFF |");
    for (int p = 0; p < 5; p++) EXPECT_EQ(screen_reversed_at(0, 4 + p), p == 2) << p;
}

// A host path may be far longer than a DOS device name: it keeps to its column, by its
// end and with the cut marked, so that the driver and the echo stay readable.
TEST_F(SysinfoTest, LongDeviceNameKeepsToItsColumn) {
    std::string name = "/dev/serial/by-id/" + std::string(96, 'x') + "-port0"; // 120
    std::snprintf(port_table[4].device_name.data(), port_table[4].device_name.size(), "%s",
                  name.c_str());
    port_table[4].driver = DRIVER_CCD;
    port_table[4].echo = 1;
    port_config = PortConfig{0x4E, 0x08};
    show();
    EXPECT_EQ(cells(0, 8, 36), "4| TNC-2 | <x-port0| MCCD    | ON  |");
    EXPECT_EQ(screen_colour_at(11, 8), YELLOW);
    EXPECT_EQ(screen_colour_at(12, 8), WHITE);
    EXPECT_EQ(row_from(36, 8), std::string(24, ' ') + "*speed = 9600bps.");
    EXPECT_EQ(screen_row(9), "        <<<< File Assignment >>>>");
}

TEST_F(SysinfoTest, LineSettings) {
    struct Case {
        uint8_t mode, speed;
        const char *parity, *length, *stop, *xflow, *bps;
    };
    const Case cases[] = {
        {0x4E, 0x08, "*Parity= NONE", "*Awlen = 8 bit", "*Stop  = 1  bit", "*Xflow = OFF",
         "*speed = 9600bps."},
        // five digits and more take the unit along rather than write over it
        {0xFB, 0x09, "*Parity= EVEN", "*Awlen = 7 bit", "*Stop  = 2  bit", "*Xflow = ON",
         "*speed = 19200bps."},
        {0x4E, 0x0C, "*Parity= NONE", "*Awlen = 8 bit", "*Stop  = 1  bit", "*Xflow = OFF",
         "*speed = 115200bps."},
        {0x91, 0xF1, "*Parity= ODD", "*Awlen = 5 bit", "*Stop  =1.5 bit", "*Xflow = ON",
         "*speed = 75  bps."},
        {0x24, 0x05, "*Parity= NONE", "*Awlen = 6 bit", "*Stop  =?   bit", "*Xflow = OFF",
         "*speed = 1200bps."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        port_config = PortConfig{c.mode, c.speed};
        show();
        EXPECT_EQ(row_from(60, 4), c.parity);
        EXPECT_EQ(row_from(60, 5), c.length);
        EXPECT_EQ(row_from(60, 6), c.stop);
        EXPECT_EQ(row_from(60, 7), c.xflow);
        EXPECT_EQ(row_from(60, 8), c.bps);
        EXPECT_EQ(screen_colour_at(60, 4), CYAN);
        EXPECT_EQ(screen_colour_at(69, 4), WHITE);
        EXPECT_EQ(screen_colour_at(68, 6), WHITE);
        EXPECT_EQ(screen_colour_at(69, 8), WHITE);
        EXPECT_EQ(screen_colour_at(60 + int(row_from(60, 8).size()) - 1, 8), CYAN) << "the unit";
    }
    // The speed the line runs at: the PC-98's codes 1 to 9, today's 10 to 13, and 9600 for
    // a code that has no speed.
    const char *speeds[] = {"9600", "75",    "150",   "300",   "600",    "1200",   "2400", "4800",
                            "9600", "19200", "38400", "57600", "115200", "230400", "9600", "9600"};
    for (int code = 0; code <= 15; code++) {
        port_config = PortConfig{0x4E, uint8_t(code)};
        show();
        std::string bps = speeds[code];
        EXPECT_EQ(cells(69, 8, int(bps.size())), bps) << code;
    }
}

TEST_F(SysinfoTest, CaptureAndPrinter) {
    struct Case {
        uint8_t on;
        const char *mode;
        uint8_t printer;
        const char *row;
    };
    const Case cases[] = {
        {0, "ab", 0, "*Download = OFF               *Printer = OFF"},
        {1, "ab", 1, "*Download = ON :[Append]      *Printer = ON"},
        {1, "wb", 0, "*Download = ON :[Over write]  *Printer = OFF"},
        {0, "wb", 1, "*Download = OFF               *Printer = ON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        download_on = c.on;
        download_mode = {c.mode[0], c.mode[1], '\0'};
        printer_on = c.printer;
        show();
        EXPECT_EQ(screen_row(10), c.row);
        EXPECT_EQ(screen_colour_at(0, 10), CYAN);
        EXPECT_EQ(screen_colour_at(12, 10), WHITE);
        EXPECT_EQ(screen_colour_at(30, 10), CYAN);
        EXPECT_EQ(screen_colour_at(41, 10), WHITE);
        if (c.on) {
            EXPECT_EQ(screen_colour_at(15, 10), WHITE);
        }
    }
    download_on = 0;
}

TEST_F(SysinfoTest, FileAndTextSettings) {
    std::string long_name = "/home/op/packet/downloads/" + std::string(20, 'd') + "/today.doc";
    set_text(settings.upload_name, "up.doc");
    set_text(settings.download_name, long_name.c_str());
    set_text(settings.signature_name, "");
    set_text(settings.usercmd, "ls -l!");
    show();
    const char *labels[] = {
        "*Upld F :", "*Dnld F :", "*Parm F :", "*Cnct F :", "*Digi F :", "*Strg F :"};
    const std::string tail = "<" + long_name.substr(long_name.size() - 29); // the cut marked
    const char *values[] = {"up.doc",    tail.c_str(), "param.kst",
                            "clist.kst", "dlist.kst",  "slist.kst"};
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(labels[i]);
        EXPECT_EQ(cells(0, 11 + i, 9), labels[i]);
        EXPECT_EQ(screen_colour_at(0, 11 + i), CYAN);
        std::string padded = values[i];
        padded.resize(30, ' ');
        EXPECT_EQ(cells(9, 11 + i, 30), padded);
        EXPECT_EQ(screen_colour_at(9, 11 + i), i == 1 ? YELLOW : WHITE);
        EXPECT_EQ(screen_colour_at(10, 11 + i), WHITE);
    }
    EXPECT_EQ(cells(40, 11, 9), "*EOF STR:");
    EXPECT_EQ(cells(40, 12, 9), "*UserCMD:");
    EXPECT_EQ(cells(40, 13, 9), "*Editor :");
    EXPECT_EQ(cells(40, 14, 9), "*Signatr:");
    // CR . CR made visible and its end marked.
    EXPECT_EQ(cells(49, 11, 31), "M.M<" + std::string(27, ' '));
    const int eof_colours[] = {GREEN, WHITE, GREEN, YELLOW};
    for (int i = 0; i < 4; i++) EXPECT_EQ(screen_colour_at(49 + i, 11), eof_colours[i]) << i;
    EXPECT_EQ(cells(49, 12, 31), "ls -l!" + std::string(25, ' '));
    EXPECT_EQ(cells(49, 13, 31), "fe" + std::string(29, ' '));
    EXPECT_EQ(cells(49, 14, 31), std::string(31, ' '));
    EXPECT_EQ(screen_colour_at(49, 12), WHITE);
    // The screen opens in the first field.
    EXPECT_EQ(focused(), 0);
}

// The EOF string keeps to the row's last column: one that fits with its end marker shows
// it, a longer one the mark of its cut there, and nothing wraps over the names below.
TEST_F(SysinfoTest, EofStringKeepsToItsRow) {
    struct Case {
        std::string eofstr;
        std::string shown; // columns 49-79
        int mark_colour;   // of column 79, or of the end marker
    };
    const std::string thirty(30, 'e');
    const Case cases[] = {
        {std::string(29, 'e') + "\r", std::string(29, 'e') + "M<", YELLOW},
        {thirty + "\r", thirty + "M", GREEN},
        {std::string(40, 'e') + "\r", thirty + ">", YELLOW},
        {std::string(29, 'e') + sj("漢"), std::string(29, 'e') + "漢", WHITE},
        {std::string(30, 'e') + sj("漢"), thirty + ">", YELLOW}, // the pair is never cut
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        window_reset();
        set_text(settings.eofstr, c.eofstr.c_str());
        show();
        EXPECT_EQ(cells(49, 11, 31), c.shown);
        EXPECT_EQ(screen_colour_at(79, 11), c.mark_colour);
        EXPECT_EQ(cells(0, 12, 18), "*Dnld F :dnld.doc ");
    }
}

TEST_F(SysinfoTest, KeysMoveBetweenTheTenFields) {
    struct Case {
        const char *keys;
        int field;
    };
    const Case cases[] = {
        {"", 0},
        {"\x05", 9},         // Ctrl-E from the first field: the last
        {"\x13", 9},         // Ctrl-S too
        {"x", 1},            // any other key: the next
        {"\x18", 1},         // the down arrow's Ctrl-X
        {"\x04\x04\x04", 3}, // the right arrow's Ctrl-D
        {"xxxxxxxxx", 9},    //
        {"xxxxxxxxxq", 0},   // from the last field to the first
        {"xx\x05", 1},       //
        {"\x05\x05\x13", 7}, //
        {"xxxxxx\x1a", 7},   // from the EOF string on: a text field takes keys the same way
        {"\x05u", 0},        // "U" starts nothing here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
        show(c.keys);
        EXPECT_EQ(focused(), c.field);
    }
}

TEST_F(SysinfoTest, CrOrEscLeavesAndPutsTheTerminalBack) {
    con_goto(0, 3);
    con_puts("some terminal text");
    con_goto(5, 7);
    const Planes before = planes();
    for (const char *keys : {"\r", "\x1b", "xxxx\r", "\x05\x1b", "\x05\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(keys)));
        key_script_bytes(keys);
        system_info_command();
        EXPECT_TRUE(planes() == before);
        EXPECT_EQ(con_col(), 5);
        EXPECT_EQ(con_row(), 7);
        EXPECT_EQ(key_poll(), -1) << "the key that left is not handed on";
    }
}

TEST_F(SysinfoTest, EscXAndF9OpenItFromTheTerminal) {
    fkey_update_labels(port_digit(cur_port), settings.usercmd.data()); // as start-up leaves it
    fkey_edit_keys(0);
    fkey_show_set(0);
    con_goto(0, 3);
    con_puts("terminal");
    const Planes before = planes();
    key_script_bytes("x\x1b"); // ESC x: the command key in lower case
    EXPECT_EQ(escape_command(), -1);
    EXPECT_TRUE(planes() == before);
    // F9 of the terminal set types ESC X.
    key_script_key(HostKey::F9);
    ASSERT_EQ(key_poll(), 0x1B);
    EXPECT_THROW(escape_command(), KeysExhausted);
    EXPECT_EQ(cells(8, 0, 14), "<<<< KESTRAM v");
}

TEST_F(SysinfoTest, EditedSettingsStayAndUserCmdLabelsItsKey) {
    // USERCMD, the eighth field: SPACE opens the editor, Ctrl-L empties it, CR ends it
    // and keeps the focus; the next CR leaves.
    key_script_bytes("xxxxxxx \x0cls -l!\r\r");
    system_info_command();
    EXPECT_STREQ(settings.usercmd.data(), "ls -l!");
    fkey_show_shift_page(0);
    EXPECT_EQ(cells(25, 24, 6), "ls -l!");

    // The EOF string holds the characters its escapes stand for.
    key_script_bytes("xxxxxx \x0c\\rEND^Z\r\x1b");
    system_info_command();
    EXPECT_STREQ(settings.eofstr.data(), "\rEND\x1a");
}

// DOWNLOAD takes a new name as typed; the names with browsing on look a name that does
// not exist up as a mask, and keep the old one when nothing matches.
TEST_F(SysinfoTest, FileNameFieldsBrowseAsTheirSettingsSay) {
    struct Case {
        const char *keys;
        std::array<char, TEXT_FIELD> Settings::*name;
        const char *after;
    };
    const Case cases[] = {
        {"x zz.none\r\r", &Settings::download_name, "zz.none"},
        {" zz.none\rk\r", &Settings::upload_name, "upld.doc"},
        {"xx zz.none\rk\r", &Settings::param_name, "param.kst"},
        {"\x05 zz.none\rk\r", &Settings::signature_name, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
        key_script_bytes(c.keys);
        system_info_command();
        EXPECT_STREQ((settings.*c.name).data(), c.after);
        EXPECT_EQ(key_poll(), -1);
    }
    dir.write("real.doc", "");
    std::string typed = " " + dir.path("real.doc") + "\r\r";
    key_script_bytes(typed);
    system_info_command();
    EXPECT_EQ(std::string(settings.upload_name.data()), dir.path("real.doc"));
}

class SysinfoDrives : public SysinfoTest {
  protected:
    // The folder the terminal started in, and the drive table read there.
    struct InFolder {
        fs::path before = fs::current_path();
        explicit InFolder(const std::string &folder) { fs::current_path(folder); }
        ~InFolder() {
            std::error_code ec;
            fs::current_path(before, ec);
        }
    };
    static std::string free_text(int d) {
        DosFreeSpace f = dos_free_space(d);
        uint32_t bytes = uint32_t(f.sectors_per_cluster) * f.free_clusters * f.bytes_per_sector;
        char text[16];
        std::snprintf(text, sizeof text, "%8ld", long(bytes));
        return text;
    }
};

// A, B without its folder, C current in a folder below its own; D missing ends the list,
// so E is not shown.
TEST_F(SysinfoDrives, ListGoesToTheFirstMissingDrive) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "c/表/sub");
    InFolder start(dir / "c/表/sub");
    use_drives("A=" + dir / "a" + ";B=" + dir / "gone" + ";C=" + dir / "c" + ";E=" + dir / "a");
    ASSERT_EQ(dos_current_drive(), 3);
    show();

    std::string a_free = free_text(1);
    EXPECT_EQ(cells(0, 19, 2), "A:");
    EXPECT_EQ(screen_colour_at(0, 19), CYAN);
    EXPECT_EQ(cells(2, 19, int(a_free.size())), a_free);
    EXPECT_EQ(screen_colour_at(2, 19), WHITE);
    // "Bytes" in cyan after the number and a blank (its last letter may lie under the
    // directory of a number of ten digits).
    int bytes_col = 2 + int(a_free.size()) + 1;
    EXPECT_EQ(cells(bytes_col, 19, 4), "Byte");
    EXPECT_EQ(screen_colour_at(bytes_col, 19), CYAN);
    EXPECT_EQ(cells(17, 19, 23), "/" + std::string(22, ' '));
    EXPECT_EQ(screen_colour_at(17, 19), WHITE);

    EXPECT_EQ(screen_row(20), "B:      Not ready.");
    EXPECT_EQ(screen_colour_at(8, 20), CYAN);

    // The current drive's letter and colon reversed; its folder as "/" and DOS's text,
    // a Shift-JIS name whose second byte is a backslash kept whole.
    EXPECT_EQ(cells(0, 21, 2), "C:");
    EXPECT_EQ(cells(17, 21, 22), "/表/sub" + std::string(15, ' '));
    for (int d = 0; d < 3; d++) {
        EXPECT_EQ(screen_reversed_at(0, 19 + d), d == 2) << d;
        EXPECT_EQ(screen_reversed_at(1, 19 + d), d == 2) << d;
        EXPECT_FALSE(screen_reversed_at(2, 19 + d)) << d;
    }
    EXPECT_EQ(screen_row(22), "");
    EXPECT_EQ(screen_row(23), "");
}

// Ten drives fill both halves; an eleventh would start past the last column and is left
// out.
TEST_F(SysinfoDrives, TenDrivesInTwoHalves) {
    fs::create_directories(dir / "a");
    std::string table;
    for (char letter = 'A'; letter <= 'K'; letter++)
        table += std::string(table.empty() ? "" : ";") + letter + "=" + dir / "a";
    use_drives(table);
    ASSERT_EQ(dos_current_drive(), 1);
    show();
    for (int d = 1; d <= 10; d++) {
        int x = 40 * ((d - 1) / 5), y = 19 + (d - 1) % 5;
        SCOPED_TRACE(d);
        EXPECT_EQ(cells(x, y, 2), std::string(1, char('@' + d)) + ":");
        EXPECT_EQ(cells(x + 17, y, 1), "/");
        EXPECT_EQ(screen_reversed_at(x, y), d == 1);
    }
    std::string bottom = screen_dump().substr(0);
    EXPECT_EQ(bottom.find("K:"), std::string::npos) << bottom;
}

} // namespace
