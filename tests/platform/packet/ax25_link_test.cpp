// The AX.25 data link against a scripted peer: each test plays the peer's frames, or
// leaves them out, and looks at every frame the link sends, its events and its timers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/packet/ax25_link.h"
#include "platform/packet/kiss.h"

using namespace std::string_literals;

namespace {

constexpr const char *PEER = "JA1XYZ";

// "I21" (N(S) 2, N(R) 1), "RR3f" (F set in a response), "SABMp" (P set in a command).
std::string describe(const Ax25Frame &f) {
    std::string d = ax25_kind_name(f.kind);
    if (f.kind == Ax25Kind::I) d += char('0' + f.ns);
    if (f.kind == Ax25Kind::I || f.kind == Ax25Kind::RR || f.kind == Ax25Kind::RNR ||
        f.kind == Ax25Kind::REJ)
        d += char('0' + f.nr);
    if (f.pf) d += f.command ? "p" : "f";
    return d;
}

class Link : public ::testing::Test {
  protected:
    Ax25Link l;
    uint64_t now = 1000;
    std::vector<Ax25Frame> frames; // what the last sent() took

    void SetUp() override { ASSERT_TRUE(ax25_start(l, "JA1AAA")); }

    // The frames the link sent since the last look, described, one space apart.
    std::string sent() {
        frames.clear();
        std::string d;
        for (const std::string &b : l.out) {
            Ax25Frame f;
            EXPECT_EQ(ax25_decode(b, f), Ax25Bad::None);
            EXPECT_EQ(ax25_address_text(f.from), "JA1AAA");
            d += (d.empty() ? "" : " ") + describe(f);
            frames.push_back(f);
        }
        l.out.clear();
        return d;
    }
    std::vector<Ax25Event> events() { return std::exchange(l.events, {}); }
    std::string data() {
        std::string d;
        for (const Ax25Event &e : events())
            if (e.kind == Ax25EventKind::Data) d += e.data;
        return d;
    }

