// Readers of the screen model for the model tests: rows as bytes, attributes as runs.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/model/condev.h"
#include "platform/model/textmem.h"

inline void feed(std::string_view bytes) {
    condev_write(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Row text as the bytes written: a double-byte character once, trailing blanks dropped.
inline std::string row_text(int row) {
    std::string s;
    for (int c = 0; c < TEXT_COLS; ++c) {
        uint8_t flags = textmem_flags(c, row) & CELL_WIDE;
        if (flags == CELL_WIDE_RIGHT) continue;
        s += char(textmem_char(c, row));
        if (flags == CELL_WIDE_LEFT) s += char(text_memory[textmem_cell(c, row) + 1]);
    }
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Attributes of a row as runs, e.g. "E1x4 E5x6 E1x70".
inline std::string row_attrs(int row) {
    std::string s;
    for (int c = 0; c < TEXT_COLS;) {
        int n = 1;
        while (c + n < TEXT_COLS && textmem_attr(c + n, row) == textmem_attr(c, row)) ++n;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%02Xx%d", s.empty() ? "" : " ", textmem_attr(c, row), n);
        s += buf;
        c += n;
    }
    return s;
}

inline std::string spaces(int n) {
    return std::string(std::size_t(n), ' ');
}
inline std::string repeat(char ch, int n) {
    return std::string(std::size_t(n), ch);
}
