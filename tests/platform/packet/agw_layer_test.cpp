// The AGW frames and the TNC-2-style command layer, in-process: bytes in as the terminal
// sends them, frames in as the modem sends them, and what comes out of each side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/packet/agw_proto.h"
#include "platform/packet/agw_test_util.h"
#include "platform/packet/tnc2_layer.h"

using namespace std::string_literals;

namespace {

// Every frame the layer has for the modem, taken apart again.
std::vector<AgwFrame> sent(Tnc2Layer &t) {
    AgwReader r;
    agw_feed(r, reinterpret_cast<const uint8_t *>(t.to_modem.data()), t.to_modem.size());
    t.to_modem.clear();
    std::vector<AgwFrame> out;
    AgwFrame f;
    while (agw_take(r, f) == AgwTake::Frame) out.push_back(f);
    EXPECT_TRUE(r.buf.empty());
    return out;
}

std::string kinds(const std::vector<AgwFrame> &fs) {
    std::string k;
    for (const AgwFrame &f : fs) k += f.kind;
    return k;
}

class Tnc2 : public ::testing::Test {
  protected:
    Tnc2Layer t;
    uint64_t now = 1000;
    void SetUp() override {
        tnc2_start(t, 0);
        EXPECT_EQ(term(), "cmd:");
    }
    void type(const std::string &s) {
        tnc2_input(t, reinterpret_cast<const uint8_t *>(s.data()), s.size(), now);
    }
    std::string term() { return std::exchange(t.to_term, std::string{}); }
    // Sets MYCALL and takes what that sent and printed.
    void mycall(const std::string &call = "JA1AAA") {
        type("MYCALL " + call + "\r");
        term();
        sent(t);
    }
    void connected(const std::string &call = "JA1XYZ") {
        mycall();
        type("C " + call + "\r");
        sent(t);
        tnc2_frame(t, frame('C', call, "JA1AAA", "*** CONNECTED With Station " + call + "\r"));
        term();
    }
};

TEST(AgwProto, FramesRoundTripThroughAStreamInPieces) {
    AgwFrame f = frame('D', "JA1AAA", "JA1XYZ-15", std::string("a\0\x82\xA0\r", 5), 2);
    f.pid = AGW_PID_TEXT;
    std::string bytes = agw_encode(f) + agw_encode(frame('y', "JA1AAA", "JA1XYZ"));
    ASSERT_EQ(bytes.size(), 2 * AGW_HEADER + 5);
    EXPECT_EQ(bytes[0], 2);   // the port, little-endian
    EXPECT_EQ(bytes[4], 'D'); // the kind
    EXPECT_EQ(uint8_t(bytes[6]), 0xF0);
    EXPECT_EQ(bytes.substr(8, 10), std::string("JA1AAA\0\0\0\0", 10));
    EXPECT_EQ(bytes[28], 5); // the data length
    AgwReader r;
    AgwFrame got;
    // A byte at a time: nothing until a frame is whole.
    std::vector<AgwFrame> frames;
    for (char c : bytes) {
        agw_feed(r, reinterpret_cast<const uint8_t *>(&c), 1);
        AgwTake k;
        while ((k = agw_take(r, got)) == AgwTake::Frame) frames.push_back(got);
        EXPECT_EQ(k, AgwTake::More);
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].port, 2);
    EXPECT_EQ(frames[0].kind, 'D');
    EXPECT_EQ(frames[0].pid, AGW_PID_TEXT);
    EXPECT_EQ(frames[0].from, "JA1AAA");
    EXPECT_EQ(frames[0].to, "JA1XYZ-15");
    EXPECT_EQ(frames[0].data, f.data);
    EXPECT_EQ(frames[1].kind, 'y');
    EXPECT_TRUE(frames[1].data.empty());
}

