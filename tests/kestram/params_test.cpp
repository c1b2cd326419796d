// The command line and parameter files: item dispatch, the reverse argument order,
// keywords, files with their pieces and nesting, environment expansion, escapes, the
// usage screen, and the field bounds.
#include "kestram/params.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "kestram/kestram.h"
#include "platform/base/charset.h"
#include "platform/system/system.h"
#include "ports/ports.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Number of descriptors this process has open, from Linux's /proc. Reading the directory takes a
// descriptor of its own, which is in each count alike, so compare two counts and do not rely on
// one alone.
int open_fd_count() {
    int n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/fd")) n++;
    return n;
}

// Takes the field up to its first NUL; what an earlier, longer value left behind that NUL does not
// count.
std::string text_of(const std::array<char, TEXT_FIELD> &field) {
    return field.data();
}

// The usage screen's error line for text, in Shift-JIS as the program writes it.
std::string error_line(const std::string &text) {
    // text is put in unchanged and must already be Shift-JIS; the words around it are converted
    // here.
    return std::string(sj("パラメータ [")) + text + sj("] に誤りがあります。\n");
}

// Feeds items to the parser at two levels: run_args() passes a whole command line to
// apply_arguments(), and apply_argument() takes one item, which may be "-f" and a file made by
// file(). A bad item ends the program, so such calls go through exit_of() or exit_code_of(), and
// what was printed is then fetched with host_take_stdout().
class ParamsTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        console_mode(1); // as at start-up: standard output is not yet the terminal's
        // Drops what was written before the test, since some tests compare the output as a whole.
        host_take_stdout();
    }
    void TearDown() override { KstTest::TearDown(); }

    // Writes a parameter file byte for byte and gives its path.
    std::string file(const std::string &name, const std::string &content) {
        std::string path = (dir / name).string();
        // The stream is a temporary, so the file is flushed and closed before its path is given
        // out and the parser opens it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Runs the command line kestram args... as start-up does.
    void run_args(std::vector<std::string> args) {
        // The program name goes in before the pointers are taken: an insert afterwards would move
        // the strings and leave argv pointing at the old places.
        args.insert(args.begin(), "kestram");
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        apply_arguments(int(argv.size()), argv.data());
    }

    int exit_of(const std::string &item) {
        return exit_code_of([&] { apply_argument(item.c_str()); });
    }

    TempDir tmp;
    // Initialised from tmp and therefore declared after it, as members are set up in the order of
    // their declaration.
    fs::path dir{tmp.path("")};
};

// --- The order of the arguments ---

TEST_F(ParamsTest, EarlierArgumentWinsAndFileSitsAtItsPlace) {
    std::string f = "-f" + file("c4.kst", "-c4\r\n");
    struct Case {
        std::vector<std::string> args;
        int colour;
    };
    // The arguments are applied from last to first, so the earliest is written last and stays.
    // {"-c2", f} sets 4 from the file and then 2; {f, "-c6"} sets 6 and then 4; {"-c6", f, "-c2"}
    // goes 2, 4, 6.
    const Case cases[] = {
        {{"-c3", "-c5"}, 3},    {{"-c5", "-c3"}, 5},
        {{"-c2", f}, 2}, // before -f: beats the file
        {{f, "-c6"}, 4}, // after -f: the file wins
        {{"-c6", f, "-c2"}, 6}, {{}, 7},
    };
    for (const Case &c : cases) {
        // Set back for each case, so that the empty command line shows 7 and not the colour of the
        // case before.
        screen_colour = 7;
        run_args(c.args);
        EXPECT_EQ(screen_colour, c.colour) << ::testing::PrintToString(c.args);
    }
}

TEST_F(ParamsTest, ProgramNameIsNoItem) {
    std::vector<std::string> args{"no-such-item"};
    std::vector<char *> argv{args[0].data()};
    // The name would be a parameter error if it were taken for an item. -1 means that the call
    // came back without ending the program.
    EXPECT_EQ(exit_code_of([&] { apply_arguments(1, argv.data()); }), -1);
}

// --- Options ---

TEST_F(ParamsTest, ColourOption) {
    // A number from 1 to 7 is taken as it is; 0, 9, a negative or overlong number and a missing
    // one give 7. Blanks before the digits are skipped and what follows them is ignored, so "-c 2"
    // is 2 and "-c4x" is 4.
    const std::pair<const char *, int> cases[] = {
        {"-c3", 3},
        {"-c1", 1},
        {"-c7", 7},
        {"-c9", 7},
        {"-c0", 7},
        {"-c", 7},
        {"-cx", 7},
        {"-c-3", 7},
        {"-c 2", 2},
        {"/c5", 5},
        {"-C4", 4},
        {"-c4x", 4},
        {"-c99999999999999999999", 7},
    };
    for (auto [item, colour] : cases) {
        // Something other than 7, so that falling back to 7 shows as a change and not as a value
        // left alone.
        screen_colour = 5;
        apply_argument(item);
        EXPECT_EQ(screen_colour, colour) << item;
    }
}

TEST_F(ParamsTest, SlashAndDashAreTheSameOption) {
    apply_argument("/b1200");
    PortConfig slash = port_config;
    // A different speed in between: without it the last comparison would hold even if "-b1200" did
    // nothing the second time.
    apply_argument("-b9600");
    PortConfig other = port_config;
    apply_argument("-b1200");
    EXPECT_EQ(port_config.speed, slash.speed);
    EXPECT_NE(port_config.speed, other.speed);

    apply_argument("/mE71X");
    slash = port_config;
    apply_argument("-mN82N");
    other = port_config;
    apply_argument("-mE71X");
    EXPECT_EQ(port_config.mode, slash.mode);
    EXPECT_NE(port_config.mode, other.mode);
}

