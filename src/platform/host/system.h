// Process-level host services: the end of the program, standard output, signals, the
// terminal session and the idle wait of the main loop.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// First thing at start-up, before anything is opened: descriptors 0 to 2 that are not
// open are opened on /dev/null, so that a serial line opened later never becomes standard
// input or output (its bytes read as keys, the screen sent over the air). False, said on
// standard error, when neither standard input nor standard output is a terminal: there
// is nobody to work the terminal.
bool host_open_standard_files();

// Ends the program. In test mode it throws ProgramExit instead.
[[noreturn]] void host_exit(int code);
struct ProgramExit {
    int code;
};
void host_set_test_mode(bool on); // also makes the host keyboard and display inert
bool host_test_mode();

// Standard output of the program (DOS handle 1), Shift-JIS bytes. While the console is
// in terminal use it goes through the console device, LF becoming CR LF as DOS did;
// otherwise it is converted for the host terminal and written to fd 1.
void host_stdout_write(std::string_view sjis);
std::string host_take_stdout(); // test mode: what was written to fd 1 since last call

// The terminal session: raw mode, the first frame, signal handlers. Safe to call again.
void host_terminal_begin();
// Gives the terminal back as it was found: modes, cursor, colours; the host cursor is
// left on the line after the console's cursor row.
void host_terminal_end();
bool host_terminal_active();

// SIGTERM or SIGHUP has arrived: the main loop then ends the program through quit.
bool host_quit_requested();
// Called (once) by a wait for input that finds a quit requested, so that the program
// also ends from inside a command; it is not expected to return.
void host_set_quit_handler(void (*fn)());
// Runs the quit handler (once) when a quit is requested. Every wait and every send or
// read loop calls it, so that the run ends through quit within a second wherever it is;
// it returns when no quit is pending, or when the handler has already been run.
void host_check_quit();
// True once the quit handler has been started: waits then keep short (quit itself may
// still send an epilogue, and must not hang on a held line).
bool host_quitting();
// Test mode: as if SIGTERM had arrived. Cleared with host_set_test_mode.
void host_request_quit();

// Blocks until a key, data on the port fd (-1: none), a signal or a timer the display or
// keyboard needs; flushes the display first.
void host_idle_wait(int port_fd);

// Thrown in test mode when a wait for a key finds the scripted keyboard empty.
struct KeysExhausted {};

// The process environment (NULL when unset). Tests may set variables with setenv.
const char *host_getenv(const char *name);

// Loads the memory switches into text memory: KESTRAM_MEMSW, eight hexadecimal bytes
// ("4E 08 00 00 00 00 00 00" or "4E08000000000000"); without it a PC-9801 with its own
// port at 9600 bit/s, 8 bits, no parity, 1 stop bit, no X-flow, and no serial board.
void host_memory_switches_load();
