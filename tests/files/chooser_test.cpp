// The file-name input and the directory browser over temporary folders: keys in, the
// listing's cells, colours and highlight, and the chosen name out.
#include "files/chooser.h"

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "kestram/kestram.h"
#include "platform/base/charset.h"
#include "platform/files/dirs.h"
#include "platform/files/files.h"
#include "platform/model/textmem.h"
#include "platform/system/waits.h"
#include "platform/terminal/keyboard.h"
#include "support/env.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

constexpr int NO_END = -1; // the keys ran out while the browser or a prompt waited

int cell_col(int k) {
    return 11 + (k % 5) * 13;
}
int cell_row(int k) {
    return 6 + k / 5;
}
// What cell k of the page shows, trailing blanks removed.
std::string cell_text(int k) {
    std::string out = utf8_from_sjis(screen_sjis(cell_col(k), cell_row(k), 12));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}
bool cell_reversed(int k) {
    return screen_reversed_at(cell_col(k), cell_row(k)) &&
           screen_reversed_at(cell_col(k) + 11, cell_row(k));
}

class Chooser : public KstTest {
  protected:
    TempDir dir;
    std::string root;
    std::array<char, 128> name{};

    void SetUp() override {
        KstTest::SetUp();
        root = fs::canonical(dir.root()).string();
        std::snprintf(name.data(), name.size(), "old.doc");
    }
    // Types keys into file_name_input; the key that ended it, or NO_END.
    int run(const std::string &keys, int browse = 1) {
        key_script_bytes(keys);
        try {
            return file_name_input(name, browse);
        } catch (const KeysExhausted &) {
            return NO_END;
        }
    }
    std::string chosen() const { return name.data(); }
    // The entries a search of mask gives, in its order: what the listing must show.
    static std::vector<std::string> listing(const std::string &mask) {
        std::vector<std::string> got;
        DosSearch s;
        DosEntry e;
        for (bool more = dos_find_first(s, mask, DOS_ATTR_DIRECTORY, e); more;
             more = dos_find_next(s, e))
            got.push_back(e.host_name);
        return got;
    }
    static int index_of(const std::vector<std::string> &names, const std::string &n) {
        for (std::size_t i = 0; i < names.size(); i++)
            if (names[i] == n) return int(i);
        return -1;
    }
    // Keys that move the selection from entry 0 to entry i.
    static std::string move_to(int i) { return std::string(std::size_t(i), '\x04'); }
};

struct PageCase {
    const char *name;
    int files;        // f000.txt ... in the folder
    std::string keys; // after the mask and CR
    int page_first;   // the entry in the page's first cell
    int selected;
};

const std::vector<PageCase> PAGES = {
    {"the first page shows 50", 120, "", 0, 0},
    {"Ctrl-S on the first entry stays", 120, "\x13\x13", 0, 0},
    {"Ctrl-E on the first row stays", 120, "\x05", 0, 0},
    {"the 50th entry is still on the first page", 120, std::string(9, '\x18') + "\x04\x04\x04\x04",
     0, 49},
    {"below the 50th the second page", 120, std::string(10, '\x18'), 50, 50},
    {"Ctrl-D past the 50th turns the page", 120, std::string(50, '\x04'), 50, 50},
    {"past the 100th the last 20 and blank cells", 120, std::string(20, '\x18'), 100, 100},
    {"Ctrl-D on the last entry stays", 120, std::string(24, '\x18') + "\x04\x04", 100, 119},
    {"Ctrl-E back over the page start", 120, std::string(20, '\x18') + "\x05", 50, 95},
    {"Ctrl-S back over the page start", 120, std::string(10, '\x18') + "\x13", 0, 49},
    {"150 entries are taken from a folder", 160, std::string(40, '\x18'), 100, 149},
};

void PrintTo(const PageCase &c, std::ostream *os) {
    *os << c.name;
}

std::string case_name(const char *name) {
    std::string n;
    for (const char *q = name; *q; q++) n += std::isalnum(uint8_t(*q)) ? *q : '_';
    return n;
}

class ChooserPaging : public Chooser, public ::testing::WithParamInterface<PageCase> {};

