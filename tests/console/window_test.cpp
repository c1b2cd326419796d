// Windows, the screen snapshot, selection bars and the waits that end commands, checked
// against the text memory of the screen model byte for byte.
#include "console/window.h"

#include <array>
#include <cstring>
#include <string>

#include "console/console.h"
#include "platform/base/charset.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "support/harness.h"

namespace {

using Planes = std::array<uint8_t, TEXTMEM_SIZE>;

// Offset of the first byte where the two copies of text memory differ, -1 when equal.
long first_diff(const Planes &a, const Planes &b) {
    for (std::size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) return long(i);
    return -1;
}

struct Cursor {
    int col, row;
    bool operator==(const Cursor &) const = default;
};
Cursor cursor() {
    return {con_col(), con_row()};
}

// A screen worth restoring: every row different, several colours, reversed cells and a
// double-byte character, so that a restore that loses a plane or a row shows.
void fill_screen() {
    for (int row = 0; row <= 23; row++) {
        con_goto(0, row);
        for (int col = 0; col < 79; col++) {
            int colour = (row + col) % 7 + 1;
            if ((row + col) % 5 == 0)
                con_colour_rev(colour);
            else
                con_colour(colour);
            con_putc('!' + (row * 3 + col) % 90);
        }
    }
    con_colour(6);
    con_goto(30, 7);
    con_puts(sj("漢字"));
    con_colour(7);
}

// The prompt as screen_row shows it (UTF-8); 22 columns on the screen.
const std::string PROMPT = "何かキーを押して下さい";

constexpr uint8_t reversed(int colour) {
    return uint8_t((colour << 5) | 5);
}

class WindowTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        fill_screen();
    }
    // Every cell of the rectangle is a blank with the attribute attr.
    static void expect_filled(int left, int top, int right, int bottom, uint8_t attr) {
        for (int row = top; row <= bottom; row++)
            for (int col = left; col <= right; col++) {
                SCOPED_TRACE(testing::Message() << "cell " << col << "," << row);
                EXPECT_EQ(textmem_char(col, row), ' ');
                EXPECT_EQ(textmem_attr(col, row), attr);
            }
    }
};

TEST_F(WindowTest, OpenFillsTheRectangleAndLeavesTheRestAlone) {
    con_goto(12, 20);
    Planes before = text_memory;
    win_open(5, 3, 40, 10, 5);
    expect_filled(5, 3, 40, 10, reversed(5));
    // Outside the rectangle nothing changed.
    for (int row = 0; row < TEXT_ROWS; row++)
        for (int col = 0; col < TEXT_COLS; col++) {
            if (col >= 5 && col <= 40 && row >= 3 && row <= 10) continue;
            std::size_t cell = textmem_cell(col, row);
            ASSERT_EQ(text_memory[cell], before[cell]) << col << "," << row;
            ASSERT_EQ(text_memory[TEXTMEM_ATTR + cell], before[TEXTMEM_ATTR + cell])
                << col << "," << row;
        }
    // The cursor stays after the top row's blanks, the colour reversed.
    EXPECT_EQ(cursor(), (Cursor{41, 3}));
    EXPECT_EQ(condev_attr(), reversed(5));
    win_close();
    EXPECT_EQ(first_diff(text_memory, before), -1);
    EXPECT_EQ(cursor(), (Cursor{12, 20}));
}

TEST_F(WindowTest, NestedWindowsClosedInReverseOrderGiveTheScreenBack) {
    con_goto(33, 17);
    Planes level0 = text_memory;
    win_open(5, 3, 40, 10, 5);
    con_print_at(5, 1, 7, 4, "outer title");
    con_print_at(2, 0, 7, 6, "value");
    Planes level1 = text_memory;
    Cursor cursor1 = cursor();
    win_open(20, 8, 60, 15, 2); // overlaps the first window and the terminal text
    con_print_at(2, 1, 22, 9, sj("内側の窓"));
    Planes level2 = text_memory;
    Cursor cursor2 = cursor();
    win_open(0, 0, 79, 23, 4); // covers the whole scrolling area
    con_print_at(4, 1, 0, 0, "full");

    win_close();
    EXPECT_EQ(first_diff(text_memory, level2), -1);
    EXPECT_EQ(cursor(), cursor2);
    win_close();
    EXPECT_EQ(first_diff(text_memory, level1), -1);
    EXPECT_EQ(cursor(), cursor1);
    win_close();
    EXPECT_EQ(first_diff(text_memory, level0), -1);
    EXPECT_EQ(cursor(), (Cursor{33, 17}));
}

