// The in-process test harness.
#include "support/harness.h"

#include <cstring>

#include "console/console.h"
#include "kestram/kestram.h"
#include "platform/base/charset.h"
#include "platform/model/textmem.h"
#include "platform/system/system.h"
#include "platform/terminal/console_out.h"
#include "platform/terminal/keyboard.h"
#include "ports/ports.h"

std::vector<long> test_delays;

namespace {
HostTime fixed_time{1994, 5, 7, 6, 13, 5, 9};
} // namespace

void KstTest::SetUp() {
    host_set_test_mode(true);
    host_terminal_end(); // a test before may have left the session open
    host_stdout_assume_console(true);
    test_delays.clear();
    fixed_time = HostTime{1994, 5, 7, 6, 13, 5, 9};
    clock_set_hooks(
        ClockHooks{[] { return fixed_time; }, [](long units) { test_delays.push_back(units); }});
    program_reset();
    (void)host_take_stdout();
}

void KstTest::TearDown() {
    program_reset();
    clock_set_hooks(ClockHooks{});
}

void set_test_time(const HostTime &t) {
    fixed_time = t;
}

long total_delay() {
    long sum = 0;
    for (long d : test_delays) sum += d;
    return sum;
}

std::string screen_sjis(int col, int row, int n) {
    std::string sjis;
    for (int c = col; c < col + n && c < TEXT_COLS; c++) {
        uint8_t flags = textmem_flags(c, row);
        if (flags & CELL_WIDE_RIGHT) continue;
        if (flags & CELL_WIDE_LEFT) {
            sjis += char(text_memory[textmem_cell(c, row)]);
            sjis += char(text_memory[textmem_cell(c, row) + 1]);
            continue;
        }
        uint8_t ch = textmem_char(c, row);
        sjis += ch < 0x20 ? ' ' : char(ch);
    }
    return sjis;
}

std::string screen_row(int row) {
    std::string sjis = screen_sjis(0, row, TEXT_COLS);
    while (!sjis.empty() && sjis.back() == ' ') sjis.pop_back();
    return utf8_from_sjis(sjis);
}

std::string screen_dump() {
    std::string out;
    for (int r = 0; r < TEXT_ROWS; r++) out += screen_row(r) + "\n";
    return out;
}

uint8_t screen_attr(int col, int row) {
    return textmem_attr(col, row);
}
int screen_colour_at(int col, int row) {
    return textmem_attr(col, row) >> 5;
}
bool screen_reversed_at(int col, int row) {
    return (textmem_attr(col, row) & 0x04) != 0;
}
std::vector<uint8_t> screen_cells() {
    std::vector<uint8_t> cells;
    for (int row = 0; row < TEXT_ROWS - 1; row++)
        for (int col = 0; col < TEXT_COLS; col++) {
            cells.push_back(textmem_char(col, row));
            cells.push_back(textmem_attr(col, row));
        }
    return cells;
}

MemoryLine &test_port(int p, const char *name) {
    MemoryLine &m = serial_memory_line(name);
    PortEntry &e = port_table[p];
    std::snprintf(e.device_name.data(), e.device_name.size(), "%s", name);
    e.kind = PORT_NONE;
    port_open_device(p, name);
    e.driver = int16_t(port_identify_driver(p));
    return m;
}

std::string sent_text(const MemoryLine &m) {
    return std::string(m.tx.begin(), m.tx.end());
}
