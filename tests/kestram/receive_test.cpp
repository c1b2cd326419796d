// The receive path: bursts, Shift-JIS pairing on the screen, and the history.
#include <string>

#include "console/console.h"
#include "history/history.h"
#include "kestram/receive.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"
#include "ports/port_change.h"
#include "ports/ports.h"
#include "support/harness.h"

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

TEST(SjisLead, CountsTheProgramsRanges) {
    for (int b = 0; b < 256; b++) {
        bool lead = (b >= 0x80 && b <= 0x9F) || b >= 0xE0;
        EXPECT_EQ(sjis_lead(b), lead ? 1 : 0) << b;
    }
}

} // namespace
