// The DOS text-mode reader.
#include "files/textfile.h"

namespace {
constexpr int CTRL_Z = 0x1A;
} // namespace

bool text_open(TextFile &f, const char *name) {
    f.file = host_file_open(name, "rb");
    f.ended = !f.file;
    return bool(f.file);
}

int text_getc(TextFile &f) {
    while (!f.ended) {
        int c = host_file_getc(f.file);
        if (c == '\r') continue;
        if (c < 0 || c == CTRL_Z) break;
        return c;
    }
    f.ended = true;
    return -1;
}

bool text_gets(TextFile &f, char *buf, int size) {
    int n = 0;
    while (n < size - 1) {
        int c = text_getc(f);
        if (c < 0) break;
        buf[n++] = char(c);
        if (c == '\n') break;
    }
    if (size > 0) buf[n] = '\0';
    return n > 0;
}