// A backlog taken a frame at a time while more comes in pieces that end inside frames:
// every frame in order, whole, however much was taken before the next piece.
TEST(AgwProto, ABacklogInPiecesGivesEveryFrameInOrder) {
    std::string bytes;
    for (int i = 0; i < 3000; i++)
        bytes += agw_encode(frame('D', "JA1AAA", "JA1XYZ",
                                  std::string(std::size_t(i % 50), 'a') + std::to_string(i)));
    AgwReader r;
    AgwFrame got;
    int next = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 997) {
        std::size_t n = std::min<std::size_t>(997, bytes.size() - at);
        agw_feed(r, reinterpret_cast<const uint8_t *>(bytes.data() + at), n);
        // Four frames a piece at most: the backlog grows, taken from ever further in.
        for (int k = 0; k < 4 && agw_take(r, got) == AgwTake::Frame; k++, next++) {
            ASSERT_EQ(got.data, std::string(std::size_t(next % 50), 'a') + std::to_string(next));
        }
    }
    while (agw_take(r, got) == AgwTake::Frame) {
        ASSERT_EQ(got.data, std::string(std::size_t(next % 50), 'a') + std::to_string(next));
        next++;
    }
    EXPECT_EQ(next, 3000);
    EXPECT_TRUE(r.buf.empty());
}

TEST(AgwProto, AHeaderThatClaimsTooMuchIsBad) {
    std::string h = agw_encode(frame('D', "A", "B"));
    h[30] = 0x10; // 1 MiB
    AgwReader r;
    agw_feed(r, reinterpret_cast<const uint8_t *>(h.data()), h.size());
    AgwFrame f;
    EXPECT_EQ(agw_take(r, f), AgwTake::Bad);
}

TEST(AgwProto, Callsigns) {
    struct Case {
        const char *in, *want;
    };
    for (const Case &c : {Case{"ja1xyz", "JA1XYZ"}, Case{"JA1XYZ-15", "JA1XYZ-15"},
                          Case{"cq", "CQ"}, Case{"JA1XYZ-16", ""}, Case{"JA1XYZW", ""},
                          Case{"JA1-", ""}, Case{"-1", ""}, Case{"JA/1", ""}, Case{"", ""}})
        EXPECT_EQ(agw_call(c.in), c.want) << c.in;
    std::string via = agw_via_data({"WIDE1-1", "JA1B"});
    ASSERT_EQ(via.size(), 21u);
    EXPECT_EQ(via[0], 2);
    EXPECT_EQ(via.substr(1, 10), std::string("WIDE1-1\0\0\0", 10));
    EXPECT_EQ(via.substr(11, 4), "JA1B");
}

TEST(AgwProto, MonitorTexts) {
    AgwMonitor m;
    ASSERT_TRUE(agw_monitor_parse(" 1:Fm JA1AAA To CQ <UI pid=F0 Len=13 PF=0 "
                                  ">[10:49:24]\rhello unproto\r\0"s,
                                  m));
    EXPECT_EQ(m.from, "JA1AAA");
    EXPECT_EQ(m.to, "CQ");
    EXPECT_EQ(m.via, "");
    EXPECT_EQ(m.type, "UI");
    EXPECT_EQ(m.info, "hello unproto");
    ASSERT_TRUE(agw_monitor_parse(" 1:Fm JA1B-2 To JA1C Via WIDE1-1*,JA1D <I S0 R0 pid=F0 Len=4 "
                                  ">[10:49:32]\rab\r\r\r",
                                  m));
    EXPECT_EQ(m.from, "JA1B-2");
    EXPECT_EQ(m.via, "WIDE1-1*,JA1D");
    EXPECT_EQ(m.type, "I");
    EXPECT_EQ(m.info, "ab\r\r"); // only the modem's own line end goes
    EXPECT_FALSE(agw_monitor_parse("garbage", m));
    EXPECT_FALSE(agw_monitor_parse(" 1:Fm JA1B To JA1C <UI", m)); // no end of the header
}

