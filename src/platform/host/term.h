// The one owner of the terminal's mode: raw mode on begin, exactly the settings it found
// given back on end (also when the owner goes out of scope); and the terminal's size.
#pragma once
#include <termios.h>

#include <cstddef>

struct TermMode {
    int fd = -1;     // the terminal in raw mode; -1 when none
    termios saved{}; // what was found on begin
    termios raw{};   // what begin set, to set again after a stop and continue

    TermMode() = default;
    TermMode(const TermMode &) = delete;
    TermMode &operator=(const TermMode &) = delete;
    ~TermMode();
};

// Raw mode on fd: every byte reaches the program (no signals, no flow control, no CR
// translation), output untouched, reads return at once. False when fd is not a terminal.
bool term_begin(TermMode &t, int fd);
void term_reapply(TermMode &t); // after SIGCONT: the shell may have changed the modes
void term_end(TermMode &t);     // gives back exactly what begin found
bool term_active(const TermMode &t);

// Columns and rows of the terminal on fd; false when unknown (not a terminal, or 0 x 0).
bool term_size(int fd, int &cols, int &rows);

// Writes all n bytes to fd: retries on EINTR, waits for POLLOUT when fd is non-blocking.
// False when the terminal is gone (EIO, EPIPE, ...): what was not written is dropped.
bool term_write_all(int fd, const char *p, std::size_t n);
