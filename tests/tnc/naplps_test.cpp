// The NAPLPS decoder link: hex pairing, online decoding from the receive path, local
// decoding of a file, the ESC N menu and its bar, the missing decoder, the notice of
// bytes that a stalled or dead decoder could not take, and a decoder started again. The
// decoder is a stand-in on the socket.
#include "tnc/naplps.h"

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/window.h"
#include "history/history.h"
#include "kestram/kestram.h"
#include "kestram/receive.h"
#include "platform/base/clock.h"
#include "platform/model/condev.h"
#include "platform/system/naplps_link.h"
#include "platform/system/waits.h"
#include "platform/terminal/keyboard.h"
#include "ports/ports.h"
#include "support/fake_naplps.h"
#include "support/harness.h"
#include "support/tempdir.h"
#include "utilities/printer.h"

namespace {

// What the screen held at a two-second pause: the command's last look before it closes.
struct Shot {
    std::vector<std::string> rows;
    std::vector<int> bar_colour;    // rows 3-8 at column 5: the colour when reversed, else -1
    std::vector<int> bar_end;       // the same at column 27
    std::vector<std::string> lines; // rows 3-8, the 22 columns from column 5
};

class NaplpsTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        history_init();
        line = &test_port(0, "tnc0");
        cur_port = 0;
        sock = tmp.path("decoder.sock");
        setenv("KESTRAM_NAPLPS", sock.c_str(), 1);
        con_options.after_wait = 1;
        clock_set_hooks(ClockHooks{[] { return HostTime{1994, 5, 7, 6, 13, 5, 9}; },
                                   [this](long units) {
                                       if (units >= 100000) shots.push_back(shot());
                                   }});
    }
    void TearDown() override {
        KstTest::TearDown();
        fake.reset();
        unsetenv("KESTRAM_NAPLPS");
    }
    static Shot shot() {
        Shot s;
        for (int r = 0; r < 12; r++) s.rows.push_back(screen_row(r));
        for (int r = 3; r <= 8; r++) {
            s.bar_colour.push_back(screen_reversed_at(5, r) ? screen_colour_at(5, r) : -1);
            s.bar_end.push_back(screen_reversed_at(27, r) ? screen_colour_at(27, r) : -1);
            s.lines.push_back(screen_sjis(5, r, 22));
        }
        return s;
    }
    // The decoder started and found, as ESC N finds it.
    void decoder() {
        fake = std::make_unique<FakeDecoder>(sock);
        ASSERT_TRUE(fake->listening());
        ASSERT_EQ(naplps_present(), 1);
    }
    // What the decoder was given so far, once the link has sent it.
    std::string decoded(std::size_t n) {
        host_naplps_flush(); // as the idle wait does
        EXPECT_TRUE(fake->wait_for_data(n, 3000));
        return fake->data();
    }
    void air(const std::string &s) {
        line->rx.insert(line->rx.end(), s.begin(), s.end());
        while (!line->rx.empty()) receive_poll();
    }
    void command(const std::string &keys) {
        key_script_bytes(keys);
        naplps_command();
    }

    TempDir tmp;
    std::string sock;
    MemoryLine *line = nullptr;
    std::unique_ptr<FakeDecoder> fake;
    std::vector<Shot> shots;
};

TEST_F(NaplpsTest, HexValueOfEveryKindOfByte) {
    const std::pair<int, int> cases[] = {{'0', 0},   {'9', 9},   {'A', 10},  {'F', 15},  {'a', 10},
                                         {'f', 15},  {'G', -1},  {'g', -1},  {' ', -1},  {'/', -1},
                                         {':', -1},  {'@', -1},  {0x0D, -1}, {0x00, -1}, {0x80, -1},
                                         {0xC1, -1}, {0xE6, -1}, {0xFF, -1}};
    for (auto [ch, v] : cases) EXPECT_EQ(hex_value(ch), v) << "byte " << ch;
}

struct HexCase {
    const char *what;
    std::string text;
    std::string bytes; // handed to the decoder
    uint8_t pending;   // hex_high_pending after
};

