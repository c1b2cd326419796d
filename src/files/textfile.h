// Files read as text, in DOS text mode: every CR byte is dropped and the file ends at
// its first Ctrl-Z. The parameter files, the lists and the text file sender share it.
#pragma once
#include "platform/host/files.h"

struct TextFile {
    HostFile file{};
    bool ended = true;
};

bool text_open(TextFile &f, const char *name); // false when it cannot be opened
int text_getc(TextFile &f);                    // the next byte 0-255, or -1 at the end
// Up to size - 1 bytes, up to and including a line feed, then a NUL; false when
// nothing was left.
bool text_gets(TextFile &f, char *buf, int size);