TEST_F(ParamsTest, SystemParametersDecodedWithoutTouchingTheItem) {
    // The letters are read by position: "2" is the port, "t" gives after_wait 1, "n" gives
    // daytime_at_start 0 and "y" gives sjis_bs_per_byte 0. The item is a writable array, so that
    // decoding which raised the letters to upper case in place would show in the last check.
    char item[] = "-a2tny0000kt";
    apply_argument(item);
    EXPECT_EQ(cur_port, 2);
    EXPECT_EQ(sysparams.after_wait, 1);
    EXPECT_EQ(sysparams.daytime_at_start, 0);
    EXPECT_EQ(sysparams.sjis_bs_per_byte, 0);
    EXPECT_STREQ(item, "-a2tny0000kt");
}

// --- Items that end in the parameter error ---

TEST_F(ParamsTest, BadItemsShowUsageAndExitOne) {
    // The second text is what stands between the brackets: an item loses its leading "-", "/" or
    // "@" and other text is shown whole, so "-" alone gives empty brackets. "#" and ";" start no
    // comment, and "XTNC" does not match "TNC", because a keyword must stand at the start.
    const std::pair<const char *, const char *> cases[] = {
        {"-L", "L"},
        {"-d", "d"},
        {"-x", "x"},
        {"/Lfoo", "Lfoo"},
        {"-", ""},
        {"#comment", "#comment"},
        {";comment", ";comment"},
        {"kestram.kst", "kestram.kst"},
        {"@TXWAIT", "TXWAIT"},
        {"@NOSUCH=1", "NOSUCH=1"},
        {"@XTNC=K", "XTNC=K"},
        {"@100%=x", "100%=x"},
    };
    for (auto [item, shown] : cases) {
        EXPECT_EQ(exit_of(item), 1) << item;
        // Taken in each pass, so that the ending compared belongs to this item.
        std::string out = host_take_stdout();
        EXPECT_TRUE(out.ends_with(error_line(shown))) << item;
    }
}

// The item is shown in Shift-JIS whatever the terminal's character set: taken byte for
// byte, a UTF-8 item was garbled and its last byte took the "]" into a pair.
TEST_F(ParamsTest, ErrorShowsACommandLineItemInShiftJis) {
    struct Case {
        const char *charset, *item, *shown;
    };
    const Case cases[] = {
        {"utf8", "日本語.kst", "\x93\xfa\x96\x7b\x8c\xea.kst"},
        {"utf8", "\xF0\x9F\x98\x80x", "?x"}, // no Shift-JIS form
        {"utf8", "x\xE6\x97", "x?"},         // cut UTF-8
        {"sjis", "\x93\xfa\x96\x7b", "\x93\xfa\x96\x7b"},
        {"sjis", "\xB1x\x93", "\xB1x?"}, // a lead byte without its trail
        {"ascii", "caf\xC3\xA9", "caf??"},
    };
    const char *old = std::getenv("KESTRAM_CHARSET");
    const std::string saved = old != nullptr ? old : "";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.item);
        setenv("KESTRAM_CHARSET", c.charset, 1);
        // A first argument that is no item is the device: the second one is the error.
        EXPECT_EQ(exit_code_of([&] { run_args({"-c3", "tnc", c.item}); }), 1);
        EXPECT_TRUE(host_take_stdout().ends_with(error_line(c.shown)));
    }
    if (old != nullptr)
        setenv("KESTRAM_CHARSET", saved.c_str(), 1);
    else
        unsetenv("KESTRAM_CHARSET");
}

// A parameter file's line is Shift-JIS already, in a UTF-8 terminal too; a line cut
// after a lead byte still shows its "]".
TEST_F(ParamsTest, ErrorShowsAFileLineAsItIs) {
    std::string f = file("sj.kst", "\x93\xfa\x96\x7b\r\n");
    EXPECT_EQ(exit_of("-f" + f), 1);
    EXPECT_TRUE(host_take_stdout().ends_with(error_line("\x93\xfa\x96\x7b")));
    // "#" and 125 letters are 126 bytes, so a piece of 127 takes in 0x93 and leaves 0xFA for the
    // next. The lead byte without its pair is shown as "?"; kept as it is, it would join with the
    // "]" that follows.
    std::string g = file("cut.kst", "#" + std::string(125, 'x') + "\x93\xfa\r\n");
    EXPECT_EQ(exit_of("-f" + g), 1);
    EXPECT_TRUE(host_take_stdout().ends_with(error_line("#" + std::string(125, 'x') + "?")));
}

