// The console device: bytes in, the rows of text memory and the cursor out.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/model/condev.h"
#include "platform/model/model_test_util.h"
#include "platform/model/textmem.h"

namespace {

class ConsoleDevice : public ::testing::Test {
  protected:
    void SetUp() override { condev_reset(); }
};

const std::string KANJI = "\x88\x9f";  // a double-byte character
const std::string KANJI2 = "\x88\xa0"; // another one

struct ScreenCase {
    const char *name;
    std::string in;
    std::map<int, std::string> rows; // rows 0-23 not named here must be blank
    int col;
    int row;
};

const std::vector<ScreenCase> SCREEN_CASES = {
    {"plain text", "abc", {{0, "abc"}}, 3, 0},
    {"CR LF", "ab\r\ncd", {{0, "ab"}, {1, "cd"}}, 2, 1},
    {"LF keeps the column", "ab\ncd", {{0, "ab"}, {1, "  cd"}}, 4, 1},
    {"backspace stops at column 0", "ab\bX\b\b\b\bY", {{0, "YX"}}, 1, 0},
    {"tab to the next multiple of 8", "a\tb\t", {{0, "a       b"}}, 16, 0},
    {"tab at the end of a row does not lose text", "\x1b[1;76H\tX", {{1, "X"}}, 1, 1},
    {"tab after a full row starts the next row",
     repeat('a', 80) + "\tZ",
     {{0, repeat('a', 80)}, {1, spaces(8) + "Z"}},
     9,
     1},
    {"column 79 defers the wrap", repeat('a', 80), {{0, repeat('a', 80)}}, 79, 0},
    {"the next character wraps", repeat('a', 80) + "b", {{0, repeat('a', 80)}, {1, "b"}}, 1, 1},
    {"CR cancels the pending wrap", repeat('a', 80) + "\rb", {{0, "b" + repeat('a', 79)}}, 1, 0},
    {"LF after column 79",
     repeat('a', 80) + "\nb",
     {{0, repeat('a', 80)}, {1, spaces(79) + "b"}},
     79,
     1},
    {"SGR keeps the pending wrap",
     repeat('a', 80) + "\x1b[31mb",
     {{0, repeat('a', 80)}, {1, "b"}},
     1,
     1},
    {"LF on the last row scrolls", "top\x1b[24;1Hlast\nx", {{22, "last"}, {23, "    x"}}, 5, 23},
    {"wrap on the last row scrolls",
     "\x1b[24;1H" + repeat('a', 80) + "b",
     {{22, repeat('a', 80)}, {23, "b"}},
     1,
     23},
    {"double-byte character", KANJI + "a", {{0, KANJI + "a"}}, 3, 0},
    {"pair that would start in column 79 starts the next row",
     repeat('a', 79) + KANJI,
     {{0, repeat('a', 79)}, {1, KANJI}},
     2,
     1},
    {"pair ending in column 79 defers the wrap",
     repeat('a', 78) + KANJI,
     {{0, repeat('a', 78) + KANJI}},
     79,
     0},
    {"pair after a full row", repeat('a', 80) + KANJI, {{0, repeat('a', 80)}, {1, KANJI}}, 2, 1},
    {"single over the left half blanks the right",
     KANJI + KANJI + "\rX",
     {{0, "X " + KANJI}},
     1,
     0},
    {"single over the right half blanks the left",
     KANJI + KANJI + "\x1b[1;2HX",
     {{0, " X" + KANJI}},
     2,
     0},
    {"pair over two halves blanks both neighbours",
     KANJI + KANJI + "\x1b[1;2H" + KANJI2,
     {{0, " " + KANJI2}},
     3,
     0},
    {"lead then CR: the lead alone, CR acts", "\x88\r", {{0, "\x88"}}, 0, 0},
    {"lead then an invalid trail", "\x88 A", {{0, "\x88 A"}}, 3, 0},
    {"lead then ESC starts a sequence", "\x88\x1b[2Cx", {{0, "\x88  x"}}, 4, 0},
    {"half-width katakana are single", "\xb1\xb2\xdf", {{0, "\xb1\xb2\xdf"}}, 3, 0},
    {"80, A0 and FD-FF are single", "\x80\xa0\xfd\xfe\xff", {{0, "\x80\xa0\xfd\xfe\xff"}}, 5, 0},
    {"other control bytes are shown", std::string("\x01\x1c\x7f", 3), {{0, "\x01\x1c\x7f"}}, 3, 0},
    {"NUL is shown", std::string("a\0b", 3), {{0, std::string("a\0b", 3)}}, 3, 0},
    {"1A clears and homes", "abc\r\ndef\x1a", {}, 0, 0},
    {"1E homes", "abc\r\nd\x1eX", {{0, "Xbc"}, {1, "d"}}, 1, 0},
    {"0B moves up without scrolling", "ab\n\x0bX\x0b\x0bY", {{0, "abXY"}}, 4, 0},
    {"0C moves right and stops",
     "a\x0c\x0c"
     "b\x1b[1;80H\x0c\x0c"
     "c",
     {{0, "a  b" + spaces(75) + "c"}},
     79,
     0},
    {"bell leaves no trace",
     "a\x07"
     "b",
     {{0, "ab"}},
     2,
     0},
    {"ESC [ 6 n is swallowed", "a\x1b[6nb", {{0, "ab"}}, 2, 0},
    {"unknown CSI final swallowed", "a\x1b[?1049hb\x1b[1;2;3zc\x1b[5pd", {{0, "abcd"}}, 4, 0},
    {"CSI with intermediates swallowed", "a\x1b[1 qb\x1b[2:3Hc", {{0, "abc"}}, 3, 0},
    {"misplaced marker swallowed", "a\x1b[1>1Hb", {{0, "ab"}}, 2, 0},
    {"unknown ESC byte swallowed with it", "a\x1bZb\x1b\rc", {{0, "abc"}}, 3, 0},
    {"ESC, intermediates and final swallowed whole",
     "a\x1b(Bb\x1b$Bc\x1b$(Dd\x1b Fe",
     {{0, "abcde"}},
     5,
     0},
    {"control after an intermediate acts", "ab\x1b(\rX", {{0, "Xb"}}, 1, 0},
    {"ESC ESC restarts", "\x1b\x1b[2Cx", {{0, "  x"}}, 3, 0},
    {"control inside CSI abandons it", "ab\x1b[3\rX", {{0, "Xb"}}, 1, 0},
    {"64 parameter bytes are one sequence", "\x1b[" + repeat('1', 64) + "mx", {{0, "x"}}, 1, 0},
    {"a longer sequence is swallowed whole", "\x1b[" + repeat('1', 65) + "mx", {{0, "x"}}, 1, 0},
    {"a flood of parameters is one sequence",
     "\x1b[" + repeat(';', 100000) + "31mx",
     {{0, "x"}},
     1,
     0},
    {"cursor position H", "\x1b[5;10HX", {{4, spaces(9) + "X"}}, 10, 4},
    {"cursor position f", "\x1b[5;10fX", {{4, spaces(9) + "X"}}, 10, 4},
    {"missing and 0 mean 1", "\x1b[3;3H\x1b[;0HX", {{0, "X"}}, 1, 0},
    {"position clamped to the scrolling area", "\x1b[99;99H", {}, 79, 23},
    {"clamped parameters", "\x1b[99999999999;00000000000000000000003H", {}, 2, 23},
    {"relative moves", "\x1b[10;10H\x1b[3A\x1b[2D\x1b[4C\x1b[BX", {{7, spaces(11) + "X"}}, 12, 7},
    {"relative moves stop at the edges",
     "\x1b[99A\x1b[99D\x1b[0AX\x1b[99B\x1b[99C",
     {{0, "X"}},
     79,
     23},
    {"ESC = y x", "\x1b=%&X", {{5, spaces(6) + "X"}}, 7, 5},
    {"ESC = clamps both ways", "\x1b=\x7f\x7f\x1b=\x10\x10X", {{0, "X"}}, 1, 0},
    {"ESC = beyond the screen", "\x1b=\x7f\x7f", {}, 79, 23},
    {"erase to end of line", "abcdef\x1b[1;3H\x1b[K", {{0, "ab"}}, 2, 0},
    {"erase to start of line", "abcdef\x1b[1;3H\x1b[1K", {{0, "   def"}}, 2, 0},
    {"erase line", "abcdef\x1b[2K", {}, 6, 0},
    {"erase from the right half", KANJI + KANJI + "\x1b[1;4H\x1b[K", {{0, KANJI}}, 3, 0},
    {"erase up to a left half",
     KANJI + KANJI + KANJI + "\x1b[1;3H\x1b[1K",
     {{0, spaces(4) + KANJI}},
     2,
     0},
    {"erase to end of screen", "a\r\nbcd\r\nc\x1b[2;2H\x1b[J", {{0, "a"}, {1, "b"}}, 1, 1},
    {"erase to start of screen", "a\r\nbcd\r\nc\x1b[2;2H\x1b[1J", {{1, "  d"}, {2, "c"}}, 1, 1},
    {"erase all homes", "abc\x1b[2J", {}, 0, 0},
    {"insert line", "a\r\nb\r\nc\x1b[2;3H\x1b[L", {{0, "a"}, {2, "b"}, {3, "c"}}, 0, 1},
    {"insert lines push off the bottom", "\x1b[24;1Hz\x1b[23;1Hy\x1b[2L", {}, 0, 22},
    {"insert one line at the bottom", "\x1b[24;1Hz\x1b[23;1Hy\x1b[L", {{23, "y"}}, 0, 22},
    {"delete line", "a\r\nb\r\nc\x1b[2;1H\x1b[M", {{0, "a"}, {1, "c"}}, 0, 1},
    {"delete more lines than there are", "a\r\nb\r\nc\x1b[2;1H\x1b[99M", {{0, "a"}}, 0, 1},
    {"save and restore", "ab\x1b[s\r\ncd\x1b[uX", {{0, "abX"}, {1, "cd"}}, 3, 0},
    {"ESC D scrolls at the bottom",
     "\x1b[24;1Ha\x1b"
     "Db",
     {{22, "a"}, {23, " b"}},
     2,
     23},
    {"ESC M scrolls down at the top", "X\x1bMY", {{0, " Y"}, {1, "X"}}, 2, 0},
    {"ESC E new line",
     "a\x1b"
     "Eb",
     {{0, "a"}, {1, "b"}},
     1,
     1},
    {"ESC * clears", "abc\x1b*", {}, 0, 0},
    {"graph mode cells are single",
     "\x1b)3" + KANJI + "\x1b)0" + KANJI,
     {{0, KANJI + KANJI}},
     4,
     0},
    {"ESC ) with another byte is swallowed", "\x1b)5" + KANJI, {{0, KANJI}}, 2, 0},
    {"OSC ended by BEL",
     "a\x1b]0;title\x07"
     "b",
     {{0, "ab"}},
     2,
     0},
    {"OSC ended by ESC \\", "a\x1b]0;title\x1b\\b", {{0, "ab"}}, 2, 0},
    {"DCS", "a\x1bPq#0;2;0;0;0#0!10~\x1b\\b", {{0, "ab"}}, 2, 0},
    {"APC", "a\x1b_Gf=24\x1b\\b", {{0, "ab"}}, 2, 0},
    {"PM", "a\x1b^private\x1b\\b", {{0, "ab"}}, 2, 0},
    {"SOS", "a\x1bXstart of string\x1b\\b", {{0, "ab"}}, 2, 0},
    {"BEL does not end a DCS", "a\x1bPx\x07y\x1b\\b", {{0, "ab"}}, 2, 0},
    {"controls, ESC and kanji inside a string are swallowed",
     "a\x1b]\r\n\x1a\x1b[2J\x1bq" + KANJI +
         "\x88\x07"
         "b",
     {{0, "ab"}},
     2,
     0},
    {"ESC ESC \\ ends a string", "a\x1b_x\x1b\x1b\\b", {{0, "ab"}}, 2, 0},
    {"4095 bytes and BEL are one string",
     "\x1b]" + repeat('x', 4095) +
         "\x07"
         "b",
     {{0, "b"}},
     1,
     0},
    {"a string ends after 4096 bytes", "\x1bP" + repeat('x', 4096) + "yz", {{0, "yz"}}, 2, 0},
    {"a string cut at 4096 bytes leaves its end as text",
     "\x1b]" + repeat('x', 4097) +
         "\x07"
         "b",
     {{0, "xb"}},
     2,
     0},
};

void PrintTo(const ScreenCase &c, std::ostream *os) {
    *os << c.name;
}

class ScreenCases : public ConsoleDevice, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenCases, RowsAndCursor) {
    const ScreenCase &c = GetParam();
    feed(c.in);
    for (int r = 0; r < FKEY_ROW; ++r) {
        auto it = c.rows.find(r);
        EXPECT_EQ(row_text(r), it == c.rows.end() ? "" : it->second) << "row " << r;
    }
    EXPECT_EQ(condev_col(), c.col);
    EXPECT_EQ(condev_row(), c.row);
    EXPECT_EQ(textmem_split_pair(), -1);
}