TEST_F(WindowTest, WindowAtTheRightEdgeAndOnTheLastRow) {
    con_goto(1, 1);
    Planes before = text_memory;
    win_open(70, 23, 79, 23, 3);
    expect_filled(70, 23, 79, 23, reversed(3));
    // Writing the last column must not scroll the terminal area.
    EXPECT_EQ(textmem_char(0, 0), before[textmem_cell(0, 0)]);
    win_close();
    EXPECT_EQ(first_diff(text_memory, before), -1);
    EXPECT_EQ(cursor(), (Cursor{1, 1}));
}

TEST_F(WindowTest, EdgesThatSplitDoubleByteCharactersLeaveTheOutsideAlone) {
    // 漢字 is at columns 30-33 of row 7; each window edge cuts one of the two in half.
    Planes before = text_memory;
    auto outside_same = [&](int col, int row) {
        std::size_t cell = textmem_cell(col, row);
        return std::memcmp(&text_memory[cell], &before[cell], 2) == 0 &&
               std::memcmp(&text_memory[TEXTMEM_ATTR + cell], &before[TEXTMEM_ATTR + cell], 2) == 0;
    };
    win_open(31, 7, 32, 9, 4);
    EXPECT_TRUE(outside_same(30, 7));
    EXPECT_TRUE(outside_same(33, 7));
    win_close();
    EXPECT_EQ(first_diff(text_memory, before), -1);

    win_clear(31, 7, 32, 7);
    EXPECT_TRUE(outside_same(30, 7));
    EXPECT_TRUE(outside_same(33, 7));
}

TEST_F(WindowTest, CloseWithNothingOpenDoesNothing) {
    con_goto(9, 9);
    Planes before = text_memory;
    win_close();
    EXPECT_EQ(first_diff(text_memory, before), -1);
    EXPECT_EQ(cursor(), (Cursor{9, 9}));
}

TEST_F(WindowTest, SeventhWindowIsRefusedAndPairsWithItsClose) {
    con_goto(0, 0);
    Planes before = text_memory;
    // Six windows, each inside the one before; the seventh's "ERROR!!" lands inside them.
    for (int i = 0; i < WINDOW_MAX; i++) win_open(2 * i, i, 60 - 2 * i, 12 - i, i + 1);
    Planes six_open = text_memory;
    Cursor at = cursor();
    key_script_bytes("k");
    win_open(30, 20, 50, 22, 2);
    EXPECT_EQ(key_poll(), -1); // the error was acknowledged with the scripted key
    EXPECT_EQ(screen_row(at.row).substr(std::size_t(at.col), 7), "ERROR!!");
    EXPECT_EQ(textmem_attr(at.col, at.row), reversed(2));
    // Nothing was painted for the refused window, and the cursor went back.
    EXPECT_EQ(textmem_char(30, 21), six_open[textmem_cell(30, 21)]);
    EXPECT_EQ(cursor(), at);

    win_close(); // pairs with the refused open: the sixth window stays
    EXPECT_EQ(textmem_attr(12, 7), reversed(6));
    for (int i = 0; i < WINDOW_MAX; i++) win_close();
    EXPECT_EQ(first_diff(text_memory, before), -1);
    EXPECT_EQ(cursor(), (Cursor{0, 0}));
}

