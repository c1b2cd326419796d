// The KISS framing: what the encoder puts on the line, and what the reader makes of a
// stream in reads of any size, broken and endless frames included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/packet/kiss.h"

using namespace std::string_literals;

namespace {

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

struct Got {
    std::vector<KissFrame> frames;
    long dropped = 0;
};

// The stream fed in reads of `step` bytes (0: all at once), every frame taken after each.
Got read_stream(const std::string &stream, std::size_t step) {
    KissReader r;
    Got got;
    if (step == 0) step = stream.size() + 1;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        std::string part = stream.substr(at, step);
        kiss_feed(r, reinterpret_cast<const uint8_t *>(part.data()), part.size());
        KissFrame f;
        while (kiss_take(r, f)) got.frames.push_back(f);
        EXPECT_LE(r.frame.size(), KISS_FRAME_MAX);
    }
    got.dropped = r.dropped;
    return got;
}

TEST(Kiss, EncodesEscapesAndTheCommandByte) {
    struct Case {
        const char *what;
        std::string encoded, expected;
    };
    const std::vector<Case> cases{
        {"data", kiss_encode(0, KissCmd::Data, "AB"), bytes({0xC0, 0x00, 'A', 'B', 0xC0})},
        {"FEND and FESC in data", kiss_encode(1, KissCmd::Data, "\xC0\xDB"s),
         bytes({0xC0, 0x10, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0})},
        {"port 12's data byte is FEND", kiss_encode(12, KissCmd::Data, "x"),
         bytes({0xC0, 0xDB, 0xDC, 'x', 0xC0})},
        {"port 13's SETHARDWARE byte is FESC", kiss_encode(13, KissCmd(11), ""),
         bytes({0xC0, 0xDB, 0xDD, 0xC0})},
        {"TXDELAY 300 ms", kiss_param(0, KissCmd::TxDelay, 30), bytes({0xC0, 0x01, 30, 0xC0})},
        {"PERSIST on port 2", kiss_param(2, KissCmd::Persist, 63), bytes({0xC0, 0x22, 63, 0xC0})},
        {"SLOTTIME", kiss_param(0, KissCmd::SlotTime, 10), bytes({0xC0, 0x03, 10, 0xC0})},
        {"FULLDUP", kiss_param(0, KissCmd::FullDuplex, 1), bytes({0xC0, 0x05, 1, 0xC0})},
        {"RETURN", kiss_return(), bytes({0xC0, 0xFF, 0xC0})},
    };
    for (const Case &c : cases) EXPECT_EQ(c.encoded, c.expected) << c.what;
}

TEST(Kiss, EveryByteValueRoundTripsOnEveryPort) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    for (uint8_t port = 0; port < 16; ++port) {
        Got got = read_stream(kiss_encode(port, KissCmd::Data, all), 7);
        ASSERT_EQ(got.frames.size(), 1u) << int(port);
        EXPECT_EQ(got.frames[0].port, port);
        EXPECT_EQ(got.frames[0].command, 0);
        EXPECT_EQ(got.frames[0].data, all);
    }
}

// Each stream is read whole, a byte at a time and in reads of 3: the frames must not
// depend on how the reads fall.
TEST(Kiss, StreamsGiveTheSameFramesHoweverTheReadsFall) {
    struct Want {
        uint8_t port, command;
        std::string data;
    };
    struct Case {
        const char *what;
        std::string stream;
        std::vector<Want> frames;
        long dropped;
    };
    const std::string one = kiss_encode(0, KissCmd::Data, "first");
    const std::string two = kiss_encode(3, KissCmd::Data, "sec\xC0nd"s);
    const std::vector<Case> cases{
        {"two frames in one read", one + two, {{0, 0, "first"}, {3, 0, "sec\xC0nd"s}}, 0},
        {"frames sharing a FEND", one + two.substr(1), {{0, 0, "first"}, {3, 0, "sec\xC0nd"s}}, 0},
        {"empty frames between", "\xC0\xC0\xC0"s + one + "\xC0\xC0"s, {{0, 0, "first"}}, 0},
        {"noise before the first FEND", "cmd:\r\n" + one, {{0, 0, "first"}}, 0},
        {"a parameter echo and an unknown command",
         bytes({0xC0, 0x0C, 1, 2, 0xC0}) + one,
         {{0, 12, "\x01\x02"}, {0, 0, "first"}},
         0},
        {"FESC at the end of a frame",
         bytes({0xC0, 0x00, 'a', 0xDB, 0xC0}) + one,
         {{0, 0, "first"}},
         1},
        {"FESC before a byte it does not escape",
         bytes({0xC0, 0x00, 'a', 0xDB, 'b', 0xC0}) + two,
         {{3, 0, "sec\xC0nd"s}},
         1},
        {"a frame not yet closed", one + bytes({0xC0, 0x00, 'x'}), {{0, 0, "first"}}, 0},
    };
    for (const Case &c : cases) {
        for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
            Got got = read_stream(c.stream, step);
            ASSERT_EQ(got.frames.size(), c.frames.size()) << c.what << ", reads of " << step;
            for (std::size_t i = 0; i < c.frames.size(); ++i) {
                EXPECT_EQ(got.frames[i].port, c.frames[i].port) << c.what;
                EXPECT_EQ(got.frames[i].command, c.frames[i].command) << c.what;
                EXPECT_EQ(got.frames[i].data, c.frames[i].data) << c.what;
            }
            EXPECT_EQ(got.dropped, c.dropped) << c.what << ", reads of " << step;
        }
    }
}

TEST(Kiss, AFrameAtTheCapPassesAndOnePastItIsDropped) {
    std::string at_cap(KISS_FRAME_MAX - 1, 'a'); // and the command byte
    std::string past = at_cap + "b";
    Got got =
        read_stream(kiss_encode(0, KissCmd::Data, at_cap) + kiss_encode(0, KissCmd::Data, past) +
                        kiss_encode(0, KissCmd::Data, "after"),
                    512);
    ASSERT_EQ(got.frames.size(), 2u);
    EXPECT_EQ(got.frames[0].data, at_cap);
    EXPECT_EQ(got.frames[1].data, "after");
    EXPECT_EQ(got.dropped, 1);
}

TEST(Kiss, AStreamThatNeverSendsFendHoldsNoMoreThanAFrame) {
    KissReader r;
    std::string open = bytes({0xC0, 0x00});
    kiss_feed(r, reinterpret_cast<const uint8_t *>(open.data()), open.size());
    std::string chunk(4096, 'z');
    KissFrame f;
    for (int i = 0; i < 256; ++i) { // 1 MiB
        kiss_feed(r, reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size());
        EXPECT_FALSE(kiss_take(r, f));
        ASSERT_LE(r.frame.size(), KISS_FRAME_MAX);
        ASSERT_TRUE(r.buf.empty()); // taken as it came: nothing piles up behind
    }
    std::string rest = "\xC0"s + kiss_encode(0, KissCmd::Data, "next");
    kiss_feed(r, reinterpret_cast<const uint8_t *>(rest.data()), rest.size());
    ASSERT_TRUE(kiss_take(r, f));
    EXPECT_EQ(f.data, "next");
    EXPECT_EQ(r.dropped, 1);
}

} // namespace
