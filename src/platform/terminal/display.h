// Draws the screen model onto the host terminal: lazily, by frame diffs, at a bounded
// rate while the line keeps writing, at once when it was quiet and after a key, without
// ever blocking on a terminal that stopped reading; follows resizing and says when the
// terminal is too small.
#pragma once

// While the line keeps writing, a frame at most this often.
constexpr int DISPLAY_FRAME_MS = 20;

void display_begin();           // full redraw at the next flush
void display_flush(bool force); // force: now; else only when the frame interval passed
void display_end();             // last flush, attributes reset; waits 1.5 s at most
// ms until a flush that may be pending is due; -1 when none. Until then the idle wait
// does not watch the line: what it brings is taken and drawn then, all at once.
int display_next_ms();
int display_wait_fd();      // to watch for POLLOUT: output waits for it; -1 when none
void display_note_resize(); // from SIGWINCH
void display_typed();       // a key was taken: the next change is drawn at once
void display_line_quiet();  // the line went quiet: what it brought is drawn at once
void display_ring(int n);   // bells rung outside the console (dropped keys), for the next frame
// Bells are rung as many as were asked for (at most BELLS_HELD wait), one at a time and
// BELL_GAP_MS apart, so that a terminal sounds each: ms until the next is due (the next
// flush rings it), -1 when none waits or output waits for the terminal.
int display_bell_ms();
constexpr int BELLS_HELD = 4;
constexpr int BELL_GAP_MS = 200;

// Tests: draw to fd instead of the terminal on fd 1, taking the size from size_fd (fd
// when -1); display_set_fd(-1) is the terminal again.
void display_set_fd(int fd, int size_fd = -1);
