// The station, route and string lists on list files written by the test: what is listed,
// what is sent for the chosen number, and the commands that end without sending.
#include "connect/lists.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/window.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "platform/base/clock.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "support/env.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

const std::string MISSING = "定義ファイルが有りません";
const std::string TOO_LONG = "接続コマンドが長すぎます";
const std::string CUT = "文字列が長すぎるので途中まで送ります";

// Exactly one message was shown, and it was text at column 5 (columns 0-3 hold one byte
// each in UTF-8 here: blanks or the list under the window).
::testing::AssertionResult told_once(const std::vector<std::string> &rows,
                                     const std::string &text) {
    if (rows.size() != 1) return ::testing::AssertionFailure() << rows.size() << " messages";
    if (rows[0].find(" " + text) != 4)
        return ::testing::AssertionFailure() << "row 2 is \"" << rows[0] << "\"";
    return ::testing::AssertionSuccess();
}

class ListsTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        line = &test_port(0, "tnc");
        set_text(settings.clist_name, path("clist.kst").c_str());
        set_text(settings.dlist_name, path("dlist.kst").c_str());
        set_text(settings.slist_name, path("slist.kst").c_str());
        // Messages stay up for the two-second pause; the test sees them then.
        con_options.after_wait = 1;
        clock_set_hooks(ClockHooks{[] { return HostTime{1994, 5, 7, 6, 13, 5, 9}; },
                                   [this](long units) {
                                       if (units >= 100000) messages.push_back(screen_row(2));
                                   }});
        con_colour(6); // as the escape commands leave it
    }
    void TearDown() override { KstTest::TearDown(); }
    std::string path(const char *name) const { return tmp.path(name); }
    void write(const char *name, const std::string &content) {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string sent() const { return sent_text(*line); }

    TempDir tmp;
    MemoryLine *line = nullptr;
    std::vector<std::string> messages;
};

// --- station list ---

TEST_F(ListsTest, StationListShowsWholeLinesAndSendsTheCallSign) {
    write("clist.kst", "JA1XYZ : remark\n  JH3ABC  \n");
    EXPECT_THROW(station_command(), KeysExhausted); // stopped at the number prompt
    EXPECT_EQ(screen_row(0), " No.    Connect station");
    EXPECT_EQ(screen_row(1), "    1 : JA1XYZ : remark");
    EXPECT_EQ(screen_row(2), "    2 :   JH3ABC");
    EXPECT_EQ(screen_row(3), "Select No. of connect station. ><");
    EXPECT_EQ(screen_colour_at(0, 1), 6);
    EXPECT_EQ(screen_colour_at(32, 3), 6); // the number field's marker
}

TEST_F(ListsTest, StationChoiceSendsTheConnectCommand) {
    struct Case {
        const char *keys;
        const char *sent;
    };
    const Case cases[] = {
        {"1\r", "C JA1XYZ\r"},     // cut at the ":", trimmed
        {"2\r", "C JH3ABC\r"},     // no ":": the whole line, trimmed
        {" 2x\x05", "C JH3ABC\r"}, // leading blank, stops at a non-digit, any ending key
    };
    write("clist.kst", "JA1XYZ : remark\n  JH3ABC  \n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        line->tx.clear();
        key_script_bytes(c.keys);
        station_command();
        EXPECT_EQ(sent(), c.sent);
    }
}

// The saved screen is back before the command is sent, so its echo appears where the
// terminal was; the line being typed is forgotten.
TEST_F(ListsTest, EchoLandsOnTheRestoredScreenAndTheTypedLineIsEmptied) {
    write("clist.kst", "JA1XYZ\n");
    local_echo = 1;
    for (char c : std::string("cmd:")) key_to_port(uint8_t(c));
    line->tx.clear();
    key_script_bytes("1\r");
    station_command();
    EXPECT_EQ(sent(), "C JA1XYZ\r");
    EXPECT_EQ(screen_row(0), "cmd:C JA1XYZ");
    EXPECT_EQ(screen_row(1), "");
    EXPECT_EQ(screen_colour_at(4, 0), 5);
    EXPECT_EQ(typed_len, 0);
}

