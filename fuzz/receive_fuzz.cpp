// Arbitrary bytes from the air through the receive path, with typed keys mixed in:
// nothing crashes, the cursor stays on the screen, no double-byte character is ever split
// in the model, the history keeps its line bounds, and the program's own output after it
// all (a message, a banner through the receive path, the key line) is as on a screen
// that received nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "history/history.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/base/clock.h"
#include "platform/lines/serial.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"
#include "platform/system/system.h"
#include "ports/ports.h"

namespace {

MemoryLine &fresh_run() {
    host_set_test_mode(true);
    clock_set_hooks(ClockHooks{[] { return HostTime{2000, 1, 1, 6, 0, 0, 0}; }, [](long) {}});
    program_reset();
    settings_defaults();
    history_init();
    MemoryLine &line = serial_memory_line("air");
    std::snprintf(port_table[0].device_name.data(), DEVICE_NAME_SIZE, "air");
    port_open_device(0, "air");
    cur_port = 0;
    local_echo = 1;
    return line;
}

// The echo of typed keys leaves no sequence open, at most a lead byte, which the CR shows.
// The message covers columns 20-25 of row 6, the banner those of row 7.
void program_output() {
    con_putc('\r');
    con_print_at(3, 1, 20, 6, "[\x93\xfa\x96\x7b]");
    con_goto(20, 7);
    con_colour(5);
    show_text("\x1b[32mok \x8c\xea|");
}

std::string program_cells() {
    std::string w;
    auto add = [&](int col, int row) {
        std::size_t cell = textmem_cell(col, row);
        for (std::size_t at : {cell, cell + 1, TEXTMEM_ATTR + cell, TEXTMEM_ATTR + cell + 1})
            w += char(text_memory[at]);
    };
    for (int row : {6, 7})
        for (int col = 20; col <= 25; col++) add(col, row);
    for (int col = 0; col < TEXT_COLS; col++) add(col, FKEY_ROW);
    return w;
}

const std::string &clean_program_cells() {
    static const std::string w = [] {
        fresh_run();
        program_output();
        return program_cells();
    }();
    return w;
}

void check_model() {
    if (condev_col() < 0 || condev_col() >= TEXT_COLS || condev_row() < 0 ||
        condev_row() >= TEXT_ROWS)
        std::abort();
    for (int row = 0; row < TEXT_ROWS; row++) {
        for (int col = 0; col < TEXT_COLS; col++) {
            uint8_t f = textmem_flags(col, row) & (CELL_WIDE_LEFT | CELL_WIDE_RIGHT);
            if (f == CELL_WIDE_LEFT) {
                if (col == TEXT_COLS - 1) std::abort();
                if ((textmem_flags(col + 1, row) & CELL_WIDE_RIGHT) == 0) std::abort();
            }
            if (f == CELL_WIDE_RIGHT) {
                if (col == 0 || (textmem_flags(col - 1, row) & CELL_WIDE_LEFT) == 0) std::abort();
            }
        }
    }
    for (int n = 0; n < HISTORY_LINES; n++)
        if (history_line(n).size() > HISTORY_LINE_SIZE - 1) std::abort();
    if (history.write_pos < history.line_start || history.write_pos > history.line_start + 82)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string &clean = clean_program_cells();
    MemoryLine &line = fresh_run();
    // The first byte chooses how often a typed key comes in between received bytes.
    std::size_t every = size ? (data[0] % 16) + 1 : 1;
    for (std::size_t i = 1; i < size; i++) {
        if (i % every == 0 && i + 1 < size) {
            key_to_port(data[++i]);
        } else {
            line.rx.push_back(data[i]);
            if (line.rx.size() > (data[i] & 7)) receive_poll();
        }
    }
    receive_poll();
    check_model();
    program_output();
    if (program_cells() != clean) std::abort();
    return 0;
}