TEST_F(Tnc2, CommandModeEchoesAndAnswersEachLine) {
    struct Case {
        const char *typed, *shown;
    };
    for (const Case &c : {
             Case{"\r", "\r\ncmd:"},
             Case{"FROB 1\r", "FROB 1\r\n?EH\r\ncmd:"},
             Case{"MYCALL\r", "MYCALL\r\nMYCALL NOCALL\r\ncmd:"},
             Case{"my ja1/x\r", "my ja1/x\r\n?bad parameter\r\ncmd:"},
             Case{"DAYTIME\r", "DAYTIME\r\n?clock not set\r\ncmd:"},
             Case{"DA 941305070000\r", "DA 941305070000\r\n?bad parameter\r\ncmd:"},
             Case{"MONITOR\r", "MONITOR\r\nMONITOR OFF\r\ncmd:"},
             Case{"M MAYBE\r", "M MAYBE\r\n?bad parameter\r\ncmd:"},
             Case{"UNPROTO\r", "UNPROTO\r\nUNPROTO CQ\r\ncmd:"},
             Case{"U BEACON VIA WIDE1-1,JA1B\r", "U BEACON VIA WIDE1-1,JA1B\r\ncmd:"},
             Case{"UNPROTO\r", "UNPROTO\r\nUNPROTO BEACON VIA WIDE1-1,JA1B\r\ncmd:"},
             Case{"C\r", "C\r\nLink state is: DISCONNECTED\r\ncmd:"},
             Case{"C JA1XYZ\r", "C JA1XYZ\r\n?need MYCALL\r\ncmd:"},
             Case{"D\r", "D\r\n*** Not connected\r\ncmd:"},
             Case{"ABX\bC\x7F\x7F\r", "ABX\b \bC\b \b\b \b\r\n?EH\r\ncmd:"},
             Case{"HALF\x03", "HALF\r\ncmd:"},
             Case{"\x11\x13\n", ""},
             Case{"ECHO OFF\r", "ECHO OFF\r\ncmd:"},
             Case{"E\r", "ECHO OFF\r\ncmd:"}, // answered, not echoed
             Case{"ECHO ON\r", "cmd:"},
         }) {
        type(c.typed);
        EXPECT_EQ(term(), c.shown) << c.typed;
    }
    EXPECT_TRUE(sent(t).empty()); // nothing of that reached the modem
}

TEST_F(Tnc2, DaytimeIsKeptAndRunsOn) {
    type("DAYTIME 940507130509\r");
    EXPECT_EQ(term(), "DAYTIME 940507130509\r\ncmd:");
    now += 61500;
    type("DAYTIME\r");
    EXPECT_EQ(term(), "DAYTIME\r\n94/05/07 13:06:10\r\ncmd:");
    for (const char *bad :
         {"DA 940230120000", "DA 94050713050", "DA 9405071305x9", "DA 940507240000"}) {
        type(std::string(bad) + "\r");
        EXPECT_EQ(term(), std::string(bad) + "\r\n?bad parameter\r\ncmd:") << bad;
    }
    type("DA\r");
    EXPECT_EQ(term(), "DA\r\n94/05/07 13:06:10\r\ncmd:"); // a bad value left it alone
}

TEST_F(Tnc2, MycallRegistersWithTheModemAndARefusalClearsIt) {
    type("MYCALL ja1aaa\r");
    EXPECT_EQ(term(), "MYCALL ja1aaa\r\ncmd:");
    std::vector<AgwFrame> fs = sent(t);
    ASSERT_EQ(kinds(fs), "X");
    EXPECT_EQ(fs[0].from, "JA1AAA");
    type("MY JA1BBB\r");
    term();
    fs = sent(t);
    ASSERT_EQ(kinds(fs), "xX"); // the old call given back first
    EXPECT_EQ(fs[0].from, "JA1AAA");
    EXPECT_EQ(fs[1].from, "JA1BBB");
    tnc2_frame(t, frame('X', "JA1BBB", "", std::string(1, '\1')));
    EXPECT_EQ(term(), "");
    tnc2_frame(t, frame('X', "JA1BBB", "", std::string(1, '\0')));
    EXPECT_EQ(term(), "\r\n?MYCALL refused by the modem: JA1BBB\r\ncmd:");
    type("MYCALL\r");
    EXPECT_EQ(term(), "MYCALL\r\nMYCALL NOCALL\r\ncmd:");
    type("K\rtext\r");
    EXPECT_EQ(term(), "K\r\n?need MYCALL\r\n"); // nothing goes on the air without it
    EXPECT_TRUE(sent(t).empty());
}

