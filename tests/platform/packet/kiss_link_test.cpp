// The AX.25 link over a KISS TNC under the TNC-2 command layer, in memory: the layer's
// commands as the TNC and the peer see them, the link parameters, the held line, the
// disconnect that waits for the queue, and what is heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/packet/kiss_link.h"

using namespace std::string_literals;

namespace {

std::string bytes_of(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

// A SABM from JA1XYZ to JA1AAA, as the TNC's frame on port with command.
std::string sabm_frame(uint8_t port, KissCmd command) {
    Ax25Frame f;
    EXPECT_TRUE(ax25_address("JA1AAA", f.to));
    EXPECT_TRUE(ax25_address("JA1XYZ", f.from));
    f.kind = Ax25Kind::SABM;
    f.pf = true;
    return kiss_encode(port, command, ax25_encode(f));
}

void feed(KissLink &l, const std::string &bytes) {
    kiss_link_feed(l, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 1000);
}

// Only data frames of the line's own port are the link's: a SABM there is answered on
// that port; on another port, or under another command, it is skipped.
TEST(KissLinkPorts, OnlyDataFramesOfItsOwnPortReachTheLink) {
    struct Case {
        const char *what;
        uint8_t channel, port;
        KissCmd command;
        bool answered;
    } cases[] = {
        {"its own port", 0, 0, KissCmd::Data, true},
        {"port 12, whose first byte is FEND escaped", 12, 12, KissCmd::Data, true},
        {"another port", 0, 1, KissCmd::Data, false},
        {"port 0 for a line on port 5", 5, 0, KissCmd::Data, false},
        {"a SETHARDWARE answer", 0, 0, KissCmd::SetHardware, false},
        {"an ACKMODE echo", 0, 0, KissCmd(0x0C), false},
    };
    for (const Case &c : cases) {
        KissLink l;
        kiss_link_start(l, c.channel);
        KISS_LINK_OPS.set_call(&l, "JA1AAA");
        l.to_tnc.clear();
        feed(l, sabm_frame(c.port, c.command));
        if (!c.answered) {
            EXPECT_EQ(l.to_tnc, "") << c.what;
            EXPECT_EQ(l.skipped, 1) << c.what;
            EXPECT_EQ(l.ax.state, Ax25State::Disconnected) << c.what;
            continue;
        }
        EXPECT_EQ(l.ax.state, Ax25State::Connected) << c.what;
        KissReader r;
        kiss_feed(r, reinterpret_cast<const uint8_t *>(l.to_tnc.data()), l.to_tnc.size());
        KissFrame out;
        ASSERT_TRUE(kiss_take(r, out)) << c.what;
        EXPECT_EQ(out.port, c.channel) << c.what;
        EXPECT_EQ(out.command, 0) << c.what;
        Ax25Frame ua;
        ASSERT_EQ(ax25_decode(out.data, ua), Ax25Bad::None) << c.what;
        EXPECT_EQ(ua.kind, Ax25Kind::UA) << c.what;
        EXPECT_FALSE(kiss_take(r, out)) << c.what;
    }
}

// The layer and its kiss link on one side of a KISS TNC, the station JA1XYZ (the
// program's own link, as any AX.25 station) on the other; the air between them is
// instant, and can lose everything.
class KissLinkLayer : public ::testing::Test {
  protected:
    KissLink k;
    Tnc2Layer t;
    Ax25Link peer;
    uint64_t now = 1000;
    bool air = true;             // false: every frame is lost
    std::string tnc;             // every byte the TNC was given
    std::vector<Ax25Frame> sent; // the frames the TNC put on the air, in order
    std::string peer_got;        // data the station was given
    bool peer_up = false;

    void SetUp() override {
        kiss_link_start(k, 0);
        tnc2_start(t, &KISS_LINK_OPS, &k);
        ASSERT_TRUE(ax25_start(peer, "JA1XYZ"));
        carry();
    }
    // What each side has for the other, until neither has anything.
    void carry() {
        for (int round = 0; round < 100; ++round) {
            kiss_link_deliver(k, t, now);
            bool moved = false;
            if (!k.to_tnc.empty()) {
                tnc += k.to_tnc;
                KissReader r;
                kiss_feed(r, reinterpret_cast<const uint8_t *>(k.to_tnc.data()), k.to_tnc.size());
                k.to_tnc.clear();
                KissFrame f;
                while (kiss_take(r, f)) {
                    if (f.command != 0) continue;
                    Ax25Frame a;
                    ASSERT_EQ(ax25_decode(f.data, a), Ax25Bad::None);
                    sent.push_back(a);
                    if (air) ax25_input(peer, f.data, now);
                }
                moved = true;
            }
            for (Ax25Event &e : peer.events) {
                if (e.kind == Ax25EventKind::Data) peer_got += e.data;
                if (e.kind == Ax25EventKind::Connected) peer_up = true;
                if (e.kind == Ax25EventKind::Disconnected) peer_up = false;
            }
            peer.events.clear();
            std::vector<std::string> out = std::move(peer.out);
            peer.out.clear();
            for (const std::string &frame : out) {
                if (!air) continue;
                std::string b = kiss_encode(0, KissCmd::Data, frame);
                kiss_link_feed(k, reinterpret_cast<const uint8_t *>(b.data()), b.size(), now);
                moved = true;
            }
            if (!moved && k.events.empty()) return;
        }
        ADD_FAILURE() << "the two sides never stop talking";
    }
    void type(const std::string &s) {
        tnc2_input(t, reinterpret_cast<const uint8_t *>(s.data()), s.size(), now);
        carry();
    }
    // The time passes in steps of ms, every timer of both sides run.
    void wait(int ms, int step = 50) {
        for (int done = 0; done < ms; done += step) {
            now += uint64_t(step);
            kiss_link_tick(k, now);
            tnc2_tick(t, now);
            ax25_tick(peer, now);
            carry();
        }
    }
    bool shown(const std::string &text) const { return t.to_term.find(text) != std::string::npos; }
    long count_sent(Ax25Kind kind) const {
        return long(std::count_if(sent.begin(), sent.end(),
                                  [kind](const Ax25Frame &f) { return f.kind == kind; }));
    }
    void connect() {
        type("MYCALL JA1AAA\rC JA1XYZ\r");
        ASSERT_TRUE(shown("*** CONNECTED to JA1XYZ")) << t.to_term;
        ASSERT_TRUE(peer_up);
    }
};

TEST_F(KissLinkLayer, TheTncIsGivenOneFendAndOnlyTheParametersTyped) {
    EXPECT_EQ(tnc, "\xC0"s);
    // The link's own parameters and the call are the link's: nothing for the TNC.
    type("MYCALL JA1AAA\rMAXFRAME 2\rPACLEN 64\rFRACK 5\rRETRY 4\rRESPTIME 2\rCHECK 10\r"
         "CONOK OFF\rDWAIT 3\r");
    EXPECT_EQ(tnc, "\xC0"s);
    type("TXDELAY 25\rPERSIST 200\rSLOTTIME 5\rFULLDUP ON\rTXDELAY 25\r");
    EXPECT_EQ(tnc, bytes_of({0xC0, 0xC0, 0x01, 25,   0xC0, 0xC0, 0x02, 200,  0xC0, 0xC0, 0x03,
                             5,    0xC0, 0xC0, 0x05, 1,    0xC0, 0xC0, 0x01, 25,   0xC0}));
    EXPECT_EQ(k.ax.params.k, 2);
    EXPECT_EQ(k.ax.params.n1, 64u);
    EXPECT_EQ(k.ax.params.frack_ms, 5000);
    EXPECT_EQ(k.ax.params.n2, 4);
    EXPECT_EQ(k.ax.params.t2_ms, 200);
    EXPECT_EQ(k.ax.params.t3_ms, 100000);
    EXPECT_FALSE(k.ax.params.conok);
    type("RETRY 0\rPACLEN 0\r"); // for ever on a TNC-2: the most the link takes
    EXPECT_EQ(k.ax.params.n2, 15);
    EXPECT_EQ(k.ax.params.n1, 256u);
}

// Nobody answers: the first SABM and RETRY more, T1 apart (FRACK, never under 2 s, and
// a step for each retry), then "*** retry count exceeded".
TEST_F(KissLinkLayer, AConnectNobodyAnswersTriesRetryPlusOneTimes) {
    air = false;
    type("MYCALL JA1AAA\rFRACK 4\rRETRY 2\rC JA1QQQ\r");
    std::vector<uint64_t> at;
    for (int i = 0; i < 400 && !shown("retry count exceeded"); ++i) {
        std::size_t before = sent.size();
        wait(50);
        if (sent.size() > before) at.push_back(now);
    }
    ASSERT_TRUE(shown("*** retry count exceeded\r\n*** DISCONNECTED")) << t.to_term;
    EXPECT_EQ(count_sent(Ax25Kind::SABM), 3);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_NEAR(double(at[1] - at[0]), 4500, 60); // 4 s and the step of the first retry
}

TEST_F(KissLinkLayer, ConokOffRefusesAStationAndOnTakesIt) {
    type("MYCALL JA1AAA\rCONOK OFF\r");
    ASSERT_TRUE(ax25_connect(peer, "JA1AAA", {}, now));
    carry();
    EXPECT_EQ(count_sent(Ax25Kind::DM), 1);
    EXPECT_FALSE(shown("CONNECTED")) << t.to_term;
    wait(4000); // the station's link gives up on the DM
    type("CONOK ON\r");
    ASSERT_TRUE(ax25_connect(peer, "JA1AAA", {}, now));
    carry();
    EXPECT_TRUE(shown("*** CONNECTED to JA1XYZ")) << t.to_term;
}

// MAXFRAME frames out at most, of PACLEN bytes at most; the line is held once they are
// out and more than the bound waits behind them, and goes on as soon as the station has
// acknowledged, without waiting for the layer to ask.
TEST_F(KissLinkLayer, TheLineIsHeldOnTheWindowAndWhatWaitsBehindIt) {
    type("MAXFRAME 3\rPACLEN 64\r");
    connect();
    type("\x03TRANS\r");
    air = false;
    const std::string data(3 * 64 + 600, 'd');
    std::size_t given = 0;
    while (given < data.size() && !tnc2_held(t) && !kiss_link_held(k)) {
        type(data.substr(given, 64));
        given += 64;
    }
    EXPECT_TRUE(tnc2_held(t) || kiss_link_held(k));
    EXPECT_EQ(count_sent(Ax25Kind::I), 3);
    for (const Ax25Frame &f : sent)
        if (f.kind == Ax25Kind::I) {
            EXPECT_LE(f.info.size(), 64u);
        }
    // Held with the window full and no more than the bound (512 bytes) and a packet
    // behind it.
    EXPECT_LE(given, 3 * 64 + 512 + 64u);
    EXPECT_GE(given, 3 * 64 + 64u);
    air = true;
    // T1 runs out, the station answers the poll: the same moment the line goes on.
    const uint8_t va = k.ax.va;
    for (int i = 0; i < 200 && k.ax.va == va; ++i) wait(50);
    ASSERT_NE(k.ax.va, va);
    EXPECT_FALSE(tnc2_held(t));
    EXPECT_FALSE(kiss_link_held(k));
    wait(6000); // and takes the rest
    EXPECT_FALSE(tnc2_held(t));
    EXPECT_FALSE(kiss_link_held(k));
    EXPECT_EQ(peer_got, data.substr(0, given));
}

// D waits until the station has everything, then releases the link; a station that
// goes while packets wait is told as packets that may be lost.
TEST_F(KissLinkLayer, ADisconnectWaitsForTheQueueOrTellsWhatIsLost) {
    connect();
    const std::string text(1000, 't');
    type("\x03TRANS\r" + text);
    air = false;
    tnc2_break(t, now);
    type("D\r");
    wait(500);
    EXPECT_EQ(count_sent(Ax25Kind::DISC), 0) << "not while packets wait";
    air = true;
    wait(10000);
    EXPECT_EQ(peer_got, text);
    EXPECT_EQ(count_sent(Ax25Kind::DISC), 1);
    EXPECT_TRUE(shown("*** DISCONNECTED")) << t.to_term;
    EXPECT_FALSE(shown("may be lost")) << t.to_term;

    t.to_term.clear();
    connect();
    type("\x03TRANS\r" + text);
    air = false;
    tnc2_break(t, now);
    air = true;
    ax25_disconnect(peer, false, now); // the station goes with the rest unsent
    carry();
    EXPECT_TRUE(shown("packets may be lost\r\n*** DISCONNECTED")) << t.to_term;
}

TEST_F(KissLinkLayer, MonitorAndMheardComeFromTheFramesHeard) {
    type("MYCALL JA1AAA\rMONITOR ON\r");
    ASSERT_TRUE(ax25_send_ui(peer, "CQ", {"WIDE1"}, AX25_PID_TEXT, "hello all\r"));
    // As a digipeater repeated it: the monitor shows the path with its star.
    Ax25Frame f;
    ASSERT_EQ(ax25_decode(peer.out.back(), f), Ax25Bad::None);
    f.via[0].flag = true;
    peer.out.back() = ax25_encode(f);
    carry();
    EXPECT_TRUE(shown("JA1XYZ>CQ,WIDE1*:hello all")) << t.to_term;
    type("MHEARD\r");
    EXPECT_TRUE(shown("JA1XYZ")) << t.to_term;
    // A frame of another port of the TNC is not this line's.
    std::string other = kiss_encode(1, KissCmd::Data, ax25_encode(f));
    t.to_term.clear();
    kiss_link_feed(k, reinterpret_cast<const uint8_t *>(other.data()), other.size(), now);
    carry();
    EXPECT_FALSE(shown("hello all")) << t.to_term;
    EXPECT_EQ(k.skipped, 1);
}

} // namespace
