// The line editor on the screen model: keys in, the edited text, the field's cells with
// their colours, the cursor and the ending key out.
#include "console/line_edit.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "support/harness.h"

namespace {

constexpr int COL = 10; // the field starts here
constexpr int ROW = 5;
constexpr char GUARD = 0x5A;

struct CellColour {
    int offset; // from the field's first column
    int colour;
};

struct EditCase {
    const char *name;
    const char *initial;
    int max_len;
    bool erase;
    std::string keys;
    int ending;
    std::string text;  // the buffer afterwards
    std::string shown; // row ROW from the field's first column; "-" means not checked
    int cursor;        // cursor column, from the field's first column
    std::vector<CellColour> colours;
};

const std::string KANJI = "\x8a\xbf"; // 漢 in Shift-JIS

const std::vector<EditCase> CASES = {
    {"opens on the text, cursor on the first byte",
     "abc",
     10,
     false,
     "\r",
     0x0D,
     "abc",
     "abc<",
     0,
     {{0, 7}, {2, 7}, {3, 6}}},
    {"^Y moves onto the marker", "abc", 10, false, "\x19\r", 0x0D, "abc", "abc<", 3, {}},
    {"full field refuses a letter", "abc", 3, false, "x\r", 0x0D, "abc", "abc<", 0, {}},
    {"^Y BS and a letter replace the last letter",
     "abc",
     3,
     false,
     "\x19\x08x\r",
     0x0D,
     "abx",
     "abx<",
     3,
     {}},
    {"BS on the first byte does nothing", "abc", 10, false, "\x08\r", 0x0D, "abc", "abc<", 0, {}},
    {"BS in the middle closes the gap",
     "abc",
     10,
     false,
     "\x04\x04\x08\r",
     0x0D,
     "ac",
     "ac<",
     1,
     {{2, 6}}},
    {"DEL removes the byte at the cursor",
     "abc",
     10,
     false,
     "\x04\x7f\r",
     0x0D,
     "ac",
     "ac<",
     1,
     {}},
    {"DEL at the end does nothing", "ab", 10, false, "\x19\x7f\r", 0x0D, "ab", "ab<", 2, {}},
    {"insertion only, nothing overwritten",
     "ac",
     10,
     false,
     "\x04"
     "b\r",
     0x0D,
     "abc",
     "abc<",
     2,
     {}},
    {"^S and ^D stop at the ends",
     "ab",
     10,
     false,
     "\x13\x04\x04\x04\x13\r",
     0x0D,
     "ab",
     "ab<",
     1,
     {}},
    {"^F over a word and the blanks after it",
     "ab  cd",
     10,
     false,
     "\x06\r",
     0x0D,
     "ab  cd",
     "ab  cd<",
     4,
     {}},
    {"^A back over blanks and a word",
     "ab  cd",
     10,
     false,
     "\x19\x01\x01\r",
     0x0D,
     "ab  cd",
     "ab  cd<",
     0,
     {}},
    {"^V ^G inserts a green G",
     "",
     10,
     false,
     "\x16\x07\r",
     0x0D,
     "\x07",
     "G<",
     1,
     {{0, 4}, {1, 6}}},
    {"^V DEL inserts nothing and a plain ^G after it is refused",
     "",
     10,
     false,
     "\x16\x7f\x07\r",
     0x0D,
     "",
     "<",
     0,
     {}},
    {"^V CR is text, not the end", "a", 10, false, "\x19\x16\r\r", 0x0D, "a\r", "aM<", 2, {{1, 4}}},
    {"a control key without ^V is refused", "", 10, false, "\x07\x01\r", 0x0D, "", "<", 0, {}},
    {"TAB is inserted and shown as a green I",
     "",
     10,
     false,
     "\t\r",
     0x0D,
     "\t",
     "I<",
     1,
     {{0, 4}}},
    {"a Shift-JIS character moves the rest two columns right",
     "ab",
     10,
     false,
     KANJI + "\r",
     0x0D,
     KANJI + "ab",
     "漢ab<",
     2,
     {{0, 7}, {4, 6}}},
    {"a Shift-JIS character in a field with one byte of room is refused whole",
     "ab",
     3,
     false,
     "\x19" + KANJI + "c\r",
     0x0D,
     "abc",
     "abc<",
     3,
     {}},
    {"a key after a lone lead byte leaves it in the text",
     "ab",
     10,
     false,
     "\x8a\x04\r",
     0x0D,
     "\x8a"
     "ab",
     "-",
     2,
     {}},
    {"^L leaves the marker alone with the cursor on it",
     "hello",
     10,
     false,
     "\x04\x04\x0c\r",
     0x0D,
     "",
     "<",
     0,
     {{0, 6}}},
    {"^L then typing starts afresh", "hello", 10, false, "\x0cok\r", 0x0D, "ok", "ok<", 2, {}},
    {"ESC with erase blanks the field and keeps the text",
     "abc",
     10,
     true,
     "\x19x\x1b",
     0x1B,
     "abcx",
     "",
     0,
     {}},
    {"^E ends the input", "abc", 10, false, "\x04\x05", 0x05, "abc", "abc<", 1, {}},
    {"^X ends the input", "abc", 10, false, "\x18", 0x18, "abc", "abc<", 0, {}},
    {"a text of max_len bytes fits max_len + 1",
     "",
     3,
     false,
     "abcd\r",
     0x0D,
     "abc",
     "abc<",
     3,
     {}},
};

void PrintTo(const EditCase &c, std::ostream *os) {
    *os << c.name;
}

class LineEditTest : public KstTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LineEditTest, Keys) {
    const EditCase &c = GetParam();
    // The buffer is exactly max_len + 1 bytes, followed by guard bytes.
    std::vector<char> buf(std::size_t(c.max_len) + 1 + 8, GUARD);
    std::string initial = c.initial;
    std::copy(initial.begin(), initial.end(), buf.begin());
    buf[initial.size()] = '\0';