// MYCALL and CONNECT sent at once, as a prologue does, and the modem refuses the call: the
// link being made under it is dropped while the call is there to name it, instead of
// staying with no call of ours, one that nothing could take down.
TEST_F(Tnc2, ARefusedCallTakesTheLinkBeingMadeUnderItDown) {
    type("MYCALL JA1AAA\rC JA1XYZ\r");
    ASSERT_EQ(kinds(sent(t)), "XC");
    term();
    tnc2_frame(t, frame('X', "JA1AAA", "", std::string(1, '\0')));
    EXPECT_EQ(term(), "?MYCALL refused by the modem: JA1AAA\r\n*** DISCONNECTED\r\ncmd:");
    std::vector<AgwFrame> fs = sent(t);
    ASSERT_EQ(kinds(fs), "d");
    EXPECT_EQ(fs[0].from, "JA1AAA");
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    EXPECT_EQ(t.link, Tnc2Link::Down);
    EXPECT_EQ(t.mode, Tnc2Mode::Command);
    type("D\r");
    EXPECT_EQ(term(), "D\r\n*** Not connected\r\ncmd:");
    EXPECT_TRUE(sent(t).empty());
}

TEST_F(Tnc2, ConverseLinesGoAsUiFramesWhenNotConnected) {
    mycall();
    type("UNPROTO BEACON\rCONV\r");
    EXPECT_EQ(term(), "UNPROTO BEACON\r\ncmd:CONV\r\n");
    type("hello\x82\xA0\rab\bc\n\r");
    std::vector<AgwFrame> fs = sent(t);
    ASSERT_EQ(kinds(fs), "MM");
    EXPECT_EQ(fs[0].from, "JA1AAA");
    EXPECT_EQ(fs[0].to, "BEACON");
    EXPECT_EQ(fs[0].pid, AGW_PID_TEXT);
    EXPECT_EQ(fs[0].data, "hello\x82\xA0\r");
    EXPECT_EQ(fs[1].data, "ac\r");
    EXPECT_EQ(term(), ""); // no echo in converse mode: the terminal echoes
    type(std::string(TNC2_PACLEN + 3, 'x'));
    fs = sent(t);
    ASSERT_EQ(kinds(fs), "M"); // a full packet goes without waiting for CR
    EXPECT_EQ(fs[0].data.size(), TNC2_PACLEN);
    type("\x03");
    EXPECT_EQ(term(), "\r\ncmd:");
    EXPECT_TRUE(sent(t).empty()); // the unfinished line was given up
    type("U CQ V WIDE1-1\rK\rvia\r");
    fs = sent(t);
    ASSERT_EQ(kinds(fs), "V");
    EXPECT_EQ(fs[0].data, agw_via_data({"WIDE1-1"}) + "via\r");
}

