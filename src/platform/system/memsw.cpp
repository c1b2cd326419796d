// The memory switches in text memory.
#include "platform/system/memsw.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/base/env.h"
#include "platform/model/textmem.h"
#include "platform/terminal/session.h"

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Eight bytes in hexadecimal, pairs with or without blanks between them.
bool parse_switches(const char *s, std::array<uint8_t, 8> &sw) {
    std::size_t n = 0;
    while (*s != '\0') {
        if (*s == ' ' || *s == '\t' || *s == ',') {
            s++;
            continue;
        }
        int hi = hex_digit(s[0]);
        int lo = hi < 0 ? -1 : hex_digit(s[1]);
        if (lo < 0 || n == sw.size()) return false;
        sw[n++] = uint8_t(hi << 4 | lo);
        s += 2;
    }
    return n == sw.size();
}

} // namespace

void host_memory_switches_load() {
    // A PC-9801 with its own port at 9600 bit/s, 8 bits, no parity, 1 stop bit, no X-flow
    // and no serial board.
    std::array<uint8_t, 8> sw = {0x4E, 0x08, 0, 0, 0, 0, 0, 0};
    if (const char *v = host_getenv("KESTRAM_MEMSW"); v != nullptr && *v != '\0') {
        std::array<uint8_t, 8> given{};
        if (parse_switches(v, given))
            sw = given;
        else if (!host_test_mode())
            std::fprintf(stderr, "KESTRAM_MEMSW: eight hexadecimal bytes expected; ignored\n");
    }
    for (std::size_t n = 0; n < sw.size(); n++) text_memory[TEXTMEM_SWITCHES + 4 * n] = sw[n];
}
