// A code point as UTF-8, for the tests that read the program's output back through a
// terminal emulator. The tests' own encoder, not the program's: a fault in the one that
// builds the glyph tables must not hide in the reading too.
#pragma once
#include <string>

inline void test_append_utf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

inline std::string test_utf8(char32_t cp) {
    std::string s;
    test_append_utf8(s, cp);
    return s;
}