// The item is text of a file (or of the command line): its control characters are shown
// as the console shows them, in colour, and never reach the operator's terminal to act.
// A shared parameter file could otherwise set the clipboard, retitle the window and
// clear the screen.
TEST_F(ParamsTest, ErrorShowsTheControlCharactersOfTheItemVisibly) {
    const std::string green = "\x1b[32m", red = "\x1b[31m", own = "\x1b[0m";
    struct Case {
        std::string line, shown;
    };
    const Case cases[] = {
        {"-zz\x1b]52;c;aGVsbG8=\a\x1b]0;pwned\a\x1b[2J",
         "zz" + green + "[" + own + "]52;c;aGVsbG8=" + green + "G[" + own + "]0;pwned" + green +
             "G[" + own + "[2J"},
        {"-z\x01x\x7f", "z" + green + "A" + own + "x" + red + "$" + own},
        {"@NOSUCH=\x1b\x7f\x9b"
         "1",
         "NOSUCH=" + green + "[" + red + "$" + own + "?1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(exit_of("-f" + file("shared.kst", c.line + "\r\n")), 1);
        std::string out = host_take_stdout();
        EXPECT_TRUE(out.ends_with(error_line(c.shown))) << out.substr(out.rfind('['));
        EXPECT_EQ(exit_of(c.line), 1); // on the command line too
        out = host_take_stdout();
        EXPECT_TRUE(out.ends_with(error_line(c.shown))) << out.substr(out.rfind('['));
    }
}

// The lines below the heading, in UTF-8. The test for standard output converts them to Shift-JIS
// and the one for the console expands their TABs. Their number is also written in that second
// test: 14 lines fill rows 1 to 14, and the error line follows in row 15.
const char *const usage_lines[] = {
    "例: A>kestram -mn81xe -b9600 -a1KDNTTTNKT -fconfig.kst",
    "\t\t    parity   awlen   stopbit Xflow echo",
    "  -mN81XE : RS232C mode <N|E|O> <5|6|7|8> <1|2|3> <N|X> <N|E>",
    "  -b9600  : speed <75|150|･･･9600>",
    "  -L      : PC98LTのとき指定すること",
    "  -fNAME  : 設定ファイルの指定",
    "  -a1KDNddddKT:システムパラメータデフォルト値",
    "\t 1  : <1|2|3>\t起動時ポート番号",
    "\t 2  : <N|T|K>\tコマンド終了後、ﾉｰｳｪｲﾄ／ﾀｲﾏ／ｷｰ入力",
    "\t 3  : <D|N>\t起動時 DAYTIME 設定",
    "\t 4  : <Y|N>\tシフトＪＩＳの１回消去を無効にする",
    "\t 5678\t\tdummy",
    "\t 9  : <K|N>\t'N'のときＰＦキーを初期化しない",
    "\t10  : <T|N>\t'T'のとき透過モードでアップロード",
};

std::string usage_heading() {
    return std::string(sj("\tＫＥＳＴＲＡＭ ver")) + "4.2Fr1" + sj(" 起動方法\n");
}

// As the console shows a text from column 0; every TAB in these texts stands before
// any double-byte character, so a byte counts as a column.
std::string expand_tabs(const std::string &utf8) {
    // out's length serves as the column. In "\t 1  : <1|2|3>\t" the first TAB gives 8 blanks and
    // the 14 characters after it reach column 22, so the second TAB adds 8 - 22 % 8 = 2 and the
    // text goes on at 24.
    std::string out;
    for (char c : utf8) {
        if (c == '\t')
            out.append(8 - out.size() % 8, ' ');
        else
            out += c;
    }
    return out;
}

// At start-up, before the terminal session, the whole screen is standard output.
TEST_F(ParamsTest, UsageScreenOnStandardOutputAtStartUp) {
    // Kept to show that the usage screen leaves text memory alone at start-up, where it goes to
    // standard output.
    std::string before = screen_dump();
    EXPECT_EQ(exit_of("-L"), 1);
    std::string expected = usage_heading();
    for (const char *line : usage_lines) expected += sjis_from_utf8(line) + "\n";
    expected += error_line("L");
    EXPECT_EQ(host_take_stdout(), expected);
    EXPECT_EQ(screen_dump(), before);
}

TEST_F(ParamsTest, UsageScreenOnTheConsoleWhileTheTerminalRuns) {
    // The same usage screen with the console in its terminal mode: the text has to appear on the
    // screen and standard output has to stay empty.
    console_mode(0);
    // The rows are compared from 0, so the output has to start at the top.
    con_goto(0, 0);
    EXPECT_EQ(exit_of("-x"), 1);
    console_mode(1);
    EXPECT_EQ(host_take_stdout(), "");
    EXPECT_EQ(screen_row(0), expand_tabs("\tＫＥＳＴＲＡＭ ver4.2Fr1 起動方法"));
    for (int i = 0; i < 14; i++) EXPECT_EQ(screen_row(i + 1), expand_tabs(usage_lines[i])) << i;
    EXPECT_EQ(screen_row(15), "パラメータ [x] に誤りがあります。");
}

// --- Keywords ---

TEST_F(ParamsTest, MatchKeyword) {
    struct Case {
        const char *line, *keyword, *value; // value nullptr: no match
    };
    // The keyword is compared without regard to case at the start of the line, and the value
    // begins right after the first "=". What stands between the two is skipped, so
    // "Prologue1X=name" matches PROLOGUE1, but a blank after the "=" belongs to the value. Without
    // "=" there is no match even if the keyword is complete.
    const Case cases[] = {
        {"TNC=kpx", "TNC", "kpx"},
        {"tnc=", "TNC", ""},
        {"Prologue1X=name", "PROLOGUE1", "name"},
        {"ECHO = nyn", "ECHO", " nyn"},
        {"DOWNLOAD=a=b", "DOWNLOAD", "a=b"},
        {"TXWAIT", "TXWAIT", nullptr},
        {"TN=x", "TNC", nullptr},
        {"XTNC=x", "TNC", nullptr},
        {"", "TNC", nullptr},
    };
    for (const Case &c : cases) {
        const char *v = match_keyword(c.line, c.keyword);
        if (c.value == nullptr) {
            EXPECT_EQ(v, nullptr) << c.line;
        } else {
            // ASSERT and not EXPECT: it leaves the test here, before a null pointer reaches the
            // string comparison.
            ASSERT_NE(v, nullptr) << c.line;
            EXPECT_STREQ(v, c.value) << c.line;
        }
    }
}

TEST_F(ParamsTest, TextKeywordsSetTheirFields) {
    struct Case {
        const char *item;
        std::array<char, TEXT_FIELD> *field;
        const char *value;
    };
    const Case cases[] = {
        {"@download = log.txt", &settings.download_name, " log.txt"},
        {"@PROLOGUE1X=pro1", &settings.prologue[1], "pro1"},
        {"@prologue4=p4", &settings.prologue[4], "p4"},
        {"@EPILOGUE0=e0.kst", &settings.epilogue[0], "e0.kst"},
        {"@Epilogue3=", &settings.epilogue[3], ""},
        {"@CLIST=c.kst", &settings.clist_name, "c.kst"},
        {"@dlist=d.kst", &settings.dlist_name, "d.kst"},
        {"@SLIST=s.kst", &settings.slist_name, "s.kst"},
        {"@PARAM=p.kst", &settings.param_name, "p.kst"},
        {"@UPLOAD=up\\x41", &settings.upload_name, "up\\x41"},
        {"@SIGNATURE=sig.txt", &settings.signature_name, "sig.txt"},
        {"@EDITOR=vi -n", &settings.editor_cmd, "vi -n"},
        {"@USERCMD=ls -l!", &settings.usercmd, "ls -l!"},
        {"@EOFSTR=\\r/EX\\r", &settings.eofstr, "\r/EX\r"},
    };
    for (const Case &c : cases) {
        apply_argument(c.item);
        EXPECT_EQ(text_of(*c.field), c.value) << c.item;
    }
}

TEST_F(ParamsTest, TncTypesByPort) {
    struct Case {
        const char *item;
        const char *types; // ports 0-4 afterwards, from all "T"
    };
    // One letter a port, in either case. In "mMtqXK" port 3 gets "q", which is no type, and shows
    // "T"; the sixth letter has no port and is ignored. "KAB" sets port 0 and leaves "T" in the
    // others.
    const Case cases[] = {
        {"@TNC=kpx", "KPXTT"},
        {"@TNC=KAB", "KTTTT"},
        {"@tnc=mMtqXK", "MMTTX"},
        {"@TNC=", "TTTTT"},
    };
    for (const Case &c : cases) {
        // Set back for each case, as ports beyond the end of the value are not written.
        for (auto &p : port_table) p.tnc_type = 'T';
        apply_argument(c.item);
        std::string got;
        for (auto &p : port_table) got += p.tnc_type;
        EXPECT_EQ(got, c.types) << c.item;
    }
}

TEST_F(ParamsTest, EchoByPortKeepsThoseBeyondTheValue) {
    // One letter a port, "n" for 0 and "y" for 1. "nyn" sets ports 0 to 2 and the flags of 3 and 4
    // stay 1; the sixth letter of the last value has no port.
    const std::pair<const char *, const char *> cases[] = {
        {"@echo=nyn", "01011"},
        {"@ECHO=N", "01111"},
        {"@ECHO=yyyyyN", "11111"},
    };
    for (auto [item, flags] : cases) {
        for (auto &p : port_table) p.echo = 1;
        apply_argument(item);
        std::string got;
        for (auto &p : port_table) got += char('0' + p.echo);
        EXPECT_EQ(got, flags) << item;
    }
    // The same from flags that are 0: ports past the value keep what they had, so this differs
    // from a default of 1.
    for (auto &p : port_table) p.echo = 0;
    apply_argument("@ECHO=yN");
    EXPECT_EQ(port_table[0].echo, 1);
    EXPECT_EQ(port_table[1].echo, 0);
    EXPECT_EQ(port_table[4].echo, 0);
}

// Hardware flow control is Y or N; anything else is a bad item.
TEST_F(ParamsTest, RtsCtsIsYesOrNo) {
    EXPECT_EQ(port_config.rtscts, 0) << "off unless asked";
    const std::pair<const char *, int> cases[] = {
        {"@RTSCTS=Y", 1}, {"@rtscts=n", 0}, {"@RtsCts=y", 1}, {"@RTSCTS=N", 0}};
    for (auto [item, on] : cases) {
        apply_argument(item);
        EXPECT_EQ(port_config.rtscts, on) << item;
    }
    for (const char *bad : {"@RTSCTS=", "@RTSCTS=YES", "@RTSCTS=1", "@RTSCTS"}) {
        port_config.rtscts = 1;
        EXPECT_EQ(exit_of(bad), 1) << bad;
        EXPECT_NE(host_take_stdout().find(error_line(bad + 1)), std::string::npos) << bad;
        EXPECT_EQ(port_config.rtscts, 1) << bad << ": left as it was";
    }
}

TEST_F(ParamsTest, NumberKeywordsTakeAnyValue) {
    // Unlike the colour there are no bounds: -3 is stored as it is. Text without a number gives 0,
    // and reading stops at the first character that is no digit, so " 12x" is 12.
    const std::pair<const char *, int> txwait[] = {
        {"@TXWAIT=50", 50}, {"@txwait=-3", -3}, {"@TXWAIT=abc", 0}, {"@TXWAIT= 12x", 12}};
    for (auto [item, n] : txwait) {
        apply_argument(item);
        EXPECT_EQ(char_delay, n) << item;
    }
    apply_argument("@SCROLLSTEP=5");
    EXPECT_EQ(settings.scrollstep, 5);
    apply_argument("@scrollstep=0");
    EXPECT_EQ(settings.scrollstep, 0);
}

TEST_F(ParamsTest, LongValuesAreCutToTheField) {
    // 300 characters are more than a field holds; 127 stay, followed by the closing NUL. The value
    // is cut silently and the program goes on.
    std::string long_name(300, 'a');
    apply_argument(("@DOWNLOAD=" + long_name).c_str());
    EXPECT_EQ(text_of(settings.download_name), std::string(127, 'a'));
    apply_argument(("@EOFSTR=" + long_name).c_str());
    EXPECT_EQ(text_of(settings.eofstr), std::string(127, 'a'));
    apply_argument(("@PROLOGUE4=" + long_name).c_str());
    EXPECT_EQ(text_of(settings.prologue[4]), std::string(127, 'a'));
}

TEST_F(ParamsTest, DeviceNameIsAHostPathNeverCut) {
    apply_argument("@DEVICE2=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    EXPECT_STREQ(port_table[2].device_name.data(), "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");

    // "/" and 126 letters make 127 characters, the longest name taken. With one more the item is a
    // parameter error, where the text settings would have been cut.
    std::string longest = "/" + std::string(126, 'd');
    apply_argument(("@DEVICE0=" + longest).c_str());
    EXPECT_EQ(std::string(port_table[0].device_name.data()), longest);

    // One more character would open some other file: refused, and the name kept.
    std::string too_long = longest + "x";
    EXPECT_EQ(exit_of("@DEVICE0=" + too_long), 1);
    EXPECT_TRUE(host_take_stdout().ends_with(error_line("DEVICE0=" + too_long)));
    // The length is checked before the field is written, so the refused item leaves the earlier
    // name whole.
    EXPECT_EQ(std::string(port_table[0].device_name.data()), longest);
}

// --- The command line of a Linux program ---

// What the options of these tests set, to compare two command lines.
std::string option_state() {
    std::string s = std::to_string(port_config.speed) + " " + std::to_string(port_config.mode) +
                    " c" + std::to_string(screen_colour) + " a" + std::to_string(cur_port) + "/" +
                    std::to_string(sysparams.after_wait);
    for (const PortEntry &e : port_table) s += std::string(" ") + e.device_name.data();
    return s;
}

TEST_F(ParamsTest, AnOptionTakesItsValueAttachedOrAsTheNextArgument) {
    const std::string conf = file("conf.kst", "-c4\r\n@DEVICE1=tnc1\r\n");
    struct Case {
        std::vector<std::string> separate, attached;
    };
    const Case cases[] = {
        {{"-b", "1200"}, {"-b1200"}},
        {{"/b", "1200"}, {"/b1200"}},
        {{"-B", "300", "-c", "3"}, {"-B300", "-c3"}},
        {{"-m", "E71X"}, {"-mE71X"}},
        {{"-a", "2T"}, {"-a2T"}},
        {{"-f", conf}, {"-f" + conf}},
        {{"-f", conf, "-c", "2"}, {"-f" + conf, "-c2"}},
        {{"-c", "5", "-f", conf}, {"-c5", "-f" + conf}},
    };
    const std::string defaults = option_state();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.separate[0] + " " + c.separate[1]);
        program_reset();
        run_args(c.attached);
        const std::string attached = option_state();
        EXPECT_NE(attached, defaults);
        program_reset();
        run_args(c.separate);
        EXPECT_EQ(option_state(), attached);
    }
    // A letter alone before an item, or last, has the empty value it always had: -a gives
    // a start port that is no port, -c gives 7.
    program_reset();
    run_args({"-a", "-c3"});
    EXPECT_EQ(cur_port, '\0' - '0');
    EXPECT_EQ(screen_colour, 3);
    program_reset();
    screen_colour = 4;
    run_args({"-c"});
    EXPECT_EQ(screen_colour, 7);
}

