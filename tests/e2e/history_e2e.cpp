// The history from end to end: numbered lines from the simulator browsed with Page Up and
// the viewer's keys, ranges saved, appended and edited, printed and sent again, a capture
// started from a past line, a line recalled and sent, the screen redrawn with Home, and a
// flood that arrives while the viewer is open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

const std::string PAGE_UP = "\x1b[5~", PAGE_DOWN = "\x1b[6~", UP = "\x1b[A", DOWN = "\x1b[B";
const std::string HOME = "\x1b[H";

// ANSI indexes of the PC-98 colours as the renderer draws them.
constexpr int ANSI_RED = 1, ANSI_YELLOW = 3;

struct Cursor {
    int row = -1, col = -1;
    bool operator==(const Cursor &) const = default;
};

Cursor term_cursor(Term &t) {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(t.vt), &pos);
    return Cursor{pos.row, pos.col};
}

// Every cell of the scrolling area as a person sees it, and the cursor.
struct Look {
    std::vector<std::string> cells;
    Cursor cursor;
    bool operator==(const Look &) const = default;
};

Look term_look(Term &t) {
    Look l;
    for (int r = 0; r < 24; r++)
        for (int c = 0; c < 80; c++) {
            CellLook cell = term_cell(t, c, r);
            // A blank shows nothing of its colour unless it is reversed.
            if ((cell.text.empty() || cell.text == " ") && !cell.reverse) {
                l.cells.push_back(std::to_string(c) + ": blank");
                continue;
            }
            l.cells.push_back(std::to_string(c) + ":" + cell.text + "/" + std::to_string(cell.fg) +
                              (cell.reverse ? "r" : ""));
            if (cell.width == 2) c++; // the right half of a wide character is no cell of its own
        }
    l.cursor = term_cursor(t);
    return l;
}

std::string difference(const Look &a, const Look &b) {
    std::string d;
    if (a.cursor != b.cursor)
        d += "cursor " + std::to_string(a.cursor.row) + "," + std::to_string(a.cursor.col) +
             " -> " + std::to_string(b.cursor.row) + "," + std::to_string(b.cursor.col) + "\n";
    for (std::size_t i = 0; i < a.cells.size() && d.size() < 400; i++)
        if (a.cells[i] != b.cells[i]) d += a.cells[i] + " -> " + b.cells[i] + "\n";
    return d;
}

// The number a flood line starts with, or -1 for a row that is no flood line.
int flood_number(const std::string &row) {
    if (row.size() < 13 || row.compare(6, 7, " FLOOD ") != 0) return -1;
    return std::atoi(row.substr(0, 6).c_str());
}

class HistoryE2E : public E2ETest {
  protected:
    std::string first_row; // the oldest line of the history: the first of the banner
    // The terminal with the simulator's echo off, then n numbered lines from it.
    void start_with_lines(int n, const std::string &args = "-a0K",
                          std::vector<std::string> env = {}) {
        start(args, std::move(env));
        first_row = term_row(term, 0);
        term_send(term, "ECHO OFF\r");
        ASSERT_TRUE(sim_got("ECHO OFF\r"));
        pause(200);
        term_send(term, "FLOOD " + std::to_string(n * 60) + "\r");
        ASSERT_TRUE(term_wait_text(term, "*** FLOOD END")) << term_screen(term);
        ASSERT_TRUE(term_wait(term, [&] { return term_row(term, 23) == "cmd:"; }))
            << term_screen(term);
        pause(200);
    }
    bool viewer_open() {
        return term_wait(term,
                         [&] { return term_row(term, 24).find("botm") != std::string::npos; });
    }
    bool viewer_closed() {
        return term_wait(term,
                         [&] { return term_row(term, 24).find("UPLD") != std::string::npos; });
    }
    bool row_is(int row, const std::string &text) {
        return term_wait(term, [&] { return term_row(term, row) == text; });
    }
    // The viewer's keys, one at a time as an operator types them.
    void keys(const std::vector<std::string> &ks) {
        for (const std::string &k : ks) {
            term_send(term, k);
            pause(60);
        }
    }
};