std::string case_name(const ::testing::TestParamInfo<ScreenCase> &p) {
    std::string n;
    for (char ch : std::string(p.param.name))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Bytes, ScreenCases, ::testing::ValuesIn(SCREEN_CASES), case_name);

struct AttrCase {
    std::string in; // ends by writing one character at column 0
    uint8_t attr;
};

std::string zeros(int n) { // n parameters of 0
    std::string s;
    for (int i = 0; i < n; ++i) s += "0;";
    return s;
}

class AttrCases : public ConsoleDevice, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(AttrCases, CharacterAttribute) {
    feed(GetParam().in);
    EXPECT_EQ(textmem_attr(0, 0), GetParam().attr) << row_attrs(0);
    EXPECT_EQ(condev_attr(), GetParam().attr);
}

INSTANTIATE_TEST_SUITE_P(
    Sgr, AttrCases,
    ::testing::Values(
        AttrCase{"A", 0xE1}, AttrCase{"\x1b[31mA", 0x41},
        AttrCase{"\x1b[31m\x1b[7mA", 0xE5}, // each sequence starts from E1h
        AttrCase{"\x1b[31;7mA", 0x45}, AttrCase{"\x1b[44mA", 0x25}, AttrCase{"\x1b[30mA", 0x01},
        AttrCase{"\x1b[33mA", 0xC1}, AttrCase{"\x1b[35mA", 0x61}, AttrCase{"\x1b[36mA", 0xA1},
        AttrCase{"\x1b[32mA", 0x81}, AttrCase{"\x1b[34mA", 0x21}, AttrCase{"\x1b[31m\x1b[mA", 0xE1},
        AttrCase{"\x1b[32;0mA", 0xE1}, AttrCase{"\x1b[31;;7mA", 0xE5}, AttrCase{"\x1b[8mA", 0xE0},
        AttrCase{"\x1b[16mA", 0xE0}, AttrCase{"\x1b[1mA", 0xE1}, AttrCase{"\x1b[2;4;5mA", 0xFB},
        AttrCase{"\x1b[17mA", 0x41}, AttrCase{"\x1b[18mA", 0x21}, AttrCase{"\x1b[20mA", 0x81},
        AttrCase{"\x1b[21mA", 0xC1}, AttrCase{"\x1b[22mA", 0xA1}, AttrCase{"\x1b[23mA", 0xE1},
        AttrCase{"\x1b[99;38;5;196mA", 0xE3}, AttrCase{"\x1b\x1b[31mA", 0x41},
        AttrCase{"\x1b[" + repeat('0', 60) + "31mA", 0x41},
        AttrCase{"\x1b[" + zeros(15) + "31mA", 0x41},   // the 16th parameter is kept
        AttrCase{"\x1b[" + zeros(16) + "31mA", 0xE1})); // the 17th is dropped