TEST_P(ChooserPaging, Keys) {
    const PageCase &c = GetParam();
    for (int i = 0; i < c.files; i++) {
        char n[16];
        std::snprintf(n, sizeof n, "f%03d.txt", i);
        dir.write(n, "");
    }
    std::string mask = root + "/*.txt";
    std::vector<std::string> names = listing(mask);
    ASSERT_EQ(int(names.size()), c.files);
    ASSERT_EQ(run(mask + "\r" + c.keys), NO_END);
    EXPECT_EQ(screen_row(4), std::string(15, ' ') + root + "/*.txt");
    int shown = std::min(50, std::min(c.files, 150) - c.page_first);
    for (int k = 0; k < 50; k++) {
        std::string want = k < shown ? names[std::size_t(c.page_first + k)] : "";
        EXPECT_EQ(cell_text(k), want) << "cell " << k;
        EXPECT_EQ(cell_reversed(k), c.page_first + k == c.selected) << "cell " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ChooserPaging, ::testing::ValuesIn(PAGES),
                         [](const auto &p) { return case_name(p.param.name); });

// CR on an entry returns it joined to the mask's folder, after a page turn too.
TEST_F(Chooser, CrReturnsTheSelectedEntryWithTheFolder) {
    for (int i = 0; i < 60; i++) {
        char n[16];
        std::snprintf(n, sizeof n, "f%03d.doc", i);
        dir.write(n, "");
    }
    dir.write("other.txt", "");
    std::vector<std::string> names = listing(root + "/*.doc");
    EXPECT_EQ(run(root + "/*.doc\r" + std::string(11, '\x18') + "\x04\r"), 0x0D);
    EXPECT_EQ(chosen(), root + "/" + names[56]);
    EXPECT_EQ(screen_row(4), "") << "the windows are closed";
    EXPECT_EQ(screen_row(6), "");
}

// "." and ".." are listed first, in yellow with the folders; CR on "." does nothing and
// CR on ".." lists the folder above, whose entries are returned through it.
TEST_F(Chooser, DotAndDotDot) {
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "sub/inner");
    dir.write("sub/x.c", "");
    dir.write("top.doc", "");
    std::string sub_mask = root + "/sub/*.*";
    std::vector<std::string> names = listing(sub_mask);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], ".");
    EXPECT_EQ(names[1], "..");

    ASSERT_EQ(run(sub_mask + "\r\r"), NO_END);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(cell_text(k), names[std::size_t(k)]);
        EXPECT_EQ(screen_colour_at(cell_col(k), cell_row(k)),
                  names[std::size_t(k)] == "x.c" ? 4 : 6)
            << names[std::size_t(k)];
    }
    EXPECT_TRUE(cell_reversed(0)) << "CR on \".\" keeps the listing and the selection";
    EXPECT_EQ(screen_row(4), std::string(15, ' ') + sub_mask);

    program_reset();
    ASSERT_EQ(run(sub_mask + "\r\x04\r"), NO_END);
    std::string up_mask = root + "/sub/..\\*.*";
    EXPECT_EQ(screen_row(4), std::string(15, ' ') + up_mask);
    std::vector<std::string> up = listing(root + "/*.*");
    int top = index_of(up, "top.doc");
    ASSERT_GE(top, 0);
    EXPECT_EQ(cell_text(top), "top.doc");
    EXPECT_EQ(cell_text(index_of(up, "sub")), "sub");

    program_reset();
    EXPECT_EQ(run(sub_mask + "\r\x04\r" + move_to(top) + "\r"), 0x0D);
    EXPECT_EQ(chosen(), root + "/sub/..\\top.doc");
    EXPECT_TRUE(host_file_exists(name.data()));
}

// CR on a folder lists it; ESC there ends the whole browse with the name unchanged, and
// a file chosen there comes back with both folders.
TEST_F(Chooser, WalkingIntoAFolder) {
    fs::create_directory(dir / "sub");
    dir.write("sub/in.txt", "");
    std::vector<std::string> names = listing(root + "/*.*");
    int sub = index_of(names, "sub");
    ASSERT_GE(sub, 0);
    std::string into = root + "/*.*\r" + move_to(sub) + "\r";
    std::vector<std::string> inner = listing(root + "/sub/*.*");
    int in = index_of(inner, "in.txt");

    EXPECT_EQ(run(into + "\x1b"), 0x0D);
    EXPECT_EQ(chosen(), "old.doc");
    program_reset();
    EXPECT_EQ(run(into + move_to(in) + "\r"), 0x0D);
    EXPECT_EQ(chosen(), root + "/sub\\in.txt");
    EXPECT_TRUE(host_file_exists(name.data()));
}

struct ColourCase {
    const char *entry;
    bool folder;
    int colour;
};