TEST_F(NaplpsTest, HexDigitsPairAcrossEverythingElse) {
    const HexCase cases[] = {
        {"pairs", "1B41", "\x1B\x41", 1},
        {"blanks and a line end around the digits", " 1B 41\r\n", "\x1B\x41", 1},
        {"a blank inside a pair", "4 1", "A", 1},
        {"lower case", "1b4a", "\x1B\x4A", 1},
        {"Shift-JIS and other bytes skipped",
         "4\x82\xA0"
         "1G\xFF",
         "A", 1},
        {"every value", "00FF7f80", std::string("\x00\xFF\x7F\x80", 4), 1},
        {"an odd digit waits", "414", "A", 0},
        {"nothing but noise", "xyz \r\n", "", 1},
    };
    decoder();
    std::string all;
    for (const HexCase &c : cases) {
        SCOPED_TRACE(c.what);
        hex_high_pending = 1;
        for (char ch : c.text) naplps_feed(uint8_t(ch), NAPLPS_HEX);
        EXPECT_EQ(hex_high_pending, c.pending);
        all += c.bytes;
        EXPECT_EQ(decoded(all.size()), all);
    }
}

TEST_F(NaplpsTest, OnlineDecodingTakesWhatIsShown) {
    decoder();
    const std::string raw("\x1B\x41\x00\xFF\x0D\x0A\x82\xA0z", 9);
    for (int printer : {0, 1}) { // the run path, and the byte path the printer takes
        SCOPED_TRACE(printer ? "printer on" : "printer off");
        printer_on = uint8_t(printer);
        std::string before = fake->data();
        naplps_mode = NAPLPS_BIN;
        air(raw);
        EXPECT_EQ(decoded(before.size() + raw.size()), before + raw);
        naplps_mode = NAPLPS_HEX;
        air("1B 41\r\n4");
        air("2"); // the half byte from the burst before
        EXPECT_EQ(decoded(before.size() + raw.size() + 3), before + raw + "\x1B\x41\x42");
        naplps_mode = NAPLPS_OFF;
        air("4142");
        host_naplps_flush();
        EXPECT_EQ(fake->data().size(), before.size() + raw.size() + 3);
    }
    EXPECT_NE(screen_dump().find("4142"), std::string::npos); // the screen path went on
}

TEST_F(NaplpsTest, TurnsSendBatchesAndTheIdleWaitTheRest) {
    decoder();
    naplps_mode = NAPLPS_BIN;
    air("abc");
    naplps_poll(); // a turn's end: too little to send yet
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fake->data(), "");
    EXPECT_THROW(host_idle_wait(-1), KeysExhausted); // before waiting, everything goes
    EXPECT_EQ(decoded(3), "abc");
    const std::string flood(NAPLPS_TURN_BATCH, 'f');
    air(flood);
    naplps_poll();
    EXPECT_TRUE(fake->wait_for_data(3 + flood.size(), 3000));
}

TEST_F(NaplpsTest, EchoReachesTheDecoderOnlyAfterABurstWithItOn) {
    decoder();
    naplps_mode = NAPLPS_BIN;
    show_text("ab"); // no burst yet since decoding went on
    air("c");
    show_text("d");
    EXPECT_EQ(decoded(2), "cd");
}

TEST_F(NaplpsTest, MissingDecoderIsToldAndSwitchesOff) {
    naplps_mode = NAPLPS_HEX;
    command("");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].rows[2].substr(5), "'PAVANE.EXE' がありません.");
    EXPECT_EQ(naplps_mode, NAPLPS_OFF);
    EXPECT_EQ(screen_row(2), ""); // the window is closed
    // A decoder that answers wrongly is no decoder.
    fake = std::make_unique<FakeDecoder>(sock, FakeDecoder::Answer::WrongName);
    naplps_mode = NAPLPS_BIN;
    command("");
    EXPECT_EQ(naplps_mode, NAPLPS_OFF);
    EXPECT_EQ(shots.size(), 2u);
}

struct MenuCase {
    const char *keys;
    uint16_t mode_before, mode_after;
    int inits;
    std::vector<int> bars; // rows 3-8 at the end: -1 not reversed, else the colour
};

