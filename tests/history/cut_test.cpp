// The range commands: which lines a range holds on a ring that has wrapped and one that
// has not, Cut & Save into a new file as host text, Cut & Edit appending and running the
// editor, the print, the transmit with and without local echo, the messages; and the
// capture that R starts from the cursor line.
#include "history/cut.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/window.h"
#include "history/history_support.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/files/dosname.h"
#include "platform/system/child.h"
#include "platform/system/waits.h"
#include "platform/terminal/keyboard.h"
#include "support/file_util.h"
#include "support/tempdir.h"
#include "transfer/download.h"
#include "utilities/printer.h"

namespace {

// Numbered lines as the history holds them, each with its CR LF.
std::string stored(std::initializer_list<int> lines) {
    std::string s;
    for (int n : lines) s += numbered(n) + "\r\n";
    return s;
}

class CutTest : public HistoryViewTest {
  protected:
    TempDir dir;
    void TearDown() override {
        child_set_hook(nullptr);
        unsetenv("KESTRAM_PRINTER");
        unsetenv("KESTRAM_FILE_CHARSET");
        HistoryViewTest::TearDown();
    }
    // The viewer opened on what was received, these keys, and the screen left as it is.
    void view(const std::string &k) {
        history_view_open();
        keys(k);
    }
    // A cut command given in the viewer, its file name typed when it asks for one.
    void cut(char letter, const std::string &name = "") {
        if (letter == 'D' || letter == 'E') key_script_bytes(name + "\r");
        ASSERT_TRUE(history_view_key(letter));
    }
};

TEST_F(CutTest, RangesOnBothRings) {
    struct Case {
        const char *name;
        std::string before_s; // moves before S
        std::string after_s;  // moves from S to the other end
        int oldest, newest;   // the range, in lines before the one being written (0: it)
    };
    const std::string up3 = "\x05\x05\x05";
    const Case cases[] = {
        {"S on a line, two lines up: the cursor line first", up3, "\x05\x05", 5, 3},
        {"S on a line, two lines down: from the marked line", up3, "\x18\x18", 3, 1},
        {"S and the command on the same line: that line", up3, "", 3, 3},
        {"S on the line being written, up two: its characters last", "", "\x05\x05", 2, 0},
        {"S on the line being written and the command there", "", "", 0, 0},
        {"down onto the line being written", up3, "\x18\x18\x18", 3, 0},
        {"a range longer than the screen", "\x12\x12", "\x03\x03", 40, 0},
    };
    for (int total : {60, 450}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (total > 400 ? ", wrapped" : ", not wrapped"));
            history_reset();
            history_init();
            line->tx.clear();
            con_putc(0x1A);
            receive_lines(0, total);
            air("par");
            view(c.before_s + "S" + c.after_s);
            cut('X');
            std::string want;
            for (int b = c.oldest; b >= c.newest; b--) want += b == 0 ? "par" : stored({total - b});
            EXPECT_EQ(sent_text(*line), want);
            EXPECT_EQ(history_viewer.mark_set, 0);
            history_view_close();
        }
    }
}

TEST_F(CutTest, SaveWritesTheRangeOldestFirstAsHostText) {
    receive_lines(0, 5);
    air("first\r\n");
    air(sj("こんにちは、ＪＡ１ＸＹＺ\r\n"));
    air("\x1b[31mred\x1b[m\r\n");
    air("last\r\n");
    std::string file = dir / "cut.txt";
    // S on "red", up to the Japanese line: two lines, the cursor line first.
    view("\x05\x05S\x05");
    int row = con_row();
    cut('D', file);
    EXPECT_EQ(read_file(file), "こんにちは、ＪＡ１ＸＹＺ\n\x1b[31mred\x1b[m\n");
    // The cursor's row shows the line after the range, the range in green above it.
    EXPECT_EQ(con_row(), row);
    EXPECT_EQ(screen_row(row), "last");
    EXPECT_EQ(screen_row(row - 1), "red");
    EXPECT_EQ(screen_row(row - 2), "こんにちは、ＪＡ１ＸＹＺ");
    EXPECT_EQ(screen_colour_at(0, row - 2), 4);
    EXPECT_EQ(screen_colour_at(0, row), 7);
    EXPECT_EQ(history_line(history_cursor_line()), "last\r\n");
    history_view_close();
}

TEST_F(CutTest, SaveUnderSjisFileCharsetKeepsTheBytes) {
    setenv("KESTRAM_FILE_CHARSET", "sjis", 1);
    std::string jp = sj("漢字");
    air(jp + "\r\n");
    std::string file = dir / "cut.txt";
    view("\x05S");
    cut('D', file);
    EXPECT_EQ(read_file(file), jp + "\r\n");
    history_view_close();
}

