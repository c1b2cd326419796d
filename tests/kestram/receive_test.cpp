// The receive path: bursts, Shift-JIS pairing on the screen, and the history.
#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/window.h"
#include "history/history.h"
#include "kestram/escape.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "platform/base/charset.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "ports/port_change.h"
#include "ports/ports.h"
#include "support/harness.h"
#include "text/text_util.h"

namespace {

class ReceiveTest : public KstTest {
  protected:
    MemoryLine *line = nullptr;
    void SetUp() override {
        KstTest::SetUp();
        history_init();
        con_goto_home();
        line = &test_port(0, "tnc0");
        cur_port = 0;
    }
    static void con_goto_home() { condev_goto(0, 0); }
    void arrive(const std::string &s) { line->rx.insert(line->rx.end(), s.begin(), s.end()); }
    // One burst from the air, taken whole.
    void air(const std::string &s) {
        arrive(s);
        while (!line->rx.empty()) receive_poll();
    }
};

TEST_F(ReceiveTest, TakesExactlyTheCountedCharacters) {
    line->rx_limit = 3;
    arrive("abcde");
    receive_poll();
    EXPECT_EQ(screen_row(0), "abc");
    EXPECT_EQ(line->rx.size(), 2u);
    receive_poll();
    EXPECT_EQ(screen_row(0), "abcde");
    EXPECT_EQ(history_line(0), "abcde");
}

TEST_F(ReceiveTest, PlainDeviceGivesOneCharacterPerTurn) {
    line->is_tty = false;
    arrive("xyz");
    receive_poll();
    EXPECT_EQ(screen_row(0), "x");
    receive_poll();
    receive_poll();
    EXPECT_EQ(screen_row(0), "xyz");
}

TEST_F(ReceiveTest, LeadByteAtTheEndOfABurstWaitsForItsPartner) {
    arrive("A\x82");
    receive_poll();
    EXPECT_EQ(screen_row(0), "A");
    EXPECT_EQ(pending_lead, 0x82);
    EXPECT_EQ(history_line(0), "A\x82"); // in the history at once
    arrive("\xa0"
           "B");
    receive_poll();
    EXPECT_EQ(screen_row(0), "AあB");
    EXPECT_EQ(textmem_flags(1, 0), CELL_WIDE_LEFT);
    EXPECT_EQ(textmem_flags(2, 0), CELL_WIDE_RIGHT);
    EXPECT_EQ(condev_col(), 4);
}

// Bursts of any size, cut anywhere (in a pair, in a row of lead bytes), leave the screen,
// the history and the held lead byte as the air's bytes taken one at a time do: a lead
// byte waits for the byte after it, and both then go to the console.
TEST_F(ReceiveTest, BurstsShowAsTheirBytesOneAtATime) {
    std::mt19937 rng(11);
    const std::string pieces[] = {"JA1XYZ>JA2ABC: ",    "\x82\xa0\x82\xa2", "\r\n",     "\x88",
                                  "\x88\x88\x88",       "\xe0\x40",         "\x1b[32m", "\xb1\xb2",
                                  std::string(70, 'x'), "\x1b)3\x81\x1b)0", "\n\x81"};
    for (int round = 0; round < 40; round++) {
        std::string in;
        for (int k = 0; k < 60; k++) in += pieces[rng() % std::size(pieces)];
        // One byte at a time, as the console device's own entry takes them.
        history_reset();
        history_init();
        condev_reset();
        condev_goto(0, 0);
        uint8_t lead = 0;
        for (char c : in) {
            auto b = uint8_t(c);
            if (sjis_lead(b) && lead == 0) {
                lead = b;
            } else {
                if (lead != 0) condev_air_putc(lead);
                condev_air_putc(b);
                lead = 0;
            }
            history_add(b);
        }
        auto memory = [] {
            return std::string(reinterpret_cast<const char *>(text_memory.data()), 0x3000) + "@" +
                   std::to_string(condev_col()) + "," + std::to_string(condev_row());
        };
        std::string screen = memory();
        std::vector<std::string> lines;
        for (int n = 0; n <= history.cur_line; n++) lines.emplace_back(history_line(n));
        history_reset();
        history_init();
        condev_reset();
        condev_goto(0, 0);
        receive_reset();
        for (std::size_t at = 0; at < in.size();) {
            std::size_t n = std::min<std::size_t>(in.size() - at, rng() % 40);
            arrive(in.substr(at, n));
            receive_poll();
            at += n;
        }
        ASSERT_EQ(memory(), screen) << "round " << round;
        EXPECT_EQ(pending_lead, lead) << "round " << round;
        ASSERT_EQ(history.cur_line + 1, int(lines.size())) << "round " << round;
        for (int n = 0; n <= history.cur_line; n++)
            EXPECT_EQ(history_line(n), lines[std::size_t(n)]) << "round " << round;
    }
}

TEST_F(ReceiveTest, TwoLeadBytesInARowAreWrittenAsOnePair) {
    // 88 9F is a valid pair; the byte after it stands alone.
    show_received(0x88);
    show_received(0x9F);
    EXPECT_EQ(pending_lead, 0);
    show_received('Z');
    EXPECT_EQ(screen_row(0), "亜Z");
}

TEST_F(ReceiveTest, ShowTextGoesToScreenAndHistory) {
    show_text("hello\r\nworld");
    EXPECT_EQ(screen_row(0), "hello");
    EXPECT_EQ(screen_row(1), "world");
    EXPECT_EQ(history_line(0), "hello\r\n");
    EXPECT_EQ(history_line(1), "world");
}

TEST_F(ReceiveTest, NothingWaitingChangesNothing) {
    side_paths_on = 1;
    receive_poll();
    EXPECT_EQ(side_paths_on, 1); // only a burst with characters refreshes it
    arrive("a");
    receive_poll();
    EXPECT_EQ(side_paths_on, 0);
}

TEST_F(ReceiveTest, PortWithoutBackEndHasNothingWaiting) {
    cur_port = 3; // "nul"
    EXPECT_NO_THROW(receive_poll());
    cur_port = -48; // what an empty -a value leaves
    EXPECT_NO_THROW(receive_poll());
    EXPECT_EQ(screen_row(0), "");
}

// The notice of a line that went away is the host's own; what is shown after it keeps the
// colour that was set before it, as the receive path sets no colour.
TEST_F(ReceiveTest, LineGoneNoticeLeavesTheColourAsItWas) {
    con_colour(3);
    line->gone = true;
    receive_poll();
    EXPECT_NE(screen_row(1).find("回線が切れました"), std::string::npos) << screen_dump();
    EXPECT_EQ(screen_colour_at(0, 1), 6);
    receive_poll();
    EXPECT_EQ(screen_row(2), "") << "said once";
    show_received('x');
    EXPECT_EQ(screen_row(2), "x");
    EXPECT_EQ(screen_colour_at(0, 2), 3);
}

// What the air leaves unfinished waits for the air's next byte; the program's own output
// in between is shown whole, and does not complete it.
TEST_F(ReceiveTest, AnUnfinishedAirSequenceLeavesTheLocalEchoWhole) {
    local_echo = 1;
    air("text x\r\n\x1b=");
    for (char k : std::string("hello")) key_to_port(k);
    EXPECT_EQ(screen_row(1), "hello");
    EXPECT_EQ(sent_text(*line), "hello");
    air("%&Q"); // the air's ESC = takes its row and column from its own next bytes
    EXPECT_EQ(screen_row(5), "      Q");
    EXPECT_EQ(screen_row(1), "hello");
}

TEST_F(ReceiveTest, AirAndProgramPairTheirShiftJisApart) {
    air("A\x82");
    show_text("[p]"); // a banner of the program, through the same path
    air("\xa0"
        "B");
    EXPECT_EQ(screen_row(0), "A[p]あB");
    EXPECT_EQ(pending_lead, 0);
    show_text("\r\n");
    show_received(0x88); // the program's lead waits for the program's trail
    air("ab");
    show_received(0x9F);
    EXPECT_EQ(screen_row(1), "ab亜");
    EXPECT_EQ(history_line(0), "A\x82[p]\xa0"
                               "B\r\n"); // every byte kept as it came
}

TEST_F(ReceiveTest, AnUnfinishedAirSequenceLeavesTheHelpWindowBlank) {
    for (int row = 0; row < 16; row++) {
        con_goto(0, row);
        con_puts(std::string(79, 'Z').c_str());
    }
    con_goto(0, 16);
    air("\x1b[");
    console_mode(0);
    key_script_bytes("");
    EXPECT_THROW(help_screen(), KeysExhausted); // open at its wait, to be read
    console_mode(1);
    for (int row : {1, 13}) { // cells of the window that no help text covers
        for (int col : {3, 70, 76}) {
            EXPECT_EQ(textmem_char(col, row), ' ') << col << "," << row << "\n" << screen_dump();
            EXPECT_TRUE(screen_reversed_at(col, row)) << col << "," << row;
        }
    }
    EXPECT_EQ(screen_row(14), std::string(79, 'Z'));
}

TEST_F(ReceiveTest, AirModesLeaveTheProgramsScreensAlone) {
    const std::string labels = screen_row(FKEY_ROW);
    ASSERT_NE(labels, "");
    air("\x1b[>1h\x1b)3");
    EXPECT_EQ(screen_row(FKEY_ROW), labels);
    EXPECT_TRUE(condev_fkey_line_shown());
    EXPECT_EQ(condev_scroll_bottom(), 23);

    con_puts(sj("日本"));    // a message of the program
    show_text(sj("語\r\n")); // and a banner
    EXPECT_EQ(screen_row(0), "日本語");
    for (int col : {0, 2, 4}) EXPECT_EQ(textmem_flags(col, 0), CELL_WIDE_LEFT) << col;

    air("\x88\x9f"); // received text still in the air's graph mode
    EXPECT_EQ(textmem_flags(0, 1), CELL_GRAPH);
    EXPECT_EQ(textmem_flags(1, 1), CELL_GRAPH);

    key_script_bytes("\x1a"); // ESC Ctrl-Z: the screen cleared, the air's modes put back
    escape_command();
    air("\x88\x9f");
    EXPECT_EQ(screen_row(0), "亜");
    EXPECT_EQ(textmem_flags(0, 0), CELL_WIDE_LEFT);
}

// Strings of later terminals from the air are never shown, whole or split across bursts;
// the program's output between the bursts is.
TEST_F(ReceiveTest, AirStringsAreSwallowedAcrossBursts) {
    struct Case {
        const char *name;
        std::vector<std::string> bursts; // the program shows "|" between two bursts
        std::string row;
    };
    const std::string x3000(3000, 'x');
    const Case cases[] = {
        {"OSC, BEL",
         {"a\x1b]0;title\x07"
          "b"},
         "ab"},
        {"OSC, ST", {"a\x1b]0;title\x1b\\b"}, "ab"},
        {"DCS", {"a\x1bP1;1|17/ab\x1b\\b"}, "ab"},
        {"APC", {"a\x1b_Ga=T\x1b\\b"}, "ab"},
        {"PM", {"a\x1b^pm\x1b\\b"}, "ab"},
        {"SOS", {"a\x1bXsos\x1b\\b"}, "ab"},
        {"split in the string",
         {"a\x1b]0;ti", "tle\x07"
                        "b"},
         "a|b"},
        {"split after ESC", {"a\x1b", "_x\x1b\\b"}, "a|b"},
        {"split in ST", {"a\x1bPq\x1b", "\\b"}, "a|b"},
        {"4 KB over two bursts", {"\x1b]" + x3000, std::string(1096, 'x') + "b"}, "|b"},
        {"past 4 KB is text",
         {"\x1b]" + x3000, std::string(1097, 'x') + "\x07"
                                                    "b"},
         "|xb"},
    };
    for (const Case &c : cases) {
        SetUp();
        for (std::size_t i = 0; i < c.bursts.size(); i++) {
            if (i > 0) show_text("|");
            air(c.bursts[i]);
        }
        EXPECT_EQ(screen_row(0), c.row) << c.name;
        EXPECT_EQ(screen_row(1), "") << c.name;
    }
}

} // namespace