TEST_F(NaplpsTest, MenuMovesTheBarAndActsOnlyOnReturn) {
    constexpr int W = 7, N = -1;
    const MenuCase cases[] = {
        {"\r", 3, 3, 0, {N, N, W, N, N, N}},
        {"2\r", 3, 2, 0, {N, W, N, N, N, N}},
        {"\x1b", 2, 2, 0, {N, W, N, N, N, N}},
        {"5\x1b", 2, 2, 0, {N, W, N, N, N, N}}, // a digit moves, ESC goes back, nothing runs
        {"4\r", 3, 3, 1, {N, N, N, W, N, N}},   // initialise; the mode stays
        {"\x05\x05\x05\r", 1, 1, 1, {N, N, N, W, N, N}},     // up from line 1 wraps to 6
        {"\x18\x18\x18\x18\r", 3, 1, 0, {W, N, N, N, N, N}}, // down from 6 wraps to 1
        {"1\x18\x05\r", 2, 1, 0, {W, N, N, N, N, N}},
        {"3\r", 1, 3, 0, {N, N, W, N, N, N}},
    };
    decoder();
    for (const MenuCase &c : cases) {
        SCOPED_TRACE(c.keys);
        shots.clear();
        naplps_mode = c.mode_before;
        int inits = fake->count('I');
        command(c.keys);
        EXPECT_EQ(naplps_mode, c.mode_after);
        ASSERT_EQ(shots.size(), 1u);
        const Shot &s = shots[0];
        EXPECT_EQ(s.rows[2].substr(5), "ＮＡＰＬＰＳ　Ｍｅｎｕ");
        const std::vector<std::string> lines = {"1: Online decode (BIN)", "2: Online decode (HEX)",
                                                "3: Online decode  OFF ", "4: Initialize PAVANE  ",
                                                "5: Local decode  (BIN)", "6: Local decode  (HEX)"};
        EXPECT_EQ(s.lines, lines);
        EXPECT_EQ(s.bar_end, c.bars); // the bar runs to column 27
        EXPECT_EQ(s.bar_colour, c.bars);
        naplps_poll();
        EXPECT_TRUE(fake->wait_for([&] { return fake->count('I') == inits + c.inits; }, 2000));
        EXPECT_EQ(screen_row(3), ""); // closed
    }
    EXPECT_EQ(fake->data(), "");
}

TEST_F(NaplpsTest, BarWhileTheMenuWaits) {
    decoder();
    struct Waiting {
        const char *keys;
        uint16_t mode;
        std::vector<int> bars;
    };
    const Waiting cases[] = {
        {"", 2, {-1, 4, -1, -1, -1, -1}},
        {"\x05", 1, {4, -1, -1, -1, -1, 7}}, // the mode's mark stays green
        {"6\x18", 3, {7, -1, 4, -1, -1, -1}},
    };
    for (const Waiting &c : cases) {
        SCOPED_TRACE(c.keys);
        naplps_mode = c.mode;
        key_script_bytes(c.keys);
        EXPECT_THROW(naplps_command(), KeysExhausted);
        EXPECT_EQ(shot().bar_colour, c.bars);
        EXPECT_EQ(screen_colour_at(5, 2), 5);
        EXPECT_TRUE(screen_reversed_at(5, 2));
        window_reset();
    }
}

TEST_F(NaplpsTest, LocalDecodeHandsOverTheFileWhole) {
    decoder();
    std::string picture;
    for (int i = 0; i < 70000; i++) picture += char(i * 31 % 256); // more than one message
    std::string bin = tmp.write("pic.nap", picture);
    naplps_mode = NAPLPS_OFF;
    command("5\r" + bin + "\r");
    EXPECT_EQ(decoded(picture.size()), picture);
    EXPECT_EQ(naplps_mode, NAPLPS_OFF);
    EXPECT_EQ(shots.size(), 1u);

    // HEX: the half byte the file leaves is completed by the air, and the other way round.
    std::string hex = tmp.write("pic.hex", "1b 41\r\n4");
    command("6\r" + hex + "\r");
    naplps_mode = NAPLPS_HEX;
    air("2 3");
    std::string hex2 = tmp.write("pic2.hex", "4 ");
    command("6\r" + hex2 + "\r");
    EXPECT_EQ(decoded(picture.size() + 4), picture + "\x1B\x41\x42\x34");
    EXPECT_EQ(naplps_mode, NAPLPS_HEX);
}

