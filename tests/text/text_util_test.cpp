// The text utilities: the Shift-JIS lead test, the escape decoder and the trimming
// helpers, on their own.
#include "text/text_util.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

TEST(TextUtil, SjisLeadCountsTheProgramsRanges) {
    for (int b = 0; b < 256; b++) {
        bool lead = (b >= 0x80 && b <= 0x9F) || b >= 0xE0;
        EXPECT_EQ(sjis_lead(b), lead ? 1 : 0) << b;
    }
}

TEST(TextUtil, DecodeEscapes) {
    const std::pair<const char *, std::string> cases[] = {
        {"\\r/EX\\r", "\r/EX\r"},
        {"^[x", "\x1b"
                "x"},
        {"\\x7A", "z"},
        {"\\x07A", "\x07"
                   "A"},
        {"\\x7G", "\x07G"},
        {"\\x7", "\x07"},
        {"\\xff", "\xff"},
        {"\\x4a4", "J4"},
        {"^a", "a"},
        {"^A^_", "\x01\x1f"},
        {"^`^~", "`~"},
        {"\\n\\t", "\n\t"},
        {"\\\\", "\\"},
        {"\\^A", "^A"},
        {"\\q", "q"},
        {"\\xg", "xg"}, // no digit: the letter x, and the next character kept
        {"\\x", "x"},
        {"ab\\", "ab"},
        {"ab^", "ab"},
        {"ab^@cd", "ab"},
        {"ab\\x00cd", "ab"},
        {"\x82\xa0^", "\x82\xa0"},
        // Second bytes 5Ch and 5Eh belong to their characters: 表\r and ＾^A.
        {"\x95\\\\r", "\x95\\\r"},
        {"\x81^^A", "\x81^\x01"},
        {"\x95", "\x95"}, // a lead byte at the end is kept as it is
        {"", ""},
    };
    for (const auto &[source, bytes] : cases) {
        std::array<char, 128> out{}; // a text field
        out.fill('Z');
        decode_escapes(source, out);
        EXPECT_EQ(std::string(out.data()), bytes) << source;
    }
}

TEST(TextUtil, DecodeEscapesStopsAtTheDestinationSize) {
    char out[8];
    std::memset(out, 'Z', sizeof out);
    decode_escapes("ab\\tdefgh", out, 4);
    EXPECT_STREQ(out, "ab\t");
    EXPECT_EQ(std::string(out + 4, 4), "ZZZZ");
    // A character that does not fit whole is left out, never cut in half.
    decode_escapes("ab\x95\\", out, 4);
    EXPECT_STREQ(out, "ab");
}

TEST(TextUtil, ReplaceChar) {
    struct Case {
        const char *text;
        char from, to;
        int n;
        const char *result;
    };
    const Case cases[] = {
        {"a\nb", '\n', '\0', 128, "a"},  {"aXbXc", 'X', '-', 128, "a-b-c"},
        {"aXbXc", 'X', '-', 2, "a-bXc"}, {"abc", 'b', 'B', 0, "abc"},
        {"", 'a', 'b', 128, ""},
    };
    for (const Case &c : cases) {
        char buf[32] = {};
        std::strcpy(buf, c.text);
        replace_char(buf, c.from, c.to, c.n);
        EXPECT_STREQ(buf, c.result) << c.text;
    }
    // Never beyond the NUL, and replacing by NUL stops at the first replacement.
    char buf[] = "a\n\0\n";
    replace_char(buf, '\n', '\0', 4);
    EXPECT_EQ(buf[3], '\n');
    char two[] = "a\n\n";
    replace_char(two, '\n', '\0', 3);
    EXPECT_EQ(two[2], '\n');
}

TEST(TextUtil, TrimBlanks) {
    const std::pair<const char *, const char *> cases[] = {
        {"  abc \t\r\n", "abc"},
        {"\v\fa b\f\v", "a b"},
        {" \t\v\f\r\n ", ""},
        {"", ""},
        {"abc", "abc"},
        {"\xa0x\x85", "\xa0x\x85"}, // bytes from 80h are never blanks
        {" \x82\xa0 ", "\x82\xa0"}, // a double-byte character stays whole
    };
    for (auto [text, result] : cases) {
        char buf[32] = {};
        std::strcpy(buf, text);
        trim_blanks(buf);
        EXPECT_STREQ(buf, result) << text;
    }
}

} // namespace