TEST_F(Tnc2, ConnectTalkAndDisconnect) {
    mycall();
    type("C JA1XYZ VIA JA1B,JA1C\r");
    EXPECT_EQ(term(), "C JA1XYZ VIA JA1B,JA1C\r\n"); // no prompt while it connects
    std::vector<AgwFrame> fs = sent(t);
    ASSERT_EQ(kinds(fs), "v");
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    EXPECT_EQ(fs[0].data, agw_via_data({"JA1B", "JA1C"}));
    type("C\r");
    EXPECT_EQ(term(), "C\r\nLink state is: CONNECT in progress\r\ncmd:");
    type("C JA1QQQ\r");
    EXPECT_EQ(term(), "C JA1QQQ\r\n?not while connected\r\ncmd:");
    tnc2_frame(t, frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED With Station JA1XYZ\r"));
    EXPECT_EQ(term(), "\r\n*** CONNECTED to JA1XYZ\r\n"); // on a line of its own, after the prompt
    EXPECT_EQ(t.mode, Tnc2Mode::Converse);
    type("hi there\r");
    fs = sent(t);
    ASSERT_EQ(kinds(fs), "Dy"); // the data, and how much waits in the modem
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    EXPECT_EQ(fs[0].data, "hi there\r");
    tnc2_frame(t, frame('D', "JA1XYZ", "JA1AAA", "line 1\rline 2\r"));
    tnc2_frame(t, frame('D', "JA1QQQ", "JA1AAA", "not ours\r"));
    EXPECT_EQ(term(), "line 1\r\nline 2\r\n");
    type("\x03");
    EXPECT_EQ(term(), "\r\ncmd:");
    type("MYCALL JA1BBB\r");
    EXPECT_EQ(term(), "MYCALL JA1BBB\r\n?not while connected\r\ncmd:");
    type("DISCONNECT\r");
    EXPECT_EQ(term(), "DISCONNECT\r\n");
    fs = sent(t);
    ASSERT_EQ(kinds(fs), "d");
    EXPECT_EQ(fs[0].from, "JA1AAA");
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    tnc2_frame(t, frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED From Station JA1XYZ\r"));
    EXPECT_EQ(term(), "*** DISCONNECTED\r\ncmd:");
    EXPECT_EQ(t.link, Tnc2Link::Down);
}

TEST_F(Tnc2, DataGivenWhileTheLinkIsMadeGoesOnceItIsUp) {
    mycall();
    type("C JA1XYZ\rK\rearly\r");
    EXPECT_EQ(kinds(sent(t)), "C");
    type(std::string(TNC2_EARLY_MAX, 'e'));
    EXPECT_TRUE(tnc2_held(t)); // no more until the link is up
    EXPECT_TRUE(sent(t).empty());
    tnc2_frame(t, frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED With Station JA1XYZ\r"));
    EXPECT_FALSE(tnc2_held(t));
    std::string data;
    for (const AgwFrame &f : sent(t)) {
        EXPECT_EQ(f.kind, 'D');
        EXPECT_LE(f.data.size(), TNC2_PACLEN);
        data += f.data;
    }
    EXPECT_EQ(data, "early\r" + std::string(TNC2_EARLY_MAX, 'e'));
    // A link that fails drops what waited for it.
    tnc2_frame(t, frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED From Station JA1XYZ\r"));
    type("C JA1XYZ\rK\rlost\r");
    sent(t);
    tnc2_frame(t, frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED RETRYOUT With JA1XYZ\r"));
    EXPECT_TRUE(t.early.empty());
    type("K\rnext\r");
    std::vector<AgwFrame> fs = sent(t);
    ASSERT_EQ(kinds(fs), "M");
    EXPECT_EQ(fs[0].data, "next\r");
}

TEST_F(Tnc2, AConnectThatRetriesOutTellsSoAndReturnsToCommandMode) {
    mycall();
    type("C JA1XYZ\r");
    term();
    tnc2_frame(t, frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED RETRYOUT With JA1XYZ\r"));
    EXPECT_EQ(term(), "*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:");
}

TEST_F(Tnc2, AStationThatConnectsInIsTalkedToAndASecondIsSentAway) {
    mycall();
    type("ab"); // half a command when the station comes
    tnc2_frame(t, frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED To Station JA1XYZ\r"));
    EXPECT_EQ(term(), "ab\r\n*** CONNECTED to JA1XYZ\r\n");
    tnc2_frame(t, frame('C', "JA1QQQ", "JA1AAA", "*** CONNECTED To Station JA1QQQ\r"));
    std::vector<AgwFrame> fs = sent(t);
    ASSERT_EQ(kinds(fs), "d");
    EXPECT_EQ(fs[0].to, "JA1QQQ");
    EXPECT_EQ(t.remote, "JA1XYZ");
    // The far end hangs up: back to command mode.
    tnc2_frame(t, frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED From Station JA1XYZ\r"));
    EXPECT_EQ(term(), "*** DISCONNECTED\r\ncmd:");
}

TEST_F(Tnc2, TransparentBytesGoInPacketsAndABreakEndsIt) {
    connected();
    tnc2_break(t);
    EXPECT_EQ(term(), "cmd:"); // exactly the four characters the upload drops
    type("TRANS\r");
    EXPECT_EQ(term(), "TRANS\r\n");
    type(std::string("a\x03\r", 3));
    std::vector<AgwFrame> fs = sent(t);
    ASSERT_EQ(kinds(fs), "Dy"); // a CR ends the packet
    EXPECT_EQ(fs[0].data, std::string("a\x03\r", 3));
    tnc2_frame(t, frame('y', "JA1AAA", "JA1XYZ", std::string("\0\0\0\0", 4)));
    type(std::string("\n\x11\x13", 3));
    EXPECT_TRUE(sent(t).empty()); // waiting for more
    EXPECT_EQ(tnc2_next_ms(t, now), TNC2_PACTIME_MS);
    now += TNC2_PACTIME_MS - 1;
    tnc2_tick(t, now);
    EXPECT_TRUE(sent(t).empty());
    now += 1;
    tnc2_tick(t, now);
    fs = sent(t);
    ASSERT_EQ(kinds(fs), "Dy");
    EXPECT_EQ(fs[0].data, std::string("\n\x11\x13", 3)); // every byte as it is
    tnc2_frame(t, frame('y', "JA1AAA", "JA1XYZ", std::string("\0\0\0\0", 4)));
    tnc2_frame(t, frame('D', "JA1XYZ", "JA1AAA", "raw\r"));
    EXPECT_EQ(term(), "raw\r"); // no LF added in transparent mode
    type(std::string(TNC2_PACLEN, 'z') + "tail");
    fs = sent(t);
    ASSERT_EQ(kinds(fs), "Dy");
    EXPECT_EQ(fs[0].data.size(), TNC2_PACLEN);
    tnc2_break(t); // what is left goes before the break
    fs = sent(t);
    ASSERT_EQ(kinds(fs), "D");
    EXPECT_EQ(fs[0].data, "tail");
    EXPECT_EQ(term(), "cmd:");
    EXPECT_EQ(t.mode, Tnc2Mode::Command);
    type("CONV\r");
    EXPECT_EQ(t.mode, Tnc2Mode::Converse);
}

TEST_F(Tnc2, ALinkWithManyFramesInTheModemIsHeldUntilTheyGo) {
    connected();
    type("one\r");
    sent(t);
    EXPECT_FALSE(tnc2_held(t));
    tnc2_frame(t, frame('y', "JA1AAA", "JA1XYZ", std::string("\x08\0\0\0", 4)));
    EXPECT_TRUE(tnc2_held(t));
    EXPECT_EQ(tnc2_next_ms(t, now), 0); // asked again at once, then every TNC2_ASK_MS
    tnc2_tick(t, now);
    EXPECT_EQ(kinds(sent(t)), "y");
    EXPECT_EQ(tnc2_next_ms(t, now), TNC2_ASK_MS);
    tnc2_tick(t, now + 10);
    EXPECT_TRUE(sent(t).empty()); // not before its time
    tnc2_frame(t, frame('y', "JA1AAA", "JA1XYZ", std::string("\x02\0\0\0", 4)));
    EXPECT_FALSE(tnc2_held(t));
    tnc2_frame(t, frame('y', "JA1AAA", "JA1XYZ", std::string("\0\0\0\0", 4)));
    EXPECT_EQ(tnc2_next_ms(t, now), -1); // nothing waits: no timer
}

TEST_F(Tnc2, MonitorShowsHeardFramesInTheTnc2FormatWhileNoLinkIsUp) {
    mycall();
    type("MONITOR ON\r");
    term();
    EXPECT_EQ(kinds(sent(t)), "m");
    type("MONITOR ON\r"); // the modem's monitor is a toggle: not sent twice
    term();
    EXPECT_TRUE(sent(t).empty());
    tnc2_frame(t, frame('U', "JA1B", "CQ",
                        " 1:Fm JA1B To CQ Via WIDE1-1* <UI pid=F0 Len=5 PF=0 >[10:49:24]\r"
                        "hello\r"));
    tnc2_frame(t, frame('S', "JA1B", "JA1C", " 1:Fm JA1B To JA1C <RR R1 >[10:49:25]\r"));
    tnc2_frame(t, frame('I', "JA1C", "JA1B",
                        " 1:Fm JA1C To JA1B <I S0 R0 pid=F0 Len=6 >[10:49:26]\ra\rb\r\r"));
    EXPECT_EQ(term(), "\r\nJA1B>CQ,WIDE1-1*:hello\r\nJA1C>JA1B:a\r\nb\r\n");
    connected("JA1B");
    tnc2_frame(t, frame('U', "JA1D", "CQ", " 1:Fm JA1D To CQ <UI pid=F0 Len=1 >[1]\rx\r"));
    EXPECT_EQ(term(), ""); // nothing heard is shown while a link is up
    type("\x03MONITOR OFF\r");
    term();
    EXPECT_EQ(kinds(sent(t)), "m");
}

TEST_F(Tnc2, StopDropsTheLinkAndGivesTheCallBack) {
    connected();
    tnc2_stop(t);
    std::vector<AgwFrame> fs = sent(t);
    ASSERT_EQ(kinds(fs), "dx");
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    EXPECT_EQ(fs[1].from, "JA1AAA");
}

} // namespace