TEST_F(NaplpsTest, LocalDecodeOfAMissingFile) {
    decoder();
    struct Missing {
        const char *what;
        std::string keys;
    };
    const Missing cases[] = {
        {"no name", "5\r\x1b"},
        {"a name that is not there", "5\r" + tmp.path("none.nap") + "\r\x1b"},
    };
    for (const Missing &c : cases) {
        SCOPED_TRACE(c.what);
        shots.clear();
        command(c.keys);
        ASSERT_EQ(shots.size(), 1u);
        EXPECT_EQ(shots[0].rows[9].substr(5, 15), "File not found.");
        EXPECT_EQ(screen_colour_at(5, 9), 7);
    }
    host_naplps_flush();
    EXPECT_EQ(fake->data(), "");
}

// The count of a drop notice on the screen.
uint64_t told_count(const Shot &s) {
    const std::string &row = s.rows[2];
    std::size_t end = row.find(" バイト捨てました");
    std::size_t begin = row.rfind("、", end);
    if (end == std::string::npos || begin == std::string::npos) return 0;
    begin += std::string("、").size();
    return std::stoull(row.substr(begin, end - begin));
}

TEST_F(NaplpsTest, StalledDecoderIsToldOnceTheFloodEndsAndNeverStopsTheTerminal) {
    decoder();
    fake->pause(true);
    naplps_mode = NAPLPS_BIN;
    const std::string burst(4096, 'x');
    for (int turn = 0; turn < 400; turn++) {
        air(burst);
        naplps_poll();
    }
    EXPECT_TRUE(shots.empty()) << "told while the flood still drops";
    naplps_poll(); // a turn with nothing received: the whole run of drops, once
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_NE(shots[0].rows[2].find("ＮＡＰＬＰＳデコーダが受け取れず、"), std::string::npos);
    EXPECT_EQ(screen_row(2).find("バイト"), std::string::npos); // the box is closed
    naplps_poll();
    EXPECT_EQ(shots.size(), 1u);
    // Every byte either reaches the decoder or is told.
    fake->pause(false);
    const uint64_t lost = told_count(shots[0]);
    EXPECT_EQ(decoded(400 * burst.size() - lost).size(), 400 * burst.size() - lost);
    // Dropped again later: told again.
    fake->pause(true);
    for (int turn = 0; turn < 400; turn++) air(burst);
    naplps_poll();
    naplps_poll();
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_GT(told_count(shots[1]), 0u);
}

TEST_F(NaplpsTest, DeadDecoderIsToldEveryByteAndOneStartedAgainGetsTheNextPicture) {
    decoder();
    naplps_mode = NAPLPS_BIN;
    air("first");
    EXPECT_EQ(decoded(5), "first");
    fake.reset(); // the decoder ends
    // A picture for it: what the link held when it found it gone, and what came after.
    air(std::string(3000, 'p'));
    host_naplps_flush();
    air(std::string(1000, 'q'));
    naplps_poll();
    naplps_poll();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(told_count(shots[0]), 4000u);
    // Started again: ESC N finds it, the mode stays, and the next picture reaches it.
    fake = std::make_unique<FakeDecoder>(sock);
    ASSERT_TRUE(fake->listening());
    shots.clear();
    command("\x1b");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].rows[2].find("ＮＡＰＬＰＳ　Ｍｅｎｕ"), 5u);
    EXPECT_EQ(naplps_mode, NAPLPS_BIN);
    air("next");
    EXPECT_EQ(decoded(4), "next");
}

TEST_F(NaplpsTest, QuitSwitchesDecodingOff) {
    decoder();
    naplps_mode = NAPLPS_HEX;
    EXPECT_EQ(exit_code_of([] { quit(); }), 0);
    EXPECT_EQ(naplps_mode, NAPLPS_OFF);
    EXPECT_FALSE(host_naplps_connected());
}

} // namespace
