// Draws the screen model onto the host terminal: lazily, by frame diffs, at a bounded
// rate during floods, without ever blocking on a terminal that stopped reading; follows
// resizing and says when the terminal is too small.
#pragma once

void display_begin();           // full redraw at the next flush
void display_flush(bool force); // force: now; else only when the frame interval passed
void display_end();             // last flush, attributes reset; waits 1.5 s at most
int display_next_ms();          // ms until a pending flush is due; -1 when none
int display_wait_fd();          // to watch for POLLOUT: output waits for it; -1 when none
void display_note_resize();     // from SIGWINCH
void display_ring(int n);       // bells rung outside the console (dropped keys), for the next frame
// Bells are rung as many as were asked for (at most BELLS_HELD wait), one at a time and
// BELL_GAP_MS apart, so that a terminal sounds each: ms until the next is due (the next
// flush rings it), -1 when none waits or output waits for the terminal.
int display_bell_ms();
constexpr int BELLS_HELD = 4;
constexpr int BELL_GAP_MS = 200;

// Tests: draw to fd instead of the terminal on fd 1, taking the size from size_fd (fd
// when -1); display_set_fd(-1) is the terminal again.
void display_set_fd(int fd, int size_fd = -1);