TEST_F(ConsoleDevice, DoubleByteCellsHoldBothBytesAndAttribute) {
    feed("\x1b[32m" + KANJI);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(text_memory[textmem_cell(c, 0)], 0x88);
        EXPECT_EQ(text_memory[textmem_cell(c, 0) + 1], 0x9f);
        EXPECT_EQ(textmem_attr(c, 0), 0x81);
    }
    EXPECT_EQ(textmem_flags(0, 0), CELL_WIDE_LEFT);
    EXPECT_EQ(textmem_flags(1, 0), CELL_WIDE_RIGHT);
}

TEST_F(ConsoleDevice, OverwrittenHalfBecomesABlankOfItsOwnAttribute) {
    feed("\x1b[7m" + KANJI + "\x1b[m\rX");
    EXPECT_EQ(textmem_char(1, 0), ' ');
    EXPECT_EQ(textmem_flags(1, 0), 0);
    EXPECT_EQ(textmem_attr(1, 0), 0xE5);
    EXPECT_EQ(textmem_attr(0, 0), 0xE1);
}

TEST_F(ConsoleDevice, LoneLeadAndGraphCellsAreSingle) {
    feed("\x88\r\n\x1b)3\x88\xa1");
    EXPECT_EQ(textmem_char(0, 0), 0x88);
    EXPECT_EQ(textmem_flags(0, 0), 0);
    EXPECT_EQ(textmem_flags(0, 1), CELL_GRAPH);
    EXPECT_EQ(textmem_flags(1, 1), CELL_GRAPH);
    EXPECT_EQ(textmem_char(1, 1), 0xa1);
}