TEST_F(ListsTest, NumbersOutsideTheListSendNothing) {
    write("clist.kst", "JA1XYZ\nJH3ABC\n");
    for (const char *keys : {"\r", "0\r", "-1\r", "3\r", "x\r", "\x1b"}) {
        SCOPED_TRACE(keys);
        con_goto(0, 0);
        key_script_bytes(keys);
        station_command();
        EXPECT_EQ(sent(), "");
        EXPECT_EQ(screen_row(0), ""); // the screen is put back
    }
}

// A line of 127 characters fills a piece; its line feed is read as an empty piece, which
// is listed as an entry of its own.
TEST_F(ListsTest, LineOfOnePieceIsFollowedByAnEmptyPiece) {
    write("clist.kst", std::string(127, 'A') + "\nJA1XYZ\n");
    EXPECT_THROW(station_command(), KeysExhausted);
    EXPECT_EQ(screen_row(1), "    1 : " + std::string(72, 'A')); // 135 columns: two rows
    EXPECT_EQ(screen_row(3), "    2 :");
    EXPECT_EQ(screen_row(4), "    3 : JA1XYZ");
    screen_restore(); // the interrupted command still held the snapshot
    key_script_bytes("3\r");
    station_command();
    EXPECT_EQ(sent(), "C JA1XYZ\r");
}

TEST_F(ListsTest, ListFileIsReadInTextMode) {
    write("clist.kst", "JA1XYZ\r\nJH3ABC\r\n\x1aJUNK\r\n");
    EXPECT_THROW(station_command(), KeysExhausted);
    EXPECT_EQ(screen_row(3), "Select No. of connect station. ><"); // two entries only
    screen_restore(); // the interrupted command still held the snapshot
    key_script_bytes("2\r");
    station_command();
    EXPECT_EQ(sent(), "C JH3ABC\r");
}

TEST_F(ListsTest, EmptyListShowsHeaderAndPromptAndSendsNothing) {
    write("clist.kst", "");
    EXPECT_THROW(station_command(), KeysExhausted);
    EXPECT_EQ(screen_row(0), " No.    Connect station");
    EXPECT_EQ(screen_row(1), "Select No. of connect station. ><");
    screen_restore(); // the interrupted command still held the snapshot
    write("clist.kst", "");
    key_script_bytes("1\r");
    station_command();
    EXPECT_EQ(sent(), "");
}

// A connect command is at most 129 characters; a longer one is refused whole rather than
// sent with a cut call sign.
TEST_F(ListsTest, ConnectCommandLongerThanItsBufferIsRefused) {
    write("clist.kst", std::string(127, 'A') + "\n" + std::string(126, 'B') + "\n");
    key_script_bytes("1\r");
    station_command();
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(told_once(messages, TOO_LONG));
    EXPECT_EQ(screen_row(0), "");

    messages.clear();
    key_script_bytes("3\r"); // the 126 B's: "C " + 126 + CR is 129
    station_command();
    EXPECT_EQ(sent(), "C " + std::string(126, 'B') + "\r");
    EXPECT_TRUE(messages.empty());
}

// --- route list ---

TEST_F(ListsTest, RouteListIsListedAfterTheStation) {
    write("dlist.kst", "JA1AAA\nJA2BBB JA3CCC : two hops\nJA4DDD\n");
    key_script_bytes("JA1XYZ\r");
    EXPECT_THROW(route_command(), KeysExhausted);
    EXPECT_EQ(screen_row(0), "connect station >JA1XYZ<");
    EXPECT_EQ(screen_row(1), "  No.    via digipeater route");
    EXPECT_EQ(screen_row(2), "    1 : JA1AAA");
    EXPECT_EQ(screen_row(3), "    2 : JA2BBB JA3CCC : two hops");
    EXPECT_EQ(screen_row(4), "    3 : JA4DDD");
    EXPECT_EQ(screen_row(5), "Select No. of route. ><");
    EXPECT_EQ(screen_colour_at(17, 0), 7); // the typed station
    EXPECT_EQ(screen_colour_at(2, 1), 6);
}

TEST_F(ListsTest, RouteChoiceTwoSendsTheStationViaTheSecondRoute) {
    write("dlist.kst", "JA1AAA\nJA2BBB JA3CCC : two hops\nJA4DDD\n");
    key_script_bytes("JA1XYZ-15\r2\r");
    route_command();
    EXPECT_EQ(sent(), "C JA1XYZ-15 VIA JA2BBB JA3CCC\r");
    EXPECT_EQ(typed_len, 0);
}

