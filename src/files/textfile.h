// Files read as text, in DOS text mode: every CR byte is dropped and the file ends at
// its first Ctrl-Z. The parameter files, the lists and the text file sender share it.
// The bytes come through the host's text decoder, so a UTF-8 file reads as Shift-JIS.
#pragma once
#include <cstdint>

#include "platform/files/textdecode.h"

// A file ends after this many bytes: no real parameter file, list or text to send comes
// near it, but a device that never ends (/dev/zero, a FIFO fed for good) stops here.
constexpr int64_t TEXT_FILE_MAX = int64_t(64) << 20;

struct TextFile {
    TextSource source{};
    bool ended = true;
    int64_t taken = 0; // bytes read from the decoder so far, CRs included
};

bool text_open(TextFile &f, const char *name); // false when it cannot be opened
void text_close(TextFile &f);
// The next byte 0-255, or -1 at the end. A requested quit is acted on every few
// kilobytes, so a long read never holds the run.
int text_getc(TextFile &f);
// Up to size - 1 bytes, up to and including a line feed, then a NUL; false when
// nothing was left.
bool text_gets(TextFile &f, char *buf, int size);
