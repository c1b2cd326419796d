// The history viewer: the screen taken over and put back, the oldest and newest pages, the
// moves and their limits on a ring that has wrapped and one that has not, the mark; the
// redraw of ESC ^L; the recall of ESC space.
#include "history/viewer.h"

#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/window.h"
#include "history/history_support.h"
#include "kestram/escape.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "platform/system/waits.h"
#include "platform/terminal/keyboard.h"

namespace {

using ViewerTest = HistoryViewTest;

TEST_F(ViewerTest, LeavingPutsTheScreenAndTheCursorBack) {
    receive_lines(0, 60);
    air("\x1b[31mred\x1b[m and a line not ended");
    con_goto(10, 23);
    const ScreenShot before = screen_shot();
    for (const std::string &moves :
         std::vector<std::string>{"", "T", "B", "\x12\x12\x05S", "T\x18\x18\x03"}) {
        SCOPED_TRACE(moves);
        history_view_open();
        keys(moves);
        EXPECT_FALSE(history_view_key(0x1B));
        history_view_close();
        EXPECT_EQ(screen_shot(), before);
    }
    // CR leaves as ESC does; the key set is the viewer's while it is open.
    history_view_open();
    std::size_t top = screen_row(24).find("top");
    ASSERT_NE(top, std::string::npos) << screen_row(24);
    EXPECT_NE(screen_row(24).find("Edit"), std::string::npos) << screen_row(24);
    EXPECT_EQ(screen_colour_at(int(top), 24), 6);
    keys("T");
    EXPECT_FALSE(history_view_key('\r'));
    history_view_close();
    EXPECT_EQ(screen_shot(), before);
}

TEST_F(ViewerTest, KeysTypedBeforeTheViewerOpensAreDropped) {
    receive_lines(0, 60);
    const ScreenShot before = screen_shot();
    // T would draw the oldest page; nothing is left to read after it, and the wait that
    // follows ends the test with the screen as the viewer found it.
    key_script_bytes("T");
    EXPECT_THROW(history_view(), KeysExhausted);
    EXPECT_EQ(screen_row(0), numbered(37));
    EXPECT_EQ(con_row(), before.row);
}

TEST_F(ViewerTest, OldestAndNewestPages) {
    struct Case {
        const char *name;
        int lines;      // numbered lines received, from line 0
        char key;       // T or B
        int row0;       // the numbered line on row 0
        int shown;      // rows with lines on them
        int cursor_row; // where the cursor stands
    };
    const Case cases[] = {
        {"T, not wrapped: line 0 on row 0, the cursor on it", 60, 'T', 0, 23, 0},
        {"B, not wrapped: the newest lines, the cursor below them", 60, 'B', 37, 23, 23},
        {"B with fewer lines than rows", 10, 'B', 0, 10, 10},
        {"T with fewer lines than rows", 10, 'T', 0, 10, 0},
        {"T, wrapped: the oldest line kept", 450, 'T', 51, 23, 0},
        {"B, wrapped", 450, 'B', 427, 23, 23},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        history_reset();
        history_init();
        con_putc(0x1A);
        receive_lines(0, c.lines);
        history_view_open();
        keys(std::string(1, c.key));
        for (int r = 0; r < c.shown; r++) EXPECT_EQ(screen_row(r), numbered(c.row0 + r)) << r;
        for (int r = c.shown; r <= screen_last_row; r++) EXPECT_EQ(screen_row(r), "") << r;
        EXPECT_EQ(con_row(), c.cursor_row);
        EXPECT_EQ(con_col(), 0);
        EXPECT_EQ(history_line(cursor_line()), c.key == 'B' ? "" : numbered(c.row0) + "\r\n");
        EXPECT_EQ(screen_colour_at(0, 0), 7);
        history_view_close();
    }
}

TEST_F(ViewerTest, MovesAndTheirLimits) {
    struct Case {
        const char *name;
        int lines;
        int scrollstep;
        std::string keys;
        int cursor_row;
        int cursor_line; // the numbered line under the cursor; -1 the line being written
        int row0;        // the numbered line shown on row 0 (-2: not looked at)
    };
    const Case cases[] = {
        {"^X on the line being written does nothing", 60, 20, "\x18", 23, -1, 37},
        {"^C on the line being written does nothing", 60, 20, "\x03", 23, -1, 37},
        {"^E one line up", 60, 20, "\x05", 22, 59, 37},
        {"^R a page up within the screen", 60, 20, "\x12", 3, 40, 37},
        {"^R twice scrolls the screen down", 60, 20, "\x12\x12", 0, 20, 20},
        {"^R as far as line 0, not beyond", 60, 20, "\x12\x12\x12\x12", 0, 0, 0},
        {"^E on line 0 of a ring not wrapped does nothing", 60, 20, "T\x05", 0, 0, 0},
        {"^C a page down", 60, 20, "T\x03", 20, 20, 0},
        {"^C past the bottom scrolls the screen up", 60, 20, "T\x03\x03", 23, 40, 17},
        {"^C stops at the line being written", 60, 20, "T\x03\x03\x03\x03", 23, -1, 37},
        {"^X on the last row scrolls", 60, 20, "\x12\x03\x18\x18\x18", 23, -1, 37},
        {"SCROLLSTEP 0: ^R does nothing", 60, 0, "\x12", 23, -1, 37},
        {"SCROLLSTEP 0: ^C does nothing", 60, 0, "T\x03", 0, 0, 0},
        {"SCROLLSTEP below 0: ^R and ^C do nothing", 60, -5, "\x12\x05\x03", 22, 59, 37},
        {"wrapped, after T: ^X moves down", 450, 20, "T\x18\x18", 2, 53, 51},
        {"wrapped, after T: ^E then does nothing", 450, 20, "T\x18\x18\x05", 2, 53, 51},
        {"wrapped, after T: ^R then does nothing", 450, 20, "T\x18\x18\x12", 2, 53, 51},
        {"wrapped, the top moved away: ^E again", 450, 20, "T\x03\x03\x05\x05", 21, 89, 68},
        {"wrapped, ^R back to the oldest and no further", 450, 20, "T\x03\x03\x12\x12\x12", 0, 51,
         51},
        {"wrapped, ^R from the bottom", 450, 20, "\x12\x12", 0, 410, 410},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        history_reset();
        history_init();
        con_putc(0x1A);
        settings.scrollstep = int16_t(c.scrollstep);
        receive_lines(0, c.lines);
        history_view_open();
        keys(c.keys);
        EXPECT_EQ(con_row(), c.cursor_row);
        std::string want = c.cursor_line < 0 ? "" : numbered(c.cursor_line) + "\r\n";
        EXPECT_EQ(history_line(cursor_line()), want);
        if (c.row0 >= 0) {
            EXPECT_EQ(screen_row(0), numbered(c.row0)) << screen_dump();
        }
        // The screen agrees with the view: every row drawn shows the line it stands for.
        for (int r = 0; r <= screen_last_row; r++) {
            std::string shown = screen_row(r);
            if (shown.empty()) continue;
            std::string text(history_line(history_wrap((history_viewer.view_top + r + 400) % 400)));
            EXPECT_EQ(shown + "\r\n", text) << r;
        }
        history_view_close();
    }
}

TEST_F(ViewerTest, RowsAboveLineZeroOfAShortRing) {
    // Opened on row 11 with three lines: the rows above line 0 keep what they showed.
    con_putc(0x1A);
    con_puts("old text");
    con_goto(0, 8);
    receive_lines(0, 3);
    history_view_open();
    EXPECT_EQ(history_viewer.view_top, 3 - 11);
    keys("\x12");
    EXPECT_EQ(con_row(), 8); // line 0, not beyond
    EXPECT_EQ(history_line(cursor_line()), numbered(0) + "\r\n");
    keys("\x05\x05\x12");
    EXPECT_EQ(con_row(), 6); // ^E goes on to the rows above, ^R does not
    EXPECT_EQ(screen_row(0), "old text");
    EXPECT_EQ(history_line(cursor_line()), "");
    keys("\x03");
    EXPECT_EQ(con_row(), 11);
    EXPECT_EQ(history_line(cursor_line()), "");
    EXPECT_EQ(history_viewer.view_top, -8);
    history_view_close();
}

TEST_F(ViewerTest, MarkTurnsTheRowGreenAndMovesWithAnotherS) {
    receive_lines(0, 60);
    history_view_open();
    keys("\x05\x05S");
    EXPECT_EQ(history_viewer.mark_set, 1);
    EXPECT_EQ(history_line(history_viewer.mark_line), numbered(58) + "\r\n");
    for (int c = 0; c < 80; c++) {
        EXPECT_EQ(screen_colour_at(c, 21), 4) << c;
        EXPECT_TRUE(screen_reversed_at(c, 21)) << c;
    }
    keys("\x05S");
    EXPECT_EQ(history_line(history_viewer.mark_line), numbered(57) + "\r\n");
    EXPECT_TRUE(screen_reversed_at(0, 21)); // the earlier bar stays
    EXPECT_TRUE(screen_reversed_at(0, 20));
    history_view_close();
    history_view_open();
    EXPECT_EQ(history_viewer.mark_set, 0); // a new opening forgets the mark
    history_view_close();
}

TEST_F(ViewerTest, LinesAreDrawnAgainAsTheyWereReceived) {
    // A colour sequence and a pair cut by the 80th column, drawn again by T.
    air("\x1b[32mgreen\x1b[m plain\r\n");
    air(std::string(79, 'x') + "\x82\xa0" + "\r\n");
    air(std::string(80, 'y') + "\r\n"); // a full row: its line end adds no blank row
    air("after\r\n");
    history_view_open();
    keys("T");
    EXPECT_EQ(screen_row(0), "green plain");
    EXPECT_EQ(screen_colour_at(0, 0), 4);
    EXPECT_EQ(screen_colour_at(6, 0), 7);
    EXPECT_EQ(screen_row(1), std::string(79, 'x'));
    EXPECT_EQ(screen_row(2), "あ");
    EXPECT_EQ(screen_row(3), std::string(80, 'y'));
    EXPECT_EQ(screen_row(4), "after");
    EXPECT_EQ(con_row(), 0);
    EXPECT_EQ(con_col(), 0);
    history_view_close();
}

// The TNC stopped inside a colour sequence: the lines drawn again neither finish it nor
// lose a character to it, and what arrives next finishes it as it would have.
TEST_F(ViewerTest, ASequenceTheAirLeftOpenIsNotTheReplaysNorDisturbedByIt) {
    const std::pair<const char *, void (*)()> draws[] = {
        {"the viewer's page",
         [] {
             history_view_open();
             keys("T");
             EXPECT_EQ(screen_row(0), numbered(0));
             history_view_close();
         }},
        {"the refresh",
         [] {
             history_refresh();
             EXPECT_EQ(screen_row(0), numbered(0));
         }},
    };
    for (const auto &[name, draw] : draws) {
        SCOPED_TRACE(name);
        history_reset();
        history_init();
        con_putc(0x1A);
        receive_lines(0, 5);
        air("\x1b[3");
        draw();
        air("1mRED");
        const int row = con_row();
        EXPECT_EQ(screen_row(row), "RED") << screen_dump();
        EXPECT_EQ(screen_colour_at(0, row), 2);
    }
}

TEST_F(ViewerTest, RefreshRedrawsTheScreenFromTheHistory) {
    struct Case {
        const char *name;
        int lines;
        std::string typed; // with local echo on
        int row0;
        int rows; // rows with numbered lines
    };
    const Case cases[] = {
        {"a screen's worth of the newest lines", 60, "", 37, 23},
        {"fewer lines than rows", 5, "", 0, 5},
        {"a ring that has wrapped", 450, "", 427, 23},
        {"the typed line after the line being written", 30, "typed\x01", 7, 23},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        history_reset();
        history_init();
        keypath_reset();
        con_putc(0x1A);
        receive_lines(0, c.lines);
        air("partial");
        if (!c.typed.empty()) {
            local_echo = 1;
            for (char k : c.typed) key_to_port(uint8_t(k));
        }
        // A window drawn over the text, and the screen cleared below it.
        con_putc(0x1A);
        con_print_at(2, 1, 0, 3, "garbage");
        history_refresh();
        for (int r = 0; r < c.rows; r++) EXPECT_EQ(screen_row(r), numbered(c.row0 + r)) << r;
        // A control character as its echo showed it: the letter, in magenta.
        std::string last = "partial" + std::string(c.typed.empty() ? "" : "typedA");
        EXPECT_EQ(screen_row(c.rows), last) << screen_dump();
        for (int r = c.rows + 1; r <= screen_last_row; r++) EXPECT_EQ(screen_row(r), "") << r;
        EXPECT_EQ(screen_colour_at(0, 0), 7);
        EXPECT_FALSE(screen_reversed_at(0, 3));
        if (!c.typed.empty()) {
            EXPECT_EQ(screen_colour_at(7, c.rows), 5);
            EXPECT_EQ(screen_colour_at(12, c.rows), 3);
        }
        EXPECT_EQ(con_row(), c.rows);
        EXPECT_EQ(con_col(), int(last.size()));
    }
}

TEST_F(ViewerTest, EscCtrlLIsTheRefresh) {
    receive_lines(0, 30);
    con_putc(0x1A);
    key_script_bytes("\x0C");
    EXPECT_EQ(escape_command(), -1);
    EXPECT_EQ(screen_row(0), numbered(7));
    EXPECT_EQ(screen_row(22), numbered(29));
}

TEST_F(ViewerTest, RecallSendsTheChosenLine) {
    struct Case {
        const char *name;
        std::string keys;
        std::string sent;
    };
    const Case cases[] = {
        {"CR sends the last line and CR", "\r", "third\r"},
        {"^E offers the line before", "\x05\r", "second\r"},
        {"^E from the oldest line comes round to the newest", std::string(400, '\x05') + "\r",
         "third\r"},
        {"^X from the last line offers the line being written", "\x18\r", "par\r"},
        {"^X then ^E is the last line again", "\x18\x05\r", "third\r"},
        {"changes made before ^E are dropped", "XY\x05\x18\r", "third\r"},
        {"changes made before CR are sent", "\x19!\r", "third!\r"},
        {"ESC sends nothing", "\x1b", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        history_reset();
        history_init();
        line->tx.clear();
        con_putc(0x1A);
        air("first\r\nsecond\r\nthird\r\npar");
        con_goto(3, 3);
        const ScreenShot before = screen_shot();
        key_script_bytes(c.keys);
        history_recall();
        EXPECT_EQ(sent_text(*line), c.sent);
        // Neither the label nor the field is left on the screen.
        EXPECT_EQ(screen_shot(), before);
    }
}

// The line is offered and sent as the screen showed it.
TEST_F(ViewerTest, RecallLeavesOutWhatTheScreenHid) {
    air("JA1XYZ:\x1b[1m 73\x1b[m\x03\r\nDISCONNECT\r\n");
    key_script_bytes("\x05\r");
    con_goto(0, 5);
    history_recall();
    EXPECT_EQ(sent_text(*line), "JA1XYZ: 73\r");
}

TEST_F(ViewerTest, RecallShowsTheOffsetInYellowBeforeTheLine) {
    air("first\r\nsecond\r\nthird\r\npar");
    struct Case {
        std::string keys;
        const char *label;
        const char *text;
    };
    const Case cases[] = {
        {"", "[  -1]", "third"},
        {"\x05", "[  -2]", "second"},
        {"\x18", "[-400]", "par"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        con_putc(0x1A);
        con_goto(0, 5);
        key_script_bytes(c.keys);
        EXPECT_THROW(history_recall(), KeysExhausted); // the field waits for its next key
        EXPECT_EQ(screen_row(5).substr(0, 6), c.label);
        EXPECT_EQ(screen_row(5).substr(6, std::string(c.text).size()), c.text);
        EXPECT_EQ(screen_colour_at(0, 5), 6);
        EXPECT_TRUE(screen_reversed_at(0, 5));
        EXPECT_FALSE(screen_reversed_at(6, 5));
    }
}

TEST_F(ViewerTest, RecallWithLocalEchoAddsTheLineToTheHistory) {
    local_echo = 1;
    air("first\r\n");
    key_script_bytes("\r");
    history_recall();
    EXPECT_EQ(sent_text(*line), "first\r");
    EXPECT_EQ(history_line(history.cur_line - 1), "first\r\n");
    EXPECT_EQ(history_line(history.cur_line - 2), "first\r\n");
}

TEST_F(ViewerTest, EscapeKeysOpenTheViewerAndTheRecall) {
    receive_lines(0, 60);
    const ScreenShot before = screen_shot();
    for (const char *k : {"\x05", "\x12"}) {
        key_script_bytes(k);
        EXPECT_THROW(escape_command(), KeysExhausted); // the viewer waits for a key
        EXPECT_NE(screen_row(24).find("botm"), std::string::npos) << int(k[0]);
        screen_restore();
    }
    EXPECT_EQ(screen_shot().cells, before.cells);
    key_script_bytes(" \x1b");
    EXPECT_EQ(escape_command(), -1);
    EXPECT_EQ(sent_text(*line), "");
}

} // namespace