    Ax25Frame from(const char *call, Ax25Kind kind, bool command, bool pf, uint8_t nr = 0,
                   uint8_t ns = 0, std::string info = {}) {
        Ax25Frame f;
        EXPECT_TRUE(ax25_address(call, f.from));
        EXPECT_TRUE(ax25_address("JA1AAA", f.to));
        f.kind = kind;
        f.command = command;
        f.pf = pf;
        f.nr = nr;
        f.ns = ns;
        f.pid = AX25_PID_TEXT;
        f.info = std::move(info);
        return f;
    }
    void hear(const Ax25Frame &f) { ax25_input(l, ax25_encode(f), now); }
    void peer(Ax25Kind kind, bool command, bool pf, uint8_t nr = 0) {
        hear(from(PEER, kind, command, pf, nr));
    }
    void peer_i(uint8_t ns, uint8_t nr, std::string info, bool p = false) {
        hear(from(PEER, Ax25Kind::I, true, p, nr, ns, std::move(info)));
    }
    // Time moves to the next deadline of the link, which must have one.
    uint64_t wait() {
        int ms = ax25_next_ms(l, now);
        EXPECT_GE(ms, 0);
        if (ms < 0) return 0;
        now += uint64_t(ms);
        ax25_tick(l, now);
        EXPECT_NE(ax25_next_ms(l, now), 0); // nothing due at once after a tick
        return uint64_t(ms);
    }
    void connect() {
        ASSERT_TRUE(ax25_connect(l, PEER, {}, now));
        ASSERT_EQ(sent(), "SABMp");
        peer(Ax25Kind::UA, false, true);
        ASSERT_EQ(l.state, Ax25State::Connected);
        std::vector<Ax25Event> ev = events();
        ASSERT_EQ(ev.size(), 1u);
        ASSERT_EQ(ev[0].kind, Ax25EventKind::Connected);
        EXPECT_EQ(ev[0].call, PEER);
        EXPECT_FALSE(ev[0].incoming);
    }
    Ax25Event only_event(Ax25EventKind kind) {
        std::vector<Ax25Event> ev = events();
        EXPECT_EQ(ev.size(), 1u);
        if (ev.empty()) return {};
        EXPECT_EQ(ev[0].kind, kind);
        return ev[0];
    }
};

TEST_F(Link, AConnectThatIsAnsweredOrRefused) {
    connect();
    EXPECT_EQ(frames[0].command, true);
    EXPECT_EQ(ax25_address_text(frames[0].to), PEER);
    EXPECT_GT(l.t3_due, 0u); // idle: T3 runs, T1 does not
    EXPECT_EQ(l.t1_due, 0u);

    Ax25Link fresh;
    l = fresh;
    ASSERT_TRUE(ax25_start(l, "JA1AAA"));
    ASSERT_TRUE(ax25_connect(l, PEER, {}, now));
    sent();
    peer(Ax25Kind::DM, false, false); // not the answer to the SABM
    EXPECT_EQ(l.state, Ax25State::Connecting);
    peer(Ax25Kind::DM, false, true);
    Ax25Event e = only_event(Ax25EventKind::Disconnected);
    EXPECT_EQ(e.reason, Ax25Reason::Refused);
    EXPECT_EQ(l.state, Ax25State::Disconnected);
    EXPECT_EQ(ax25_next_ms(l, now), -1); // no retries
    EXPECT_EQ(sent(), "");
}

TEST_F(Link, AnAbsentStationGetsN2Plus1SabmsSpacedByT1) {
    struct Case {
        std::vector<std::string> via;
        int first_t1;
    };
    // FRACK for each leg there and back: x1 direct, x5 over two digipeaters.
    for (const Case &c : {Case{{}, 3000}, Case{{"JA2BBB", "JA3CCC-2"}, 15000}}) {
        Ax25Link fresh;
        l = fresh;
        l.params.n2 = 3;
        l.params.t1_step_ms = 500;
        ASSERT_TRUE(ax25_start(l, "JA1AAA"));
        ASSERT_TRUE(ax25_connect(l, PEER, c.via, now));
        std::string all = sent();
        ASSERT_EQ(frames[0].via.size(), c.via.size());
        for (const Ax25Address &d : frames[0].via) EXPECT_FALSE(d.flag);
        std::vector<uint64_t> gaps;
        while (l.state == Ax25State::Connecting) {
            gaps.push_back(wait());
            std::string s = sent();
            if (!s.empty()) all += " " + s;
        }
        EXPECT_EQ(all, "SABMp SABMp SABMp SABMp");
        // A step more for each retry, never doubled.
        std::vector<uint64_t> want;
        for (int rc = 0; rc <= 3; ++rc) want.push_back(uint64_t(c.first_t1 + 500 * rc));
        EXPECT_EQ(gaps, want);
        Ax25Event e = only_event(Ax25EventKind::Disconnected);
        EXPECT_EQ(e.reason, Ax25Reason::Retries);
        EXPECT_EQ(e.call, PEER);
    }
}

TEST_F(Link, IncomingConnectsAreTakenWhenFreeAndRefusedWhenBusyOrTurnedOff) {
    // Over two digipeaters that both repeated it: the UA goes back over them reversed.
    Ax25Frame sabm = from(PEER, Ax25Kind::SABM, true, true);
    Ax25Address d1, d2;
    ASSERT_TRUE(ax25_address("JA2BBB", d1));
    ASSERT_TRUE(ax25_address("JA3CCC-2", d2));
    d1.flag = true;
    sabm.via = {d1, d2}; // d2 has not repeated it yet: not ours yet
    hear(sabm);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(l.count.others, 1);
    sabm.via[1].flag = true;
    hear(sabm);
    EXPECT_EQ(sent(), "UAf");
    ASSERT_EQ(frames[0].via.size(), 2u);
    EXPECT_EQ(frames[0].via[0].call, "JA3CCC");
    EXPECT_EQ(frames[0].via[1].call, "JA2BBB");
    EXPECT_FALSE(frames[0].via[0].flag || frames[0].via[1].flag);
    Ax25Event e = only_event(Ax25EventKind::Connected);
    EXPECT_TRUE(e.incoming);
    EXPECT_EQ(e.call, PEER);
    EXPECT_EQ(l.state, Ax25State::Connected);
    EXPECT_EQ(ax25_t1_ms(l), 15000);
    ax25_send(l, "hi", now);
    EXPECT_EQ(sent(), "I00");
    EXPECT_EQ(frames[0].via[0].call, "JA3CCC");

    // Busy with this link: another station is sent away, the link goes on.
    hear(from("JA2BBB-1", Ax25Kind::SABM, true, true));
    EXPECT_EQ(sent(), "DMf");
    EXPECT_EQ(ax25_address_text(frames[0].to), "JA2BBB-1");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(l.state, Ax25State::Connected);

    // Turned off: refused, and nothing for the layer.
    Ax25Link fresh;
    l = fresh;
    l.params.conok = false;
    ASSERT_TRUE(ax25_start(l, "JA1AAA"));
    peer(Ax25Kind::SABM, true, true);
    EXPECT_EQ(sent(), "DMf");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(l.state, Ax25State::Disconnected);
    // Frames for another station are not answered.
    Ax25Frame other = from(PEER, Ax25Kind::SABM, true, true);
    ASSERT_TRUE(ax25_address("JA1AAA-1", other.to));
    hear(other);
    EXPECT_EQ(sent(), "");
}

TEST_F(Link, DisconnectedAStationGetsDmForItsCommandsAndTheTestEchoed) {
    peer(Ax25Kind::DISC, true, true);
    EXPECT_EQ(sent(), "DMf");
    peer_i(0, 0, "stray", true);
    EXPECT_EQ(sent(), "DMf");
    peer_i(0, 0, "stray");
    peer(Ax25Kind::RR, false, false);
    EXPECT_EQ(sent(), ""); // no poll: nothing to answer
    EXPECT_EQ(data(), "");
}

TEST_F(Link, DataBothWaysWithEveryWindowIsDeliveredExactlyOnce) {
    for (int k = 1; k <= 7; ++k) {
        Ax25Link fresh;
        l = fresh;
        l.params.k = k;
        l.params.n1 = 16;
        ASSERT_TRUE(ax25_start(l, "JA1AAA"));
        connect();
        std::string text;
        for (int i = 0; i < 40; ++i)
            text += "line " + std::to_string(i) + " of k=" + char('0' + k) + "\r";
        ASSERT_EQ(ax25_send(l, text, now), text.size());
        EXPECT_EQ(ax25_queued(l), text.size());
        // The peer takes each burst and acknowledges it with one RR.
        std::string got;
        uint8_t peer_vr = 0;
        for (int burst = 0; burst < 200 && got.size() < text.size(); ++burst) {
            sent();
            ASSERT_FALSE(frames.empty()) << "k=" << k;
            ASSERT_LE(int(frames.size()), k);
            for (const Ax25Frame &f : frames) {
                ASSERT_EQ(f.kind, Ax25Kind::I);
                ASSERT_EQ(f.ns, peer_vr) << "k=" << k;
                EXPECT_LE(f.info.size(), 16u);
                got += f.info;
                peer_vr = uint8_t((peer_vr + 1) & 7);
            }
            EXPECT_EQ(ax25_outstanding(l), int(frames.size()));
            now += 200;
            peer(Ax25Kind::RR, false, false, peer_vr);
        }
        EXPECT_EQ(got, text) << "k=" << k;
        EXPECT_EQ(ax25_queued(l), 0u);
        EXPECT_EQ(l.t1_due, 0u);

        // The other way: a burst of k frames gets one RR, after T2, not one per frame.
        std::string in;
        for (int i = 0; i < k; ++i) peer_i(uint8_t(i), peer_vr, "frame" + std::to_string(i) + ";");
        for (int i = 0; i < k; ++i) in += "frame" + std::to_string(i) + ";";
        EXPECT_EQ(sent(), "");
        EXPECT_EQ(data(), in);
        EXPECT_EQ(wait(), 500u);
        EXPECT_EQ(sent(), "RR" + std::to_string(k));
    }
}

TEST_F(Link, ALostIFrameGetsOneRejAndTheGapFilledInOrder) {
    connect();
    peer_i(0, 0, "a");
    peer_i(2, 0, "c"); // 1 was lost
    EXPECT_EQ(sent(), "REJ1");
    peer_i(3, 0, "d");
    EXPECT_EQ(sent(), ""); // no second REJ for the same gap
    peer_i(3, 0, "d", true);
    EXPECT_EQ(sent(), "RR1f"); // a poll is still answered
    peer_i(1, 0, "b");
    peer_i(2, 0, "c");
    peer_i(3, 0, "d");
    EXPECT_EQ(data(), "abcd");
    EXPECT_EQ(l.count.rej_sent, 1);
    wait();
    EXPECT_EQ(sent(), "RR4");

    // The peer rejects ours: everything from its N(R) goes again, in order.
    ax25_send(l, "w", now);
    ax25_send(l, "x", now);
    ax25_send(l, "y", now);
    EXPECT_EQ(sent(), "I04 I14 I24");
    peer(Ax25Kind::REJ, false, false, 1);
    EXPECT_EQ(sent(), "I14 I24");
    EXPECT_EQ(frames[0].info, "x");
    peer(Ax25Kind::RR, false, false, 3);
    EXPECT_EQ(ax25_queued(l), 0u);
    EXPECT_EQ(l.t1_due, 0u);

    // A peer that rejects every frame after the gap gets the frames again once, not
    // once for each REJ.
    for (const char *d : {"p", "q", "r", "s"}) ax25_send(l, d, now);
    EXPECT_EQ(sent(), "I34 I44 I54 I64");
    peer(Ax25Kind::REJ, false, false, 4);
    EXPECT_EQ(sent(), "I44 I54 I64");
    peer(Ax25Kind::REJ, false, false, 4);
    peer(Ax25Kind::REJ, false, false, 4);
    EXPECT_EQ(sent(), "");
    peer(Ax25Kind::RR, false, false, 5);
    peer(Ax25Kind::REJ, false, false, 5); // a new gap is answered again
    EXPECT_EQ(sent(), "I54 I64");
    peer(Ax25Kind::RR, false, false, 7);
    EXPECT_EQ(ax25_queued(l), 0u);
}

TEST_F(Link, ALostRrIsRecoveredByAPollWithoutDuplicates) {
    connect();
    ax25_send(l, "one", now);
    ax25_send(l, "two", now);
    EXPECT_EQ(sent(), "I00 I10");
    // The peer's RR2 is lost: T1 runs out and the link asks.
    EXPECT_EQ(wait(), 3000u);
    EXPECT_EQ(sent(), "RR0p");
    EXPECT_EQ(l.state, Ax25State::Recovery);
    peer(Ax25Kind::RR, false, true, 2);
    EXPECT_EQ(sent(), ""); // both had arrived: nothing again
    EXPECT_EQ(l.state, Ax25State::Connected);
    EXPECT_EQ(ax25_queued(l), 0u);
    EXPECT_EQ(l.count.resent, 0);

    // Only the first had arrived: the second goes again, once.
    ax25_send(l, "three", now);
    ax25_send(l, "four", now);
    EXPECT_EQ(sent(), "I20 I30");
    wait();
    EXPECT_EQ(sent(), "RR0p");
    peer(Ax25Kind::RR, false, true, 3);
    EXPECT_EQ(sent(), "I30");
    EXPECT_EQ(frames[0].info, "four");
    peer(Ax25Kind::RR, false, false, 4);
    EXPECT_EQ(ax25_queued(l), 0u);

    // Our RR was lost: the peer sends its frame again and asks; it is answered and
    // not given twice.
    peer_i(0, 4, "once");
    wait(); // T2
    EXPECT_EQ(sent(), "RR1");
    peer_i(0, 4, "once", true);
    EXPECT_EQ(sent(), "RR1f");
    peer_i(0, 4, "once");
    EXPECT_EQ(sent(), ""); // a duplicate, no REJ
    EXPECT_EQ(data(), "once");
    EXPECT_EQ(l.count.duplicate, 2);
    EXPECT_EQ(l.count.rej_sent, 0);
}

TEST_F(Link, ABusyPeerIsPolledEachT1AndKeepsTheLinkWhileItAnswers) {
    l.params.n2 = 3;
    connect();
    peer(Ax25Kind::RNR, false, false, 0); // busy while the link is idle
    ax25_send(l, "a", now);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(wait(), 3000u); // T1, not T3: the busy peer is asked
    EXPECT_EQ(sent(), "RR0p");
    peer(Ax25Kind::RR, false, true, 0);
    EXPECT_EQ(sent(), "I00");
    ax25_send(l, "b", now);
    ax25_send(l, "c", now);
    EXPECT_EQ(sent(), "I10 I20");
    peer(Ax25Kind::RNR, false, false, 1); // busy again with two out
    ax25_send(l, "d", now);
    EXPECT_EQ(sent(), "");
    // More polls than N2, each answered busy: the link stays, nothing is sent.
    for (int i = 0; i < 6; ++i) {
        EXPECT_LE(wait(), 3500u) << i;
        EXPECT_EQ(sent(), "RR0p") << i;
        peer(Ax25Kind::RNR, false, true, 3);
        EXPECT_EQ(sent(), "") << i;
        EXPECT_EQ(l.state, Ax25State::Connected);
        EXPECT_EQ(l.rc, 0);
    }
    EXPECT_TRUE(events().empty());
    peer(Ax25Kind::RR, false, false, 3);
    EXPECT_EQ(sent(), "I30");
    EXPECT_EQ(frames[0].info, "d");
}

TEST_F(Link, ASilentPeerEndsTheLinkAfterN2Polls) {
    l.params.n2 = 4;
    l.params.t1_step_ms = 250;
    connect();
    ax25_send(l, "lost", now);
    EXPECT_EQ(sent(), "I00");
    std::vector<uint64_t> gaps;
    std::string all;
    while (l.state != Ax25State::Disconnected) {
        gaps.push_back(wait());
        all += (all.empty() ? "" : " ") + sent();
    }
    EXPECT_EQ(all, "RR0p RR0p RR0p RR0p DM");
    EXPECT_EQ(gaps, (std::vector<uint64_t>{3000, 3250, 3500, 3750, 4000}));
    Ax25Event e = only_event(Ax25EventKind::Disconnected);
    EXPECT_EQ(e.reason, Ax25Reason::Retries);
    EXPECT_EQ(e.dropped, 4u);
}

TEST_F(Link, TimerRecoveryEndsOnWhatThePeerShowsNotOnlyOnTheAnswerToOurPoll) {
    // Everything acknowledged by the peer's I frame while our polls are lost: the link
    // is back to normal, its retries not used up.
    l.params.n2 = 2;
    connect();
    ax25_send(l, "ours", now);
    EXPECT_EQ(sent(), "I00");
    wait();
    EXPECT_EQ(sent(), "RR0p");
    wait();
    EXPECT_EQ(sent(), "RR0p");
    EXPECT_EQ(l.rc, 2);
    peer_i(0, 1, "theirs");
    EXPECT_EQ(l.state, Ax25State::Connected);
    EXPECT_EQ(l.rc, 0);
    EXPECT_EQ(l.t1_due, 0u);
    EXPECT_EQ(data(), "theirs");
    wait(); // T2, then T3: the link stays
    EXPECT_EQ(sent(), "RR1");
    EXPECT_EQ(l.state, Ax25State::Connected);

    // The peer polls us while we poll it and the answers are lost: its poll tells its
    // V(R), what was not taken goes again at once.
    ax25_send(l, "a", now);
    ax25_send(l, "b", now);
    EXPECT_EQ(sent(), "I11 I21");
    wait();
    EXPECT_EQ(sent(), "RR1p");
    peer(Ax25Kind::RR, true, true, 2);
    EXPECT_EQ(sent(), "RR1f I21");
    EXPECT_EQ(l.state, Ax25State::Connected);
    peer(Ax25Kind::RR, false, false, 3);
    EXPECT_EQ(ax25_queued(l), 0u);
}

TEST_F(Link, T1FollowsTheMeasuredRoundTripWithinItsBounds) {
    l.params.t1_min_ms = 500;
    connect();
    EXPECT_EQ(ax25_t1_ms(l), 3000);
    for (int i = 0; i < 40; ++i) {
        ax25_send(l, "x", now);
        sent();
        now += 400;
        peer(Ax25Kind::RR, false, false, uint8_t((i + 1) & 7));
    }
    EXPECT_NEAR(ax25_t1_ms(l), 800, 20); // twice the smoothed 400 ms
    for (int i = 40; i < 80; ++i) {
        ax25_send(l, "x", now);
        sent();
        now += 100;
        peer(Ax25Kind::RR, false, false, uint8_t((i + 1) & 7));
    }
    EXPECT_EQ(ax25_t1_ms(l), 500); // the floor
    // Round trips of frames sent again, or of answers that had to be asked for, say
    // nothing of the channel: they are not measured.
    ax25_send(l, "x", now);
    sent();
    wait(); // the ack was lost: a poll
    now += 9000;
    peer(Ax25Kind::RR, false, true, 1);
    EXPECT_EQ(ax25_t1_ms(l), 500);
    ax25_send(l, "y", now);
    ax25_send(l, "z", now);
    sent();
    peer(Ax25Kind::REJ, false, false, 1); // "y" lost: both go again
    EXPECT_EQ(sent(), "I10 I20");
    now += 9000;
    peer(Ax25Kind::RR, false, false, 3);
    EXPECT_EQ(ax25_t1_ms(l), 500);
    for (int i = 83; i < 120; ++i) {
        ax25_send(l, "x", now);
        sent();
        now += 25000;
        peer(Ax25Kind::RR, false, false, uint8_t((i + 1) & 7));
    }
    EXPECT_EQ(ax25_t1_ms(l), 30000); // the cap
}

TEST_F(Link, ASabmFromThePeerResetsTheLinkAndSendsTheUnacknowledgedAgain) {
    connect();
    peer_i(0, 0, "in");
    ax25_send(l, "first", now);
    ax25_send(l, "second", now);
    EXPECT_EQ(sent(), "I01 I11");
    data();
    peer(Ax25Kind::SABM, true, true);
    EXPECT_EQ(sent(), "UAf I00 I10");
    EXPECT_EQ(frames[1].info, "first");
    Ax25Event e = only_event(Ax25EventKind::Reset);
    EXPECT_EQ(e.reason, Ax25Reason::PeerReset);
    EXPECT_EQ(e.dropped, 11u);
    EXPECT_EQ(l.state, Ax25State::Connected);
    EXPECT_EQ(l.vr, 0);
    peer_i(0, 2, "new");
    EXPECT_EQ(data(), "new");
    EXPECT_EQ(ax25_queued(l), 0u);
}

TEST_F(Link, FrmrAndAnNrOutsideTheWindowSetTheLinkUpAgain) {
    struct Case {
        const char *what;
        Ax25Frame frame;
        Ax25Reason reason;
    };
    const std::vector<Case> cases{
        {"FRMR", from(PEER, Ax25Kind::FRMR, false, false, 0, 0, "\x00\x00\x01"s),
         Ax25Reason::FrameReject},
        {"RR with N(R) past V(S)", from(PEER, Ax25Kind::RR, false, false, 5), Ax25Reason::BadNr},
        {"I with N(R) past V(S)", from(PEER, Ax25Kind::I, true, false, 3, 0, "x"),
         Ax25Reason::BadNr},
    };
    for (const Case &c : cases) {
        Ax25Link fresh;
        l = fresh;
        ASSERT_TRUE(ax25_start(l, "JA1AAA"));
        connect();
        ax25_send(l, "abc", now);
        ax25_send(l, "de", now);
        EXPECT_EQ(sent(), "I00 I10");
        peer(Ax25Kind::RR, false, false, 1);
        hear(c.frame);
        EXPECT_EQ(sent(), "SABMp") << c.what;
        EXPECT_EQ(l.state, Ax25State::Connecting);
        Ax25Event e = only_event(Ax25EventKind::Reset);
        EXPECT_EQ(e.reason, c.reason) << c.what;
        EXPECT_EQ(data(), "") << c.what; // the frame that was wrong delivers nothing
        // Set up again, and what was not acknowledged goes on the new link; the layer
        // hears of no second connect.
        peer(Ax25Kind::UA, false, true);
        EXPECT_EQ(sent(), "I00") << c.what;
        EXPECT_EQ(frames[0].info, "de");
        EXPECT_TRUE(events().empty());
    }
}

TEST_F(Link, AnIdleLinkIsProbedAfterT3) {
    l.params.t3_ms = 30000;
    l.params.n2 = 2;
    connect();
    EXPECT_EQ(wait(), 30000u);
    EXPECT_EQ(sent(), "RR0p");
    peer(Ax25Kind::RR, false, true, 0);
    EXPECT_EQ(l.state, Ax25State::Connected);
    EXPECT_EQ(ax25_next_ms(l, now), 30000); // T3 again
    // Nothing answers: N2 more polls, then the link is given up.
    std::string all;
    while (l.state != Ax25State::Disconnected) {
        wait();
        all += (all.empty() ? "" : " ") + sent();
    }
    EXPECT_EQ(all, "RR0p RR0p RR0p DM");
    EXPECT_EQ(only_event(Ax25EventKind::Disconnected).reason, Ax25Reason::Retries);
}

TEST_F(Link, AVersion22StationIsToldAtOnceThatThisIsVersion20) {
    // SABME first: DM, no link; its SABM next is taken.
    peer(Ax25Kind::SABME, true, true);
    EXPECT_EQ(sent(), "DMf");
    EXPECT_EQ(l.state, Ax25State::Disconnected);
    // XID before the connect: FRMR, "unknown", naming the rejected control.
    hear(from(PEER, Ax25Kind::XID, true, true, 0, 0, "\x82\x80\x00\x00"s));
    EXPECT_EQ(sent(), "FRMRf");
    ASSERT_EQ(frames[0].info.size(), AX25_FRMR_INFO);
    EXPECT_EQ(uint8_t(frames[0].info[0]), 0xBF);
    EXPECT_EQ(uint8_t(frames[0].info[2]), AX25_FRMR_W);
    peer(Ax25Kind::SABM, true, true);
    EXPECT_EQ(sent(), "UAf");
    EXPECT_EQ(only_event(Ax25EventKind::Connected).call, PEER);
    // Connected: XID and TEST are answered, SABME gets DM, and the link is untouched.
    hear(from(PEER, Ax25Kind::XID, true, true));
    EXPECT_EQ(sent(), "FRMRf");
    hear(from(PEER, Ax25Kind::TEST, true, true, 0, 0, "ping"));
    EXPECT_EQ(sent(), "TESTf");
    EXPECT_EQ(frames[0].info, "ping");
    EXPECT_FALSE(frames[0].command);
    peer(Ax25Kind::SABME, true, true);
    EXPECT_EQ(sent(), "DMf");
    EXPECT_EQ(l.state, Ax25State::Connected);
    EXPECT_TRUE(events().empty());
    peer_i(0, 0, "still here", true);
    EXPECT_EQ(sent(), "RR1f");
    EXPECT_EQ(data(), "still here");
}

TEST_F(Link, ADisconnectWaitsForTheQueueOrTellsWhatItThrowsAway) {
    l.params.k = 1;
    connect();
    ax25_send(l, "abcd", now);
    ax25_send(l, "efgh", now);
    EXPECT_EQ(sent(), "I00");
    EXPECT_EQ(ax25_disconnect(l, true, now), 0u);
    EXPECT_EQ(ax25_send(l, "late", now), 0u); // nothing more once asked
    EXPECT_EQ(sent(), "");
    peer(Ax25Kind::RR, false, false, 1);
    EXPECT_EQ(sent(), "I10");
    peer(Ax25Kind::RR, false, false, 2);
    EXPECT_EQ(sent(), "DISCp"); // the queue went: now the DISC
    EXPECT_EQ(l.state, Ax25State::Releasing);
    peer(Ax25Kind::UA, false, true);
    Ax25Event e = only_event(Ax25EventKind::Disconnected);
    EXPECT_EQ(e.reason, Ax25Reason::Asked);
    EXPECT_EQ(e.dropped, 0u);

    // At once: what was queued is thrown away and told.
    connect();
    ax25_send(l, "abcd", now);
    ax25_send(l, "efgh", now);
    sent();
    EXPECT_EQ(ax25_disconnect(l, false, now), 8u);
    EXPECT_EQ(sent(), "DISCp");
    peer(Ax25Kind::DM, false, true);
    EXPECT_EQ(only_event(Ax25EventKind::Disconnected).dropped, 8u);

    // A busy peer holds the queue: the drain gives up at its bound.
    l.params.drain_ms = 20000;
    connect();
    ax25_send(l, "abcd", now);
    ax25_send(l, "efgh", now);
    sent();
    peer(Ax25Kind::RNR, false, false, 1);
    ax25_disconnect(l, true, now);
    const uint64_t asked = now;
    std::string last;
    while (l.state != Ax25State::Releasing) {
        wait();
        last = sent();
        if (last == "RR0p") peer(Ax25Kind::RNR, false, true, 1);
        EXPECT_EQ(l.rc, 0);
    }
    EXPECT_EQ(now - asked, 20000u);
    EXPECT_EQ(last, "DISCp");
    peer(Ax25Kind::UA, false, true);
    EXPECT_EQ(only_event(Ax25EventKind::Disconnected).dropped, 4u);
}

TEST_F(Link, ThePeerEndsTheLink) {
    for (Ax25Kind end : {Ax25Kind::DISC, Ax25Kind::DM}) {
        connect();
        ax25_send(l, "unsent", now);
        sent();
        peer(end, end == Ax25Kind::DISC, end == Ax25Kind::DISC);
        EXPECT_EQ(sent(), end == Ax25Kind::DISC ? "UAf" : "");
        Ax25Event e = only_event(Ax25EventKind::Disconnected);
        EXPECT_EQ(e.reason, Ax25Reason::Peer);
        EXPECT_EQ(e.dropped, 6u);
        EXPECT_EQ(l.state, Ax25State::Disconnected);
        EXPECT_EQ(ax25_next_ms(l, now), -1);
    }
}

TEST_F(Link, ARepeatedSabmBeforeThePeerSaidAnythingIsNoReset) {
    peer(Ax25Kind::SABM, true, true);
    EXPECT_EQ(sent(), "UAf");
    events();
    ax25_send(l, "first", now);
    EXPECT_EQ(sent(), "I00");
    // Our UA was slow: the peer asks again. Nothing is started again: no reset for
    // the layer, and our I0 is not sent twice.
    peer(Ax25Kind::SABM, true, true);
    EXPECT_EQ(sent(), "UAf");
    EXPECT_TRUE(events().empty());
    ax25_send(l, "second", now);
    EXPECT_EQ(sent(), "I10");
    peer(Ax25Kind::RR, false, false, 2);
    EXPECT_EQ(ax25_queued(l), 0u);
}

TEST_F(Link, CrossedSabmsAndALateUaLeaveOneLink) {
    ASSERT_TRUE(ax25_connect(l, PEER, {}, now));
    EXPECT_EQ(sent(), "SABMp");
    peer(Ax25Kind::SABM, true, true); // the peer called at the same time
    EXPECT_EQ(sent(), "UAf");
    EXPECT_EQ(l.state, Ax25State::Connecting);
    wait(); // our UA has not come: the SABM goes again
    EXPECT_EQ(sent(), "SABMp");
    peer(Ax25Kind::UA, false, true);
    EXPECT_EQ(only_event(Ax25EventKind::Connected).call, PEER);
    ax25_send(l, "x", now);
    EXPECT_EQ(sent(), "I00");
    peer(Ax25Kind::UA, false, true); // the answer to the second SABM
    EXPECT_EQ(l.state, Ax25State::Connected);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(l.vs, 1);
}

TEST_F(Link, OurBusyReceiverSaysRnrAndTakesNothing) {
    connect();
    ax25_set_busy(l, true, now);
    EXPECT_EQ(sent(), "RNR0");
    peer_i(0, 0, "x", true);
    EXPECT_EQ(sent(), "RNR0f");
    EXPECT_EQ(data(), "");
    ax25_set_busy(l, false, now);
    EXPECT_EQ(sent(), "RR0");
    peer_i(0, 0, "x");
    EXPECT_EQ(data(), "x");
}

TEST_F(Link, TheQueueCountsWhatIsNotAcknowledgedAndHoldsTheTerminal) {
    l.params.k = 2;
    l.params.n1 = 10;
    l.params.hold_bytes = 25;
    connect();
    ax25_send(l, std::string(20, 'a'), now); // two frames out
    EXPECT_EQ(ax25_queued(l), 20u);
    EXPECT_FALSE(ax25_held(l));
    ax25_send(l, std::string(24, 'b'), now); // behind them
    EXPECT_EQ(ax25_queued(l), 44u);
    EXPECT_FALSE(ax25_held(l));
    ax25_send(l, "c", now);
    EXPECT_TRUE(ax25_held(l));
    EXPECT_EQ(sent(), "I00 I10");
    peer(Ax25Kind::RR, false, false, 2);
    EXPECT_EQ(sent(), "I20 I30");
    EXPECT_EQ(ax25_queued(l), 25u);
    EXPECT_FALSE(ax25_held(l));
}

TEST_F(Link, FramesFromAKissStreamSplitOverReadsArriveOnce) {
    connect();
    std::vector<std::string> frames_on_line;
    for (int i = 0; i < 3; ++i)
        frames_on_line.push_back(
            kiss_encode(0, KissCmd::Data,
                        ax25_encode(from(PEER, Ax25Kind::I, true, false, 0, uint8_t(i),
                                         "\xC0part" + std::to_string(i) + "\xDB"))));
    const std::string third = frames_on_line[2];
    // Two frames in the first read, the third cut over two more.
    KissReader r;
    std::vector<long> taken;
    for (const std::string &read :
         {frames_on_line[0] + frames_on_line[1], third.substr(0, 9), third.substr(9)}) {
        kiss_feed(r, reinterpret_cast<const uint8_t *>(read.data()), read.size());
        KissFrame k;
        while (kiss_take(r, k)) ax25_input(l, k.data, now);
        taken.push_back(r.frames);
    }
    EXPECT_EQ(taken, (std::vector<long>{2, 2, 3}));
    EXPECT_EQ(data(), "\xC0part0\xDB\xC0part1\xDB\xC0part2\xDB");
    EXPECT_EQ(l.vr, 3);
}

TEST_F(Link, BrokenFramesAreCountedAndNeverAnswered) {
    connect();
    const std::string good = ax25_encode(from(PEER, Ax25Kind::I, true, true, 0, 0, "x"));
    for (const std::string &bad : {good.substr(0, 10), good.substr(0, 15), "\x01"s + good.substr(1),
                                   std::string(80, '\xFF')})
        ax25_input(l, bad, now);
    EXPECT_EQ(l.count.broken, 4);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(data(), "");
    EXPECT_EQ(l.state, Ax25State::Connected);
}

TEST_F(Link, TheMonitorHearsEveryFrameDecoded) {
    l.monitor = true;
    Ax25Frame beacon = from("JA2BBB", Ax25Kind::UI, true, false, 0, 0, "beacon");
    ASSERT_TRUE(ax25_address("CQ", beacon.to));
    hear(beacon);
    ax25_input(l, "broken", now);
    std::vector<Ax25Event> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, Ax25EventKind::Heard);
    EXPECT_EQ(ax25_monitor_head(ev[0].frame), "JA2BBB>CQ:");
    EXPECT_EQ(ev[0].frame.info, "beacon");
}

TEST_F(Link, UiFramesGoOutOverTheirPath) {
    EXPECT_TRUE(ax25_send_ui(l, "CQ", {"WIDE1-1", "WIDE2-2"}, AX25_PID_TEXT, "hello"));
    EXPECT_EQ(sent(), "UI");
    EXPECT_EQ(ax25_monitor_head(frames[0]), "JA1AAA>CQ,WIDE1-1,WIDE2-2:");
    EXPECT_EQ(frames[0].info, "hello");
    EXPECT_FALSE(ax25_send_ui(l, "C Q", {}, AX25_PID_TEXT, "x"));
    EXPECT_FALSE(ax25_send_ui(l, "CQ", std::vector<std::string>(9, "WIDE"), AX25_PID_TEXT, "x"));
    EXPECT_EQ(sent(), "");
}

} // namespace
