// The key table the console device keeps and the function-key line drawn from it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/model/condev.h"
#include "platform/model/model_test_util.h"
#include "platform/model/textmem.h"

namespace {

class KeyLine : public ::testing::Test {
  protected:
    void SetUp() override { condev_reset(); }
};

std::string entry(int n) {
    const uint8_t *p = condev_keys() + keys_entry_offset(n);
    return std::string(reinterpret_cast<const char *>(p),
                       strnlen(reinterpret_cast<const char *>(p), keys_entry_size(n)));
}

// A record with entry n set to text (no NUL added when it fills the entry).
void put_entry(std::array<uint8_t, KEYS_SIZE> &rec, int n, const std::string &text) {
    ASSERT_LE(text.size(), keys_entry_size(n));
    std::memset(rec.data() + keys_entry_offset(n), 0, keys_entry_size(n));
    std::memcpy(rec.data() + keys_entry_offset(n), text.data(), text.size());
}

TEST(KeyLayout, EntryOffsetsAndSizes) {
    struct Case {
        int n;
        std::size_t offset, size;
    };
    for (Case c :
         {Case{1, 0, 16}, Case{10, 144, 16}, Case{11, 160, 16}, Case{20, 304, 16}, Case{21, 320, 6},
          Case{23, 332, 6}, Case{31, 380, 6}, Case{0, KEYS_SIZE, 0}, Case{32, KEYS_SIZE, 0}}) {
        EXPECT_EQ(keys_entry_offset(c.n), c.offset) << c.n;
        EXPECT_EQ(keys_entry_size(c.n), c.size) << c.n;
    }
    EXPECT_EQ(keys_entry_offset(31) + keys_entry_size(31), KEYS_SIZE);
}

TEST_F(KeyLine, DefaultTable) {
    const std::array<std::string, 31> expected = {"\xFE C1  \x1BS",
                                                  "\xFE CU  \x1BT",
                                                  "\xFE CA  \x1BU",
                                                  "\xFE S1  \x1BV",
                                                  "\xFE SU  \x1BW",
                                                  "\xFEVOID \x1B"
                                                  "E",
                                                  "\xFENWL  \x1BJ",
                                                  "\xFEINS  \x1BP",
                                                  "\xFEREP  \x1BQ",
                                                  "\xFE ^Z  \x1BZ",
                                                  "dir a:\r",
                                                  "dir b:\r",
                                                  "copy ",
                                                  "del ",
                                                  "ren ",
                                                  "chkdsk a:\r",
                                                  "chkdsk b:\r",
                                                  "type ",
                                                  "date\r",
                                                  "time\r",
                                                  "",
                                                  "",
                                                  "\x1BP",
                                                  "\x1B"
                                                  "D",
                                                  "\x0B",
                                                  "\x08",
                                                  "\x0C",
                                                  "\x0A",
                                                  "\x1A",
                                                  "",
                                                  "\x1E"};
    for (int n = 1; n <= KEYS_ENTRIES; ++n) EXPECT_EQ(entry(n), expected[std::size_t(n - 1)]) << n;
}

TEST_F(KeyLine, DefaultLineLabelsAndColours) {
    EXPECT_EQ(row_text(FKEY_ROW), "     C1     CU     CA     S1     SU       VOID   NWL    "
                                  "INS    REP     ^Z");
    EXPECT_EQ(row_attrs(FKEY_ROW), "E1x4 E5x6 E1x1 E5x6 E1x1 E5x6 E1x1 E5x6 E1x1 E5x6 E1x4 E5x6 "
                                   "E1x1 E5x6 E1x1 E5x6 E1x1 E5x6 E1x1 E5x6 E1x4");
}

TEST_F(KeyLine, LineAttributeIsUsedAtTheNextDraw) {
    condev_set_fkey_line_attr(0x41);
    EXPECT_EQ(condev_fkey_line_attr(), 0x41);
    EXPECT_EQ(textmem_attr(4, FKEY_ROW), 0xE5); // not drawn yet
    feed("\x1a");
    EXPECT_EQ(textmem_attr(4, FKEY_ROW), 0x45);
    EXPECT_EQ(textmem_attr(3, FKEY_ROW), ATTR_DEFAULT);
    condev_set_fkey_line_attr(0x81);
    feed("\x1b[2J");
    EXPECT_EQ(textmem_attr(70, FKEY_ROW), 0x85);
    condev_set_fkey_line_attr(0xC1);
    feed("\x1b*");
    EXPECT_EQ(textmem_attr(42, FKEY_ROW), 0xC5);
}

TEST_F(KeyLine, InstalledLabels) {
    std::array<uint8_t, KEYS_SIZE> rec{};
    condev_keys_get(rec.data());
    put_entry(rec, 1,
              std::string("\xFE"
                          "AB\0xyz",
                          6));                  // NUL ends the label early
    put_entry(rec, 2, "hello world");           // no FE: the first six bytes
    put_entry(rec, 3, "\xFE\x1B[31m");          // control bytes show as blanks
    put_entry(rec, 4, "\xFE\x88\x9f\x88\x9fX"); // pairs stay whole
    put_entry(rec, 5,
              "\xFE"
              "ab\x88\x9f\x88\x9f");       // a pair cut by the label's end
    put_entry(rec, 6, "abcde\x88\x9f");    // the same without FE
    put_entry(rec, 7, "0123456789ABCDEF"); // fills the entry, no NUL
    put_entry(rec, 8, "");
    put_entry(rec, 9, "\xFE\xb1\xb2\xb3\xb4\xb5"); // half-width katakana
    put_entry(rec, 10,
              "\xFE\x7f"
              "abcd");
    condev_keys_set(rec.data());
    EXPECT_EQ(row_text(FKEY_ROW), "    AB     hello   [31m  \x88\x9f\x88\x9fX  ab\x88\x9f      "
                                  "abcde  012345        \xb1\xb2\xb3\xb4\xb5   abcd");
    EXPECT_EQ(textmem_split_pair(), -1);
    EXPECT_EQ(textmem_flags(25, FKEY_ROW), CELL_WIDE_LEFT);
    EXPECT_EQ(textmem_flags(26, FKEY_ROW), CELL_WIDE_RIGHT);
    EXPECT_EQ(textmem_attr(26, FKEY_ROW), 0xE5);
    EXPECT_EQ(textmem_flags(36, FKEY_ROW), 0); // the cut lead became a blank
    EXPECT_EQ(textmem_char(36, FKEY_ROW), ' ');
    std::array<uint8_t, KEYS_SIZE> back{};
    condev_keys_get(back.data());
    EXPECT_EQ(back, rec);
}

TEST_F(KeyLine, HiddenLineIsNotDrawnUntilShown) {
    feed("\x1b[>1h");
    std::array<uint8_t, KEYS_SIZE> rec{};
    condev_keys_get(rec.data());
    put_entry(rec, 1, "\xFEnew  x");
    condev_keys_set(rec.data());
    feed("\x1a");
    EXPECT_EQ(row_text(FKEY_ROW), "");
    feed("\x1b[>1l");
    EXPECT_EQ(row_text(FKEY_ROW).substr(0, 10), "    new   ");
}

TEST_F(KeyLine, ScrollingNeverTouchesTheLine) {
    const std::string before = row_text(FKEY_ROW);
    feed("\x1b[24;1H");
    for (int i = 0; i < 30; ++i)
        feed("line\r\n\x1b[L\x1b[M\x1b"
             "D\x1b[J");
    condev_goto(0, 0);
    condev_line_up();
    EXPECT_EQ(row_text(FKEY_ROW), before);
    EXPECT_EQ(row_attrs(FKEY_ROW).substr(0, 9), "E1x4 E5x6");
}

} // namespace