TEST_F(ConsoleDevice, EraseAndScrollFillWithDefaultBlanks) {
    feed("\x1b[7mabc\x1b[1;2H\x1b[K");
    EXPECT_EQ(row_attrs(0), "E5x1 E1x79");
    feed("\x1b[24;1Hxyz\n");
    EXPECT_EQ(row_attrs(22), "E5x3 E1x77");
    EXPECT_EQ(row_attrs(23), "E1x80");
    EXPECT_EQ(row_text(23), "");
}

TEST_F(ConsoleDevice, BellsAreCountedAndTaken) {
    feed("\x07x\x07\x07");
    EXPECT_EQ(condev_take_bells(), 3);
    EXPECT_EQ(condev_take_bells(), 0);
}

TEST_F(ConsoleDevice, GotoClampsToTheScrollingArea) {
    condev_goto(99, 99);
    EXPECT_EQ(condev_col(), 79);
    EXPECT_EQ(condev_row(), 23);
    condev_goto(-5, -5);
    EXPECT_EQ(condev_col(), 0);
    EXPECT_EQ(condev_row(), 0);
    feed("\x1b[>1h");
    condev_goto(99, 99);
    EXPECT_EQ(condev_row(), 24);
    EXPECT_EQ(condev_scroll_bottom(), 24);
}

