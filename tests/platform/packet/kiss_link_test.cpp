// The AX.25 link over a KISS TNC: what goes to the TNC at the start and for a parameter,
// and which of the TNC's frames reach the link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/packet/kiss_link.h"

using namespace std::string_literals;

namespace {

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

TEST(KissLink, TheTncIsGivenOneFendAndOnlyTheParametersSet) {
    KissLink l;
    kiss_link_start(l, 3);
    EXPECT_EQ(l.to_tnc, "\xC0"s);
    kiss_link_tick(l, 1000);
    kiss_link_tick(l, 400000); // no link: nothing is due, nothing goes
    EXPECT_EQ(l.to_tnc, "\xC0"s);
    l.to_tnc.clear();
    kiss_link_param(l, KissCmd::TxDelay, 25);
    kiss_link_param(l, KissCmd::FullDuplex, 1);
    EXPECT_EQ(l.to_tnc, "\xC0\x31\x19\xC0\xC0\x35\x01\xC0"s);
}

// Only data frames of the line's own port are the link's: a SABM there is answered on
// that port; on another port, or under another command, it is skipped.
TEST(KissLink, OnlyDataFramesOfItsOwnPortReachTheLink) {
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
        ASSERT_TRUE(ax25_start(l.ax, "JA1AAA"));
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

} // namespace
