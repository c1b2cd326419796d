// The download capture: everything the receive path hands its side paths, and each typed
// line the keyboard path echoes, goes to a file while it is on. ESC D starts it through
// a menu and stops it; a write that fails stops it with the full-disk message.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/files/capture.h"

extern uint8_t download_on;               // 1 while the capture file is open
extern std::array<char, 3> download_mode; // "ab" or "wb": how the last capture opened
extern int16_t download_open_choice;      // 0 "追加" (append), 1 "新規" (new)
extern int16_t download_format_choice;    // 0 "ASCII " (text for the host), 1 "BINARY"

void download_command(); // ESC D: the menu when off, the stop when on
void disk_full_stop();

// One byte to the capture; called only while download_on is 1.
inline void download_putc(int ch) {
    if (!host_capture_putc(uint8_t(ch))) disk_full_stop();
}
// A burst taken whole, as download_putc of each byte.
void download_write(const uint8_t *p, std::size_t n);
// The history's own writes into the open capture file, in its format. A failure is told
// by the next download_check.
bool download_file_write(const uint8_t *p, std::size_t n);
// A write the idle wait made may have failed: then the capture stops now.
inline void download_check() {
    if (download_on && host_capture_failed()) disk_full_stop();
}
// The end of the run: the file closed with everything written, no message.
void download_close();
void download_reset(); // power-on state of this module (tests)