TEST_F(WindowTest, FailedAllocationShowsErrorAndStillPairs) {
    con_goto(3, 18);
    Planes before = text_memory;
    win_open(0, 16, 40, 20, 1); // an outer window that must survive the failure
    Planes outer = text_memory;
    con_goto(10, 17);
    window_fail_alloc(true);
    key_script_bytes(" ");
    win_open(5, 2, 30, 6, 4);
    window_fail_alloc(false);
    EXPECT_EQ(key_poll(), -1);
    EXPECT_EQ(screen_row(17).substr(10, 7), "ERROR!!");
    EXPECT_EQ(textmem_attr(10, 17), reversed(4));
    EXPECT_EQ(textmem_char(5, 2), outer[textmem_cell(5, 2)]); // nothing painted

    win_close(); // the failed window: only the cursor goes back
    EXPECT_EQ(cursor(), (Cursor{10, 17}));
    EXPECT_EQ(textmem_attr(0, 16), reversed(1));
    win_close(); // the outer window takes the error text with it
    EXPECT_EQ(first_diff(text_memory, before), -1);
    EXPECT_EQ(cursor(), (Cursor{3, 18}));
}

TEST_F(WindowTest, ClearBlanksInWhiteWithoutSaving) {
    con_goto(50, 20);
    Planes before = text_memory;
    win_clear(10, 5, 29, 8);
    expect_filled(10, 5, 29, 8, ATTR_DEFAULT);
    EXPECT_EQ(textmem_char(9, 5), before[textmem_cell(9, 5)]);
    EXPECT_EQ(textmem_char(30, 8), before[textmem_cell(30, 8)]);
    EXPECT_EQ(textmem_char(10, 9), before[textmem_cell(10, 9)]);
    EXPECT_EQ(cursor(), (Cursor{30, 5}));
    Planes cleared = text_memory;
    win_close(); // nothing was pushed
    EXPECT_EQ(first_diff(text_memory, cleared), -1);
}

TEST_F(WindowTest, BarSetsOrTogglesAttributesOnly) {
    Planes before = text_memory;
    win_bar(10, 20, 4, 3);
    for (int col = 10; col <= 20; col++) {
        EXPECT_EQ(textmem_attr(col, 4), reversed(3)) << col;
        EXPECT_EQ(textmem_char(col, 4), before[textmem_cell(col, 4)]) << col;
    }
    EXPECT_EQ(textmem_attr(9, 4), before[TEXTMEM_ATTR + textmem_cell(9, 4)]);
    EXPECT_EQ(textmem_attr(21, 4), before[TEXTMEM_ATTR + textmem_cell(21, 4)]);

    text_memory = before;
    win_bar(0, 79, 7, 0); // across the double-byte character too
    for (int col = 0; col <= 79; col++)
        EXPECT_EQ(textmem_attr(col, 7), before[TEXTMEM_ATTR + textmem_cell(col, 7)] ^ 0x04) << col;
    win_bar(0, 79, 7, 0);
    EXPECT_EQ(first_diff(text_memory, before), -1);
}

TEST_F(WindowTest, SnapshotKeepsTheScrollingAreaAndCursor) {
    con_goto(44, 11);
    Planes before = text_memory;
    screen_save();
    con_putc(0x1A); // a command that clears the screen and writes its own
    con_print_at(3, 0, 0, 5, "listing");
    con_goto(0, 23);
    con_puts("\n\n\n"); // and scrolls
    screen_restore();
    for (std::size_t i = 0; i < std::size_t(24 * 160); i++) {
        ASSERT_EQ(text_memory[i], before[i]) << "character byte " << i;
        ASSERT_EQ(text_memory[TEXTMEM_ATTR + i], before[TEXTMEM_ATTR + i])
            << "attribute byte " << i;
    }
    EXPECT_EQ(cursor(), (Cursor{44, 11}));
}

TEST_F(WindowTest, SnapshotThatCannotAllocateLeavesAUsableScreen) {
    con_goto(20, 10);
    window_fail_alloc(true);
    key_script_bytes("x");
    screen_save();
    window_fail_alloc(false);
    EXPECT_EQ(key_poll(), -1);
    EXPECT_EQ(screen_row(10).substr(20, 7), "ERROR!!");
    con_print_at(3, 0, 0, 5, "listing");
    screen_restore();
    for (int row = 0; row <= 23; row++) EXPECT_EQ(screen_row(row), "") << row;
    EXPECT_EQ(cursor(), (Cursor{20, 10}));
    // The slot is free again for the next command.
    Planes blank = text_memory;
    screen_save();
    con_print_at(3, 0, 0, 5, "again");
    screen_restore();
    EXPECT_EQ(first_diff(text_memory, blank), -1);
}

