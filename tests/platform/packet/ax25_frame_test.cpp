// AX.25 frames: the bytes of the address and control fields, every frame kind through
// the encoder and the decoder, the frames the decoder refuses, and the monitor text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/packet/ax25_frame.h"

using namespace std::string_literals;

namespace {

Ax25Address addr(const std::string &text, bool flag = false) {
    Ax25Address a;
    EXPECT_TRUE(ax25_address(text, a)) << text;
    a.flag = flag;
    return a;
}

Ax25Frame frame(Ax25Kind kind, bool command = true, bool pf = false) {
    Ax25Frame f;
    f.to = addr("JA1XYZ-15");
    f.from = addr("JA1AAA");
    f.kind = kind;
    f.command = command;
    f.pf = pf;
    f.pid = 0;
    return f;
}

std::string hex(const std::string &s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

TEST(Ax25Frame, TheAddressFieldHasItsBitsWhereTheLinkLayerPutsThem) {
    Ax25Frame f = frame(Ax25Kind::UI);
    f.to = addr("CQ");
    f.from = addr("JA1XYZ");
    f.via = {addr("WIDE1-1", true)};
    f.pid = AX25_PID_TEXT;
    f.info = "hello";
    std::string want = "\x86\xA2\x40\x40\x40\x40\xE0"s // CQ, C=1, SSID 0
                       "\x94\x82\x62\xB0\xB2\xB4\x60"s // JA1XYZ, C=0
                       "\xAE\x92\x88\x8A\x62\x40\xE3"s // WIDE1-1, H=1, last
                       "\x03\xF0hello"s;
    EXPECT_EQ(hex(ax25_encode(f)), hex(want));
    // A response swaps the C bits.
    f.command = false;
    std::string resp = ax25_encode(f);
    EXPECT_EQ(uint8_t(resp[6]), 0x60);
    EXPECT_EQ(uint8_t(resp[13]), 0xE0);
}

TEST(Ax25Frame, EveryKindRoundTripsWithItsControlOctet) {
    struct Case {
        Ax25Kind kind;
        bool command, pf;
        uint8_t ns, nr;
        std::string info;
        uint8_t control;
    };
    const std::vector<Case> cases{
        {Ax25Kind::I, true, false, 0, 0, "data", 0x00},
        {Ax25Kind::I, true, true, 5, 3, "x", 0x7A},
        {Ax25Kind::I, true, false, 7, 7, "", 0xEE},
        {Ax25Kind::RR, false, true, 0, 2, "", 0x51},
        {Ax25Kind::RR, true, false, 0, 7, "", 0xE1},
        {Ax25Kind::RNR, false, false, 0, 1, "", 0x25},
        {Ax25Kind::REJ, false, true, 0, 4, "", 0x99},
        {Ax25Kind::SREJ, false, false, 0, 6, "", 0xCD},
        {Ax25Kind::SABM, true, true, 0, 0, "", 0x3F},
        {Ax25Kind::SABME, true, true, 0, 0, "", 0x7F},
        {Ax25Kind::DISC, true, true, 0, 0, "", 0x53},
        {Ax25Kind::DM, false, true, 0, 0, "", 0x1F},
        {Ax25Kind::DM, false, false, 0, 0, "", 0x0F},
        {Ax25Kind::UA, false, true, 0, 0, "", 0x73},
        {Ax25Kind::FRMR, false, false, 0, 0, "\x2F\x00\x01"s, 0x87},
        {Ax25Kind::UI, true, false, 0, 0, "beacon", 0x03},
        {Ax25Kind::UI, false, true, 0, 0, "", 0x13},
        {Ax25Kind::XID, true, true, 0, 0, "\x82\x80\x00\x00"s, 0xBF},
        {Ax25Kind::TEST, false, false, 0, 0, "echo", 0xE3},
    };
    for (const Case &c : cases) {
        const char *name = ax25_kind_name(c.kind);
        Ax25Frame f = frame(c.kind, c.command, c.pf);
        f.ns = c.ns;
        f.nr = c.nr;
        f.info = c.info;
        if (c.kind == Ax25Kind::I || c.kind == Ax25Kind::UI) f.pid = 0xCF;
        f.via = {addr("JA2BBB-3", true), addr("JA3CCC")};
        std::string b = ax25_encode(f);
        ASSERT_GT(b.size(), 28u) << name;
        EXPECT_EQ(uint8_t(b[28]), c.control) << name;
        Ax25Frame g;
        ASSERT_EQ(ax25_decode(b, g), Ax25Bad::None) << name;
        EXPECT_EQ(g.kind, c.kind) << name;
        EXPECT_EQ(g.command, c.command) << name;
        EXPECT_FALSE(g.v1) << name;
        EXPECT_EQ(g.pf, c.pf) << name;
        EXPECT_EQ(g.info, c.info) << name;
        EXPECT_EQ(g.pid, f.pid) << name;
        if (c.kind == Ax25Kind::I) {
            EXPECT_EQ(g.ns, c.ns) << name;
        }
        EXPECT_EQ(g.nr, c.nr) << name;
        EXPECT_EQ(ax25_address_text(g.to), "JA1XYZ-15");
        EXPECT_EQ(ax25_address_text(g.from), "JA1AAA");
        ASSERT_EQ(g.via.size(), 2u);
        EXPECT_TRUE(g.via[0].flag);
        EXPECT_FALSE(g.via[1].flag);
        EXPECT_EQ(ax25_address_text(g.via[0]), "JA2BBB-3");
    }
}

TEST(Ax25Frame, EqualCBitsAreAnOldVersionFrameTakenAsACommand) {
    std::string b = ax25_encode(frame(Ax25Kind::SABM, true, true));
    b[13] = char(uint8_t(b[13]) | 0x80); // source C=1 as well
    Ax25Frame g;
    ASSERT_EQ(ax25_decode(b, g), Ax25Bad::None);
    EXPECT_TRUE(g.v1);
    EXPECT_TRUE(g.command);
}

TEST(Ax25Frame, EightDigipeatersAreTheMostAPathHas) {
    Ax25Frame f = frame(Ax25Kind::UI);
    for (int i = 1; i <= 8; ++i) f.via.push_back(addr("DIGI" + std::to_string(i), i <= 3));
    std::string b = ax25_encode(f);
    EXPECT_EQ(b.size(), 10 * AX25_ADDR_SIZE + 2);
    Ax25Frame g;
    ASSERT_EQ(ax25_decode(b, g), Ax25Bad::None);
    ASSERT_EQ(g.via.size(), 8u);
    EXPECT_EQ(g.via[7].call, "DIGI8");
    EXPECT_FALSE(ax25_repeated(g));
    std::vector<Ax25Address> back = ax25_path_back(g.via);
    EXPECT_EQ(back.front().call, "DIGI8");
    EXPECT_EQ(back.back().call, "DIGI1");
    for (const Ax25Address &a : back) EXPECT_FALSE(a.flag);
}

TEST(Ax25Frame, BrokenFramesAreRefusedWithTheirReason) {
    Ax25Frame ui = frame(Ax25Kind::UI);
    ui.pid = AX25_PID_TEXT;
    ui.info = "x";
    const std::string good = ax25_encode(ui); // 14 address octets, control, PID, info
    auto with = [&](std::size_t at, uint8_t b) {
        std::string s = good;
        s[at] = char(b);
        return s;
    };
    std::string eleven; // 11 addresses, the extension bit only on the last
    for (int i = 0; i < 11; ++i) {
        std::string a = ax25_encode(frame(Ax25Kind::DM)).substr(0, 7);
        a[6] = char(uint8_t(a[6]) & ~1);
        eleven += a;
    }
    eleven[eleven.size() - 1] = char(uint8_t(eleven.back()) | 1);
    eleven += "\x0F"s;
    std::string rr = ax25_encode(frame(Ax25Kind::RR, false));
    std::string sabm = ax25_encode(frame(Ax25Kind::SABM));
    std::string i_frame = ax25_encode(frame(Ax25Kind::I));
    Ax25Frame frmr = frame(Ax25Kind::FRMR, false);
    frmr.info = "\x2F\x00"s;
    Ax25Frame big = ui;
    big.info.assign(AX25_INFO_MAX + 1, 'b');
    Ax25Frame biggest = ui;
    biggest.info.assign(AX25_INFO_MAX, 'b');
    struct Case {
        const char *what;
        std::string bytes;
        Ax25Bad bad;
    };
    const std::vector<Case> cases{
        {"empty", "", Ax25Bad::Short},
        {"14 octets", good.substr(0, 14), Ax25Bad::Short},
        {"no extension bit and the frame ends", with(13, uint8_t(good[13]) & ~1).substr(0, 16),
         Ax25Bad::Short},
        {"11 addresses", eleven, Ax25Bad::Many},
        {"one address only", with(6, uint8_t(good[6]) | 1), Ax25Bad::Address},
        {"a lower-case letter", with(0, 'a' << 1), Ax25Bad::Address},
        {"a character after the padding", with(5, 'A' << 1).replace(4, 1, 1, char(' ' << 1)),
         Ax25Bad::Address},
        {"an extension bit inside a callsign", with(2, uint8_t(good[2]) | 1), Ax25Bad::Address},
        {"an empty callsign", std::string(6, char(' ' << 1)) + good.substr(6), Ax25Bad::Address},
        {"an unknown U control", with(14, 0x07), Ax25Bad::Control},
        {"info on an RR", rr + "x", Ax25Bad::Info},
        {"info on a SABM", sabm + "x", Ax25Bad::Info},
        {"an I frame without its PID", i_frame.substr(0, 15), Ax25Bad::Info},
        {"a UI frame without its PID", good.substr(0, 15), Ax25Bad::Info},
        {"a short FRMR", ax25_encode(frmr), Ax25Bad::Info},
        {"info past the largest taken", ax25_encode(big), Ax25Bad::Long},
        {"the largest info taken", ax25_encode(biggest), Ax25Bad::None},
        {"the good frame", good, Ax25Bad::None},
    };
    for (const Case &c : cases) {
        Ax25Frame g;
        EXPECT_EQ(int(ax25_decode(c.bytes, g)), int(c.bad)) << c.what;
    }
}

TEST(Ax25Frame, CallsignsAreParsedAndWrittenAsAnOperatorTypesThem) {
    struct Case {
        const char *text;
        bool ok;
        const char *call;
        int ssid;
    };
    const std::vector<Case> cases{
        {"JA1XYZ", true, "JA1XYZ", 0},
        {"ja1xyz-15", true, "JA1XYZ", 15},
        {"CQ-0", true, "CQ", 0},
        {"A", true, "A", 0},
        {"JA1XYZW", false, "", 0},
        {"JA1XYZ-16", false, "", 0},
        {"JA1XYZ-", false, "", 0},
        {"-1", false, "", 0},
        {"JA1 XY", false, "", 0},
        {"JA1XYZ-1X", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case &c : cases) {
        Ax25Address a;
        ASSERT_EQ(ax25_address(c.text, a), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(a.call, c.call) << c.text;
        EXPECT_EQ(a.ssid, c.ssid) << c.text;
    }
    EXPECT_EQ(ax25_address_text(addr("ja1xyz-0")), "JA1XYZ");
    EXPECT_EQ(ax25_address_text(addr("JA1XYZ-9")), "JA1XYZ-9");
    EXPECT_TRUE(ax25_same(addr("JA1XYZ-1", true), addr("JA1XYZ-1")));
    EXPECT_FALSE(ax25_same(addr("JA1XYZ-1"), addr("JA1XYZ")));
}

TEST(Ax25Frame, TheMonitorHeadIsATnc2s) {
    struct Case {
        Ax25Kind kind;
        std::vector<Ax25Address> via;
        uint8_t nr;
        const char *head;
    };
    const std::vector<Case> cases{
        {Ax25Kind::UI, {}, 0, "JA1AAA>JA1XYZ-15:"},
        {Ax25Kind::UI,
         {addr("WIDE1-1", true), addr("WIDE2-1")},
         0,
         "JA1AAA>JA1XYZ-15,WIDE1-1*,WIDE2-1:"},
        {Ax25Kind::I,
         {addr("D1", true), addr("D2", true), addr("D3")},
         0,
         "JA1AAA>JA1XYZ-15,D1,D2*,D3:"},
        {Ax25Kind::SABM, {}, 0, "JA1AAA>JA1XYZ-15:<C>"},
        {Ax25Kind::DISC, {}, 0, "JA1AAA>JA1XYZ-15:<D>"},
        {Ax25Kind::UA, {}, 0, "JA1AAA>JA1XYZ-15:<UA>"},
        {Ax25Kind::DM, {}, 0, "JA1AAA>JA1XYZ-15:<DM>"},
        {Ax25Kind::FRMR, {}, 0, "JA1AAA>JA1XYZ-15:<FRMR>"},
        {Ax25Kind::RR, {}, 3, "JA1AAA>JA1XYZ-15:<RR3>"},
        {Ax25Kind::RNR, {}, 0, "JA1AAA>JA1XYZ-15:<RNR0>"},
        {Ax25Kind::REJ, {}, 7, "JA1AAA>JA1XYZ-15:<REJ7>"},
        {Ax25Kind::SABME, {}, 0, "JA1AAA>JA1XYZ-15:<SABME>"},
        {Ax25Kind::XID, {}, 0, "JA1AAA>JA1XYZ-15:<XID>"},
        {Ax25Kind::TEST, {}, 0, "JA1AAA>JA1XYZ-15:<TEST>"},
    };
    for (const Case &c : cases) {
        Ax25Frame f = frame(c.kind);
        f.via = c.via;
        f.nr = c.nr;
        EXPECT_EQ(ax25_monitor_head(f), c.head);
    }
}

} // namespace