TEST_F(ListsTest, RouteWithAnEmptyStationEndsBeforeTheList) {
    write("dlist.kst", "JA1AAA\n");
    key_script_bytes("\r"); // no number is asked for: the script would run out
    route_command();
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(screen_row(0), "");
}

TEST_F(ListsTest, RouteCommandBoundary) {
    // "C " + 9 + " VIA " + route + CR: 129 characters with a route of 112.
    write("dlist.kst", std::string(112, 'R') + "\n" + std::string(113, 'S') + "\n");
    key_script_bytes("JA1XYZ-15\r2\r");
    route_command();
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(told_once(messages, TOO_LONG));
    key_script_bytes("JA1XYZ-15\r1\r");
    route_command();
    EXPECT_EQ(sent(), "C JA1XYZ-15 VIA " + std::string(112, 'R') + "\r");
}

// --- string list ---

const std::string CTRL_V = "\x16";

TEST_F(ListsTest, StringListNumbersEntriesNotContinuationLines) {
    write("slist.kst", "line one" + CTRL_V + "\nline two\nsecond entry\n");
    EXPECT_THROW(string_command(), KeysExhausted);
    EXPECT_EQ(screen_row(0), " No.    User defined string.");
    EXPECT_EQ(screen_row(1).substr(0, 14), "  1 : line one");
    EXPECT_EQ(screen_row(2), "line two");
    EXPECT_EQ(screen_row(3), "  2 : second entry");
    EXPECT_EQ(screen_row(4), "Select No. of string. ><");
    EXPECT_EQ(screen_colour_at(2, 1), 6); // the number
    EXPECT_EQ(screen_colour_at(6, 1), 7); // the text
    EXPECT_EQ(screen_colour_at(0, 2), 7);
}