TEST_F(HistoryE2E, PageUpOpensTheViewerAndEscPutsTheScreenBack) {
    start_with_lines(60);
    const std::string banner = first_row;
    // The screen has scrolled: the oldest line is no longer on it.
    const Look before = term_look(term);
    ASSERT_EQ(before.cursor, (Cursor{23, 4}));
    term_send(term, PAGE_UP);
    ASSERT_TRUE(viewer_open()) << term_screen(term);
    std::size_t top = term_row(term, 24).find("top");
    ASSERT_NE(top, std::string::npos);
    EXPECT_EQ(term_cell(term, int(top), 24).fg, ANSI_YELLOW);
    EXPECT_TRUE(term_wait(term, [&] {
        return term_row(term, 24).find("Edit") != std::string::npos;
    })) << term_row(term, 24);
    EXPECT_TRUE(term_wait(term, [&] { return term_cursor(term) == Cursor{23, 0}; }));

    term_send(term, "T");
    ASSERT_TRUE(term_wait(term, [&] { return term_cursor(term) == Cursor{0, 0}; }));
    EXPECT_TRUE(row_is(0, banner)) << term_screen(term);
    term_send(term, "B");
    ASSERT_TRUE(row_is(22, "*** FLOOD END")) << term_screen(term);
    // The page is drawn a row at a time: its first and last rows are waited for too.
    EXPECT_TRUE(term_wait(term, [&] {
        return flood_number(term_row(term, 21)) == 59 && flood_number(term_row(term, 0)) == 38 &&
               term_row(term, 23).empty();
    })) << term_screen(term);
    EXPECT_TRUE(term_wait(term, [&] { return term_cursor(term) == Cursor{23, 0}; }));
    term_send(term, "\x1b");
    ASSERT_TRUE(viewer_closed());
    EXPECT_TRUE(term_wait(term, [&] { return term_look(term) == before; }))
        << difference(before, term_look(term)) << term_screen(term);
}

TEST_F(HistoryE2E, SaveAppendAndEditARange) {
    write_file("ed.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.log\ncat \"$1\" > content.log\n");
    ::chmod((dir + "/ed.sh").c_str(), 0755);
    write_file("notes.txt", "old notes\n");
    start_with_lines(60, "-a0K '@EDITOR=./ed.sh'");
    std::vector<std::string> rows;
    for (int r = 0; r < 24; r++) rows.push_back(term_row(term, r));
    ASSERT_EQ(flood_number(rows[21]), 59);

    // S on line 59, two lines up, D to a new name: the three lines, oldest first, as text.
    term_send(term, PAGE_UP);
    ASSERT_TRUE(viewer_open());
    keys({UP, UP, "S", UP, UP, "D"});
    ASSERT_TRUE(term_wait_text(term, "Cut & Save")) << term_screen(term);
    ASSERT_TRUE(term_wait_text(term, "ファイル名の入力")) << term_screen(term);
    term_send(term, "cut.txt\r");
    const std::string three = rows[19] + "\n" + rows[20] + "\n" + rows[21] + "\n";
    ASSERT_TRUE(term_wait(term, [&] { return file_bytes(dir + "/cut.txt") == three; }))
        << file_bytes(dir + "/cut.txt");
    // The cursor's row shows the line after the range, the range in green above it.
    EXPECT_TRUE(row_is(19, "*** FLOOD END")) << term_screen(term);
    EXPECT_TRUE(row_is(18, rows[21])) << term_screen(term);
    EXPECT_EQ(term_cell(term, 0, 18).fg, 2);
    EXPECT_TRUE(term_wait(term, [&] { return term_cursor(term) == Cursor{19, 0}; }));

    // D onto that name again: nothing is written, and the operator is told.
    keys({"S", UP, "D"});
    ASSERT_TRUE(term_wait_text(term, "ファイル名の入力")) << term_screen(term);
    term_send(term, "cut.txt\r");
    ASSERT_TRUE(term_wait_text(term, "File already exist.")) << term_screen(term);
    term_send(term, " ");
    pause(200);
    EXPECT_EQ(file_bytes(dir + "/cut.txt"), three);

    // E from line 59 up to 58: appended, and the editor run on the file.
    keys({"S", UP, "E"});
    ASSERT_TRUE(term_wait_text(term, "Cut & Edit")) << term_screen(term);
    ASSERT_TRUE(term_wait_text(term, "ファイル名の入力")) << term_screen(term);
    term_send(term, "notes.txt\r");
    const std::string appended = "old notes\n" + rows[20] + "\n" + rows[21] + "\n";
    ASSERT_TRUE(term_wait(term, [&] { return file_bytes(dir + "/content.log") == appended; }))
        << file_bytes(dir + "/content.log");
    EXPECT_EQ(file_bytes(dir + "/args.log"), "notes.txt\n");
    EXPECT_EQ(file_bytes(dir + "/notes.txt"), appended);
    // Back from the editor: row 17, where E was given, shows the line after the range.
    EXPECT_TRUE(row_is(17, "*** FLOOD END")) << term_screen(term);
    EXPECT_TRUE(row_is(16, rows[21])) << term_screen(term);
    EXPECT_TRUE(row_is(15, rows[20])) << term_screen(term);
    EXPECT_TRUE(term_wait(term, [&] { return term_cursor(term) == Cursor{17, 0}; }));
    EXPECT_TRUE(viewer_open());
    term_send(term, "\x1b");
    EXPECT_TRUE(viewer_closed());
}

