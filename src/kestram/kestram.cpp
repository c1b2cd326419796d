// The program's start-up in its fixed order, the main loop, and the end of the run.
#include "kestram/kestram.h"

#include <array>
#include <cstdio>

#include "console/console.h"
#include "console/fkey.h"
#include "console/window.h"
#include "history/history.h"
#include "kestram/escape.h"
#include "kestram/keypath.h"
#include "kestram/params.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/files/files.h"
#include "platform/model/attr.h"
#include "platform/system/system.h"
#include "platform/terminal/console_out.h"
#include "platform/terminal/display.h"
#include "ports/port_change.h"
#include "ports/port_io.h"
#include "ports/ports.h"
#include "tnc/naplps.h"
#include "transfer/download.h"
#include "utilities/printer.h"

// From the build, which gives the package the same version.
const char *const KESTRAM_VERSION = KST_VERSION;
const char *const KESTRAM_RELEASE = KST_RELEASE;
const char *const KESTRAM_RELDATE = "5/7/94";

uint8_t lt_mode = 0;

namespace {

constexpr const char *PROBE_TEXT = "Vorzel";

// quit with the exit status of the run: 1 when a start port could not be opened.
[[noreturn]] void end_run(int status);

void show_banner() {
    std::array<char, 240> banner{};
    std::snprintf(banner.data(), banner.size(),
                  "\t<<<< Packet Communication Terminal [[[ KESTRAM ]]] ver.%sr%s>>>>\r\n"
                  "\t\tfor PC9801/PC98LT Series - Linux terminal edition\r\n"
                  "\t\tshift[F.10] to exit,[HELP] to help menu.(%s)\r\n",
                  KESTRAM_VERSION, KESTRAM_RELEASE, KESTRAM_RELDATE);
    con_goto(0, 0);
    show_text(banner.data());
    win_bar(0, 79, 0, COLOUR_YELLOW);
    win_bar(0, 79, 1, COLOUR_WHITE);
    win_bar(0, 79, 2, COLOUR_WHITE);
}

} // namespace

int lt_probe() {
    con_goto(0, 0);
    con_colour(COLOUR_BLACK);
    // Standard output reaches text memory only when it is the console; redirected, the
    // probe text goes wherever standard output goes and the comparison fails.
    if (host_stdout_is_console()) {
        con_puts(PROBE_TEXT);
        con_puts("\r\n");
    } else {
        host_stdout_write(PROBE_TEXT);
        host_stdout_write("\n");
    }
    int result = 0;
    for (int i = 0; i < 6; i++) {
        if (text_screen.segment[i * 2] != uint8_t(PROBE_TEXT[i])) result = 1;
    }
    con_putc(0x1A);
    return result;
}

void console_mode(int normal) {
    if (normal)
        host_terminal_end();
    else
        host_terminal_begin();
}

void disk_reset() {
    host_disk_sync();
}

void startup(int argc, char **argv) {
    // Ctrl-Break and Ctrl-C never end the program: the terminal session takes every key
    // as a byte, and I/O errors come back to the caller as failures, never as prompts.
    lt_mode = uint8_t(lt_probe());
    if ((memory_switch(4) & 0x10) != 0) port_set_board_names();
    settings_defaults();
    line_settings_from_switches();
    apply_arguments(argc, argv);
    if (history_init() != 0) quit();
    fkey_update_labels(port_digit(cur_port), settings.usercmd.data());
    fkey_push();
    fkey_edit_keys(0);
    fkey_show_set(0);
    clock_read(start_clock);
    console_mode(0);
    // SIGTERM or SIGHUP ends the run through quit even while a command waits for a key.
    host_set_quit_handler(quit);
    show_banner();
    if (lt_mode == 1) show_text("[PC98LT mode]\r\n");
    // A start port that cannot be opened ends the run as a failed one.
    if (ports_open() != 0) end_run(1);
    prologue_send(0);
    port_select(cur_port);
    port_banner();
    if (port_config.mode & 0x01) port_putc(0x11);
    fkey_line_colour(COLOUR_WHITE);
    con_cursor(1);
    con_colour(screen_colour);
}

bool main_turn() {
    bool busy = false;
    int k = key_poll();
    if (k != -1) {
        busy = true;
        if (k == 0x1B) k = escape_command();
        if (k >= 0) key_to_port(k);
        con_colour(screen_colour);
    }
    port_turn_end();
    uint32_t before = receive_bursts;
    receive_poll();
    if (receive_bursts != before) busy = true;
    fkey_watch_shift();
    printer_poll();
    naplps_poll();
    return busy;
}

void main_loop() {
    for (;;) {
        if (host_quit_requested()) quit();
        if (main_turn())
            display_flush(false);
        else
            host_idle_wait(port_poll_fd());
    }
}

void quit() {
    end_run(0);
}

namespace {

void end_run(int status) {
    con_puts("User terminated.\r\n");
    naplps_end();
    prologue_send(1);
    download_close();
    printer_close();
    disk_reset();
    ports_close();
    con_colour(COLOUR_YELLOW);
    console_mode(1);
    ClockRecord end{};
    clock_read(end);
    char line[64];
    host_stdout_colour(COLOUR_YELLOW);
    std::snprintf(line, sizeof line, "*Start: %s\r\n", clock_format(start_clock));
    host_stdout_write(line);
    std::snprintf(line, sizeof line, "*End  : %s\r\n", clock_format(end));
    host_stdout_write(line);
    host_stdout_colour(COLOUR_WHITE);
    con_colour(COLOUR_WHITE);
    fkey_pop();
    con_cursor(1);
    host_exit(status);
}

} // namespace

int kestram_main(int argc, char **argv) {
    program_reset(); // the power-on state of the console, the switches and every module
    startup(argc, argv);
    main_loop();
}