TEST_F(ConsoleDevice, GotoCancelsThePendingWrap) {
    feed(repeat('a', 80));
    condev_goto(79, 0);
    feed("b");
    EXPECT_EQ(row_text(0), repeat('a', 79) + "b");
    EXPECT_EQ(row_text(1), "");
}

TEST_F(ConsoleDevice, HiddenKeyLineGivesTheLastRowToText) {
    feed("\x1b[>1h");
    EXPECT_FALSE(condev_fkey_line_shown());
    EXPECT_EQ(row_text(FKEY_ROW), "");
    feed("\x1b[25;1Hlast\n");
    EXPECT_EQ(row_text(23), "last");
    EXPECT_EQ(condev_row(), 24);
    feed("end\x1b[>1l"); // shown again with the cursor on row 24: the text moves up
    EXPECT_TRUE(condev_fkey_line_shown());
    EXPECT_EQ(row_text(22), "last");
    EXPECT_EQ(row_text(23), "    end");
    EXPECT_EQ(condev_row(), 23);
    EXPECT_EQ(row_text(FKEY_ROW).substr(0, 7), "     C1");
}

TEST_F(ConsoleDevice, HidingAHiddenLineKeepsTheLastRow) {
    feed("\x1b[>1h\x1b[25;1Hxyz\x1b[>1h");
    EXPECT_EQ(row_text(FKEY_ROW), "xyz");
}