// Colours by the extension after the first ".", whatever its case; folders yellow.
TEST_F(Chooser, ColoursByExtension) {
    const std::vector<ColourCase> cases = {
        {"p.tnc", false, 1}, {"X.BAK", false, 2}, {"q.Kst", false, 3}, {"y.c", false, 4},
        {"Z.C", false, 4},   {"r.asm", false, 5}, {"s.doc", false, 7}, {"noext", false, 7},
        {"a.b.c", false, 7}, {"d.c", true, 6},    {"e.cc", false, 7},
    };
    for (const ColourCase &c : cases) {
        if (c.folder)
            fs::create_directory(dir / c.entry);
        else
            dir.write(c.entry, "");
    }
    std::vector<std::string> names = listing(root + "/*.*");
    ASSERT_EQ(run(root + "/*.*\r"), NO_END);
    for (const ColourCase &c : cases) {
        int k = index_of(names, c.entry);
        ASSERT_GE(k, 0) << c.entry;
        EXPECT_EQ(cell_text(k), c.entry);
        EXPECT_EQ(screen_colour_at(cell_col(k), cell_row(k)), c.colour) << c.entry;
        EXPECT_EQ(screen_colour_at(cell_col(k) + 11, cell_row(k)), c.colour) << c.entry;
        if (!c.folder) {
            EXPECT_EQ(extension_colour(c.entry), c.colour) << c.entry;
        }
    }
}

// V opens the viewer on the selected file; after a key the listing is back with the same
// selection, and CR chooses it.
TEST_F(Chooser, ViewAndBack) {
    dir.write("a.txt", "first a\n");
    dir.write("b.txt", "first b\nsecond b\n");
    std::vector<std::string> names = listing(root + "/*.txt");
    int b = index_of(names, "b.txt");
    std::string keys = root + "/*.txt\r" + move_to(b) + "V";

    ASSERT_EQ(run(keys), NO_END);
    EXPECT_EQ(screen_row(10).substr(16), "first b");
    EXPECT_EQ(screen_row(11).substr(16), "second b");

    program_reset();
    ASSERT_EQ(run(keys + "q"), NO_END);
    EXPECT_FALSE(screen_reversed_at(76, 10)) << "the viewer's window is gone";
    EXPECT_FALSE(screen_reversed_at(16, 10));
    for (std::size_t k = 0; k < names.size(); k++) {
        EXPECT_EQ(cell_text(int(k)), names[k]);
        EXPECT_EQ(cell_reversed(int(k)), int(k) == b);
    }

    program_reset();
    EXPECT_EQ(run(keys + "q\r"), 0x0D);
    EXPECT_EQ(chosen(), root + "/b.txt");
}

struct LongCase {
    const char *label;
    std::string host;  // the file's host name
    std::string shown; // its cell, in UTF-8
    bool as_sjis;      // returned in Shift-JIS (else as the host's bytes)
};

void PrintTo(const LongCase &c, std::ostream *os) {
    *os << c.label;
}

class ChooserLongName : public Chooser, public ::testing::WithParamInterface<LongCase> {};