    con_goto(COL, ROW);
    key_script_bytes(c.keys);
    int key = line_edit(buf.data(), c.max_len, c.erase ? 1 : 0);

    EXPECT_EQ(key, c.ending);
    EXPECT_EQ(std::string(buf.data()), c.text);
    for (std::size_t i = std::size_t(c.max_len) + 1; i < buf.size(); i++)
        ASSERT_EQ(buf[i], GUARD) << "written past the buffer at " << i;
    if (c.shown != "-") {
        EXPECT_EQ(screen_row(ROW), c.shown.empty() ? "" : std::string(COL, ' ') + c.shown);
    }
    EXPECT_EQ(con_col(), COL + c.cursor);
    EXPECT_EQ(con_row(), ROW);
    for (const CellColour &cc : c.colours) {
        EXPECT_EQ(screen_colour_at(COL + cc.offset, ROW), cc.colour) << "cell " << cc.offset;
        EXPECT_FALSE(screen_reversed_at(COL + cc.offset, ROW)) << "cell " << cc.offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LineEditTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<EditCase> &p) {
                             std::string n;
                             for (const char *q = p.param.name; *q; q++)
                                 n += std::isalnum(uint8_t(*q)) ? *q : '_';
                             return n;
                         });

using LineEditScreen = KstTest;

// The lead byte is in the text at once, but the screen shows nothing until its trail.
TEST_F(LineEditScreen, LeadByteWaitsForItsTrail) {
    char buf[11] = "ab";
    con_goto(COL, ROW);
    key_script_bytes("\x8a");
    EXPECT_THROW(line_edit(buf, 10, 0), KeysExhausted);
    EXPECT_EQ(std::string(buf), "\x8a"
                                "ab");
    EXPECT_EQ(screen_row(ROW), std::string(COL, ' ') + "ab<");
    EXPECT_EQ(con_col(), COL);
}

// Erasing on exit blanks exactly the field's cells, not what follows them on the row.
TEST_F(LineEditScreen, EraseLeavesTheRestOfTheRow) {
    char buf[11] = "abc";
    con_goto(COL + 6, ROW);
    con_puts("tail");
    con_goto(COL, ROW);
    key_script_bytes("\x08\x04\x7f\r");
    EXPECT_EQ(line_edit(buf, 10, 1), 0x0D);
    EXPECT_EQ(std::string(buf), "ac");
    EXPECT_EQ(screen_row(ROW), std::string(COL + 6, ' ') + "tail");
    EXPECT_EQ(con_col(), COL);
}

// A field that runs past column 79 continues on the next row, and editing keeps the
// cursor on the byte it stands for across the row end.
TEST_F(LineEditScreen, FieldContinuesOnTheNextRow) {
    char buf[21] = "abcdef";
    con_goto(76, 5);
    key_script_bytes("\x19\x08" // to the end, remove f: "e<" on row 6
                     "\x13\x13" // back over the row end onto d
                     "X"        // "abcXde"
                     "\x13\x7f" // DEL the X again, with the cursor in column 79
                     "\r");
    EXPECT_EQ(line_edit(buf, 20, 0), 0x0D);
    EXPECT_EQ(std::string(buf), "abcde");
    EXPECT_EQ(screen_row(5), std::string(76, ' ') + "abcd");
    EXPECT_EQ(screen_row(6), "e<");
    EXPECT_EQ(con_col(), 79);
    EXPECT_EQ(con_row(), 5);
}

TEST_F(LineEditScreen, FieldOnTheLastRowScrollsWithTheScreen) {
    char buf[21] = "abc";
    con_goto(0, 22);
    con_puts("above");
    con_goto(77, 23);
    key_script_bytes("\x19xyz\x01\x08\r"); // the marker moves onto a new row: scroll
    EXPECT_EQ(line_edit(buf, 20, 0), 0x0D);
    EXPECT_EQ(std::string(buf), "abcxyz");
    EXPECT_EQ(screen_row(21), "above");
    EXPECT_EQ(screen_row(22), std::string(77, ' ') + "abc");
    EXPECT_EQ(screen_row(23), "xyz<");
    EXPECT_EQ(con_col(), 77); // ^A went back to the field's start, BS did nothing
    EXPECT_EQ(con_row(), 22);
}

} // namespace
