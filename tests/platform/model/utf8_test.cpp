// The one UTF-8 decoder: what each start of a string decodes to, and how many bytes an
// ill-formed or cut start stands for.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/model/utf8.h"

namespace {

struct Case {
    std::string_view in;
    Utf8 kind;
    int len;
    char32_t cp;
};

TEST(Utf8, EachStartDecodesToItsCodePointOrItsIllFormedLength) {
    using enum Utf8;
    const Case cases[] = {
        {"A", Ok, 1, 'A'},
        {"\x7F", Ok, 1, 0x7F},
        {"\xC2\x80", Ok, 2, 0x80},
        {"\xDF\xBF", Ok, 2, 0x7FF},
        {"\xE0\xA0\x80", Ok, 3, 0x800},
        {"\xE3\x81\x82z", Ok, 3, 0x3042}, // only the first character
        {"\xED\x9F\xBF", Ok, 3, 0xD7FF},
        {"\xEF\xBF\xBD", Ok, 3, 0xFFFD},
        {"\xF0\x90\x80\x80", Ok, 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", Ok, 4, 0x10FFFF},
        {"\x80", Bad, 1, 0}, // a stray continuation byte
        {"\xC0\xAF", Bad, 1, 0},
        {"\xC1\xBF", Bad, 1, 0},
        {"\xF5\x80\x80\x80", Bad, 1, 0},
        {"\xFF", Bad, 1, 0},
        {"\xE0\x80\x80", Bad, 1, 0},     // overlong
        {"\xED\xA0\x80", Bad, 1, 0},     // a surrogate
        {"\xF0\x80\x80\x80", Bad, 1, 0}, // overlong
        {"\xF4\x90\x80\x80", Bad, 1, 0}, // past U+10FFFF
        {"\xE3\x41", Bad, 1, 0},
        {"\xE3\x81\x41", Bad, 2, 0},
        {"\xF0\x9F\x98\x41", Bad, 3, 0},
        {"\xC3", Cut, 1, 0},
        {"\xE3\x81", Cut, 2, 0},
        {"\xF0\x9F\x98", Cut, 3, 0},
        {"", Cut, 0, 0},
    };
    for (const Case &c : cases) {
        const Utf8Char got = utf8_decode(c.in);
        EXPECT_EQ(got.kind, c.kind) << testing::PrintToString(c.in);
        EXPECT_EQ(got.len, c.len) << testing::PrintToString(c.in);
        if (c.kind == Ok) {
            EXPECT_EQ(got.cp, c.cp) << testing::PrintToString(c.in);
        }
    }
}

} // namespace