TEST_F(HistoryE2E, TransmitSendsTheRangeAndTheLocalEchoKeepsIt) {
    start_with_lines(60);
    std::vector<std::string> rows;
    for (int r = 0; r < 24; r++) rows.push_back(term_row(term, r));
    term_send(term, PAGE_UP);
    ASSERT_TRUE(viewer_open());
    keys({UP, UP, UP, "S", UP, "X"});
    // Each line goes out with its CR LF, as Shift-JIS: waited for until the second
    // line's end is there, as the lines go out one after the other.
    auto second_line_end = [](const std::string &sent) {
        std::size_t at = sent.find("000057 FLOOD ");
        std::size_t mid = at == std::string::npos ? at : sent.find("\r\n000058 FLOOD ", at);
        return mid == std::string::npos ? mid : sent.find("\r\n", mid + 2);
    };
    ASSERT_TRUE(sim_got("000057 FLOOD ")) << sim_received(sim);
    term_wait(term, [&] { return second_line_end(sim_received(sim)) != std::string::npos; });
    std::string sent = sim_received(sim);
    std::size_t at = sent.find("000057 FLOOD ");
    ASSERT_NE(at, std::string::npos);
    std::size_t mid = sent.find("\r\n000058 FLOOD ", at);
    ASSERT_NE(mid, std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\n", mid + 2), std::string::npos) << sent;
    // The local echo entered the history while the viewer was open: the newest page ends
    // with the two lines sent, the first after the prompt it was typed on.
    term_send(term, "B");
    ASSERT_TRUE(row_is(21, "cmd:" + rows[19])) << term_screen(term);
    EXPECT_TRUE(row_is(22, rows[20])) << term_screen(term);
    EXPECT_TRUE(row_is(20, "*** FLOOD END")) << term_screen(term);
    term_send(term, "\x1b");
    EXPECT_TRUE(viewer_closed());
}

TEST_F(HistoryE2E, PrintShowsTheRangeInRed) {
    std::string printed = dir + "/printer.out";
    start_with_lines(60, "-a0K", {"KESTRAM_PRINTER=" + printed});
    std::vector<std::string> rows;
    for (int r = 0; r < 24; r++) rows.push_back(term_row(term, r));
    term_send(term, PAGE_UP);
    ASSERT_TRUE(viewer_open());
    keys({UP, UP, UP, UP, "S", DOWN, DOWN, "P"});
    // The cursor first goes up to the mark, then the three lines are drawn in red.
    ASSERT_TRUE(row_is(21, "*** FLOOD END")) << term_screen(term);
    for (int r = 18; r <= 20; r++) {
        EXPECT_TRUE(row_is(r, rows[r + 1])) << r << "\n" << term_screen(term);
        EXPECT_EQ(term_cell(term, 0, r).fg, ANSI_RED) << r;
    }
    EXPECT_NE(term_cell(term, 0, 17).fg, ANSI_RED);
    term_send(term, "\x1b");
    ASSERT_TRUE(viewer_closed());
    // The printer gets the lines as received: Shift-JIS, each with its CR LF.
    ASSERT_TRUE(term_wait(term, [&] {
        std::string p = file_bytes(printed);
        return std::count(p.begin(), p.end(), '\n') == 3;
    })) << file_bytes(printed);
    std::string p = file_bytes(printed);
    EXPECT_EQ(p.substr(0, 13), "000057 FLOOD ");
    EXPECT_NE(p.find("\r\n000058 FLOOD "), std::string::npos);
    EXPECT_NE(p.find("\r\n000059 FLOOD "), std::string::npos);
    EXPECT_EQ(p.substr(p.size() - 2), "\r\n");
}

TEST_F(HistoryE2E, DownloadStartsFromTheCursorLine) {
    start_with_lines(60);
    std::vector<std::string> rows;
    for (int r = 0; r < 24; r++) rows.push_back(term_row(term, r));
    term_send(term, PAGE_UP);
    ASSERT_TRUE(viewer_open());
    keys({UP, UP, "R"});
    ASSERT_TRUE(term_wait_text(term, "ダウンロードメニュー")) << term_screen(term);
    term_send(term, "\r");
    ASSERT_TRUE(term_wait_text(term, "何かキーを押して下さい")) << term_screen(term);
    term_send(term, " ");
    ASSERT_TRUE(viewer_closed()) << term_screen(term);
    term_send(term, "FLOOD 120\r");
    // The prompt is on the last row before the flood too: its two lines and the prompt
    // after them are what is waited for.
    ASSERT_TRUE(term_wait(term, [&] {
        return flood_number(term_row(term, 21)) == 61 && term_row(term, 22) == "*** FLOOD END" &&
               term_row(term, 23) == "cmd:";
    })) << term_screen(term);
    command("D");
    ASSERT_TRUE(term_wait_text(term, "ダウンロード終了")) << term_screen(term);
    term_send(term, " ");
    term_wait(term, [&] { return term_row(term, 24).find("DNoff") != std::string::npos; });
    // From line 59 on, then what came after: the end line, the prompt and the next flood.
    std::string want = rows[21] + "\n*** FLOOD END\ncmd:FLOOD 120\n";
    std::string got = file_bytes(dir + "/dnld.doc");
    EXPECT_EQ(got.substr(0, want.size()), want) << got;
    EXPECT_NE(got.find("000061 FLOOD "), std::string::npos) << got;
}

TEST_F(HistoryE2E, RecallALineAndSendIt) {
    start_with_lines(60);
    std::vector<std::string> rows;
    for (int r = 0; r < 24; r++) rows.push_back(term_row(term, r));
    auto label_at = [&](const std::string &label) {
        return term_wait(term, [&] { return term_row(term, 23).substr(0, 10) == "cmd:" + label; });
    };
    command(" ");
    ASSERT_TRUE(label_at("[  -1]")) << term_screen(term);
    // The field ends in the editor's end marker.
    EXPECT_EQ(term_row(term, 23), "cmd:[  -1]*** FLOOD END<");
    EXPECT_TRUE(term_cell(term, 4, 23).reverse);
    EXPECT_EQ(term_cell(term, 4, 23).fg, ANSI_YELLOW);
    term_send(term, UP);
    ASSERT_TRUE(label_at("[  -2]")) << term_screen(term);
    EXPECT_EQ(term_row(term, 23), "cmd:[  -2]" + rows[21] + "<");
    term_send(term, DOWN);
    ASSERT_TRUE(label_at("[  -1]")) << term_screen(term);
    term_send(term, DOWN);
    ASSERT_TRUE(label_at("[-400]")) << term_screen(term);
    EXPECT_EQ(term_row(term, 23), "cmd:[-400]cmd:<");
    // ESC sends nothing and leaves no label.
    term_send(term, "\x1b");
    ASSERT_TRUE(row_is(23, "cmd:")) << term_screen(term);
    pause(200);
    const std::string before = sim_received(sim);
    // Recalled again and sent: the line and a CR.
    command(" ");
    ASSERT_TRUE(label_at("[  -1]")) << term_screen(term);
    term_send(term, UP);
    ASSERT_TRUE(label_at("[  -2]")) << term_screen(term);
    term_send(term, "\r");
    ASSERT_TRUE(term_wait(term, [&] { return sim_received(sim).size() > before.size(); }));
    pause(300);
    std::string sent = sim_received(sim).substr(before.size());
    EXPECT_EQ(sent.substr(0, 13), "000059 FLOOD ");
    EXPECT_EQ(sent.back(), '\r');
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\r'), 1) << sent;
}

TEST_F(HistoryE2E, HomeRedrawsTheScreenFromTheHistory) {
    start_with_lines(60);
    const Look before = term_look(term);
    std::vector<std::string> rows;
    for (int r = 0; r < 24; r++) rows.push_back(term_row(term, r));
    command("\x1a"); // the screen cleared
    ASSERT_TRUE(row_is(0, "")) << term_screen(term);
    term_send(term, HOME);
    ASSERT_TRUE(row_is(0, rows[0])) << term_screen(term);
    // The rows are drawn one after the other: the last of them is waited for too.
    term_wait(term, [&] {
        for (int r = 0; r < 24; r++)
            if (term_row(term, r) != rows[r]) return false;
        return true;
    });
    for (int r = 0; r < 24; r++) EXPECT_EQ(term_row(term, r), rows[r]) << r;
    EXPECT_TRUE(term_wait(term, [&] { return term_cursor(term) == before.cursor; }));
}

TEST_F(HistoryE2E, AFloodWhileTheViewerIsOpenIsShownAfterIt) {
    constexpr long FLOOD = 1L << 20;
    start_with_lines(30);
    // The flood starts a second after it was asked for, with the viewer open by then.
    term_send(term, "FLOOD " + std::to_string(FLOOD) + " 1000\r");
    pause(100);
    term_send(term, PAGE_UP);
    ASSERT_TRUE(viewer_open());
    keys({"T"});
    ASSERT_TRUE(row_is(0, first_row));
    const Look during = term_look(term);
    pause(3000); // the flood has arrived by now, and waits
    EXPECT_EQ(term_look(term), during) << "shown while the viewer was open";
    term_send(term, "\x1b");
    ASSERT_TRUE(viewer_closed());
    ASSERT_TRUE(term_wait_text(term, "*** FLOOD END", 20000)) << term_screen(term);
    ASSERT_TRUE(row_is(23, "cmd:")) << term_screen(term);
    // The whole flood reached the screen in order: the last lines follow each other. The
    // simulator numbers its lines round a cycle of a thousand.
    auto next = [](int n, int k) { return (n + k) % 1000; };
    const int lines = int(FLOOD / 60);
    int last = flood_number(term_row(term, 20));
    EXPECT_EQ(last, next(30, lines - 1)) << term_screen(term);
    for (int r = 0; r < 20; r++)
        EXPECT_EQ(flood_number(term_row(term, r)), next(last, 1000 - 20 + r)) << r;
    // And the history: its oldest page is a run of the flood's lines 397 before the end.
    term_send(term, PAGE_UP);
    ASSERT_TRUE(viewer_open());
    term_send(term, "T");
    ASSERT_TRUE(term_wait(term, [&] { return term_cursor(term) == Cursor{0, 0}; }));
    pause(200);
    int oldest = flood_number(term_row(term, 0));
    EXPECT_EQ(oldest, next(last, 1000 - 396)) << term_screen(term);
    for (int r = 0; r < 23; r++) EXPECT_EQ(flood_number(term_row(term, r)), next(oldest, r)) << r;
    term_send(term, "\x1b");
    EXPECT_TRUE(viewer_closed());
}

} // namespace