TEST_F(ListsTest, StringChoiceSendsTheEntryWithItsContinuation) {
    struct Case {
        const char *name;
        std::string file;
        const char *keys;
        std::string sent;
    };
    const Case cases[] = {
        {"continued entry", "line one" + CTRL_V + "\nline two\nsecond entry\n", "1\r",
         "line one" + CTRL_V + "\rline two\r"},
        {"entry after it", "line one" + CTRL_V + "\nline two\nsecond entry\n", "2\r",
         "second entry\r"},
        {"last line without line feed", "first\nlast", "2\r", "last\r"},
        {"continuation on the last line", "first\nlast" + CTRL_V + "\n", "2\r",
         "last" + CTRL_V + "\r"},
        {"an empty continuation line ends the entry", "a" + CTRL_V + "\n\nthird\n", "1\r",
         "a" + CTRL_V + "\r\r"},
        {"the entry after an empty line", "a" + CTRL_V + "\n\nthird\n", "2\r", "third\r"},
        {"text sent as written", " ESC\x1b[0m\tTAB \n", "1\r", " ESC\x1b[0m\tTAB \r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        line->tx.clear();
        write("slist.kst", c.file);
        key_script_bytes(c.keys);
        string_command();
        EXPECT_EQ(sent(), c.sent);
        EXPECT_TRUE(messages.empty());
    }
}

// A list written in UTF-8 on the host is listed and sent in Shift-JIS; a Shift-JIS list,
// or any list with KESTRAM_FILE_CHARSET=sjis, goes out byte for byte.
TEST_F(ListsTest, StringListInUtf8IsSentInShiftJis) {
    const std::string KONNICHIWA_SJIS = "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD";
    const std::string HYOU_SJIS = "\x95\x5C"; // 表: its trail byte is "\"
    struct Case {
        const char *name;
        std::string file;
        const char *charset; // KESTRAM_FILE_CHARSET; nullptr: unset
        std::string sent;
    };
    const Case cases[] = {
        {"UTF-8", "こんにちは 表\r\n", nullptr, KONNICHIWA_SJIS + " " + HYOU_SJIS + "\r"},
        {"Shift-JIS", KONNICHIWA_SJIS + " " + HYOU_SJIS + "\r\n", nullptr,
         KONNICHIWA_SJIS + " " + HYOU_SJIS + "\r"},
        {"UTF-8 with the sjis setting", "表\r\n", "sjis", "表\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnvSetting charset("KESTRAM_FILE_CHARSET", c.charset);
        line->tx.clear();
        write("slist.kst", c.file);
        key_script_bytes("1\r");
        string_command();
        EXPECT_EQ(sent(), c.sent);
    }
    // The list on the screen, at the number prompt.
    write("slist.kst", "こんにちは 表\r\n");
    EXPECT_THROW(string_command(), KeysExhausted);
    EXPECT_EQ(screen_row(1), "  1 : こんにちは 表");
}

// An entry holds 255 characters; a longer one with its continuation is sent as far as it
// fits, closed by its CR, and the operator is told.
TEST_F(ListsTest, StringEntryLongerThanItHoldsIsCutWithAMessage) {
    std::string first = std::string(200, 'a') + CTRL_V + "\n";
    std::string second = std::string(100, 'b') + "\n";
    write("slist.kst", first + second + "next\n");
    key_script_bytes("1\r");
    string_command();
    std::string expected = std::string(200, 'a') + CTRL_V + "\r" + std::string(53, 'b') + "\r";
    EXPECT_EQ(sent(), expected);
    EXPECT_TRUE(told_once(messages, CUT));

    line->tx.clear();
    key_script_bytes("2\r"); // the entry after it is still entry 2
    string_command();
    EXPECT_EQ(sent(), "next\r");
}

// A piece of 255 characters without its line feed gets its CR added; the line feed that
// follows is an empty entry of its own.
TEST_F(ListsTest, StringLineOfOnePiece) {
    write("slist.kst", std::string(255, 's') + "\nnext\n");
    key_script_bytes("1\r");
    string_command();
    EXPECT_EQ(sent(), std::string(255, 's') + "\r");
    EXPECT_TRUE(messages.empty());
    line->tx.clear();
    key_script_bytes("3\r");
    string_command();
    EXPECT_EQ(sent(), "next\r");
}

// --- missing files ---

TEST_F(ListsTest, MissingListFileIsToldAndNothingIsSent) {
    for (void (*command)() : {station_command, route_command, string_command}) {
        messages.clear();
        con_goto(0, 0);
        command(); // no key is read: the script is empty
        EXPECT_TRUE(told_once(messages, MISSING));
        EXPECT_EQ(sent(), "");
        EXPECT_EQ(screen_row(0), "");
        EXPECT_EQ(screen_row(2), "");
    }
}

TEST_F(ListsTest, MissingMessageWindowIsCyanReversed) {
    bool seen = false;
    clock_set_hooks(ClockHooks{[] { return HostTime{}; },
                               [&](long units) {
                                   if (units < 100000) return;
                                   seen = true;
                                   EXPECT_TRUE(screen_reversed_at(4, 1));
                                   EXPECT_TRUE(screen_reversed_at(30, 3));
                                   EXPECT_FALSE(screen_reversed_at(31, 2));
                                   EXPECT_EQ(screen_colour_at(5, 2), 5);
                               }});
    list_file_missing();
    EXPECT_TRUE(seen);
}

// --- a quit asked while a list is read ---

// SIGTERM arrives while a long list is being read: the run ends through quit from inside
// the listing, before the prompt, and nothing is sent.
TEST_F(ListsTest, QuitAskedWhileAListIsReadEndsTheRun) {
    struct Case {
        const char *name;
        void (*command)();
        const char *file;
        const char *keys; // typed before the listing
    };
    const Case cases[] = {
        {"station list", station_command, "clist.kst", ""},
        {"route list", route_command, "dlist.kst", "JA1XYZ\r"},
        {"string list", string_command, "slist.kst", ""},
    };
    std::string long_list;
    for (int n = 0; n < 3000; n++) long_list += "JA1AAA : a station of a long list\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        program_reset();
        line = &test_port(0, "tnc");
        set_text(settings.clist_name, path("clist.kst").c_str());
        set_text(settings.dlist_name, path("dlist.kst").c_str());
        set_text(settings.slist_name, path("slist.kst").c_str());
        write(c.file, long_list);
        key_script_bytes(c.keys);
        host_set_quit_handler(quit);
        host_request_quit();
        EXPECT_EQ(exit_code_of(c.command), 0);
        EXPECT_EQ(sent(), "");
        EXPECT_EQ(screen_dump().find("Select No."), std::string::npos) << screen_dump();
        EXPECT_NE(screen_dump().find("User terminated."), std::string::npos) << screen_dump();
        host_set_quit_handler(nullptr);
        host_set_test_mode(true);
    }
}

} // namespace
