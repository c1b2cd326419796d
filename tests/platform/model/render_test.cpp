// The renderer: two frames in, the terminal bytes out; and what received bytes can make
// it write.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/model/condev.h"
#include "platform/model/model_test_util.h"
#include "platform/model/render.h"
#include "platform/model/textmem.h"
#include "support/utf8_text.h"

namespace {

Glyph glyph(const std::string &bytes, bool wide = false) {
    Glyph g;
    std::memcpy(g.bytes, bytes.data(), bytes.size());
    g.len = uint8_t(bytes.size());
    g.surely_wide = wide;
    return g;
}

// A small host table: ASCII as itself, katakana and control pictures in UTF-8 (their
// bytes include 80h-9Fh), 88 9F and 88 A0 as kanji (wide), 84 A1 as a box piece that a
// terminal may draw narrow; the rest has no host form.
GlyphTable make_table() {
    GlyphTable t;
    for (int b = 0x20; b < 0x7F; ++b) t.single[std::size_t(b)] = glyph(std::string(1, char(b)));
    for (int b = 0; b < 0x20; ++b)
        t.single[std::size_t(b)] = glyph(test_utf8(char32_t(0x2400 + b)));
    for (int b = 0xA1; b <= 0xDF; ++b)
        t.single[std::size_t(b)] = glyph(test_utf8(char32_t(0xFF61 + b - 0xA1)));
    t.pair[0x889F] = glyph(test_utf8(U'\u4E9C'), true);
    t.pair[0x88A0] = glyph(test_utf8(U'\u5516'), true);
    t.pair[0x84A1] = glyph(test_utf8(U'\u2500'), false);
    t.replacement = glyph("?");
    return t;
}

const GlyphTable &table() {
    static const GlyphTable t = make_table();
    return t;
}

Frame blank() {
    Frame f;
    for (std::size_t i = 0; i < f.chars.size(); i += 2) {
        f.chars[i] = ' ';
        f.attrs[i] = ATTR_DEFAULT;
    }
    return f;
}

void set_cell(Frame &f, int col, int row, uint8_t ch, uint8_t attr = ATTR_DEFAULT,
              uint8_t flags = 0) {
    std::size_t i = textmem_cell(col, row);
    f.chars[i] = ch;
    f.chars[i + 1] = 0;
    f.attrs[i] = attr;
    f.attrs[i + 1] = flags;
}

void set_pair(Frame &f, int col, int row, uint16_t code, uint8_t attr = ATTR_DEFAULT) {
    for (int k = 0; k < 2; ++k) {
        std::size_t i = textmem_cell(col + k, row);
        f.chars[i] = uint8_t(code >> 8);
        f.chars[i + 1] = uint8_t(code);
        f.attrs[i] = attr;
        f.attrs[i + 1] = k == 0 ? CELL_WIDE_LEFT : CELL_WIDE_RIGHT;
    }
}

std::string diff(const Frame &prev, const Frame &cur) {
    std::string out;
    render_diff(&prev, cur, table(), out);
    return out;
}

TEST(RenderDiff, SameFramesWriteNothing) {
    Frame f = blank();
    set_cell(f, 3, 3, 'x', 0x45);
    EXPECT_EQ(diff(f, f), "");
}

TEST(RenderDiff, ChangedCell) {
    Frame a = blank(), b = blank();
    set_cell(b, 5, 2, 'A', 0x41);
    EXPECT_EQ(diff(a, b), "\x1b[3;6H\x1b[0;31mA\x1b[1;1H");
}

TEST(RenderDiff, AttributeChangeOnly) {
    Frame a = blank(), b = blank();
    set_cell(a, 5, 2, 'A');
    set_cell(b, 5, 2, 'A', 0xE5);
    EXPECT_EQ(diff(a, b), "\x1b[3;6H\x1b[0;37;7mA\x1b[1;1H");
}

// A short gap of plain cells in the colour just written is written again, as the blanks
// between words: fewer bytes than the cursor move over it. A long gap, or one in another
// colour, is moved over.
TEST(RenderDiff, RunsShareOnePositionAndSgrIsNotRepeated) {
    Frame a = blank(), b = blank();
    set_cell(b, 0, 0, 'A');
    set_cell(b, 1, 0, 'B');
    set_cell(b, 5, 0, 'C');
    set_cell(b, 6, 0, 'D', 0x21);
    set_cell(b, 9, 0, 'E', 0x21);
    set_cell(b, 40, 0, 'F', 0x21);
    b.cursor_col = 41;
    EXPECT_EQ(diff(a, b), "\x1b[1;1H\x1b[0;37mAB   C\x1b[0;34mD\x1b[1;10HE\x1b[1;41HF");
}

TEST(RenderDiff, CursorMoveAndVisibility) {
    Frame a = blank(), b = blank();
    b.cursor_col = 2;
    b.cursor_row = 4;
    EXPECT_EQ(diff(a, b), "\x1b[5;3H");
    Frame c = b;
    c.cursor_on = false;
    EXPECT_EQ(diff(b, c), "\x1b[?25l");
    EXPECT_EQ(diff(c, b), "\x1b[?25h");
}

struct SgrCase {
    uint8_t attr;
    const char *sgr;
};

void PrintTo(const SgrCase &c, std::ostream *os) {
    char text[16];
    std::snprintf(text, sizeof text, "attribute %02Xh", c.attr);
    *os << text;
}

class SgrCases : public ::testing::TestWithParam<SgrCase> {};

TEST_P(SgrCases, AttributeToSgr) {
    Frame a = blank(), b = blank();
    set_cell(b, 0, 0, 'x', GetParam().attr);
    EXPECT_EQ(diff(a, b), std::string("\x1b[1;1H") + GetParam().sgr + "x\x1b[1;1H");
}

std::string sgr_name(const ::testing::TestParamInfo<SgrCase> &p) {
    char text[16];
    std::snprintf(text, sizeof text, "Attr%02X", p.param.attr);
    return text;
}

const SgrCase SGR_CASES[] = {
    {0x01, "\x1b[0;30m"},   {0x21, "\x1b[0;34m"},   {0x41, "\x1b[0;31m"},
    {0x61, "\x1b[0;35m"},   {0x81, "\x1b[0;32m"},   {0xA1, "\x1b[0;36m"},
    {0xC1, "\x1b[0;33m"},   {0xE1, "\x1b[0;37m"},   {0x45, "\x1b[0;31;7m"},
    {0xE3, "\x1b[0;37;5m"}, {0xE9, "\x1b[0;37;4m"}, {0x3F, "\x1b[0;34;4;5;7m"},
    {0xF1, "\x1b[0;37m"}, // vertical line: not drawn
};

INSTANTIATE_TEST_SUITE_P(Colours, SgrCases, ::testing::ValuesIn(SGR_CASES), sgr_name);

TEST(RenderDiff, SecretCellsDrawBlanks) {
    Frame a = blank(), b = blank();
    set_cell(b, 0, 0, 'x', 0x40);
    set_pair(b, 1, 0, 0x889F, 0x44);
    EXPECT_EQ(diff(a, b), "\x1b[1;1H\x1b[0;31m \x1b[0;31;7m  \x1b[1;1H");
}

TEST(RenderDiff, WideGlyphWrittenOnce) {
    Frame a = blank(), b = blank();
    set_pair(b, 10, 0, 0x889F);
    set_cell(b, 12, 0, 'x');
    EXPECT_EQ(diff(a, b), "\x1b[1;11H\x1b[0;37m\xe4\xba\x9cx\x1b[1;1H");
}

TEST(RenderDiff, NarrowGlyphOfAPairIsPadded) {
    Frame a = blank(), b = blank();
    set_pair(b, 10, 0, 0x84A1);
    set_cell(b, 12, 0, 'x');
    EXPECT_EQ(diff(a, b), "\x1b[1;12H\x1b[0;37m \x1b[1;11H\xe2\x94\x80\x1b[1;13Hx\x1b[1;1H");
}

TEST(RenderDiff, PairWithoutHostFormShowsPaddedReplacement) {
    Frame a = blank(), b = blank();
    set_pair(b, 0, 1, 0x9999);
    EXPECT_EQ(diff(a, b), "\x1b[2;2H\x1b[0;37m \x1b[2;1H?\x1b[1;1H");
}

TEST(RenderDiff, EitherHalfChangedRedrawsThePairFromTheLeft) {
    Frame a = blank();
    set_pair(a, 4, 0, 0x889F);
    Frame b = a;
    b.attrs[textmem_cell(5, 0)] = 0x41; // right half only, as a direct write might
    EXPECT_EQ(diff(a, b), "\x1b[1;5H\x1b[0;37m\xe4\xba\x9c\x1b[1;1H");
}

TEST(RenderDiff, PairReplacedBySinglesRedrawsBothCells) {
    Frame a = blank();
    set_pair(a, 4, 0, 0x889F);
    Frame b = blank();
    set_cell(b, 4, 0, 'x');
    EXPECT_EQ(diff(a, b), "\x1b[1;5H\x1b[0;37mx \x1b[1;1H");
}

TEST(RenderDiff, AWideCharacterOnTheTerminalIsOverwrittenWhole) {
    // A split written straight into text memory: the left cell looks unchanged, but the
    // terminal's wide character covers both columns, so both are drawn again.
    Frame a = blank();
    set_pair(a, 4, 0, 0x889F);
    Frame b = a;
    set_cell(b, 5, 0, 'y');
    EXPECT_EQ(diff(a, b), "\x1b[1;5H\x1b[0;37m?y\x1b[1;1H");
}

TEST(RenderDiff, SingleCellGlyphs) {
    Frame a = blank(), b = blank();
    set_cell(b, 0, 0, 0x01);                           // the table's picture for a control code
    set_cell(b, 1, 0, 0x88);                           // a lone lead: replacement
    set_cell(b, 2, 0, 0xB1);                           // half-width katakana
    set_cell(b, 3, 0, 0xFD);                           // no host form: blank
    set_cell(b, 4, 0, 0x88, ATTR_DEFAULT, CELL_GRAPH); // graph cell: the single table
    EXPECT_EQ(diff(a, b), "\x1b[1;1H\x1b[0;37m\xe2\x90\x81?\xef\xbd\xb1  \x1b[1;1H");
}

TEST(RenderDiff, LoneLeadTakesTheTablesSingleCellGlyph) {
    GlyphTable t = make_table();
    t.single[0x88] = glyph("#"); // the host's one-column stand-in for the byte
    Frame a = blank(), b = blank();
    set_cell(b, 0, 0, 0x88);
    set_cell(b, 1, 0, 'x');
    std::string out;
    render_diff(&a, b, t, out);
    EXPECT_EQ(out, "\x1b[1;1H\x1b[0;37m#x\x1b[1;1H");
}

TEST(RenderDiff, GlyphsThatAreControlsAreReplaced) {
    GlyphTable t = make_table();
    t.single[0x1B] = glyph("\x1b");
    t.single[0x9B] = glyph("\xc2\x9b");
    t.pair[0x889F] = glyph("\x1b]0", true);
    Frame a = blank(), b = blank();
    set_cell(b, 0, 0, 0x1B);
    set_cell(b, 1, 0, 0x9B, ATTR_DEFAULT, CELL_GRAPH);
    set_pair(b, 2, 0, 0x889F);
    std::string out;
    render_diff(&a, b, t, out);
    EXPECT_EQ(out, "\x1b[1;1H\x1b[0;37m??\x1b[1;4H \x1b[1;3H?\x1b[1;1H");
}

TEST(RenderDiff, FullRedrawClearsAndDrawsWhatIsNotBlank) {
    Frame b = blank();
    set_cell(b, 0, 0, 'A');
    set_cell(b, 3, 1, ' ', 0xE5); // a reversed blank shows
    b.cursor_col = 1;
    std::string out;
    render_diff(nullptr, b, table(), out);
    EXPECT_EQ(out, "\x1b[0m\x1b[H\x1b[2J\x1b[0;37mA\x1b[2;4H\x1b[0;37;7m \x1b[1;2H\x1b[?25h");
    out.clear();
    b.cursor_on = false;
    render_diff(nullptr, b, table(), out);
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25l");
}

TEST(RenderDiff, LastCellIsNeverFollowedByACharacter) {
    Frame a = blank(), b = blank();
    set_cell(b, 79, 24, 'Z');
    set_cell(b, 78, 23, 'Y');
    set_cell(b, 79, 23, 'X');
    set_cell(b, 0, 24, 'W');
    EXPECT_EQ(diff(a, b), "\x1b[24;79H\x1b[0;37mYX\x1b[25;1HW\x1b[25;80HZ\x1b[1;1H");
    Frame c = blank();
    set_pair(c, 78, 24, 0x84A1); // padded: the blank goes in the last cell, then the glyph
    EXPECT_EQ(diff(a, c), "\x1b[25;80H\x1b[0;37m \x1b[25;79H\xe2\x94\x80\x1b[1;1H");
}

// The renderer's output must hold only its own sequences (CUP, SGR, clear, cursor
// visibility) and printable UTF-8 text: no OSC, DCS, device queries or C1 controls.
::testing::AssertionResult only_safe_output(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        auto b = uint8_t(s[i]);
        if (b == 0x1B) {
            std::size_t j = i + 1;
            if (j >= s.size() || s[j] != '[')
                return ::testing::AssertionFailure() << "ESC not CSI at " << i;
            ++j;
            bool query = j < s.size() && s[j] == '?';
            if (query) ++j;
            std::size_t digits = j;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
            if (j >= s.size()) return ::testing::AssertionFailure() << "cut CSI at " << i;
            std::string params = s.substr(digits, j - digits);
            char fin = s[j];
            bool region = params.empty() || params == "1;24" || params == "1;25";
            bool count = !params.empty() && params.find(';') == std::string::npos;
            bool ok = query ? (params == "25" && (fin == 'h' || fin == 'l'))
                            : (fin == 'H' || fin == 'm' || (fin == 'J' && params == "2") ||
                               (fin == 'r' && region) || ((fin == 'S' || fin == 'T') && count));
            if (!ok) return ::testing::AssertionFailure() << "sequence " << s.substr(i, j - i + 1);
            i = j + 1;
        } else if (b < 0x20 || b == 0x7F) {
            return ::testing::AssertionFailure() << "control byte " << int(b) << " at " << i;
        } else if (b < 0x80) {
            ++i;
        } else {
            int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : -1;
            if (n < 0 || i + std::size_t(n) >= s.size())
                return ::testing::AssertionFailure() << "bad UTF-8 lead " << int(b) << " at " << i;
            char32_t cp = b & (0x3F >> n);
            for (int k = 1; k <= n; ++k) {
                auto c = uint8_t(s[i + std::size_t(k)]);
                if ((c & 0xC0) != 0x80)
                    return ::testing::AssertionFailure() << "bad UTF-8 at " << i;
                cp = cp << 6 | (c & 0x3F);
            }
            if (cp >= 0x80 && cp <= 0x9F)
                return ::testing::AssertionFailure() << "C1 control at " << i;
            i += std::size_t(n) + 1;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(RenderSafety, CheckerRejectsWhatItMust) {
    for (const char *bad : {"\x1b]0;t\x07", "\x1bP1$r\x1b\\", "\x1b[6n", "\x1b[c", "\xc2\x9b",
                            "\x9b", "a\rb", "\x1b[?1049h", "\x1b[1J", "\x1b[3;10r", "\x1b[1;2S"})
        EXPECT_FALSE(only_safe_output(bad)) << bad;
    EXPECT_TRUE(
        only_safe_output("\x1b[0m\x1b[H\x1b[2J\x1b[1;2H\x1b[0;31;7mA\xe4\xba\x9c\x1b[?25l"));
}

TEST(RenderSafety, ReceivedBytesNeverReachTheTerminal) {
    const std::vector<std::string> hostile = {
        "\x1b]0;pwned\x07",
        "\x1b]52;c;ZWNobyBwd25lZA==\x1b\\",
        "\x1bP1$r0m\x1b\\",
        "\x1b[6n",
        "\x1b[c",
        "\x1b[>c",
        "\x9b"
        "31m",
        "\x1b[?1049h",
        "\x1b[2;1'z",
        "\xc2\x9b",
        "\x1b[8;100;100t",
        "\x1b"
        "c",
        "\x90\x9c\x9d\x9e\x9f",
        "\x1b)3\x9b\x9c\x90",
    };
    for (unsigned seed = 1; seed <= 40; ++seed) {
        condev_reset();
        std::mt19937 rng(seed);
        Frame before;
        frame_capture(before);
        std::string in;
        for (int k = 0; k < 400; ++k) {
            if (rng() % 4 == 0)
                in += hostile[rng() % hostile.size()];
            else
                in += char(rng() % 256);
        }
        feed(in);
        Frame after;
        frame_capture(after);
        std::string out;
        render_diff(nullptr, after, table(), out);
        ASSERT_TRUE(only_safe_output(out)) << "seed " << seed;
        out.clear();
        render_diff(&before, after, table(), out);
        ASSERT_TRUE(only_safe_output(out)) << "seed " << seed;
        ASSERT_EQ(textmem_split_pair(), -1) << "seed " << seed;
    }
}

// A screen of distinct lines of text, rows 0-23 (row 24 holds a key line when it is shown).
Frame text_lines(int first, bool key_line) {
    Frame f = blank();
    int rows = key_line ? FKEY_ROW : TEXT_ROWS;
    for (int r = 0; r < rows; ++r) {
        std::string line = "line-" + std::to_string(first + r) + "-of-the-text-received";
        for (std::size_t c = 0; c < line.size(); ++c) set_cell(f, int(c), r, uint8_t(line[c]));
    }
    if (key_line)
        for (int c = 4; c < 10; ++c) set_cell(f, c, FKEY_ROW, 'K', 0xE5);
    return f;
}

// Text that moved is scrolled on the terminal inside the scrolling area, then only what
// is new is drawn: the key line never moves, and without it the whole screen scrolls.
TEST(RenderScroll, MovedTextIsScrolledNotRedrawn) {
    struct Case {
        int from; // first line of the next frame: > 0 scrolled up, < 0 down
        bool key_line;
        const char *scroll;
    };
    for (const Case &c : {Case{1, true, "\x1b[0m\x1b[1;24r\x1b[1S\x1b[r"},
                          Case{3, true, "\x1b[0m\x1b[1;24r\x1b[3S\x1b[r"},
                          Case{-2, true, "\x1b[0m\x1b[1;24r\x1b[2T\x1b[r"},
                          Case{1, false, "\x1b[0m\x1b[1;25r\x1b[1S\x1b[r"},
                          Case{-1, false, "\x1b[0m\x1b[1;25r\x1b[1T\x1b[r"}}) {
        Frame a = text_lines(100, c.key_line), b = text_lines(100 + c.from, c.key_line);
        std::string out = diff(a, b);
        SCOPED_TRACE(c.scroll);
        ASSERT_EQ(out.rfind(c.scroll, 0), 0u) << out;
        // The rows uncovered are drawn, no other.
        int uncovered = c.from > 0 ? c.from : -c.from;
        std::size_t drawn = 0;
        for (std::size_t at = out.find("of-the-text"); at != std::string::npos;
             at = out.find("of-the-text", at + 1))
            ++drawn;
        EXPECT_EQ(drawn, std::size_t(uncovered));
    }
    Frame a = text_lines(100, true), b = text_lines(101, true);
    EXPECT_EQ(diff(a, b), "\x1b[0m\x1b[1;24r\x1b[1S\x1b[r\x1b[24;1H\x1b[0;37mline-124-of-the-"
                          "text-received\x1b[1;1H");
}

// A scroll costs bytes of its own: it is not used when it saves less than that.
TEST(RenderScroll, LittleMovedIsRedrawnInPlace) {
    Frame a = blank(), b = blank();
    set_cell(a, 0, 10, 'x');
    set_cell(b, 0, 9, 'x');
    EXPECT_EQ(diff(a, b), "\x1b[10;1H\x1b[0;37mx\x1b[11;1H \x1b[1;1H");
    Frame c = text_lines(100, true), d = c;
    set_cell(d, 0, 5, 'X');
    EXPECT_EQ(diff(c, d), "\x1b[6;1H\x1b[0;37mX\x1b[1;1H");
}

// Received lines that scroll the text go out as the model scrolled it: the text's rows
// (never the key line while it is shown), then the new rows and nothing else.
TEST(RenderScroll, ReceivedLinesGoOutAsTheModelsScrollAndTheNewRows) {
    struct Case {
        bool key_line;
        int lines;
        const char *scroll;
    };
    auto air = [](const std::string &s) {
        condev_air_write(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    };
    auto count = [](const std::string &s, const std::string &what) {
        std::size_t n = 0;
        for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
        return n;
    };
    for (const Case &c : {Case{true, 1, "\x1b[0m\x1b[1;24r\x1b[1S\x1b[r"},
                          Case{true, 4, "\x1b[0m\x1b[1;24r\x1b[4S\x1b[r"},
                          Case{false, 1, "\x1b[0m\x1b[1;25r\x1b[1S\x1b[r"},
                          Case{false, 3, "\x1b[0m\x1b[1;25r\x1b[3S\x1b[r"}}) {
        SCOPED_TRACE(c.scroll);
        condev_reset();
        if (!c.key_line) feed("\x1b[>1h");
        for (int i = 0; i < 30; ++i) air("\r\nreceived line " + std::to_string(i));
        Frame a;
        frame_capture(a);
        for (int i = 0; i < c.lines; ++i) air("\r\nnew line " + std::to_string(i));
        Frame b;
        frame_capture(b);
        EXPECT_EQ(b.moved.k, c.lines);
        EXPECT_EQ(b.moved.bottom, c.key_line ? FKEY_ROW - 1 : FKEY_ROW);
        const std::string out = diff(a, b);
        ASSERT_EQ(out.rfind(c.scroll, 0), 0u) << out;
        EXPECT_EQ(count(out, "new line"), std::size_t(c.lines)) << out;
        EXPECT_EQ(count(out, "received"), 0u) << out;
    }
    condev_reset();
}

// The model tells the moves of the received text's area since the last take, added up;
// a move of another area, or of two, is not told, and every take starts afresh.
TEST(TextMoves, TheTextAreasMovesAddUpOthersAreNotTold) {
    struct Case {
        const char *name;
        std::vector<std::array<int, 3>> scrolls; // top, bottom, n
        TextMoves want;
    };
    const Case cases[] = {
        {"none", {}, {-1, 0}},
        {"one line up", {{0, 23, 1}}, {23, 1}},
        {"lines up add up", {{0, 23, 1}, {0, 23, 2}}, {23, 3}},
        {"up and down", {{0, 24, 3}, {0, 24, -1}}, {24, 2}},
        {"more than the area", {{0, 23, 30}}, {23, 24}},
        {"an area not from the top", {{5, 23, 1}}, {-1, 0}},
        {"two areas", {{0, 23, 1}, {0, 24, 1}}, {-1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        (void)textmem_take_moves();
        for (const auto &m : c.scrolls) textmem_scroll(m[0], m[1], m[2]);
        TextMoves got = textmem_take_moves();
        EXPECT_EQ(got.bottom, c.want.bottom);
        EXPECT_EQ(got.k, c.want.k);
        got = textmem_take_moves();
        EXPECT_EQ(got.k, 0) << "taken again";
    }
}

TEST(FrameCapture, CopiesBothPlanesAndTheCursor) {
    condev_reset();
    feed("\x1b[31mab\x88\x9f\x1b[>5h");
    Frame f;
    frame_capture(f);
    EXPECT_EQ(f.chars[textmem_cell(1, 0)], 'b');
    EXPECT_EQ(f.attrs[textmem_cell(1, 0)], 0x41);
    EXPECT_EQ(f.attrs[textmem_cell(3, 0) + 1], CELL_WIDE_RIGHT);
    EXPECT_EQ(f.chars[textmem_cell(4, FKEY_ROW)], ' ');
    EXPECT_EQ(f.chars[textmem_cell(5, FKEY_ROW)], 'C');
    EXPECT_EQ(f.cursor_col, 4);
    EXPECT_EQ(f.cursor_row, 0);
    EXPECT_FALSE(f.cursor_on);
}

} // namespace
