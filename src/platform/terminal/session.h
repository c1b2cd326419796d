// The terminal session of the program: its start with the standard descriptors, raw mode
// and the signal handlers, the hand-over of the terminal to a child program and back,
// the end of the program, and the quit that SIGTERM, SIGHUP or a lost terminal asks for.
#pragma once
#include <csignal>

// First thing at start-up, before anything is opened: descriptors 0 to 2 that are not
// open are opened on /dev/null, so that a serial line opened later never becomes standard
// input or output (its bytes read as keys, the screen sent over the air). False, said on
// standard error, when that cannot be done.
bool host_open_standard_files();
// False, said on standard error, when neither standard input nor standard output is a
// terminal: there is nobody to work the terminal. --help and --version come before it.
bool host_has_terminal();

// Ends the program. In test mode it throws ProgramExit instead.
[[noreturn]] void host_exit(int code);
struct ProgramExit {
    int code;
};
void host_set_test_mode(bool on); // also makes the host keyboard and display inert
bool host_test_mode();

// The terminal session: raw mode, the first frame, signal handlers. Safe to call again.
void host_terminal_begin();
// Gives the terminal back as it was found: modes, cursor, colours; the host cursor is
// left on the line after the console's cursor row.
void host_terminal_end();
bool host_terminal_active();

// For a child program: the last frame drawn, then the terminal as it was found (modes,
// cursor shown, colours reset), the host cursor at the start of the line after the
// console's cursor. The signal handling stays: a SIGTERM or SIGHUP meanwhile waits to be
// acted on afterwards. The terminal's descriptor (0), or -1 when there is none to hand
// over (no session on a terminal, test mode).
int host_terminal_hand_over();
// Raw mode again and the whole screen drawn anew at its next flush: the terminal shows
// what the child left there, at the size it has now. The caller has taken back the
// terminal's foreground first.
void host_terminal_take_back();
// After a child whose screen is to stay for a prompt: raw mode again, so that keys are
// read, but nothing drawn until host_terminal_take_back. False when the terminal was not
// handed over.
bool host_terminal_take_keys();
// The terminal shows what a child left there: its keys taken, the screen not yet.
bool host_terminal_child_screen();

// The terminal hung up: nothing more can be read from it. The keyboard finds it out (and
// its script's clearing forgets it); a quit is then as good as requested.
void host_terminal_set_lost(bool on);
bool host_terminal_lost();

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

// For the idle wait: a descriptor that is readable once a handled signal has arrived
// that host_signals_poll has not yet acted on (-1 outside the session); and the signals
// that arrived, acted on (without a system call when none did).
int host_signals_wake_fd();
void host_signals_poll();
