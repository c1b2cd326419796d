// The DOS text-mode reader.
#include "files/textfile.h"

#include <utility>

#include "platform/system/system.h"

namespace {
constexpr int CTRL_Z = 0x1A;
// Bytes between two looks for a quit: a power of two, and a divisor of TEXT_FILE_MAX.
constexpr int64_t QUIT_CHECK_BYTES = 4096;
} // namespace

bool text_open(TextFile &f, const char *name) {
    HostFile file = host_file_open(name, "rb");
    bool opened = bool(file);
    text_source_open(f.source, std::move(file));
    f.ended = !opened;
    f.taken = 0;
    return opened;
}

void text_close(TextFile &f) {
    f.source = TextSource{};
    f.ended = true;
}

int text_getc(TextFile &f) {
    while (!f.ended) {
        if ((f.taken & (QUIT_CHECK_BYTES - 1)) == 0) {
            if (f.taken >= TEXT_FILE_MAX) break;
            host_check_quit();
        }
        int c = text_source_getc(f.source);
        f.taken++;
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
