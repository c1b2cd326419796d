// Two links over an in-memory channel that loses, doubles and delays frames: data given
// on each side arrives on the other exactly, in order and once, and the link stays up.
#include <gtest/gtest.h>

#include <string>

#include "platform/packet/ax25_loop.h"

namespace {

std::string random_bytes(std::size_t n, uint64_t seed) {
    std::string s(n, '\0');
    for (char &c : s) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        c = char(seed >> 56);
    }
    return s;
}

TEST(Ax25Loop, FiftyKilobytesEachWayArriveExactlyThroughALossyChannel) {
    struct Case {
        int loss_pct, dup_pct, k;
        uint64_t seed;
    };
    for (const Case &c :
         {Case{0, 0, 4, 1}, Case{10, 2, 4, 7}, Case{20, 2, 7, 11}, Case{15, 5, 1, 23}}) {
        Loop p;
        p.seed = c.seed;
        Ax25Params params;
        params.k = c.k;
        params.n1 = 128;
        ASSERT_TRUE(loop_open(p, params)) << c.loss_pct;
        p.loss_pct = c.loss_pct;
        p.dup_pct = c.dup_pct;
        const std::string ab = random_bytes(50 * 1024, c.seed),
                          ba = random_bytes(50 * 1024, ~c.seed);
        // Bounded in simulated time: at 1 ms a byte 100 KB need some minutes of air.
        loop_transfer(p, ab, ba, 4 * 3600 * 1000ULL);
        SCOPED_TRACE(testing::Message() << "loss " << c.loss_pct << "%, k " << c.k << ", "
                                        << p.frames << " frames, " << p.lost << " lost");
        EXPECT_TRUE(p.got_b == ab) << p.got_b.size() << " of " << ab.size() << " bytes to B";
        EXPECT_TRUE(p.got_a == ba) << p.got_a.size() << " of " << ba.size() << " bytes to A";
        EXPECT_EQ(p.a.state, Ax25State::Connected);
        EXPECT_EQ(p.b.state, Ax25State::Connected);
        EXPECT_EQ(p.a_downs + p.b_downs, 0);
        EXPECT_EQ(p.a_resets + p.b_resets, 0);
        if (c.loss_pct > 0) {
            EXPECT_GT(p.a.count.resent + p.b.count.resent, 0);
        }
    }
}

TEST(Ax25Loop, TheLinkEndsCleanlyOnBothSides) {
    Loop p;
    Ax25Params params;
    ASSERT_TRUE(loop_open(p, params));
    p.loss_pct = 10;
    p.seed = 5;
    loop_transfer(p, random_bytes(4000, 3), "", 3600 * 1000ULL);
    ASSERT_EQ(p.got_b.size(), 4000u);
    ax25_disconnect(p.a, true, p.now);
    loop_settle(p);
    for (int i = 0; i < 1000 && (p.a_up || p.b_up); ++i)
        if (!loop_step(p)) break;
    EXPECT_FALSE(p.a_up);
    EXPECT_FALSE(p.b_up);
    EXPECT_EQ(p.a.state, Ax25State::Disconnected);
    EXPECT_EQ(p.b.state, Ax25State::Disconnected);
}

} // namespace
