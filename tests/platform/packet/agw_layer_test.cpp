// The AGW frames, and the TNC-2-style command layer over the AGW link, in-process: bytes
// in as the terminal sends them, frames in as the modem sends them, and what comes out
// of each side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/packet/agw_link.h"
#include "platform/packet/agw_proto.h"
#include "platform/packet/agw_test_util.h"
#include "platform/packet/tnc2_layer.h"

using namespace std::string_literals;

namespace {

std::vector<AgwFrame> frames_of(std::string &bytes) {
    AgwReader r;
    agw_feed(r, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    bytes.clear();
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

std::string u32(uint32_t n) {
    return std::string{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF),
                       char((n >> 24) & 0xFF)};
}

Ax25Address addr(const std::string &text) {
    Ax25Address a;
    std::string call = text;
    const bool repeated = !call.empty() && call.back() == '*';
    if (repeated) call.pop_back();
    EXPECT_TRUE(ax25_address(call, a)) << text;
    a.flag = repeated;
    return a;
}

// A frame the modem heard, as its raw 'K' frame: a byte of its own, then the AX.25 frame.
AgwFrame heard(const std::string &from, const std::string &to, std::vector<std::string> via,
               Ax25Kind kind, const std::string &info = {}, uint8_t nr = 0) {
    Ax25Frame a;
    a.from = addr(from);
    a.to = addr(to);
    for (const std::string &v : via) a.via.push_back(addr(v));
    a.kind = kind;
    a.nr = nr;
    a.info = info;
    return frame('K', from, to, std::string(1, '\0') + ax25_encode(a));
}

// The layer over the AGW link, and the modem as a script: frames given, frames taken.
class Tnc2 : public ::testing::Test {
  protected:
    AgwLink link;
    Tnc2Layer t;
    uint64_t now = 1000;
    void SetUp() override {
        agw_link_start(link, 0);
        tnc2_start(t, &AGW_LINK_OPS, &link);
        EXPECT_EQ(term(), "cmd:");
        EXPECT_EQ(kinds(sent()), "k"); // the raw frames the modem hears
    }
    void type(const std::string &s) {
        tnc2_input(t, reinterpret_cast<const uint8_t *>(s.data()), s.size(), now);
    }
    void modem(const AgwFrame &f) {
        agw_link_frame(link, f);
        agw_link_deliver(link, t, now);
    }
    void tick(uint64_t ms) {
        now += ms;
        tnc2_tick(t, now);
    }
    std::vector<AgwFrame> sent() { return frames_of(link.to_modem); }
    std::string term() { return std::exchange(t.to_term, std::string{}); }
    // Sets MYCALL and takes what that sent and printed.
    void mycall(const std::string &call = "JA1AAA") {
        type("MYCALL " + call + "\r");
        term();
        sent();
    }
    void connected(const std::string &call = "JA1XYZ") {
        mycall();
        type("C " + call + "\r");
        sent();
        modem(frame('C', call, "JA1AAA", "*** CONNECTED With Station " + call + "\r"));
        term();
    }
    void queued(uint32_t n, const std::string &call = "JA1XYZ") {
        modem(frame('Y', "JA1AAA", call, u32(n)));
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

TEST(AgwProto, CallsignsAndPaths) {
    struct Case {
        const char *in, *want;
    };
    for (const Case &c :
         {Case{"ja1xyz", "JA1XYZ"}, Case{"JA1XYZ-15", "JA1XYZ-15"}, Case{"cq", "CQ"},
          Case{"JA1XYZ-0", "JA1XYZ"}, Case{"JA1XYZ-16", ""}, Case{"JA1XYZW", ""}, Case{"JA1-", ""},
          Case{"-1", ""}, Case{"JA/1", ""}, Case{"", ""}})
        EXPECT_EQ(tnc2_call(c.in), c.want) << c.in;
    std::string via = agw_via_data({"WIDE1-1", "JA1B"});
    ASSERT_EQ(via.size(), 21u);
    EXPECT_EQ(via[0], 2);
    EXPECT_EQ(via.substr(1, 10), std::string("WIDE1-1\0\0\0", 10));
    EXPECT_EQ(via.substr(11, 4), "JA1B");
}

// Every command line is echoed and answered as a TNC-2 answers it: a parameter shows
// its name padded to nine columns, a parameter set tells the value it had, a bad value
// is told by its kind; anything unknown is "?EH".
TEST_F(Tnc2, CommandsAreAnsweredAsATnc2AnswersThem) {
    struct Case {
        const char *typed, *answer; // the answer's lines, "" for none
    };
    for (const Case &c : {
             Case{"", ""},
             Case{"FROB 1", "?EH"},
             Case{"MYCALL", "MYCALL   NOCALL"},
             Case{"MYCALL JA1BBB", "MYCALL   was NOCALL"},
             Case{"MYCALL", "MYCALL   JA1BBB"},
             Case{"MYCALL JA1AAA", "MYCALL   was JA1BBB"},
             Case{"MYCALL TOOLONGCALL", "?call"},
             Case{"my ja1/x", "?call"},
             Case{"MY", "MYCALL   JA1AAA"},
             Case{"MONITOR", "MONITOR  OFF"},
             Case{"MONITOR ON", "MONITOR  was OFF"},
             Case{"M", "MONITOR  ON"},
             Case{"M MAYBE", "?bad parameter"},
             Case{"ECHO", "ECHO     ON"},
             // The link parameters of an old parameter file, kept and answered.
             Case{"FRACK 4", "FRACK    was 3"},
             Case{"RETRY 5", "RETRY    was 10"},
             Case{"CONOK OFF", "CONOK    was ON"},
             Case{"PACLEN 128", "PACLEN   was 128"},
             Case{"MAXFRAME 7", "MAXFRAME was 4"},
             Case{"RESPTIME 10", "RESPTIME was 5"},
             Case{"CHECK 0", "CHECK    was 30"},
             Case{"TXDELAY $1E", "TXDELAY  was 30"},
             Case{"PERSIST 255", "PERSIST  was 63"},
             Case{"SLOTTIME 5", "SLOTTIME was 3"},
             Case{"FULLDUP ON", "FULLDUP  was OFF"},
             Case{"DWAIT 0", "DWAIT    was 16"},
             Case{"PPERSIST OFF", "PPERSIST was ON"},
             Case{"FR", "FRACK    4"},
             Case{"FRACK 16", "?range"},
             Case{"FRACK 0", "?range"},
             Case{"MAXFRAME 8", "?range"},
             Case{"RETRY X", "?bad parameter"},
             Case{"PACTIME EVERY 5", "PACTIME  was AFTER 1"},
             Case{"PACT", "PACTIME  EVERY 5"},
             Case{"SENDPAC", "SENDPAC  $0D"},
             Case{"STREAMSW", "STREAMSW $7C"},
             Case{"CONMODE TRANS", "CONMODE  was CONVERSE"},
             Case{"CONMODE", "CONMODE  TRANS"},
             Case{"CTEXT", "CTEXT"},
             Case{"CTEXT Welcome,  come in", "CTEXT    was"},
             Case{"CT", "CTEXT    Welcome,  come in"},
             Case{"UNPROTO", "UNPROTO  CQ"},
             Case{"U BEACON VIA WIDE1-1,JA1B", "UNPROTO  was CQ"},
             Case{"UNPROTO", "UNPROTO  BEACON VIA WIDE1-1,JA1B"},
             Case{"U CQ WIDE1-1", "?VIA"},
             Case{"U CQ V A,B,C,D,E,F,G,H", "?too many"}, // the modem takes seven
             Case{"U CQ V JA/1", "?call"},
             Case{"C", "Link state is: DISCONNECTED"},
             Case{"D", "Link state is: DISCONNECTED"},
             Case{"DAYTIME", "?clock not set"},
             Case{"DA 941305070000", "?bad parameter"},
             Case{"MHEARD", ""},
             Case{"ECHO OFF", "ECHO     was ON"},
         }) {
        type(std::string(c.typed) + "\r");
        std::string want =
            std::string(c.typed) + "\r\n" + c.answer + (*c.answer != '\0' ? "\r\n" : "") + "cmd:";
        EXPECT_EQ(term(), want) << c.typed;
    }
    // With ECHO off the answers come without the echo.
    type("E\r");
    EXPECT_EQ(term(), "ECHO     OFF\r\ncmd:");
    type("ECHO ON\r");
    EXPECT_EQ(term(), "ECHO     was OFF\r\ncmd:");
    // The modem was told the calls, and nothing else of it.
    std::vector<AgwFrame> fs = sent();
    ASSERT_EQ(kinds(fs), "XxX");
    EXPECT_EQ(fs[0].from, "JA1BBB");
    EXPECT_EQ(fs[1].from, "JA1BBB");
    EXPECT_EQ(fs[2].from, "JA1AAA");
}

TEST_F(Tnc2, TheLineEditorTakesBackspacesAndCtrlC) {
    struct Case {
        const char *typed, *shown;
    };
    for (const Case &c : {
             Case{"ABX\bC\x7F\x7F\r", "ABX\b \bC\b \b\b \b\r\n?EH\r\ncmd:"},
             Case{"HALF\x03", "HALF\r\ncmd:"},
             Case{"\x11\x13\n", ""},
         }) {
        type(c.typed);
        EXPECT_EQ(term(), c.shown) << c.typed;
    }
}

TEST_F(Tnc2, DisplayListsEveryParameterInTheTnc2Form) {
    mycall();
    type("FRACK 5\r");
    term();
    type("DISP\r");
    std::string shown = term();
    std::vector<std::string> rows;
    for (std::size_t at = 0, end; (end = shown.find("\r\n", at)) != std::string::npos; at = end + 2)
        rows.push_back(shown.substr(at, end - at));
    ASSERT_GT(rows.size(), 3u);
    EXPECT_EQ(rows[0], "DISP");
    EXPECT_EQ(rows[1], "8BITCONV OFF");
    EXPECT_EQ(rows.back(), "XON      $11");
    std::size_t values = 0;
    for (std::size_t i = 0; i < TNC2_PARAMS; ++i)
        values += tnc2_def(Tnc2P(i)).kind != Tnc2Kind::Action;
    EXPECT_EQ(rows.size(), values + 1);
    for (const char *row : {"FRACK    5", "MYCALL   JA1AAA", "PACLEN   128", "PACTIME  AFTER 1",
                            "UNPROTO  CQ", "TXDELAY  30", "CONOK    ON", "ECHO     ON"})
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "CONNECT"), rows.end()); // commands are not
}

TEST_F(Tnc2, AbbreviationsAreTheTnc2s) {
    struct Case {
        const char *word;
        Tnc2P p;
    };
    for (const Case &c : {Case{"C", Tnc2P::Connect},
                          Case{"CONV", Tnc2P::Converse},
                          Case{"CONO", Tnc2P::Conok},
                          Case{"D", Tnc2P::Disconne},
                          Case{"DISCONNECT", Tnc2P::Disconne},
                          Case{"DA", Tnc2P::Daytime},
                          Case{"DISP", Tnc2P::Display},
                          Case{"M", Tnc2P::Monitor},
                          Case{"MC", Tnc2P::Mcon},
                          Case{"MCOM", Tnc2P::Mcom},
                          Case{"MH", Tnc2P::Mheard},
                          Case{"MY", Tnc2P::Mycall},
                          Case{"P", Tnc2P::Paclen},
                          Case{"PACT", Tnc2P::Pactime},
                          Case{"T", Tnc2P::Trans},
                          Case{"TX", Tnc2P::Txdelay},
                          Case{"U", Tnc2P::Unproto},
                          Case{"E", Tnc2P::Echo},
                          Case{"XO", Tnc2P::Count},
                          Case{"CONNECTX", Tnc2P::Count},
                          Case{"", Tnc2P::Count}})
        EXPECT_EQ(tnc2_find(c.word), c.p) << c.word;
}

TEST_F(Tnc2, DaytimeIsKeptInTheTnc2FormAndRunsOn) {
    type("DAYTIME 261231172727\r");
    EXPECT_EQ(term(), "DAYTIME 261231172727\r\ncmd:");
    type("DAYTIME\r");
    EXPECT_EQ(term(), "DAYTIME\r\n12/31/26  17:27:27\r\ncmd:");
    now += 61500;
    for (const char *bad :
         {"DA 260230120000", "DA 26123117272", "DA 2612311727x7", "DA 261231240000"}) {
        type(std::string(bad) + "\r");
        EXPECT_EQ(term(), std::string(bad) + "\r\n?bad parameter\r\ncmd:") << bad;
    }
    type("DA\r");
    EXPECT_EQ(term(), "DA\r\n12/31/26  17:28:28\r\ncmd:"); // a bad value left it alone
}

TEST_F(Tnc2, MycallRegistersWithTheModemAndARefusalClearsIt) {
    type("MYCALL ja1aaa\r");
    term();
    std::vector<AgwFrame> fs = sent();
    ASSERT_EQ(kinds(fs), "X");
    EXPECT_EQ(fs[0].from, "JA1AAA");
    modem(frame('X', "JA1AAA", "", std::string(1, '\1')));
    EXPECT_EQ(term(), "");
    type("MY JA1BBB\r");
    term();
    fs = sent();
    ASSERT_EQ(kinds(fs), "xX"); // the old call given back first
    EXPECT_EQ(fs[0].from, "JA1AAA");
    EXPECT_EQ(fs[1].from, "JA1BBB");
    modem(frame('X', "JA1BBB", "", std::string(1, '\0')));
    EXPECT_EQ(term(), "\r\n?MYCALL refused by the modem: JA1BBB\r\ncmd:");
    type("MYCALL\r");
    EXPECT_EQ(term(), "MYCALL\r\nMYCALL   NOCALL\r\ncmd:");
    type("K\rtext\r");
    EXPECT_EQ(term(), "K\r\n?need MYCALL\r\n"); // nothing goes on the air without it
    EXPECT_TRUE(sent().empty());
}

// MYCALL and CONNECT sent at once, as a prologue does, and the modem refuses the call: the
// link being made under it is dropped while the call is there to name it, instead of
// staying with no call of ours, one that nothing could take down.
TEST_F(Tnc2, ARefusedCallTakesTheLinkBeingMadeUnderItDown) {
    type("MYCALL JA1AAA\rC JA1XYZ\r");
    ASSERT_EQ(kinds(sent()), "XC");
    term();
    modem(frame('X', "JA1AAA", "", std::string(1, '\0')));
    EXPECT_EQ(term(), "?MYCALL refused by the modem: JA1AAA\r\n*** DISCONNECTED\r\ncmd:");
    std::vector<AgwFrame> fs = sent();
    ASSERT_EQ(kinds(fs), "d");
    EXPECT_EQ(fs[0].from, "JA1AAA");
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    EXPECT_EQ(t.link, Tnc2Link::Down);
    EXPECT_EQ(t.mode, Tnc2Mode::Command);
    type("D\r");
    EXPECT_EQ(term(), "D\r\nLink state is: DISCONNECTED\r\ncmd:");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Tnc2, ConverseLinesGoAsUiFramesWhenNotConnected) {
    mycall();
    type("UNPROTO BEACON\rCONV\r");
    EXPECT_EQ(term(), "UNPROTO BEACON\r\nUNPROTO  was CQ\r\ncmd:CONV\r\n");
    type("hello\x82\xA0\rab\bc\n\r");
    std::vector<AgwFrame> fs = sent();
    ASSERT_EQ(kinds(fs), "MM");
    EXPECT_EQ(fs[0].from, "JA1AAA");
    EXPECT_EQ(fs[0].to, "BEACON");
    EXPECT_EQ(fs[0].pid, AGW_PID_TEXT);
    EXPECT_EQ(fs[0].data, "hello\x82\xA0\r");
    EXPECT_EQ(fs[1].data, "ac\r");
    EXPECT_EQ(term(), ""); // no echo in converse mode: the terminal echoes
    type(std::string(130, 'x'));
    fs = sent();
    ASSERT_EQ(kinds(fs), "M"); // a full packet goes without waiting for CR
    EXPECT_EQ(fs[0].data.size(), 128u);
    type("\x03");
    EXPECT_EQ(term(), "\r\ncmd:");
    EXPECT_TRUE(sent().empty()); // the unfinished line was given up
    type("U CQ V WIDE1-1\rK\rvia\r");
    fs = sent();
    ASSERT_EQ(kinds(fs), "V");
    EXPECT_EQ(fs[0].data, agw_via_data({"WIDE1-1"}) + "via\r");
}

// After C CALL the layer is in converse mode at once: what is typed while the link is
// being made waits for it, in the packets it was typed in, and goes once it is up.
TEST_F(Tnc2, TypingAfterConnectWaitsInConverseModeForTheLink) {
    mycall();
    type("C JA1XYZ VIA JA1B,JA1C\r");
    EXPECT_EQ(term(), "C JA1XYZ VIA JA1B,JA1C\r\n"); // no prompt while it connects
    std::vector<AgwFrame> fs = sent();
    ASSERT_EQ(kinds(fs), "v");
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    EXPECT_EQ(fs[0].data, agw_via_data({"JA1B", "JA1C"}));
    EXPECT_EQ(t.mode, Tnc2Mode::Converse);
    type("first line\rMYCALL JA1BBB\r");
    EXPECT_EQ(term(), "");
    EXPECT_TRUE(sent().empty());
    type(std::string(TNC2_EARLY_MAX, 'e'));
    EXPECT_TRUE(tnc2_held(t)); // no more until the link is up
    modem(frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED With Station JA1XYZ\r"));
    EXPECT_EQ(term(), "*** CONNECTED to JA1XYZ\r\n");
    EXPECT_FALSE(tnc2_held(t));
    std::vector<std::string> packets;
    std::size_t asks = 0;
    for (const AgwFrame &f : sent()) {
        if (f.kind == 'Y') { // and how much of it the modem still holds
            ++asks;
            continue;
        }
        EXPECT_EQ(f.kind, 'D');
        EXPECT_EQ(f.to, "JA1XYZ");
        EXPECT_LE(f.data.size(), 128u);
        packets.push_back(f.data);
    }
    EXPECT_EQ(asks, 1u);
    ASSERT_EQ(packets.size(), 2 + TNC2_EARLY_MAX / 128);
    EXPECT_EQ(packets[0], "first line\r");
    EXPECT_EQ(packets[1], "MYCALL JA1BBB\r"); // a line, not a command
    for (std::size_t i = 2; i < packets.size(); ++i) EXPECT_EQ(packets[i], std::string(128, 'e'));
    // A link that fails drops what waited for it, and the layer is back at its prompt.
    modem(frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED From Station JA1XYZ\r"));
    EXPECT_EQ(term(), "*** DISCONNECTED\r\ncmd:");
    type("C JA1XYZ\rlost\r");
    sent();
    modem(frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED RETRYOUT With JA1XYZ\r"));
    EXPECT_EQ(term(), "C JA1XYZ\r\n*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:");
    type("K\rnext\r");
    fs = sent();
    ASSERT_EQ(kinds(fs), "M");
    EXPECT_EQ(fs[0].data, "next\r");
}

TEST_F(Tnc2, LinkStateAnswersAConnectOrDisconnectThatCannotBeDone) {
    mycall();
    type("C JA1XYZ\r\x03");
    term();
    sent();
    for (const char *c : {"C", "C JA1QQQ"}) {
        type(std::string(c) + "\r");
        EXPECT_EQ(term(), std::string(c) + "\r\nLink state is: CONNECT in progress\r\ncmd:");
    }
    modem(frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED With Station JA1XYZ\r"));
    type("\x03");
    term();
    for (const char *c : {"C", "C JA1QQQ"}) {
        type(std::string(c) + "\r");
        EXPECT_EQ(term(), std::string(c) + "\r\nLink state is: CONNECTED to JA1XYZ\r\ncmd:");
    }
    type("MYCALL JA1BBB\r");
    EXPECT_EQ(term(), "MYCALL JA1BBB\r\n?not while connected\r\ncmd:");
    EXPECT_TRUE(sent().empty());
}

// D while a connect is being tried gives it up at once, as a TNC-2 does, instead of
// waiting for the modem to run out of retries; the link the modem makes after all (it
// takes no disconnect while it tries) is taken down without a word to the operator.
TEST_F(Tnc2, DisconnectWhileConnectingGivesUpAtOnce) {
    mycall();
    type("C JA1XYZ\rtyped early\r\x03");
    term();
    sent();
    type("D\r");
    EXPECT_EQ(term(), "D\r\n*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:");
    std::vector<AgwFrame> fs = sent();
    ASSERT_EQ(kinds(fs), "d");
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    EXPECT_EQ(t.link, Tnc2Link::Down);
    EXPECT_TRUE(t.early.empty());
    modem(frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED With Station JA1XYZ\r"));
    EXPECT_EQ(term(), "");
    fs = sent();
    ASSERT_EQ(kinds(fs), "d");
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    modem(frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED From Station JA1XYZ\r"));
    EXPECT_EQ(term(), "");
    // The same station may call in later: that link is taken.
    modem(frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED To Station JA1XYZ\r"));
    EXPECT_EQ(term(), "\r\n*** CONNECTED to JA1XYZ\r\n");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Tnc2, ARefusedConnectSaysDisconnectedOnly) {
    mycall();
    type("C JA1XYZ\r");
    term();
    modem(frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED From Station JA1XYZ\r"));
    EXPECT_EQ(term(), "*** DISCONNECTED\r\ncmd:");
    EXPECT_EQ(t.mode, Tnc2Mode::Command);
}

// A station that connects in gets CTEXT with CMSG on; a second station is sent away while
// a link is up, and every station with CONOK off.
TEST_F(Tnc2, StationsThatConnectIn) {
    mycall();
    type("CTEXT Welcome to JA1AAA\rCMSG ON\r");
    term();
    type("ab"); // half a command when the station comes
    modem(frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED To Station JA1XYZ\r"));
    EXPECT_EQ(term(), "ab\r\n*** CONNECTED to JA1XYZ\r\n");
    EXPECT_EQ(t.mode, Tnc2Mode::Converse);
    std::vector<AgwFrame> fs = sent();
    ASSERT_EQ(kinds(fs), "DY");
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    EXPECT_EQ(fs[0].data, "Welcome to JA1AAA\r");
    modem(frame('C', "JA1QQQ", "JA1AAA", "*** CONNECTED To Station JA1QQQ\r"));
    fs = sent();
    ASSERT_EQ(kinds(fs), "d");
    EXPECT_EQ(fs[0].to, "JA1QQQ");
    EXPECT_EQ(t.remote, "JA1XYZ");
    EXPECT_EQ(term(), "");
    // The far end hangs up: back to command mode.
    modem(frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED From Station JA1XYZ\r"));
    EXPECT_EQ(term(), "*** DISCONNECTED\r\ncmd:");
    type("CONOK OFF\r");
    term();
    modem(frame('C', "JA1QQQ", "JA1AAA", "*** CONNECTED To Station JA1QQQ\r"));
    EXPECT_EQ(term(), "");
    EXPECT_EQ(kinds(sent()), "d");
    EXPECT_EQ(t.link, Tnc2Link::Down);
    // Without CMSG nothing is sent of CTEXT.
    type("CONOK ON\rCMSG OFF\r");
    term();
    modem(frame('C', "JA1QQQ", "JA1AAA", "*** CONNECTED To Station JA1QQQ\r"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(Tnc2, DataBothWaysOnALink) {
    connected();
    type("hi there\r");
    std::vector<AgwFrame> fs = sent();
    ASSERT_EQ(kinds(fs), "DY"); // the data, and how much waits in the modem
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    EXPECT_EQ(fs[0].data, "hi there\r");
    EXPECT_EQ(fs[1].from, "JA1AAA");
    EXPECT_EQ(fs[1].to, "JA1XYZ");
    modem(frame('D', "JA1XYZ", "JA1AAA", "line 1\rline 2\r"));
    modem(frame('D', "JA1QQQ", "JA1AAA", "not ours\r"));
    modem(frame('D', "JA1XYZ", "JA1AAA", "other channel\r", 1));
    EXPECT_EQ(term(), "line 1\r\nline 2\r\n");
    type("\x03"
         "AUTOLF OFF\r");
    term();
    modem(frame('D', "JA1XYZ", "JA1AAA", "bare\r"));
    EXPECT_EQ(term(), "bare\r");
}

// The modem's 'Y' counts what a connection still holds, sent or not, until acknowledged:
// the line is held on it, and asked again while it is held.
TEST_F(Tnc2, ALinkWithManyPacketsInTheModemIsHeldUntilTheyGo) {
    connected();
    type("one\r");
    EXPECT_EQ(kinds(sent()), "DY");
    EXPECT_FALSE(tnc2_held(t));
    modem(frame('y', "JA1AAA", "JA1XYZ", u32(0))); // the channel's queue says nothing here
    queued(TNC2_QUEUED_MAX);
    EXPECT_TRUE(tnc2_held(t));
    EXPECT_EQ(tnc2_next_ms(t, now), TNC2_ASK_MS);
    tick(10);
    EXPECT_TRUE(sent().empty()); // not before its time
    tick(TNC2_ASK_MS);
    EXPECT_EQ(kinds(sent()), "Y");
    queued(TNC2_QUEUED_MAX - 1);
    EXPECT_FALSE(tnc2_held(t));
    queued(0, "JA1QQQ"); // another link's answer is not this one's
    EXPECT_EQ(t.queued, TNC2_QUEUED_MAX - 1);
    tick(TNC2_ASK_MS);
    EXPECT_EQ(kinds(sent()), "Y");
    queued(0);
    EXPECT_EQ(tnc2_next_ms(t, now), -1); // nothing waits: no timer
    // A modem that does not answer holds nothing.
    type("two\r");
    EXPECT_EQ(kinds(sent()), "DY");
    tick(TNC2_ANSWER_MS);
    EXPECT_FALSE(t.asked);
    EXPECT_EQ(tnc2_next_ms(t, now), -1);
}

// The modem drops what it holds when told to disconnect: D waits until all of it has
// been acknowledged, then disconnects; a second D disconnects at once and says what may
// be lost.
TEST_F(Tnc2, DisconnectWaitsForWhatTheModemHolds) {
    connected();
    type("a file\r");
    sent();
    queued(5);
    type("\x03"
         "D\r");
    EXPECT_EQ(term(), "\r\ncmd:D\r\n");
    EXPECT_EQ(kinds(sent()), "Y"); // asked afresh, no disconnect yet
    EXPECT_EQ(t.link, Tnc2Link::Disconnecting);
    type("C\r");
    EXPECT_EQ(term(), "C\r\nLink state is: DISCONNECT in progress\r\ncmd:");
    queued(2);
    modem(frame('D', "JA1XYZ", "JA1AAA", "still talking\r"));
    EXPECT_EQ(term(), "still talking\r\n");
    tick(TNC2_ASK_MS);
    EXPECT_EQ(kinds(sent()), "Y");
    queued(0);
    std::vector<AgwFrame> fs = sent();
    ASSERT_EQ(kinds(fs), "d");
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    EXPECT_EQ(term(), "");
    modem(frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED From Station JA1XYZ\r"));
    EXPECT_EQ(term(), "*** DISCONNECTED\r\ncmd:");

    connected();
    type("more\r");
    sent();
    queued(3);
    type("\x03"
         "D\rD\r");
    EXPECT_EQ(term(), "\r\ncmd:D\r\nD\r\n*** 3 packets may be lost\r\n*** DISCONNECTED\r\ncmd:");
    EXPECT_EQ(kinds(sent()), "Yd");
    queued(9); // the answer to the D's question, late: it holds no later link
    modem(frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED From Station JA1XYZ\r"));
    EXPECT_EQ(term(), ""); // told already
    connected();
    EXPECT_FALSE(tnc2_held(t));
}

TEST_F(Tnc2, ADisconnectThatCannotDrainGoesAtItsBound) {
    connected();
    type("x\r\x03");
    sent();
    term();
    queued(4);
    type("D\r");
    term();
    const uint64_t asked = now;
    for (int i = 0; i < 1000 && t.draining; ++i) {
        if (t.asked) { // the modem answers every time: it still holds four
            EXPECT_EQ(kinds(sent()), "Y");
            queued(4);
        }
        tick(TNC2_ASK_MS);
    }
    EXPECT_GE(now - asked, uint64_t(TNC2_DRAIN_MS));
    EXPECT_EQ(term(), "*** 4 packets may be lost\r\n");
    EXPECT_EQ(kinds(sent()), "d");
    modem(frame('d', "JA1XYZ", "JA1AAA", "*** DISCONNECTED From Station JA1XYZ\r"));
    EXPECT_EQ(term(), "*** DISCONNECTED\r\ncmd:");
}

// Transparent packets leave when full, or PACTIME after the last byte: a slow upload
// goes in full packets, not in what came within a tenth of a second of a packet's start.
TEST_F(Tnc2, TransparentPacketsLeaveFullOrAQuietTenthAfterTheLastByte) {
    connected();
    tnc2_break(t, now);
    EXPECT_EQ(term(), "cmd:"); // exactly the four characters the upload drops
    type("TRANS\r");
    EXPECT_EQ(term(), "TRANS\r\n");
    std::string upload;
    for (int i = 0; i < 300; ++i) upload += char('a' + i % 26);
    std::vector<std::string> packets;
    auto take = [&] {
        for (const AgwFrame &f : sent())
            if (f.kind == 'D') packets.push_back(f.data);
    };
    for (char c : upload) { // a character every 2 ms, the line looked at between them
        type(std::string(1, c));
        tick(2);
        take();
    }
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], upload.substr(0, 128));
    EXPECT_EQ(packets[1], upload.substr(128, 128));
    EXPECT_EQ(tnc2_next_ms(t, now), TNC2_PACTIME_UNIT_MS - 2);
    tick(TNC2_PACTIME_UNIT_MS - 3);
    take();
    EXPECT_EQ(packets.size(), 2u);
    tick(1);
    take();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[2], upload.substr(256));
    // Every byte as it is; a CR ends a packet; what is left goes before a break.
    type(std::string("a\x03\r\n\x11", 5));
    take();
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[3], std::string("a\x03\r", 3));
    tnc2_break(t, now);
    take();
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(packets[4], "\n\x11");
    EXPECT_EQ(term(), "cmd:");
    EXPECT_EQ(t.mode, Tnc2Mode::Command);
    // PACTIME EVERY counts from the first byte.
    type("PACTIME EVERY 1\rT\r");
    term();
    for (int i = 0; i < 60; ++i) {
        type("z");
        tick(2);
        take();
    }
    ASSERT_EQ(packets.size(), 6u);
    EXPECT_EQ(packets[5], std::string(50, 'z'));
    modem(frame('D', "JA1XYZ", "JA1AAA", "raw\r"));
    EXPECT_EQ(term(), "raw\r"); // no LF added in transparent mode
}

// A Shift-JIS character is never cut across packets: a full packet leaves its lead
// byte for the next, and a quiet time waits once more for the trail.
TEST_F(Tnc2, AShiftJisPairStaysInOnePacket) {
    connected();
    type("\x03"
         "PACLEN 10\rT\r");
    term();
    sent();
    type("123456789\x82");
    std::vector<AgwFrame> fs = sent();
    ASSERT_EQ(kinds(fs), "DY");
    EXPECT_EQ(fs[0].data, "123456789");
    type("\xA0"
         "ab");
    tick(TNC2_PACTIME_UNIT_MS);
    fs = sent();
    ASSERT_EQ(kinds(fs), "D");
    EXPECT_EQ(fs[0].data, "\x82\xA0"
                          "ab");
    type("xy\x88");
    tick(TNC2_PACTIME_UNIT_MS);
    EXPECT_TRUE(sent().empty()); // the trail may still come
    type("\x9F");
    tick(TNC2_PACTIME_UNIT_MS);
    fs = sent();
    ASSERT_EQ(kinds(fs), "D");
    EXPECT_EQ(fs[0].data, "xy\x88\x9F");
    type("q\x88");
    tick(TNC2_PACTIME_UNIT_MS);
    tick(TNC2_PACTIME_UNIT_MS); // it did not: what there is goes
    fs = sent();
    ASSERT_EQ(kinds(fs), "D");
    EXPECT_EQ(fs[0].data, "q\x88");
    // In converse mode too, and CPACTIME sends a line on PACTIME.
    tnc2_break(t, now);
    type("CPACTIME ON\rK\r12345678\x82\xA0\x82");
    term();
    fs = sent();
    ASSERT_EQ(kinds(fs), "D");
    EXPECT_EQ(fs[0].data, "12345678\x82\xA0");
    type("\xA2");
    tick(TNC2_PACTIME_UNIT_MS);
    fs = sent();
    ASSERT_EQ(kinds(fs), "D");
    EXPECT_EQ(fs[0].data, "\x82\xA2");
}

// What the modem hears: MONITOR shows it in the TNC-2's form, control frames with their
// type; MHEARD lists the stations, newest first, with the time and the path.
TEST_F(Tnc2, MonitorAndHeardListFromTheModemsRawFrames) {
    mycall();
    type("DAYTIME 261231173800\r");
    term();
    modem(heard("JA1B", "CQ", {"WIDE1-1*"}, Ax25Kind::UI, "beacon\r"));
    EXPECT_EQ(term(), ""); // MONITOR is off
    type("MONITOR ON\r");
    term();
    EXPECT_TRUE(sent().empty()); // the modem's raw frames come whatever the monitor says
    now += 28000;
    modem(heard("JA1B", "CQ", {"WIDE1-1*", "JA1D"}, Ax25Kind::UI, "hello"));
    modem(heard("JA1C", "JA1B", {}, Ax25Kind::SABM));
    modem(heard("JA1B", "JA1C", {}, Ax25Kind::UA));
    modem(heard("JA1C", "JA1B", {}, Ax25Kind::I, "a\rb\r"));
    modem(heard("JA1B", "JA1C", {}, Ax25Kind::RR, {}, 1));
    EXPECT_EQ(term(), "\r\nJA1B>CQ,WIDE1-1*,JA1D:hello\r\n"
                      "JA1C>JA1B:<C>\r\n"
                      "JA1B>JA1C:<UA>\r\n"
                      "JA1C>JA1B:a\r\nb\r\n"
                      "JA1B>JA1C:<RR1>\r\n");
    modem(frame('K', "JA1Q", "CQ", std::string("\0\x01\x02", 3))); // not a frame: nothing
    EXPECT_EQ(term(), "");
    struct Case {
        const char *set;
        const char *shown;
    };
    for (const Case &c : {Case{"MCOM OFF", "JA1C>JA1B:a\r\nJA1B>CQ,WIDE1-1*:u\r\n"},
                          Case{"MALL OFF", "JA1B>CQ,WIDE1-1*:u\r\n"},
                          Case{"MRPT OFF", "JA1B>JA1C:<RR1>\r\nJA1C>JA1B:a\r\nJA1B>CQ:u\r\n"}}) {
        type("MCOM ON\rMALL ON\rMRPT ON\r");
        type(std::string(c.set) + "\r");
        term();
        modem(heard("JA1B", "JA1C", {}, Ax25Kind::RR, {}, 1));
        modem(heard("JA1C", "JA1B", {}, Ax25Kind::I, "a"));
        modem(heard("JA1B", "CQ", {"WIDE1-1*"}, Ax25Kind::UI, "u"));
        EXPECT_EQ(term(), std::string("\r\n") + c.shown) << c.set;
    }
    type("MRPT ON\rMHEARD\r");
    EXPECT_EQ(term(), "MRPT ON\r\nMRPT     was OFF\r\ncmd:MHEARD\r\n"
                      "JA1B      12/31/26  17:38:28 VIA WIDE1-1*\r\n"
                      "JA1C      12/31/26  17:38:28\r\n"
                      "cmd:");
    // While a link is up nothing heard is shown, unless MCON; it is still listed.
    modem(frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED To Station JA1XYZ\r"));
    term();
    modem(heard("JA1D", "CQ", {}, Ax25Kind::UI, "x"));
    EXPECT_EQ(term(), "");
    type("\x03MCON ON\r");
    term();
    modem(heard("JA1D", "CQ", {}, Ax25Kind::UI, "y"));
    EXPECT_EQ(term(), "\r\nJA1D>CQ:y\r\n");
    type("MH\r");
    EXPECT_EQ(term().find("MH\r\nJA1D      12/31/26  17:38:28\r\nJA1B"), 0u);
    // Bounded, the oldest going first; MHEARD CLEAR empties it.
    for (int i = 0; i < 30; ++i)
        modem(heard("JA2A" + std::to_string(i), "CQ", {}, Ax25Kind::UI, "z"));
    term();
    ASSERT_EQ(t.heard.size(), TNC2_HEARD_MAX);
    EXPECT_EQ(t.heard.front().call, "JA2A29");
    EXPECT_EQ(t.heard.back().call, "JA2A10");
    type("MHEARD CLEAR\rMHEARD\r");
    EXPECT_EQ(term(), "MHEARD CLEAR\r\ncmd:MHEARD\r\ncmd:");
}

TEST_F(Tnc2, StopDropsTheLinkAndGivesTheCallBack) {
    connected();
    tnc2_stop(t, now);
    std::vector<AgwFrame> fs = sent();
    ASSERT_EQ(kinds(fs), "dx");
    EXPECT_EQ(fs[0].to, "JA1XYZ");
    EXPECT_EQ(fs[1].from, "JA1AAA");
}

} // namespace