// A name longer than its cell is shown cut and chosen whole, in the form that opens it.
TEST_P(ChooserLongName, ShownCutReturnedWhole) {
    const LongCase &c = GetParam();
    dir.write(c.host, "x");
    ASSERT_EQ(run(root + "/*.txt\r"), NO_END);
    EXPECT_EQ(cell_text(0), c.shown);
    program_reset();
    ASSERT_EQ(run(root + "/*.txt\r\r"), 0x0D);
    std::string want = root + "/" + (c.as_sjis ? sjis_from_utf8(c.host) : c.host);
    EXPECT_EQ(chosen(), want);
    EXPECT_TRUE(host_file_exists(name.data()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChooserLongName,
    ::testing::Values(LongCase{"ascii", "averyveryverylongname.txt", "averyveryve~", false},
                      LongCase{"utf8", "とても長い日本語のファイル名です.txt", "とても長い~", true},
                      LongCase{"utf8 without a Shift-JIS form", "\xF0\x9F\x98\x80-emoji-name.txt",
                               "〓-emoji-na~", false}),
    [](const auto &p) { return case_name(p.param.label); });

struct InputCase {
    const char *label;
    int browse;
    std::string keys; // "@" stands for the temporary folder
    int key;
    std::string name_after; // "@" likewise
};

void PrintTo(const InputCase &c, std::ostream *os) {
    *os << c.label;
}

std::string with_root(std::string s, const std::string &root) {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, root);
    return s;
}

class ChooserInput : public Chooser, public ::testing::WithParamInterface<InputCase> {};

TEST_P(ChooserInput, Keys) {
    const InputCase &c = GetParam();
    dir.write("a.txt", "");
    fs::create_directory(dir / "sub");
    EXPECT_EQ(run(with_root(c.keys, root), c.browse), c.key);
    EXPECT_EQ(chosen(), with_root(c.name_after, root));
    EXPECT_EQ(screen_row(3), "") << "the input window is closed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChooserInput,
    ::testing::Values(
        InputCase{"ESC keeps the name", 1, "@/a.txt\x1b", 0x1B, "old.doc"},
        InputCase{"Ctrl-E keeps the name", 1, "@/a.txt\x05", 0x05, "old.doc"},
        InputCase{"Ctrl-X keeps the name", 0, "new.doc\x18", 0x18, "old.doc"},
        InputCase{"CR on an empty input without browsing keeps it", 0, "\r", 0x0D, "old.doc"},
        InputCase{"a new name is taken without browsing", 0, "@/new.doc\r", 0x0D, "@/new.doc"},
        InputCase{"a mask is a name without browsing", 0, "*.doc\r", 0x0D, "*.doc"},
        InputCase{"an existing file is taken as typed", 1, "@/a.txt\r", 0x0D, "@/a.txt"},
        InputCase{"an existing folder is taken as typed", 1, "@/sub\r", 0x0D, "@/sub"},
        InputCase{"a name that matches nothing keeps the old one", 1, "@/none.txt\rq", 0x0D,
                  "old.doc"},
        InputCase{"the current name is not offered", 0, "\x19x\r", 0x0D, "x"},
        InputCase{"a folder with a separator at the end lists all of it", 1, "@/\r\x1b", 0x0D,
                  "old.doc"}),
    [](const auto &p) { return case_name(p.param.label); });

// A name that matches nothing says so at row 8 and waits for a key.
TEST_F(Chooser, NoMatch) {
    ASSERT_EQ(run(root + "/none.txt\r"), NO_END);
    EXPECT_EQ(screen_row(8), std::string(10, ' ') + "     ファイルが見つかりません");
    EXPECT_EQ(screen_row(5).substr(10), "    選択:[RET]  表示:[V]  中止:[ESC]");
}

// An empty input, or a drive and colon, browses "*.*" there.
TEST_F(Chooser, EmptyInputAndADriveBrowseAll) {
    dir.write("only.txt", "");
    fs::create_directory(dir / "sub");
    dir.write("sub/in.doc", "");
    std::string table = "C=" + root;
    std::optional<EnvSetting> drives;
    drives.emplace("KESTRAM_DRIVES", table.c_str());
    dos_drives_load();
    std::vector<std::string> names = listing("C:*.*");
    int only = index_of(names, "only.txt");
    ASSERT_GE(only, 0);

    EXPECT_EQ(run("\r" + move_to(only) + "\r"), 0x0D);
    EXPECT_EQ(chosen(), "only.txt");
    program_reset();
    ASSERT_EQ(run("C:\r"), NO_END);
    EXPECT_EQ(screen_row(4), std::string(15, ' ') + "C:*.*");
    program_reset();
    EXPECT_EQ(run("C:\r" + move_to(only) + "\r"), 0x0D);
    EXPECT_EQ(chosen(), "C:only.txt");
    EXPECT_TRUE(host_file_exists(name.data()));
    // A DOS path with "\\": listed without the folder, returned with it.
    program_reset();
    EXPECT_EQ(run("C:\\SUB\\*.DOC\r\r"), 0x0D);
    EXPECT_EQ(chosen(), "C:\\SUB\\in.doc");
    EXPECT_TRUE(host_file_exists(name.data()));

    drives.reset();
    dos_drives_load();
}

// With browsing the function keys type the masks while the input is open, and the keys
// that were installed before come back afterwards.
TEST_F(Chooser, FileMaskKeys) {
    dir.write("m.doc", "");
    key_script_bytes(root + "/");
    key_script_key(HostKey::F10); // "*.doc\r"
    EXPECT_THROW(file_name_input(name, 1), KeysExhausted);
    EXPECT_EQ(screen_row(4), std::string(15, ' ') + root + "/*.doc");
    EXPECT_EQ(cell_text(0), "m.doc");
    std::array<uint8_t, KEYS_SIZE> during{};
    keys_get_all(during.data());
    EXPECT_STREQ(reinterpret_cast<const char *>(during.data() + keys_entry_offset(1)), "*.*\r");

    program_reset();
    std::array<uint8_t, KEYS_SIZE> before{};
    keys_get_all(before.data());
    key_script_bytes(root + "/");
    key_script_key(HostKey::F10);
    key_script_bytes("\r");
    EXPECT_EQ(file_name_input(name, 1), 0x0D);
    EXPECT_EQ(chosen(), root + "/m.doc");
    std::array<uint8_t, KEYS_SIZE> after{};
    keys_get_all(after.data());
    EXPECT_EQ(after, before);
}

// A mask's folder part ends at its last separator; the second byte of a Shift-JIS pair
// (表 is 95h 5Ch) is no separator.
TEST_F(Chooser, AShiftJisMaskKeepsItsPairs) {
    dir.write("表示.txt", "");
    dir.write("other.txt", "");
    std::string hyo = sjis_from_utf8("表");
    EXPECT_EQ(run(root + "/" + hyo + "*.txt\r\r"), 0x0D);
    EXPECT_EQ(chosen(), root + "/" + sjis_from_utf8("表示.txt"));
    EXPECT_TRUE(host_file_exists(name.data()));
}

struct TailCase {
    const char *text;
    int width;
    std::string shown;   // the field's cells, UTF-8
    std::string colours; // of each column: w the field's, y the cut mark, g a control's letter
};

// A name that fits, padded with blanks; a longer one by its end, a yellow mark where it
// is cut and a pair never cut in two; control characters as letters. Nothing is drawn
// past the field.
TEST_F(Chooser, ShowFieldTail) {
    const std::vector<TailCase> cases = {
        {"abc", 6, "abc   ", "wwwwww"},
        {"abcdefgh", 6, "<defgh", "ywwwww"},
        {"", 4, "    ", "wwww"},
        {"x\x93\xFA\x96\x7B", 5, "x日本", "wwwww"},
        {"x\x93\xFA\x96\x7B", 4, "<本 ", "ywww"}, // 日 would need one column more
        {"x\x93\xFA\x96\x7B", 3, "<本", "yww"},
        {"new\nline.doc", 13, "newJline.doc ", "wwwgwwwwwwwww"},
        {"a\x1b[2Jb.doc", 8, "<2Jb.doc", "ywwwwwww"},
        {"a\x1b[2Jb.doc", 10, "a[[2Jb.doc", "wgwwwwwwww"},
    };
    for (const TailCase &c : cases) {
        program_reset();
        con_print_at(2, 0, 0, 12, std::string(80, '#').c_str());
        show_field_tail(7, 1, 20, 12, c.text, c.width);
        std::string got;
        for (int col = 20; col < 20 + c.width; col++) {
            uint8_t flags = textmem_flags(col, 12);
            const char want = c.colours[std::size_t(col - 20)];
            EXPECT_EQ(screen_colour_at(col, 12), want == 'y'   ? 6
                                                 : want == 'g' ? 4
                                                               : 7)
                << c.text << " column " << col - 20;
            EXPECT_TRUE(screen_reversed_at(col, 12)) << c.text;
            if (flags & CELL_WIDE_RIGHT) continue;
            if (flags & CELL_WIDE_LEFT) {
                got += char(text_memory[textmem_cell(col, 12)]);
                got += char(text_memory[textmem_cell(col, 12) + 1]);
            } else {
                got += char(textmem_char(col, 12));
            }
        }
        EXPECT_EQ(utf8_from_sjis(got), c.shown) << c.text;
        EXPECT_EQ(textmem_char(20 + c.width, 12), '#') << "nothing after the field: " << c.text;
        EXPECT_EQ(screen_row(13), "") << "nothing below it: " << c.text;
    }
}

// A chosen path that does not fit the caller's buffer is not cut: the name stays.
TEST_F(Chooser, APathTooLongForTheBufferKeepsTheName) {
    dir.write("a.txt", "");
    std::array<char, 16> small{};
    std::snprintf(small.data(), small.size(), "old.doc");
    key_script_bytes(root + "/*.txt\r\r");
    EXPECT_EQ(file_name_input(small, 1), 0x0D);
    EXPECT_STREQ(small.data(), "old.doc");
}

} // namespace