TEST_F(CutTest, HostTextOfHistoryLines) {
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        std::string want;
    };
    const std::string a = sj("あ");
    const Case cases[] = {
        {"CR LF becomes LF", {"ab\r\n", "\r\n"}, "ab\n\n"},
        {"a pair split by the 80th column is joined", {"x" + a.substr(0, 1), a.substr(1)}, "xあ"},
        {"half-width katakana", {"\xB1\xB2"}, "ｱｲ"},
        {"a lead byte without its trail as it came", {"\x82", "!"}, "\x82!"},
        {"a lead byte at the very end as it came", {"z\x88"}, "z\x88"},
        {"a byte that starts no character as it came", {"\x80\xFD"}, "\x80\xFD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SjisText state;
        std::string got;
        for (const std::string &l : c.lines) got += history_text_for_host(l, state);
        got += history_text_end(state);
        EXPECT_EQ(got, c.want);
    }
}

// A name that is taken: a file, or a link to a file that is not there, which an open
// would follow and make (the look before the open sees no file behind it).
TEST_F(CutTest, SaveOntoANameThatExistsWritesNothing) {
    receive_lines(0, 5);
    std::string file = dir.write("old.txt", "kept as it was\r\n");
    std::filesystem::create_symlink(dir / "made-through-the-link.txt", dir / "link.txt");
    con_options.after_wait = 2; // the message waits for a key
    for (const std::string &name : {file, dir / "link.txt"}) {
        SCOPED_TRACE(name);
        view("\x05S\x05");
        key_script_bytes(name + "\r");
        EXPECT_THROW(history_view_key('D'), KeysExhausted);
        EXPECT_NE(screen_row(2).find("File already exist."), std::string::npos) << screen_dump();
        EXPECT_EQ(history_viewer.mark_set, 0);
        window_reset();
        history_view_close();
    }
    EXPECT_EQ(read_file(file), "kept as it was\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "made-through-the-link.txt"));
}

TEST_F(CutTest, NoStartLineMessage) {
    receive_lines(0, 5);
    con_options.after_wait = 2;
    for (const std::string &before :
         std::vector<std::string>{"", "\x05S\x05X"}) { // never marked; marked and used
        SCOPED_TRACE(before.empty() ? "never marked" : "a second command");
        view(before);
        line->tx.clear();
        EXPECT_THROW(history_view_key('D'), KeysExhausted);
        EXPECT_NE(screen_row(2).find("開始行が指定されていません"), std::string::npos)
            << screen_dump();
        EXPECT_EQ(screen_colour_at(5, 2), 6);
        EXPECT_TRUE(screen_reversed_at(5, 2));
        EXPECT_EQ(sent_text(*line), "");
        window_reset();
    }
}

TEST_F(CutTest, NameInputLeftOrFileNotOpenedEndsSilently) {
    receive_lines(0, 5);
    for (const std::string &name : {std::string(""), dir / "no-such-folder/x.txt"}) {
        SCOPED_TRACE(name);
        view("\x05S");
        const ScreenShot before = screen_shot();
        key_script_bytes(name.empty() ? "\x1b" : name + "\r");
        ASSERT_TRUE(history_view_key('D'));
        EXPECT_EQ(history_viewer.mark_set, 0);
        // Only the blue bar on the cursor row is left of the command.
        ScreenShot after = screen_shot();
        EXPECT_EQ(after.row, before.row);
        EXPECT_TRUE(screen_reversed_at(0, before.row));
        EXPECT_EQ(screen_colour_at(0, before.row), 1);
        history_view_close();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

TEST_F(CutTest, EditAppendsAndRunsTheEditorThenRedrawsThePage) {
    receive_lines(0, 60);
    std::string file = dir.write("notes.txt", "old notes\n");
    set_text(settings.editor_cmd, "myedit -x");
    std::vector<std::string> argv_seen;
    std::string content_seen;
    child_set_hook([&](const std::vector<std::string> &argv) {
        argv_seen = argv;
        content_seen = read_file(file);
        return ChildResult{ChildEnd::Exited, 0};
    });
    // S on line 50, up to 48; the cursor was on row 11 when E began.
    view("\x12" + std::string(10, '\x18') + "S\x05\x05");
    int row = con_row();
    ASSERT_EQ(row, 11);
    cut('E', file);
    EXPECT_EQ(content_seen, "old notes\nline 048\nline 049\nline 050\n");
    ASSERT_FALSE(argv_seen.empty());
    EXPECT_NE(argv_seen.back().find("myedit -x '" + file + "'"), std::string::npos)
        << argv_seen.back();
    // view_top = end + 1 - row: row 11 shows line 51, the rows above the lines before it.
    EXPECT_EQ(history_viewer.view_top, 51 - row);
    EXPECT_EQ(con_row(), row);
    EXPECT_EQ(con_col(), 0);
    for (int r = 0; r < 20; r++) EXPECT_EQ(screen_row(r), numbered(40 + r)) << r;
    for (int r = 20; r <= screen_last_row; r++) EXPECT_EQ(screen_row(r), "") << r;
    EXPECT_EQ(screen_colour_at(0, row - 1), 7);
    history_view_close();
}

// The name the operator typed reaches the editor as one argument, the host path it maps
// to, whatever it holds: none of it is shell syntax, and nothing else runs. The editor
// here writes each argument it gets in brackets; EDITOR itself stays the operator's
// command text, its quotes and redirection included.
TEST_F(CutTest, EditGivesTheEditorTheMappedNameAsOneArgument) {
    struct Case {
        const char *typed, *host;
    };
    const Case cases[] = {
        {"a&b.txt", "a&b.txt"}, {"x y.txt", "x y.txt"},        {"$(touch z)", "$(touch z)"},
        {"'q'", "'q'"},         {"sub\\ed.txt", "sub/ed.txt"}, {"it's;ls", "it's;ls"},
    };
    std::filesystem::create_directory(dir / "sub");
    // Names from the test's folder, and back to where the tests run afterwards.
    struct InFolder {
        std::filesystem::path before = std::filesystem::current_path();
        explicit InFolder(const std::filesystem::path &to) {
            std::filesystem::current_path(to);
            dos_drives_load();
        }
        ~InFolder() {
            std::filesystem::current_path(before);
            dos_drives_load();
        }
    } in_folder(dir.root());
    const std::string args = dir / "args";
    set_text(settings.editor_cmd, ("printf '[%s]' >> " + args).c_str());
    receive_lines(0, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        std::filesystem::remove(args);
        view("\x05S");
        cut('E', c.typed);
        history_view_close();
        std::string got = read_file(args);
        ASSERT_TRUE(got.size() > 2 && got.front() == '[' && got.back() == ']') << got;
        std::string path = got.substr(1, got.size() - 2);
        EXPECT_EQ(path.find(']'), std::string::npos) << "one argument: " << got;
        EXPECT_TRUE(std::filesystem::equivalent(path, dir / c.host)) << got;
        EXPECT_EQ(read_file(dir / c.host), numbered(4) + "\n") << "the file the range went to";
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "z")) << "a command in the name ran";
}

TEST_F(CutTest, EditOntoTheLineBeingWrittenLeavesTheCursorOnIt) {
    receive_lines(0, 30);
    air("par");
    std::string file = dir / "e.txt";
    child_set_hook([](const std::vector<std::string> &) { return ChildResult{}; });
    view("\x05S\x18");
    cut('E', file);
    EXPECT_EQ(read_file(file), "line 029\npar");
    EXPECT_EQ(con_row(), 23);
    EXPECT_EQ(history_cursor_line(), history.cur_line);
    EXPECT_EQ(screen_row(22), numbered(29));
    history_view_close();
}

TEST_F(CutTest, PrintDrawsTheRangeInRedAndPrintsItsBytes) {
    std::string printed = dir / "printer.out";
    setenv("KESTRAM_PRINTER", printed.c_str(), 1);
    receive_lines(0, 10);
    air(sj("漢字\r\n"));
    receive_lines(10, 3);
    // S on the Japanese line, the cursor two down from it: it first goes up to the mark.
    view("\x05\x05\x05\x05S\x18\x18");
    int row = con_row();
    cut('P');
    printer_close();
    EXPECT_EQ(read_file(printed), sj("漢字\r\n") + stored({10, 11}));
    EXPECT_EQ(con_row(), row);
    EXPECT_EQ(screen_row(row), numbered(12));
    for (int r = row - 3; r < row; r++) EXPECT_EQ(screen_colour_at(0, r), 2) << r;
    EXPECT_EQ(screen_row(row - 3), "漢字");
    EXPECT_EQ(screen_colour_at(0, row - 4), 7);
    history_view_close();
}

TEST_F(CutTest, TransmitWithLocalEchoEntersTheHistoryAgain) {
    receive_lines(0, 20);
    air("par");
    local_echo = 1;
    view("\x05\x05S\x18\x18");
    int row = con_row();
    cut('X');
    // What went out is what the range held before its echo joined the line being written.
    EXPECT_EQ(sent_text(*line), stored({18, 19}) + "par");
    EXPECT_EQ(history_line(20), "par" + stored({18}));
    EXPECT_EQ(history_line(21), stored({19}));
    EXPECT_EQ(history_line(22), "par");
    EXPECT_EQ(con_row(), row);
    EXPECT_EQ(history_cursor_line(), history.cur_line);
    history_view_close();
}

// X sends the text as the screen showed it: a Ctrl-C relayed in a text would put the TNC
// in command mode and make the next line a command.
TEST_F(CutTest, TransmitLeavesOutWhatTheScreenHidAndSaysHowMuch) {
    struct Case {
        const char *name;
        std::string received; // the last two lines of it are the range
        std::string sent;
        long left_out;
    };
    const std::string kanji = sj("漢字");
    const std::string sequence_at_80 = std::string(78, 'a') + "\x1b[";
    const Case cases[] = {
        {"a Ctrl-C in a relayed text", "JA1XYZ: 73" + kanji + "\x03\r\nDISCONNECT\r\n",
         "JA1XYZ: 73" + kanji + "\r\nDISCONNECT\r\n", 1},
        {"colour sequences whole", "\x1b[31mred\x1b[m\r\nnext\r\n", "red\r\nnext\r\n", 8},
        {"a title string to its BEL, a locate with its two bytes",
         "a\x1b]0;title\x07"
         "b\r\n\x1b=#%at\r\n",
         "ab\r\nat\r\n", 14},
        {"TAB kept; BEL, BS, Ctrl-Z and DEL left out", "a\tb\x07\x08\x1a\x7f\r\nc\r\n",
         "a\tb\r\nc\r\n", 4},
        {"a sequence that the 80th column splits", sequence_at_80 + "1mb\r\n",
         std::string(78, 'a') + "b\r\n", 4},
        {"nothing hidden: no message", "plain\r\ntext\r\n", "plain\r\ntext\r\n", 0},
    };
    con_options.after_wait = 2; // the message waits for a key
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        history_reset();
        history_init();
        con_putc(0x1A);
        line->tx.clear();
        air("before\r\n" + c.received);
        view("\x05\x05S\x18");
        if (c.left_out == 0) {
            ASSERT_TRUE(history_view_key('X'));
        } else {
            EXPECT_THROW(history_view_key('X'), KeysExhausted);
            const std::string told =
                "制御コード " + std::to_string(c.left_out) + " バイトを除いて送信しました";
            EXPECT_EQ(screen_row(2).substr(5), told) << screen_dump();
            EXPECT_EQ(screen_colour_at(5, 2), 6);
        }
        EXPECT_EQ(sent_text(*line), c.sent);
        window_reset();
        history_view_close();
    }
}

TEST_F(CutTest, DownloadFromTheCursorLine) {
    std::string file = dir / "dnld.doc";
    set_text(settings.download_name, file.c_str());
    receive_lines(0, 10);
    air(sj("漢字"));
    struct Case {
        const char *name;
        int16_t format;
        std::string moves;
        std::string want;
    };
    const Case cases[] = {
        {"ASCII from two lines up", 0, "\x05\x05", "line 008\nline 009\n漢字"},
        {"BINARY from two lines up", 1, "\x05\x05", stored({8, 9}) + sj("漢字")},
        {"the cursor on the line being written: its characters only", 0, "", "漢字"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        download_open_choice = 1; // new
        download_format_choice = c.format;
        view(c.moves);
        key_script_bytes("d"); // starts the capture from its menu
        EXPECT_FALSE(history_view_key('R'));
        history_view_close();
        EXPECT_EQ(download_on, 1);
        air("\r\nnext\r\n"); // and it goes on with what arrives
        download_command();
        std::string after = c.format == 0 ? "\nnext\n" : "\r\nnext\r\n";
        EXPECT_EQ(read_file(file), c.want + after);
        history_reset();
        history_init();
        receive_lines(0, 10);
        air(sj("漢字"));
    }
}

TEST_F(CutTest, DownloadWhileACaptureRunsSaysSo) {
    std::string file = dir / "dnld.doc";
    set_text(settings.download_name, file.c_str());
    key_script_bytes("d");
    download_command();
    ASSERT_EQ(download_on, 1);
    receive_lines(0, 5);
    con_options.after_wait = 2;
    view("\x05");
    EXPECT_THROW(history_view_key('R'), KeysExhausted);
    EXPECT_NE(screen_row(2).find("既にダウンロード中です"), std::string::npos) << screen_dump();
    EXPECT_EQ(screen_colour_at(5, 2), 6);
    window_reset();
    // Given a key, the viewer then closes.
    key_script_bytes(" ");
    EXPECT_FALSE(history_view_key('R'));
    EXPECT_EQ(download_on, 1);
}

TEST_F(CutTest, DownloadMenuLeftWithEscWritesNothing) {
    std::string file = dir / "dnld.doc";
    set_text(settings.download_name, file.c_str());
    receive_lines(0, 5);
    view("\x05");
    key_script_bytes("\x1b");
    EXPECT_FALSE(history_view_key('R'));
    EXPECT_EQ(download_on, 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
