// The history ring: line breaks at 80 characters and at CR, the wrap after 400 lines,
// and what the current line reads as.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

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
    static void add_run(const std::string &s) {
        history_add_run(reinterpret_cast<const uint8_t *>(s.data()), s.size());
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
    // Byte by byte, and as runs cut at every place (cut == size: one run).
    for (const Case &c : cases) {
        for (std::size_t cut = 0; cut <= c.input.size() + 1; cut++) {
            history_reset();
            history_init();
            if (cut > c.input.size()) {
                add(c.input);
            } else {
                add_run(c.input.substr(0, cut));
                add_run(c.input.substr(cut));
            }
            ASSERT_EQ(history.cur_line, int(c.lines.size()) - 1) << c.name << " cut " << cut;
            for (std::size_t i = 0; i < c.lines.size(); i++)
                EXPECT_EQ(history_line(int(i)), c.lines[i])
                    << c.name << " cut " << cut << " line " << i;
        }
    }
}

// Runs of any length keep the ring as byte by byte does, past its wrap.
TEST_F(HistoryTest, RunsFillTheRingAsBytesDo) {
    std::mt19937 rng(7);
    std::string in;
    while (in.size() < 60000) {
        unsigned k = rng() % 8;
        in += k == 0   ? std::string("\r\n")
              : k == 1 ? std::string("\r")
              : k == 2 ? std::string("\n")
                       : std::string(rng() % 120, char('!' + rng() % 90));
    }
    add(in);
    std::vector<std::string> each;
    for (int n = 0; n < HISTORY_LINES; n++) each.emplace_back(history_line(n));
    const int cur = history.cur_line, first = history.first_pass;
    history_reset();
    history_init();
    for (std::size_t at = 0; at < in.size();) {
        std::size_t n = std::min<std::size_t>(in.size() - at, rng() % 300);
        add_run(in.substr(at, n));
        at += n;
    }
    ASSERT_EQ(history.cur_line, cur);
    EXPECT_EQ(history.first_pass, first);
    for (int n = 0; n < HISTORY_LINES; n++) EXPECT_EQ(history_line(n), each[std::size_t(n)]) << n;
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
