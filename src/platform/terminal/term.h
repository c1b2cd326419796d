// The one owner of the terminal's mode: raw mode on begin, exactly the settings it found
// given back on end (also when the owner goes out of scope); the terminal's size; writes
// that wait for a stalled terminal only as long as they are allowed to.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string_view>

struct TermMode {
    int fd = -1;     // the terminal in raw mode; -1 when none
    termios saved{}; // what was found on begin
    termios raw{};   // what begin set, to set again after a stop and continue

    TermMode() = default;
    TermMode(const TermMode &) = delete;
    TermMode &operator=(const TermMode &) = delete;
    ~TermMode();
};

// The modes of the terminal a program may switch on and leave on when it ends: those
// that change what keys, clicks and pastes type (mouse reporting of every kind, focus
// events, bracketed paste, the application keypad and cursor keys), and the cursor hidden.
constexpr std::string_view TERM_KEY_MODES_OFF =
    "\x1b[?9l\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l\x1b[?1004l\x1b[?1005l"
    "\x1b[?1006l\x1b[?1015l\x1b[?1016l\x1b[?2004l\x1b[?1l\x1b>\x1b[?25h";
// The modes drawing relies on, which a program may leave otherwise: the normal screen
// (first: leaving the alternate screen restores a saved cursor), no origin mode, wrap at
// the margin, no insert mode, the whole screen for scrolling, the ASCII character set,
// plain attributes.
constexpr std::string_view TERM_SCREEN_MODES_OFF = "\x1b[?1049l\x1b[?6l\x1b[?7h\x1b[4l\x1b[r"
                                                   "\x1b(B\x0f\x1b[m";

// Raw mode on fd: every byte reaches the program (no signals, no flow control, no CR
// translation), output untouched, reads return at once. False when fd is not a terminal.
bool term_begin(TermMode &t, int fd);
void term_reapply(TermMode &t); // after SIGCONT: the shell may have changed the modes
void term_end(TermMode &t);     // gives back exactly what begin found
bool term_active(const TermMode &t);
// The settings begin found, for a child program, the terminal staying ours: term_reapply
// puts raw mode back afterwards.
void term_hand_over(TermMode &t);

// The terminal's foreground process group is the caller's.
bool term_foreground(int fd);
// Makes pgrp the terminal's foreground process group, also from the background (SIGTTOU
// is ignored around it, which the terminal then allows). False when fd is not the
// caller's controlling terminal.
bool term_set_foreground(int fd, pid_t pgrp);

// Columns and rows of the terminal on fd; false when unknown (not a terminal, or 0 x 0).
bool term_size(int fd, int &cols, int &rows);

// A description of the terminal on fd of its own, opened anew (close-on-exec, O_NONBLOCK),
// so that writes that must not block leave the flags of the file description the shell
// shares alone. -1 when fd is no terminal or it cannot be opened again.
int term_open_nonblocking(int fd);
// The terminal on standard output for writes that must not block: such a description of
// its own, opened on first use and kept; fd 1 itself when there is none.
int term_stdout_fd();

// Writes what fd takes now, never blocking: a blocking fd gets O_NONBLOCK for the call
// only. The bytes written, 0 when there was no room, -1 when the terminal is gone (EIO,
// EPIPE, ...).
long term_write_now(int fd, const char *p, std::size_t n);

// Writes all n bytes to fd, retrying on EINTR. With timeout_ms >= 0 it waits for room at
// most that long in all; a terminal that let such a wait run out counts as stalled, and
// later bounded writes then wait no more until a write goes through whole. False when the
// terminal is gone or the time ran out: what was not written is dropped.
bool term_write_all(int fd, const char *p, std::size_t n, int timeout_ms = -1);
