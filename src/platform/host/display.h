// Draws the screen model onto the host terminal: lazily, by frame diffs, at a bounded
// rate during floods; follows resizing and says when the terminal is too small.
#pragma once

void display_begin();           // full redraw at the next flush
void display_flush(bool force); // force: now; else only when the frame interval passed
void display_end();             // last flush, attributes reset
int display_next_ms();          // ms until a pending flush is due; -1 when none
void display_note_resize();     // from SIGWINCH

// Tests: draw to out_fd instead of fd 1, taking the size from size_fd (out_fd when -1);
// display_set_fd(-1) is fd 1 again.
void display_set_fd(int out_fd, int size_fd = -1);
