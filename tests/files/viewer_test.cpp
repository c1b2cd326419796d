// The file viewer on temporary files: the name, the size as the file system gives it
// and the first eight pieces, fitted to 60 columns, then the screen back after a key.
#include "files/viewer.h"

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "kestram/kestram.h"
#include "platform/base/charset.h"
#include "platform/model/textmem.h"
#include "platform/system/waits.h"
#include "platform/terminal/keyboard.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

constexpr int TEXT_COL = 16;

// n cells from (col, row) as UTF-8, trailing blanks removed.
std::string cells(int col, int row, int n) {
    std::string out = utf8_from_sjis(screen_sjis(col, row, n));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}
// A text row to the screen's edge, so that what runs past the 60 columns shows too.
std::string text_row(int i) {
    return cells(TEXT_COL, 10 + i, TEXT_COLS - TEXT_COL);
}

// Runs the viewer until it waits for its key, so the pop-up can be read.
void view_open(const std::string &path) {
    EXPECT_THROW(file_viewer(path.c_str()), KeysExhausted);
}

struct ViewCase {
    const char *label;
    std::string bytes;
    std::vector<std::string> rows; // rows 10 onwards from column 16
    bool eof;                      // "[EOF]" on the row after them
};

void PrintTo(const ViewCase &c, std::ostream *os) {
    *os << c.label;
}

std::string letters(int from, int to) { // characters from to to, counted from 1
    std::string s;
    for (int i = from; i <= to; i++) s += char('a' + (i - 1) % 26);
    return s;
}

std::string lines(int n) {
    std::string s;
    for (int i = 1; i <= n; i++) s += "line " + std::to_string(i) + "\n";
    return s;
}
std::vector<std::string> line_rows(int n) {
    std::vector<std::string> r;
    for (int i = 1; i <= n; i++) r.push_back("line " + std::to_string(i));
    return r;
}

const std::vector<ViewCase> VIEWS = {
    {"an empty file", "", {}, true},
    {"three lines", "one\ntwo\nthree\n", {"one", "two", "three"}, true},
    {"no line feed at the end", "one\ntwo", {"one", "two"}, true},
    {"eight lines and no EOF", lines(8), line_rows(8), false},
    {"more than eight lines", lines(12), line_rows(8), false},
    {"a line of 100 characters", letters(1, 100) + "\n", {letters(1, 60), letters(81, 100)}, true},
    {"a line beginning with a TAB",
     "\t" + letters(1, 70) + "\n",
     {"        " + letters(1, 52)},
     true},
    {"a TAB in the middle costs its columns",
     "ab\tc" + letters(1, 70) + "\n",
     {"ab      c" + letters(1, 51)},
     true},
    {"CR LF line ends", "one\r\ntwo\r\n", {"one", "two"}, true},
    {"Ctrl-Z ends the file", "one\ntwo\x1Athree\n", {"one", "two"}, true},
    {"UTF-8 text shows in Shift-JIS", "日本語のテキスト\nabc\n", {"日本語のテキスト", "abc"}, true},
    {"Shift-JIS text as it is", "\x93\xFA\x96\x7B\n", {"日本"}, true},
    {"control bytes cannot move the cursor",
     std::string("a\x1B[2J\bb\x0C") + '\0' + "c\n",
     {"a.[2J.b..c"},
     true},
    {"a pair cut at column 60 is left out whole",
     letters(1, 59) + "日本\n",
     {letters(1, 59)},
     true},
};

class Viewer : public KstTest {
  protected:
    TempDir dir;
};