TEST_F(ConsoleDevice, ClearWithHiddenLineClearsRow24) {
    feed("\x1b[>1h\x1b[25;1Hxyz\x1a");
    EXPECT_EQ(row_text(FKEY_ROW), "");
}

TEST_F(ConsoleDevice, CursorModeAndTwentyLineModeSequences) {
    feed("\x1b[>5h");
    EXPECT_FALSE(condev_cursor_on());
    feed("\x1b[>3h\x1b[>3l"); // accepted, screen unchanged
    EXPECT_EQ(condev_scroll_bottom(), 23);
    feed("\x1b[>5l");
    EXPECT_TRUE(condev_cursor_on());
}

TEST_F(ConsoleDevice, LineUpAndDown) {
    feed("top");
    condev_line_up(); // on row 0: the area scrolls down
    EXPECT_EQ(row_text(0), "");
    EXPECT_EQ(row_text(1), "top");
    EXPECT_EQ(condev_row(), 0);
    EXPECT_EQ(condev_col(), 3);
    condev_goto(5, 22);
    condev_line_down();
    condev_line_down(); // clamped on the last row, no scroll
    EXPECT_EQ(condev_row(), 23);
    EXPECT_EQ(row_text(1), "top");
    condev_line_up();
    EXPECT_EQ(condev_row(), 22);
}

TEST_F(ConsoleDevice, EraseCalls) {
    feed("abc\r\ndef\r\nghi");
    condev_goto(1, 1);
    condev_erase_eol();
    EXPECT_EQ(row_text(1), "d");
    EXPECT_EQ(row_text(2), "ghi");
    condev_goto(2, 0);
    condev_erase_eos();
    EXPECT_EQ(row_text(0), "ab");
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(condev_col(), 2);
}

TEST_F(ConsoleDevice, SetAttrColoursLaterText) {
    condev_set_attr(0x45);
    feed("ab");
    EXPECT_EQ(row_attrs(0), "45x2 E1x78");
}

// The air (bytes from the line) and the program write to one screen, each from its own place
// in its bytes: what one leaves unfinished waits for that one's next byte.
void feed_air(std::string_view bytes) {
    for (char c : bytes) condev_air_putc(uint8_t(c));
}

struct Step {
    bool air;
    std::string bytes;
};

struct InterleaveCase {
    const char *name;
    std::vector<Step> steps;
    std::map<int, std::string> rows; // rows 0-23 not named here must be blank
    int col;
    int row;
};