TEST_F(ParamsTest, TheArgumentThatIsNoItemIsTheStartPortsDevice) {
    const std::string other = file("other.kst", "@DEVICE0=other\r\n");
    struct Case {
        std::vector<std::string> args;
        int port;           // where the device goes
        const char *device; // that port's device name afterwards
    };
    const Case cases[] = {
        {{"/dev/ttyUSB0"}, 0, "/dev/ttyUSB0"},
        {{"/dev/ttyUSB0", "-b9600"}, 0, "/dev/ttyUSB0"},
        {{"-b", "9600", "/dev/ttyUSB0"}, 0, "/dev/ttyUSB0"},
        {{"/mnt/tnc"}, 0, "/mnt/tnc"}, // an option letter, but a path
        {{"tcp:localhost:4001"}, 0, "tcp:localhost:4001"},
        {{"kst21"}, 0, "kst21"},
        {{"tnc", "-a2"}, 2, "tnc"},
        {{"-a", "1", "tnc"}, 1, "tnc"},
        {{"-a9", "tnc"}, 0, "tnc"}, // no such port: port 0
        // An earlier argument wins, as everywhere on the command line.
        {{"tnc", "@DEVICE0=other"}, 0, "tnc"},
        {{"@DEVICE0=other", "tnc"}, 0, "other"},
        {{"tnc", "-f" + other}, 0, "tnc"},
        {{"-f", other, "tnc"}, 0, "other"},
        {{"@DEVICE1=other", "tnc"}, 0, "tnc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        program_reset();
        run_args(c.args);
        EXPECT_STREQ(port_table[std::size_t(c.port)].device_name.data(), c.device);
        for (int p = 0; p < PORT_COUNT; p++) {
            if (p == c.port || p == 1) continue; // port 1: one case sets its own
            EXPECT_STREQ(port_table[std::size_t(p)].device_name.data(), p == 0 ? "kst19" : "nul");
        }
    }
    program_reset();
    run_args({"/dev/ttyUSB0", "-b9600"});
    PortConfig with_device = port_config;
    program_reset();
    run_args({"-b9600"});
    EXPECT_EQ(with_device.speed, port_config.speed);
}

TEST_F(ParamsTest, ASlashOptionIsToldFromAPathByItsSecondSlash) {
    const std::string conf = file("slash.kst", "-c2\r\n");
    ASSERT_EQ(conf[0], '/');
    program_reset();
    run_args({"/b1200", "/c3"});
    EXPECT_STREQ(port_table[0].device_name.data(), "kst19");
    EXPECT_EQ(screen_colour, 3);
    // The value of /f may hold a "/": "/f" and a file name stay an option.
    program_reset();
    run_args({"/f" + conf});
    EXPECT_EQ(screen_colour, 2);
    EXPECT_STREQ(port_table[0].device_name.data(), "kst19");
    // Any other that holds a second "/" is a path.
    program_reset();
    run_args({"-c6", dir.string() + "/tnc"});
    EXPECT_STREQ(port_table[0].device_name.data(), (dir.string() + "/tnc").c_str());
    EXPECT_EQ(screen_colour, 6);
}

TEST_F(ParamsTest, ASecondArgumentThatIsNoItemOrADeviceTooLongIsABadItem) {
    EXPECT_EQ(exit_code_of([&] { run_args({"/dev/ttyUSB0", "-c3", "extra"}); }), 1);
    EXPECT_TRUE(host_take_stdout().ends_with(error_line("extra")));
    const std::string too_long = "/dev/" + std::string(123, 'd'); // 128 characters
    EXPECT_EQ(exit_code_of([&] { run_args({too_long}); }), 1);
    EXPECT_TRUE(host_take_stdout().ends_with(error_line(too_long)));
    EXPECT_STREQ(port_table[0].device_name.data(), "kst19");
    // In a parameter file a line is an item or an error, as it always was.
    EXPECT_EQ(exit_of("-f" + file("bare.kst", "/dev/ttyUSB0\r\n")), 1);
    EXPECT_TRUE(host_take_stdout().ends_with(error_line("dev/ttyUSB0")));
}

TEST_F(ParamsTest, HelpAndVersionPrintAndGiveZero) {
    auto info = [](std::vector<std::string> args) {
        args.insert(args.begin(), "kestram");
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        return command_line_info(int(argv.size()), argv.data());
    };
    EXPECT_EQ(info({"--version"}), 0);
    EXPECT_EQ(host_take_stdout(), "kestram 4.2Fr1\n");
    EXPECT_EQ(info({"-b9600", "--help", "--version"}), 0);
    std::string help = host_take_stdout();
    std::string usage = usage_heading();
    for (const char *line : usage_lines) usage += sjis_from_utf8(line) + "\n";
    EXPECT_EQ(help.substr(0, usage.size()), usage);
    for (const char *more : {"kestram [DEVICE]", "/dev/ttyUSB0", "--version", "man kestram"})
        EXPECT_NE(help.find(more, usage.size()), std::string::npos) << more;
    EXPECT_EQ(help.find('\r'), std::string::npos);
    for (const std::vector<std::string> &none :
         {std::vector<std::string>{}, {"-b9600"}, {"--helpx"}, {"-help"}, {"@EOFSTR=--help"}}) {
        EXPECT_EQ(info(none), -1);
        EXPECT_EQ(host_take_stdout(), "");
    }
}

// --- Parameter files ---

TEST_F(ParamsTest, FileLinesWithBlanksAndComments) {
    // Empty lines, lines of blanks and lines starting with ":" are skipped. Blanks around an item
    // are removed, so UPLOAD gets "up.doc" without the blank and TAB that follow it, while the
    // blank after the "=" in the DOWNLOAD line is part of its value.
    std::string f = file("ok.kst", "\r\n"
                                   "   \t \r\n"
                                   ": a comment\r\n"
                                   "  @UPLOAD=up.doc \t\r\n"
                                   "@download = log.txt\r\n"
                                   "-c3\r\n"
                                   "-c5"); // the last line needs no line end
    apply_argument(("-f" + f).c_str());
    EXPECT_EQ(text_of(settings.upload_name), "up.doc");
    EXPECT_EQ(text_of(settings.download_name), " log.txt");
    EXPECT_EQ(screen_colour, 5); // within a file the later line wins
    EXPECT_EQ(host_take_stdout(), "");
}

TEST_F(ParamsTest, BadFileLineEndsInTheError) {
    std::string f = file("bad.kst", "-c3\r\n#no comment\r\n-c5\r\n");
    EXPECT_EQ(exit_of("-f" + f), 1);
    EXPECT_TRUE(host_take_stdout().ends_with(error_line("#no comment")));
    // Lines take effect as they are read: "-c3" was applied before the error, and "-c5" after it
    // was not reached.
    EXPECT_EQ(screen_colour, 3);
}

TEST_F(ParamsTest, CtrlZEndsTheFile) {
    // 0x1A stands directly before "-c5", so the rest of that line is cut off as well. "garbage"
    // would end in the parameter error if it were read.
    std::string f = file("z.kst", "-c3\r\n\x1a-c5\r\ngarbage\r\n");
    apply_argument(("-f" + f).c_str());
    EXPECT_EQ(screen_colour, 3);
}

TEST_F(ParamsTest, LongLineIsReadInPiecesOf127) {
    // "@SIGNATURE=" and 116 characters fill the first piece; "-c3" is a line of its own.
    std::string sig(116, 's');
    // The keyword with "@" and "=" takes 11 bytes, and 11 + 116 = 127. One letter fewer in sig
    // would pull the "-" into the first piece and leave "c3" behind, which is no option.
    std::string f = file("long.kst", "@SIGNATURE=" + sig + "-c3\r\n");
    apply_argument(("-f" + f).c_str());
    EXPECT_EQ(text_of(settings.signature_name), sig);
    EXPECT_EQ(screen_colour, 3);

    // A piece that is no item of its own ends in the error and shows that piece.
    std::string g = file("long2.kst", "@SIGNATURE=" + sig + "tail\r\n");
    EXPECT_EQ(exit_of("-f" + g), 1);
    EXPECT_TRUE(host_take_stdout().ends_with(error_line("tail")));
}

TEST_F(ParamsTest, MissingFileDoesNothingAndSaysNothing) {
    std::string before = screen_dump();
    // A parameter file that is not found is no error, unlike a bad item: there is no exit, no
    // output and no changed setting.
    Settings saved = settings;
    apply_argument("-fmissing.kst");
    apply_argument(("-f" + (dir / "missing.kst").string()).c_str());
    EXPECT_EQ(host_take_stdout(), "");
    EXPECT_EQ(screen_dump(), before);
    EXPECT_EQ(text_of(settings.download_name), text_of(saved.download_name));
}

TEST_F(ParamsTest, NestedFileReadAtItsLine) {
    // The nested file is applied at the point where it is named: it overrides the UPLOAD line
    // above it, and the "-c4" below overrides its "-c2". Inside files the order runs downwards,
    // the reverse of the command line.
    std::string inner = file("inner.kst", "-c2\r\n@UPLOAD=inner.doc\r\n");
    std::string outer = file("outer.kst", "@UPLOAD=outer.doc\r\n-f" + inner + "\r\n-c4\r\n");
    apply_argument(("-f" + outer).c_str());
    EXPECT_EQ(text_of(settings.upload_name), "inner.doc");
    EXPECT_EQ(screen_colour, 4);
}

// A parameter file named the DOS way ("\" before its name, in other case) is read, and a
// UTF-8 one gives the settings their text in Shift-JIS.
TEST_F(ParamsTest, FileByItsDosNameInUtf8) {
    // The path that file() returns is left unused, because the item below names the same file in
    // another form.
    file("config.kst", "@UPLOAD=日本語.doc\r\n");
    apply_argument(("-f" + tmp.root() + "\\CONFIG.KST").c_str());
    EXPECT_EQ(text_of(settings.upload_name), "\x93\xFA\x96\x7B\x8C\xEA.doc");
}

// Files f1 .. f(n): each sets TXWAIT to its number, then names the next.
class ParamsChainTest : public ParamsTest {
  protected:
    // Builds the files and gives the "-f" item for the first; file n ends in last_line, where an
    // empty one is a blank line and is skipped. As a file sets TXWAIT before it names the next,
    // char_delay ends up as the number of the deepest file read: f1, f2 and f3 leave 3.
    std::string chain(int n, const std::string &last_line = "") {
        std::string first;
        for (int i = n; i >= 1; i--) {
            // The path of the next file is worked out from its number, so it does not depend on
            // which file was written first.
            std::string next =
                i == n ? last_line : "-f" + (dir / ("f" + std::to_string(i + 1))).string();
            std::string path = file("f" + std::to_string(i),
                                    "@TXWAIT=" + std::to_string(i) + "\r\n" + next + "\r\n");
            if (i == 1) first = path;
        }
        return "-f" + first;
    }
};

TEST_F(ParamsChainTest, NestingStopsAtFixedDepthAndClosesFiles) {
    int fds = open_fd_count();
    // Four files more than may be nested. Those beyond the limit are passed over without an error,
    // so the run comes back and the count stands at PARAM_DEPTH_MAX.
    apply_argument(chain(PARAM_DEPTH_MAX + 4).c_str());
    EXPECT_EQ(char_delay, PARAM_DEPTH_MAX);
    EXPECT_EQ(open_fd_count(), fds);

    // Cleared, so that the number found next comes from the second chain and is not left over from
    // the first.
    char_delay = 0;
    apply_argument(chain(PARAM_DEPTH_MAX - 1).c_str());
    EXPECT_EQ(char_delay, PARAM_DEPTH_MAX - 1);
}

TEST_F(ParamsChainTest, ErrorDeepInsideClosesEveryFile) {
    int fds = open_fd_count();
    // The error occurs while all five files are open, one inside the other. The 5 in char_delay
    // shows that the fifth was reached before the program was ended, so each of them had to be
    // closed on the way out.
    EXPECT_EQ(exit_of(chain(5, "bad line")), 1);
    EXPECT_EQ(char_delay, 5);
    EXPECT_EQ(open_fd_count(), fds);
    // The nesting count came back too: the full depth is available again.
    apply_argument(chain(PARAM_DEPTH_MAX + 2).c_str());
    EXPECT_EQ(char_delay, PARAM_DEPTH_MAX);
}

TEST_F(ParamsTest, FileThatNamesItselfEnds) {
    std::string self = (dir / "self.kst").string();
    // Each reading of the file names it three times, so the nesting limit has to stop the later
    // lines as well as the first. It must pass over a refused "-f" and go on reading, or the
    // TXWAIT line at the end would not be reached.
    file("self.kst", "-f" + self + "\r\n-f" + self + "\r\n-f" + self + "\r\n@TXWAIT=9\r\n");
    int fds = open_fd_count();
    apply_argument(("-f" + self).c_str());
    EXPECT_EQ(char_delay, 9);
    EXPECT_EQ(open_fd_count(), fds);
}

// --- Environment expansion ---

class EnvTest : public ParamsTest {
  protected:
    void SetUp() override {
        ParamsTest::SetUp();
        const char *t = getenv("TEMP");
        had_temp = t != nullptr;
        // Copied before the setenv below, which may invalidate the pointer that getenv gave.
        if (had_temp) old_temp = t;
        setenv("TEMP", "C:\\TMP", 1);
        setenv("KST_EMPTY", "", 1);
        // A value is searched for "%" again once it is in the line, so a variable that holds its
        // own name could be replaced without end, and the next one, which holds its name twice,
        // would also grow with each step: "%KST_TWICE%" is 11 characters, its value 22. The
        // expansion has to stop by itself for both.
        setenv("KST_SELF", "%KST_SELF%", 1);
        setenv("KST_TWICE", "%KST_TWICE%%KST_TWICE%", 1);
        setenv("KST_PCT", "50%", 1);
        setenv("KST_NEST", "%TEMP%", 1);
        // Taken out of the environment, so that the cases for an unset name hold wherever the
        // tests run.
        unsetenv("KST_UNSET");
        unsetenv("kst_pct");
    }
    void TearDown() override {
        if (had_temp)
            setenv("TEMP", old_temp.c_str(), 1);
        else
            unsetenv("TEMP");
        for (const char *v : {"KST_EMPTY", "KST_SELF", "KST_TWICE", "KST_PCT", "KST_NEST"})
            unsetenv(v);
        ParamsTest::TearDown();
    }
    bool had_temp = false;
    std::string old_temp;
};

TEST_F(EnvTest, ExpandEnv) {
    // A pair of "%" is replaced by the variable's value, or by nothing if the name is unset or
    // empty; a "%" without a partner stays. "x%KST_PCT% %TEMP%" first becomes "x50% %TEMP%". There
    // the value's "%" pairs with the one before TEMP around a name of one blank, which is unset,
    // and so "x50TEMP%" is left.
    const std::pair<const char *, const char *> cases[] = {
        {"@DOWNLOAD=%TEMP%\\dnld.doc", "@DOWNLOAD=C:\\TMP\\dnld.doc"},
        {"%KST_UNSET%x", "x"},
        {"100%", "100%"},
        {"a%%b", "ab"},
        {"a%KST_EMPTY%b", "ab"},
        {"%kst_pct%", ""}, // the name's case counts
        {"%KST_NEST%\\x", "C:\\TMP\\x"},
        // The value's own "%" pairs with the next one on the new line.
        {"x%KST_PCT% %TEMP%", "x50TEMP%"},
        {"%KST_SELF%", "%KST_SELF%"},
        {"%=%", ""},
        {"no percent", "no percent"},
    };
    for (auto [line, expanded] : cases) {
        // expand_env changes the text in place and needs a writable buffer. The array starts
        // zeroed and one byte is held back from the copy, so the text is terminated at whatever
        // length.
        std::array<char, PARAM_LINE_SIZE> buf{};
        std::strncpy(buf.data(), line, buf.size() - 1);
        expand_env(buf.data(), buf.size());
        EXPECT_STREQ(buf.data(), expanded) << line;
    }
}

TEST_F(EnvTest, ExpansionNeverGrowsPastItsBuffer) {
    // 16 bytes more than expand_env is told of, filled with "Z", so that a write past the given
    // size shows as a changed letter.
    char buf[PARAM_LINE_SIZE + 16];
    std::memset(buf, 'Z', sizeof buf);
    std::strcpy(buf, "%KST_TWICE%");
    expand_env(buf, PARAM_LINE_SIZE);
    EXPECT_LE(std::strlen(buf), std::size_t(PARAM_LINE_SIZE - 1));
    EXPECT_EQ(std::string(buf + PARAM_LINE_SIZE, 16), std::string(16, 'Z'));

    char small[24];
    std::memset(small, 'Z', sizeof small);
    // The text is 12 characters and thus longer than the size of 8 passed below. The result is cut
    // to 7 characters and a NUL: "C:\TMP" is 6, which leaves room for the "a".
    std::strcpy(small, "%TEMP%abcdef");
    // Bytes 8 to 23 as they were, including the end of the text and its NUL. The length is given
    // so that the copy does not stop at that NUL.
    const std::string beyond(small + 8, 16);
    expand_env(small, 8);
    EXPECT_STREQ(small, "C:\\TMPa");
    EXPECT_EQ(std::string(small + 8, 16), beyond);
}

TEST_F(EnvTest, FileLinesAreExpandedCommandLineItemsAreNot) {
    std::string f = file("env.kst", "@DOWNLOAD=%TEMP%\\dnld.doc\r\n");
    apply_argument(("-f" + f).c_str());
    EXPECT_EQ(text_of(settings.download_name), "C:\\TMP\\dnld.doc");
    // An item handed straight to apply_argument keeps its "%" signs; the expansion belongs to
    // reading a file's lines.
    apply_argument("@UPLOAD=%TEMP%\\upld.doc");
    EXPECT_EQ(text_of(settings.upload_name), "%TEMP%\\upld.doc");
}

} // namespace
