// The history ring: line breaks at 80 characters and at CR, the wrap after 400 lines,
// and what the current line reads as.
#include <string>

#include "console/console.h"
#include "history/history.h"
#include "support/harness.h"

namespace {

class HistoryTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        history_init();
    }
    static void add(const std::string &s) {
        for (unsigned char c : s) history_add(c);
    }
};

TEST_F(HistoryTest, InitMeasuresLastRowAndStartsEmpty) {
    EXPECT_EQ(screen_last_row, 23);
    EXPECT_EQ(history.cur_line, 0);
    EXPECT_EQ(history.first_pass, 1);
    for (int n = 0; n < HISTORY_LINES; n++) EXPECT_EQ(history_line(n), "") << n;
}

TEST_F(HistoryTest, LineEnds) {
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> lines; // lines 0.. in order, the last is the current
    };
    const std::string a80(80, 'a');
    const Case cases[] = {
        {"80 characters fill one line, the 81st starts the next", a80 + "b", {a80, "b"}},
        {"CR stores CR LF and ends the line", "ab\r", {"ab\r\n", ""}},
        {"an empty line still gets CR LF", "\r\r", {"\r\n", "\r\n", ""}},
        {"CR LF as a pair is one line end", "ab\r\ncd", {"ab\r\n", "cd"}},
        {"a lone LF is lost", "ab\ncd", {"abcd"}},
        {"CR after exactly 80 characters stays on that line", a80 + "\r", {a80 + "\r\n", ""}},
        {"a pair split at column 80",
         std::string(79, 'x') + "\x82\xa0",
         {std::string(79, 'x') + "\x82", "\xa0"}},
        {"control bytes and ESC sequences are kept", "\x1b[31mA\x07\r", {"\x1b[31mA\x07\r\n", ""}},
    };
    for (const Case &c : cases) {
        history_reset();
        history_init();
        add(c.input);
        ASSERT_EQ(history.cur_line, int(c.lines.size()) - 1) << c.name;
        for (std::size_t i = 0; i < c.lines.size(); i++)
            EXPECT_EQ(history_line(int(i)), c.lines[i]) << c.name << " line " << i;
    }
}

TEST_F(HistoryTest, CurrentLineNeverShowsOlderBytes) {
    add("a long first line\r");
    for (int i = 0; i < HISTORY_LINES - 1; i++) add("\r");
    ASSERT_EQ(history.cur_line, 0);
    add("xy");
    EXPECT_EQ(history_line(0), "xy");
}

TEST_F(HistoryTest, WrapsAfterExactly400LineEnds) {
    add("first\r");
    for (int i = 1; i < HISTORY_LINES - 1; i++) add("\r");
    EXPECT_EQ(history.cur_line, HISTORY_LINES - 1);
    EXPECT_EQ(history.first_pass, 1);
    add("\r");
    EXPECT_EQ(history.cur_line, 0);
    EXPECT_EQ(history.first_pass, 0);
    add("new\r");
    EXPECT_EQ(history_line(0), "new\r\n");
    EXPECT_EQ(history.cur_line, 1);
    EXPECT_EQ(history.first_pass, 0);
}

TEST(HistoryWrap, OneCorrection) {
    EXPECT_EQ(history_wrap(-400), 0);
    EXPECT_EQ(history_wrap(-1), 399);
    EXPECT_EQ(history_wrap(0), 0);
    EXPECT_EQ(history_wrap(399), 399);
    EXPECT_EQ(history_wrap(400), 0);
    EXPECT_EQ(history_wrap(799), 399);
}

} // namespace
