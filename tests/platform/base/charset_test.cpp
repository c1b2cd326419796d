// Shift-JIS conversions and the glyph tables the renderer draws with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/base/charset.h"

namespace {

std::string bytes_of(const Glyph &g) {
    return std::string(g.bytes, g.len);
}

// Code points of a glyph's UTF-8 bytes; nullopt when they are not well-formed UTF-8.
std::optional<std::u32string> decode_utf8(const Glyph &g) {
    std::u32string out;
    for (std::size_t i = 0; i < g.len;) {
        auto b = uint8_t(g.bytes[i]);
        std::size_t n = b < 0x80             ? 1
                        : (b & 0xE0) == 0xC0 ? 2
                        : (b & 0xF0) == 0xE0 ? 3
                        : (b & 0xF8) == 0xF0 ? 4
                                             : 0;
        if (n == 0 || i + n > g.len) return std::nullopt;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; k++) {
            auto t = uint8_t(g.bytes[i + k]);
            if ((t & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (t & 0x3F);
        }
        out += c;
        i += n;
    }
    return out;
}

bool control_code_point(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The UTF-8 table: every entry is one well-formed code point that is no control.
void expect_safe_utf8(const Glyph &g, const std::string &where) {
    if (g.len == 0) return;
    auto cps = decode_utf8(g);
    ASSERT_TRUE(cps.has_value()) << where;
    ASSERT_EQ(cps->size(), 1u) << where;
    EXPECT_FALSE(control_code_point((*cps)[0]))
        << where << " U+" << std::hex << uint32_t((*cps)[0]);
}

// Byte-oriented tables: no control byte at all.
void expect_no_control_byte(const Glyph &g, const std::string &where) {
    for (std::size_t i = 0; i < g.len; i++) {
        auto b = uint8_t(g.bytes[i]);
        EXPECT_FALSE(b < 0x20 || b == 0x7F) << where;
    }
}

std::string hex(int v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04X", v);
    return s;
}

TEST(Charset, Utf8TableHoldsNoControlCodePointAnywhere) {
    const GlyphTable &t = charset_glyphs(HostCharset::Utf8);
    expect_safe_utf8(t.replacement, "replacement");
    ASSERT_GT(t.replacement.len, 0);
    for (int b = 0; b < 256; b++) {
        EXPECT_GT(t.single[std::size_t(b)].len, 0) << "single " << hex(b);
        expect_safe_utf8(t.single[std::size_t(b)], "single " + hex(b));
    }
    int pairs = 0;
    for (int code = 0; code < 65536; code++) {
        const Glyph &g = t.pair[std::size_t(code)];
        if (g.len > 0) pairs++;
        expect_safe_utf8(g, "pair " + hex(code));
    }
    EXPECT_GT(pairs, 7000); // JIS X 0208 and the NEC and IBM extensions
}

TEST(Charset, ByteTablesHoldNoControlByteAnywhere) {
    for (HostCharset cs : {HostCharset::ShiftJis, HostCharset::Ascii}) {
        const GlyphTable &t = charset_glyphs(cs);
        expect_no_control_byte(t.replacement, "replacement");
        for (const Glyph &g : t.single) expect_no_control_byte(g, "single");
        for (const Glyph &g : t.pair) expect_no_control_byte(g, "pair");
    }
}

TEST(Charset, Utf8Glyphs) {
    const GlyphTable &t = charset_glyphs(HostCharset::Utf8);
    struct PairCase {
        int code;
        const char *utf8;
        bool wide;
    };
    const PairCase pairs[] = {
        {0x82A0, "あ", true}, {0x889F, "亜", true}, {0x8140, "　", true},
        {0x8260, "Ａ", true}, {0x849F, "─", false}, // box drawing: padded by the renderer
        {0x839F, "Α", false}, {0x8740, "①", false}, // NEC special characters
        {0x8160, "～", true},
    };
    for (const PairCase &c : pairs) {
        const Glyph &g = t.pair[std::size_t(c.code)];
        EXPECT_EQ(bytes_of(g), c.utf8) << hex(c.code);
        EXPECT_EQ(g.surely_wide != 0, c.wide) << hex(c.code);
    }
    EXPECT_EQ(t.pair[0x8240].len, 0); // unassigned: the renderer shows the replacement
    EXPECT_EQ(t.pair[0x82FF].len, 0); // no valid trail byte
    EXPECT_EQ(bytes_of(t.replacement), "\uFFFD");
    EXPECT_EQ(t.replacement.surely_wide, 0);

    EXPECT_EQ(bytes_of(t.single['A']), "A");
    EXPECT_EQ(bytes_of(t.single[0x5C]), "\\");
    EXPECT_EQ(bytes_of(t.single[0x7E]), "~");
    EXPECT_EQ(bytes_of(t.single[0xB1]), "ｱ");
    EXPECT_EQ(bytes_of(t.single[0xDF]), "ﾟ");
    EXPECT_EQ(bytes_of(t.single[0x00]), " ");
    EXPECT_EQ(bytes_of(t.single[0x1C]), "￫");
    EXPECT_NE(bytes_of(t.single[0x1B]), "\x1b");
    for (int b : {0x7F, 0x80, 0x88, 0xA0, 0xE0, 0xFD, 0xFE, 0xFF})
        EXPECT_EQ(bytes_of(t.single[std::size_t(b)]), "\uFFED") << hex(b);
}

// A single cell must be one column wide on every terminal, also on one that draws
// ambiguous-width characters (U+FFFD, box drawing, Greek) two columns wide: else the
// rest of the row moves. ASCII, halfwidth katakana and the halfwidth forms are narrow.
TEST(Charset, Utf8SingleCellsAreNarrowEverywhere) {
    const GlyphTable &t = charset_glyphs(HostCharset::Utf8);
    for (int b = 0; b < 256; b++) {
        auto cps = decode_utf8(t.single[std::size_t(b)]);
        ASSERT_TRUE(cps.has_value() && cps->size() == 1) << hex(b);
        char32_t c = (*cps)[0];
        bool narrow = (c >= 0x20 && c <= 0x7E) || (c >= 0xFF61 && c <= 0xFF9F) ||
                      (c >= 0xFFE8 && c <= 0xFFEE);
        EXPECT_TRUE(narrow) << hex(b) << " U+" << std::hex << uint32_t(c);
    }
}

TEST(Charset, ShiftJisAndAsciiGlyphs) {
    const GlyphTable &s = charset_glyphs(HostCharset::ShiftJis);
    EXPECT_EQ(bytes_of(s.pair[0x82A0]), "\x82\xA0");
    EXPECT_EQ(s.pair[0x82A0].surely_wide, 1);
    EXPECT_EQ(bytes_of(s.pair[0x849F]), "\x84\x9F");
    EXPECT_EQ(bytes_of(s.single[0xB1]), "\xB1");
    EXPECT_EQ(bytes_of(s.single[0x07]), ".");
    EXPECT_EQ(bytes_of(s.replacement), "?");

    const GlyphTable &a = charset_glyphs(HostCharset::Ascii);
    EXPECT_EQ(bytes_of(a.pair[0x82A0]), "??");
    EXPECT_EQ(a.pair[0x82A0].surely_wide, 1);
    EXPECT_EQ(bytes_of(a.single['x']), "x");
    EXPECT_EQ(bytes_of(a.single[0xB1]), "?");
    EXPECT_EQ(bytes_of(a.single[0x1B]), "?");
    EXPECT_EQ(bytes_of(a.replacement), "?");
}

TEST(Charset, TablesAreBuiltOnce) {
    EXPECT_EQ(&charset_glyphs(HostCharset::Utf8), &charset_glyphs(HostCharset::Utf8));
}

TEST(Charset, SjKeepsOneConversionPerLiteral) {
    const char *lit = "あいう";
    const char *a = sj(lit);
    EXPECT_STREQ(a, "\x82\xA0\x82\xA2\x82\xA4");
    EXPECT_EQ(sj(lit), a);
    EXPECT_STREQ(sj("ｏｐｅｎ"), "\x82\x8F\x82\x90\x82\x85\x82\x8E");
    EXPECT_STREQ(sj("abc\n"), "abc\n");
}

TEST(Charset, Conversions) {
    EXPECT_EQ(sjis_from_utf8("A\xF0\x9F\x98\x80あ"), "A?\x82\xA0"); // no Shift-JIS form: "?"
    EXPECT_EQ(sjis_from_utf8("x\xFFy"), "x?y");                     // malformed UTF-8
    // Ill-formed UTF-8 as the one decoder takes it apart: a start cut short by a byte
    // that does not continue it, or by the end, is one "?"; an overlong form or a
    // surrogate is ill-formed from its second byte, one "?" a byte.
    EXPECT_EQ(sjis_from_utf8("x\xE3\x81y"), "x?y");
    EXPECT_EQ(sjis_from_utf8("x\xE3\x81"), "x?");
    EXPECT_EQ(sjis_from_utf8("x\xE0\x80\x80y"), "x???y");
    EXPECT_EQ(sjis_from_utf8("x\xED\xA0\x80y"), "x???y");
    EXPECT_EQ(sjis_from_utf8("ｱ\\~"), "\xB1\\~");
    EXPECT_EQ(utf8_from_sjis("\x82\xA0\xB1"
                             "A"),
              "あｱA");
    EXPECT_EQ(utf8_from_sjis("\x82\xA0\xFF"
                             "A"),
              "あ\uFFFDA");
    EXPECT_EQ(utf8_from_sjis("\x82"
                             "A"),
              "\uFFFDA"); // lead without a trail
    EXPECT_EQ(utf8_from_sjis("\x82"), "\uFFFD");
    EXPECT_EQ(utf8_from_sjis("\r\n"), "\r\n");
    EXPECT_EQ(sjis_from_codepoint(U'あ'), "\x82\xA0");
    EXPECT_EQ(sjis_from_codepoint(U'ｱ'), "\xB1");
    EXPECT_EQ(sjis_from_codepoint(U'a'), "a");
    EXPECT_EQ(sjis_from_codepoint(0x1F600), "");
    EXPECT_EQ(sjis_from_codepoint(0xD800), "");
}

// What the terminal typed on the command line, as Shift-JIS: whole pairs only.
TEST(Charset, FromTheTerminalsCharacterSet) {
    struct Case {
        HostCharset cs;
        const char *in, *out;
    };
    const Case cases[] = {
        {HostCharset::Utf8, "日本 ｱ a", "\x93\xfa\x96\x7b \xB1 a"},
        {HostCharset::Utf8, "\xE6\x97", "?"},
        {HostCharset::ShiftJis, "\x93\xfa\xB1z", "\x93\xfa\xB1z"},
        {HostCharset::ShiftJis, "a\x93", "a?"},         // lead byte at the end
        {HostCharset::ShiftJis, "\x93\x0A", "?\x0A"},   // lead byte before a non-trail
        {HostCharset::ShiftJis, "\x80\xA0\xFD", "???"}, // no character at all
        {HostCharset::Ascii, "caf\xC3\xA9.", "caf??."},
    };
    for (const Case &c : cases) EXPECT_EQ(sjis_from_host(c.in, c.cs), c.out) << c.in;
}

// The environment settings that charset_detect reads, restored after each case.
class CharsetDetect : public ::testing::Test {
  protected:
    static constexpr const char *VARS[] = {"KESTRAM_CHARSET", "LC_ALL", "LC_CTYPE", "LANG"};
    std::optional<std::string> saved[4];
    void SetUp() override {
        for (int i = 0; i < 4; i++) {
            if (const char *v = std::getenv(VARS[i])) saved[i] = v;
            unsetenv(VARS[i]);
        }
    }
    void TearDown() override {
        for (int i = 0; i < 4; i++) {
            if (saved[i])
                setenv(VARS[i], saved[i]->c_str(), 1);
            else
                unsetenv(VARS[i]);
        }
    }
};

TEST_F(CharsetDetect, SettingAndLocaleVariables) {
    struct Case {
        const char *kestram, *lc_all, *lc_ctype, *lang;
        HostCharset want;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, HostCharset::Utf8},
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", HostCharset::Utf8},
        {nullptr, nullptr, nullptr, "en_US.utf8", HostCharset::Utf8},
        {nullptr, nullptr, nullptr, "ja_JP.SJIS", HostCharset::ShiftJis},
        {nullptr, nullptr, nullptr, "ja_JP.Shift_JIS", HostCharset::ShiftJis},
        {nullptr, nullptr, nullptr, "ja_JP.CP932", HostCharset::ShiftJis},
        // A character set the program cannot write is taken for UTF-8, which today's
        // terminals are: the C locale of a bare ssh session or a service among them.
        {nullptr, nullptr, nullptr, "C", HostCharset::Utf8},
        {nullptr, nullptr, nullptr, "POSIX", HostCharset::Utf8},
        {nullptr, nullptr, nullptr, "en_US.ISO-8859-1", HostCharset::Utf8},
        {nullptr, nullptr, nullptr, "ja_JP.eucJP", HostCharset::Utf8},
        {nullptr, "C", nullptr, "ja_JP.SJIS", HostCharset::Utf8}, // LC_ALL first
        {nullptr, nullptr, "ja_JP.SJIS", "C", HostCharset::ShiftJis},
        {nullptr, "", "", "C.UTF-8", HostCharset::Utf8}, // empty counts as unset
        {"sjis", nullptr, nullptr, "ja_JP.UTF-8", HostCharset::ShiftJis},
        {"ascii", nullptr, nullptr, nullptr, HostCharset::Ascii},
        {"utf8", "C", nullptr, nullptr, HostCharset::Utf8},
    };
    for (const Case &c : cases) {
        const char *vals[] = {c.kestram, c.lc_all, c.lc_ctype, c.lang};
        for (int i = 0; i < 4; i++) {
            if (vals[i])
                setenv(VARS[i], vals[i], 1);
            else
                unsetenv(VARS[i]);
        }
        EXPECT_EQ(int(charset_detect()), int(c.want))
            << (c.kestram ? c.kestram : "-") << " " << (c.lc_all ? c.lc_all : "-") << " "
            << (c.lc_ctype ? c.lc_ctype : "-") << " " << (c.lang ? c.lang : "-");
    }
}

} // namespace
