// The capture file's writer: one file at a time. The receive path only copies bytes into
// blocks of its own; a thread converts and writes each block when it fills, and whatever
// is in hand whenever the program is about to wait idle (so `tail -f` follows and a
// killed terminal loses at most the burst it was showing), and at close.
// As text for the host, Shift-JIS becomes UTF-8 and CR LF or a lone CR becomes LF, a
// pair or a CR LF split between two writes included; what does not convert is written
// as it came (the rule of sjis_text.h). As bytes, everything is written unchanged.
//
// A write that fails (a full disk, an I/O error) leaves the file holding exactly what
// was written before it; the writer then takes nothing more until it is closed, and says
// so through host_capture_failed, so that the program can stop the capture.
#pragma once
#include <cstddef>
#include <cstdint>

enum class CaptureForm : uint8_t { Bytes, Text };

// Who turns the received bytes into the file: a thread of the capture's own (the
// program), or the caller, in line, at each write-out (test mode, unless a test or a
// benchmark asks for the thread). Taken at the next open.
enum class CaptureWriter : uint8_t { Auto, Thread, Inline };
void host_capture_writer(CaptureWriter kind);

// Byte classes of the fast path: 1 where a byte is stored as it is, 0 where it needs
// the out-of-line path (a conversion, a line end, a full buffer, a failed file).
struct CaptureState {
    uint8_t *pos = nullptr;
    uint8_t *end = nullptr;
    const uint8_t *plain = nullptr; // 256 classes, or all 0 while nothing is taken
};
extern CaptureState capture_state;

// append: add to the file, made when missing; else the file is made anew or emptied.
// KESTRAM_FILE_CHARSET=sjis writes Text as Bytes, as the PC-98 did. False when the
// file cannot be opened for writing (a capture already open is left as it is).
bool host_capture_open(const char *name, bool append, CaptureForm form);
bool host_capture_is_open();
bool capture_put_slow(uint8_t b); // out of line: the rest of host_capture_putc
// False when the byte could not be kept: a write failed now or earlier.
inline bool host_capture_putc(uint8_t b) {
    CaptureState &c = capture_state;
    if (c.plain[b] != 0 && c.pos < c.end) {
        *c.pos++ = b;
        return true;
    }
    return capture_put_slow(b);
}
bool host_capture_write(const uint8_t *p, std::size_t n); // as putc of each byte
bool host_capture_failed();
// Writes out the rest (a lead byte still waiting for its partner as it came) and closes.
// False when that last write failed; the file is closed either way.
bool host_capture_close();
// Closes without writing what the buffer still holds: after a failed write.
void host_capture_drop();
// Called by the waits before they block: writes the buffer out. True when this write
// has just failed, so that the wait returns and the program sees it at once.
bool host_capture_idle();