const std::vector<InterleaveCase> INTERLEAVE_CASES = {
    {"air ESC = waits for its row and column",
     {{true, "text x\r\n\x1b="}, {false, "hello"}, {true, "%&Q"}},
     {{0, "text x"}, {1, "hello"}, {5, spaces(6) + "Q"}},
     7,
     5},
    {"air CSI waits for its final byte",
     {{true, "\x1b["}, {false, "  ab"}, {true, "2CZ"}},
     {{0, "  ab  Z"}},
     7,
     0},
    {"air lead waits for its trail",
     {{true, "\x88"}, {false, "ab"}, {true, "\x9f"}},
     {{0, "ab" + KANJI}},
     4,
     0},
    {"air string waits for its end",
     {{true, "\x1b]0;ti"}, {false, "ok"}, {true, "tle\x07!"}},
     {{0, "ok!"}},
     3,
     0},
    {"air string waits between ESC and \\",
     {{true, "\x1bPq\x1b"}, {false, "ok"}, {true, "\\!"}},
     {{0, "ok!"}},
     3,
     0},
    {"the program's unfinished sequence leaves the air's bytes alone",
     {{false, "\x1b["}, {true, "ab"}, {false, "C"}},
     {{0, "ab"}},
     3,
     0},
    {"cursor and colour are shared",
     {{true, "\x1b[3;5H"}, {false, "p"}, {true, "a"}},
     {{2, spaces(4) + "pa"}},
     6,
     2},
};

void PrintTo(const InterleaveCase &c, std::ostream *os) {
    *os << c.name;
}

class InterleaveCases : public ConsoleDevice,
                        public ::testing::WithParamInterface<InterleaveCase> {};

TEST_P(InterleaveCases, RowsAndCursor) {
    const InterleaveCase &c = GetParam();
    for (const Step &s : c.steps) s.air ? feed_air(s.bytes) : feed(s.bytes);
    for (int r = 0; r < FKEY_ROW; ++r) {
        auto it = c.rows.find(r);
        EXPECT_EQ(row_text(r), it == c.rows.end() ? "" : it->second) << "row " << r;
    }
    EXPECT_EQ(condev_col(), c.col);
    EXPECT_EQ(condev_row(), c.row);
}