class ViewerFile : public Viewer, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(ViewerFile, Shows) {
    const ViewCase &c = GetParam();
    std::string path = dir.write("f.txt", c.bytes);
    view_open(path);
    for (std::size_t i = 0; i < c.rows.size(); i++) {
        EXPECT_EQ(text_row(int(i)), c.rows[i]) << "row " << 10 + i;
        EXPECT_EQ(screen_colour_at(TEXT_COL, 10 + int(i)), 7);
        EXPECT_FALSE(screen_reversed_at(TEXT_COL, 10 + int(i)));
    }
    int after = int(c.rows.size());
    if (after < 8) {
        EXPECT_EQ(text_row(after), c.eof ? "[EOF]" : "") << "row " << 10 + after;
        if (c.eof) {
            EXPECT_EQ(screen_colour_at(TEXT_COL, 10 + after), 4);
        }
        for (int i = after + 1; i < 8; i++) EXPECT_EQ(text_row(i), "") << "row " << 10 + i;
    }
    // The size is the file's own, CRs and what follows a Ctrl-Z included.
    std::string size = std::to_string(c.bytes.size());
    EXPECT_EQ(cells(65, 9, 12), size + "bytes");
    EXPECT_EQ(screen_colour_at(65, 9), 7);
    EXPECT_EQ(screen_colour_at(65 + int(size.size()), 9), 6);
}

INSTANTIATE_TEST_SUITE_P(Table, ViewerFile, ::testing::ValuesIn(VIEWS), [](const auto &p) {
    std::string n;
    for (const char *q = p.param.label; *q; q++) n += std::isalnum(uint8_t(*q)) ? *q : '_';
    return n;
});

// The pop-up: its yellow window, the title and the name's end in 37 columns, the cut
// marked in the first.
TEST_F(Viewer, NameAndWindow) {
    fs::create_directories(dir / "a-folder-with-a-long-name/and-another-one");
    std::string path = dir.write("a-folder-with-a-long-name/and-another-one/file.txt", "x\n");
    view_open(path);
    EXPECT_EQ(cells(16, 9, 12), "ファイル名：");
    EXPECT_EQ(screen_colour_at(16, 9), 6);
    EXPECT_EQ(cells(28, 9, 37), "<" + path.substr(path.size() - 36));
    EXPECT_EQ(screen_colour_at(28, 9), 6);
    EXPECT_EQ(screen_colour_at(29, 9), 7);
    EXPECT_TRUE(screen_reversed_at(15, 8));
    EXPECT_TRUE(screen_reversed_at(76, 18));
    EXPECT_EQ(screen_colour_at(76, 18), 6);
    EXPECT_FALSE(screen_reversed_at(77, 18));
}

// What cannot be opened as a file says so, and closes on a key like a file does.
TEST_F(Viewer, CannotAccess) {
    fs::create_directory(dir / "folder");
    for (const std::string &path : {dir / "missing.txt", dir / "folder"}) {
        program_reset();
        view_open(path);
        EXPECT_EQ(cells(20, 10, 40), "アクセスできません") << path;
        EXPECT_EQ(cells(65, 9, 12), "") << "no size for " << path;
        EXPECT_EQ(text_row(1), "");
    }
}

// A key closes the pop-up and the screen under it is as it was, also with a size of
// more digits than the row has room for after column 65.
TEST_F(Viewer, KeyClosesAndTheScreenIsBack) {
    std::string small = dir.write("small.txt", "one\ntwo\n");
    std::string big = dir.write("big.txt", "");
    fs::resize_file(big, 1234567890); // sparse: ten digits
    for (const std::string &path : {small, big}) {
        program_reset();
        for (int r = 6; r < 21; r++) con_print_at(r % 7 + 1, 0, 0, r, std::string(80, 'x').c_str());
        std::string before = screen_dump();
        std::vector<uint8_t> attrs;
        for (int r = 0; r < 25; r++)
            for (int c = 0; c < 80; c++) attrs.push_back(screen_attr(c, r));
        con_goto(3, 4);

        key_script_bytes("q");
        file_viewer(path.c_str());
        EXPECT_EQ(screen_dump(), before) << path;
        std::vector<uint8_t> attrs_after;
        for (int r = 0; r < 25; r++)
            for (int c = 0; c < 80; c++) attrs_after.push_back(screen_attr(c, r));
        EXPECT_EQ(attrs_after, attrs) << path;
        EXPECT_EQ(con_col(), 3);
        EXPECT_EQ(con_row(), 4);
    }
    program_reset();
    view_open(big);
    EXPECT_EQ(cells(62, 9, 15), "1234567890bytes") << "ends at the window's last column";
}

} // namespace