TEST_F(WindowTest, PressAnyKeyShowsThePromptAtTheCursor) {
    con_goto(30, 12);
    EXPECT_THROW(press_any_key(-1, 0), KeysExhausted); // stopped while it waits
    EXPECT_EQ(screen_row(12).substr(30, PROMPT.size()), PROMPT);
    for (int col = 30; col < 52; col++) EXPECT_EQ(textmem_attr(col, 12), reversed(7)) << col;
}

TEST_F(WindowTest, PressAnyKeyGivesBackAllItsColumns) {
    struct Case {
        int cursor_col, cursor_row, col, row;
    };
    for (Case c : {Case{30, 12, -1, 0}, Case{0, 0, 5, 20}, Case{70, 3, -1, 0}}) {
        SCOPED_TRACE(testing::Message() << "cursor " << c.cursor_col << " col " << c.col);
        con_goto(c.cursor_col, c.cursor_row);
        Planes before = text_memory;
        key_script_bytes("q");
        press_any_key(c.col, c.row);
        EXPECT_EQ(key_poll(), -1);
        EXPECT_EQ(first_diff(text_memory, before), -1);
        EXPECT_EQ(cursor(), (Cursor{c.cursor_col, c.cursor_row}));
    }
}

TEST_F(WindowTest, PressAnyKeyNearTheRightEdgeStaysOnItsRow) {
    con_goto(70, 3);
    EXPECT_THROW(press_any_key(-1, 0), KeysExhausted);
    EXPECT_EQ(screen_row(3).substr(58, PROMPT.size()), PROMPT);
    EXPECT_EQ(textmem_attr(79, 3), reversed(7));
}

struct WaitCase {
    const char *name;
    uint8_t after_wait; // system parameter 2: 0 none, 1 timer, 2 key
    const char *typed;  // keys typed before the wait (during the command) and after
    bool prompt_waits;  // the prompt is still waiting when the script runs out
    long delay;         // units of 10 us
    int left_over;      // the next key after the wait, -1 none
};

void PrintTo(const WaitCase &c, std::ostream *os) {
    *os << c.name;
}

class AfterCommandWait : public WindowTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(AfterCommandWait, EndsTheCommandAsSystemParameterTwoSays) {
    const WaitCase &c = GetParam();
    con_options.after_wait = c.after_wait;
    con_print_at(7, 1, 10, 20, "last message");
    con_goto(5, 5);
    Planes before = text_memory;
    key_script_bytes(c.typed);
    if (c.prompt_waits) {
        EXPECT_THROW(after_command_wait(40, 21), KeysExhausted);
        EXPECT_EQ(screen_row(21).substr(40, PROMPT.size()), PROMPT);
    } else {
        after_command_wait(40, 21);
        EXPECT_EQ(first_diff(text_memory, before), -1); // the message is still there
        EXPECT_EQ(cursor(), (Cursor{5, 5}));
        EXPECT_TRUE(condev_cursor_on());
        EXPECT_EQ(key_poll(), c.left_over);
    }
    EXPECT_EQ(total_delay(), c.delay);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, AfterCommandWait,
    testing::Values(WaitCase{"NoneNoKey", 0, "", false, 0, -1},
                    WaitCase{"NoneKeyDuringCommandStops", 0, "a", true, 0, -1},
                    WaitCase{"NoneKeyDuringCommandThenAnswer", 0, "ab", false, 0, -1},
                    WaitCase{"TimerNoKey", 1, "", false, 200000, -1},
                    WaitCase{"TimerKeyDuringWaitStops", 1, "a", true, 200000, -1},
                    WaitCase{"TimerKeyThenAnswer", 1, "ab", false, 200000, -1},
                    WaitCase{"KeyWaits", 2, "", true, 0, -1},
                    WaitCase{"KeyTakesOneKey", 2, "ab", false, 0, 'b'}),
    [](const testing::TestParamInfo<WaitCase> &i) { return std::string(i.param.name); });

} // namespace