std::string interleave_name(const ::testing::TestParamInfo<InterleaveCase> &p) {
    std::string n;
    for (char ch : std::string(p.param.name))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(AirAndProgram, InterleaveCases, ::testing::ValuesIn(INTERLEAVE_CASES),
                         interleave_name);

TEST_F(ConsoleDevice, AirCannotSwitchTheKeyLineOrTheCursor) {
    const std::string labels = row_text(FKEY_ROW);
    feed_air("\x1b[>1h\x1b[>5h\x1b[>1;5h");
    EXPECT_TRUE(condev_fkey_line_shown());
    EXPECT_TRUE(condev_cursor_on());
    EXPECT_EQ(row_text(FKEY_ROW), labels);
    EXPECT_EQ(condev_scroll_bottom(), 23);
    feed("\x1b[>1h\x1b[>5h"); // the program's own requests still work
    feed_air("\x1b[>1l\x1b[>5l");
    EXPECT_FALSE(condev_fkey_line_shown());
    EXPECT_FALSE(condev_cursor_on());
    EXPECT_EQ(row_text(FKEY_ROW), "");
}

TEST_F(ConsoleDevice, GraphModeBelongsToTheSourceThatSetIt) {
    feed_air("\x1b)3");
    feed(KANJI);
    EXPECT_EQ(textmem_flags(0, 0), CELL_WIDE_LEFT);
    feed_air(KANJI);
    EXPECT_EQ(textmem_flags(2, 0), CELL_GRAPH);
    EXPECT_EQ(textmem_flags(3, 0), CELL_GRAPH);
    feed("\x1b)3\r\n");
    feed_air("\x1b)0" + KANJI);
    EXPECT_EQ(textmem_flags(0, 1), CELL_WIDE_LEFT);
    feed(KANJI);
    EXPECT_EQ(textmem_flags(2, 1), CELL_GRAPH);
}

TEST_F(ConsoleDevice, AirResetGivesTheAirDefaultModesAndDropsItsSequence) {
    feed_air("\x1b)3\x1b[3");
    condev_air_reset();
    feed_air("A" + KANJI);
    EXPECT_EQ(row_text(0), "A" + KANJI);
    EXPECT_EQ(textmem_flags(1, 0), CELL_WIDE_LEFT);
}

TEST_F(ConsoleDevice, ResetRestoresPowerOnState) {
    feed("\x1b[>1h\x1b[>5h\x1b[31mabc\x1b)3\x88");
    condev_set_fkey_line_attr(0x41);
    condev_reset();
    EXPECT_EQ(row_text(0), "");
    EXPECT_EQ(condev_attr(), ATTR_DEFAULT);
    EXPECT_TRUE(condev_cursor_on());
    EXPECT_TRUE(condev_fkey_line_shown());
    EXPECT_EQ(condev_fkey_line_attr(), ATTR_DEFAULT);
    feed("\x88\x9f"); // kanji mode again
    EXPECT_EQ(textmem_flags(0, 0), CELL_WIDE_LEFT);
    feed_air("\x1b)3\x1b[");
    condev_reset();
    feed_air("a\x88\x9f"); // for the air too, and nothing of its sequence is left
    EXPECT_EQ(row_text(0), "a\x88\x9f");
    EXPECT_EQ(textmem_flags(1, 0), CELL_WIDE_LEFT);
}

// What the air sends, in pieces that reach each way out of the bulk path: runs to the last
// column, pairs cut by the row's end or by a burst, lone and doubled lead bytes, wide
// cells overwritten from either half, graph mode, controls and sequences.
std::string air_sample(std::mt19937 &rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::string s;
    for (int k = pick(10, 60); k > 0; --k) {
        switch (pick(0, 9)) {
        case 0:
        case 1: s += std::string(std::size_t(pick(1, 90)), char(pick(0x20, 0x7E))); break;
        case 2:
        case 3:
            for (int n = pick(1, 45); n > 0; --n) s += pick(0, 1) ? KANJI : KANJI2;
            break;
        case 4: s += pick(0, 1) ? "\r\n" : "\n"; break;
        case 5:
            s += "\x1b[" + std::to_string(pick(1, 25)) + ";" + std::to_string(pick(75, 80)) + "H";
            break;
        case 6: s += pick(0, 1) ? "\x1b)3" : "\x1b)0"; break;
        case 7: s += char(pick(0x80, 0xFF)); break; // lead, half-width kana, graph cell
        case 8: s += pick(0, 1) ? "\x1b[33m" : "\t"; break;
        default: s += char(pick(0x88, 0x9F)) + std::string(1, char(pick(0x00, 0xFF))); break;
        }
    }
    return s;
}

// The screen, the cursor and where the air stands in its bytes and modes, the latter seen
// through what one more byte of text does.
std::string air_outcome() {
    condev_air_putc('Z');
    condev_air_putc(0x88);
    condev_air_putc(0x9f);
    std::string out(reinterpret_cast<const char *>(text_memory.data()), TEXTMEM_SWITCHES);
    return out + "@" + std::to_string(condev_col()) + "," + std::to_string(condev_row());
}

TEST(ConsoleDeviceAirWrite, ShowsWhatEachByteWrittenAloneShows) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        // The program's own wide text under the air's, so that it overwrites halves of pairs.
        std::string under;
        for (int r = 0; r < 24; ++r)
            under += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(1 + rng() % 2) + "H" +
                     std::string(1 + rng() % 3, ' ') + std::string(40 + rng() % 40, '\x88');
        std::string in = air_sample(rng);
        condev_reset();
        feed(under);
        feed("\x1b[1;1H");
        for (char c : in) condev_air_putc(uint8_t(c));
        std::string each = air_outcome();
        condev_reset();
        feed(under);
        feed("\x1b[1;1H");
        for (std::size_t at = 0; at < in.size();) { // bursts that cut anywhere
            std::size_t n = std::min<std::size_t>(in.size() - at, rng() % 100);
            condev_air_write(reinterpret_cast<const uint8_t *>(in.data()) + at, n);
            at += n;
        }
        ASSERT_EQ(air_outcome(), each) << "seed " << seed;
    }
}

} // namespace
