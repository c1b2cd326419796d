// kiss: lines to a real Dire Wolf on 127.0.0.1, with no sound hardware (air_support.h):
// the terminal's port 0 is modem A's KISS port, with the program's own AX.25 link on it;
// the test is the station JA1XYZ on modem B, through B's AGW port and Dire Wolf's own
// connected mode. Where the test has to see or spoil the frames, its own KISS proxy
// stands between the terminal and modem A.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "e2e/air_support.h"
#include "e2e/e2e_support.h"
#include "support/file_util.h"

namespace {

using Clock = AirClock;

constexpr int AIR_SECONDS = 100; // the modems' audio ends then, whatever the test does

// Random bytes of a seed, every value 0-255.
std::string random_bytes(std::size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char &c : s) c = char(g() & 0xFF);
    return s;
}

// Shift-JIS text of about n bytes, lines of Japanese and ASCII ending in CR LF (as a file
// holds them); the lines are numbered, so that a line lost or doubled shows.
std::string sjis_text(std::size_t n) {
    const std::string line = sjis("の行です。アマチュア無線のパケット通信、漢字とカナ");
    std::string s;
    for (int i = 0; s.size() < n; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "%05d ", i);
        s += head + line + "\r\n";
    }
    return s;
}

// Equal, or where the two first differ: the bytes are binary, and long.
::testing::AssertionResult same(const std::string &got, const std::string &want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were sent, the first " << at << " the same";
}

std::string without_lf(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
}

class KissE2E : public ::testing::Test {
  protected:
    std::string dir;
    Air air;
    AgwStation station;
    KissProxy proxy;
    Term term;
    bool through_proxy = false;

    void SetUp() override {
        if (::access(DIREWOLF, X_OK) != 0) GTEST_SKIP() << "direwolf is not installed";
        dir = temp_dir();
    }
    void TearDown() override {
        term_stop(term);
        station.close();
        proxy.stop();
        air.stop();
        if (HasFailure())
            std::printf("modem A:\n%s\nmodem B:\n%s\n", file_bytes(air.a.log).c_str(),
                        file_bytes(air.b.log).c_str());
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    // Modems A and B at baud, joined by their audio, JA1XYZ registered on B.
    void two_modems(int baud = 9600, const std::string &b_config = "", int seconds = AIR_SECONDS) {
        ASSERT_TRUE(
            air.start(dir, ModemSetup{baud, true, ""}, ModemSetup{baud, true, b_config}, seconds))
            << file_bytes(air.a.log) << file_bytes(air.b.log);
        ASSERT_TRUE(station.open(air.b.agw_port));
        ASSERT_TRUE(station.login("JA1XYZ"));
    }
    // The test's proxy between the terminal and modem A's KISS port.
    void proxy_on(const KissFaults &faults = {}, long frames = 100000, int seconds = AIR_SECONDS) {
        ASSERT_TRUE(proxy.start(air.a.kiss_port, faults, frames, seconds));
        through_proxy = true;
    }
    // The terminal with port 0 on modem A (through the proxy when it is on), at the
    // layer's prompt.
    void start_terminal(const std::string &args = "") {
        write_file("param.kst", "");
        const int port = through_proxy ? proxy.port : air.a.kiss_port;
        // No TXWAIT between the bytes of a send: the line's own hold is what paces it.
        term = term_start("cd " + dir + " && exec " + KESTRAM_BIN + " @TXWAIT=0 " + args,
                          {"KESTRAM_KST19=kiss:127.0.0.1:" + std::to_string(port)});
        ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]")) << term_screen(term);
        ASSERT_TRUE(term_wait_text(term, "cmd:")) << term_screen(term);
    }
    void write_file(const std::string &name, const std::string &bytes) {
        ::write_file(dir + "/" + name, bytes);
    }
    void type(const std::string &s) {
        for (char c : s) {
            term_send(term, std::string(1, c));
            pause(5);
        }
    }
    void pause(int ms) { term_pause(term, ms); }
    void command(const std::string &key) {
        term_send(term, "\x1b");
        pause(80);
        term_send(term, key);
    }
    bool shows(const std::string &text, int timeout_ms = 15000) {
        return term_wait_text(term, text, timeout_ms);
    }
    // MYCALL and the link parameters, then a connect to JA1XYZ.
    void connect_out(const std::string &setup = "") {
        type("MYCALL JA1AAA\r" + setup + "C JA1XYZ\r");
        ASSERT_TRUE(shows("*** CONNECTED to JA1XYZ")) << term_screen(term);
        ASSERT_TRUE(station.got('C', "JA1AAA"));
    }
    // ESC U of upld.doc with the menu's keys to its format (none: ASCII), started.
    void upload(const std::string &format_keys) {
        command("U");
        ASSERT_TRUE(shows("アップロードメニュー", 5000)) << term_screen(term);
        term_send(term, format_keys + "\r");
    }
    // After an upload's "End upload": the key after the STA LED, and converse mode again.
    void upload_done() {
        ASSERT_TRUE(shows("STA-LED", 5000)) << term_screen(term);
        term_send(term, "x");
        ASSERT_TRUE(shows("CONV", 10000)) << term_screen(term);
        pause(500);
    }
    // A binary capture into dnld.doc from now on.
    void capture_binary() {
        command("D");
        ASSERT_TRUE(shows("ダウンロードメニュー", 5000)) << term_screen(term);
        term_send(term, "\x18 \x18 \r");
        ASSERT_TRUE(term_wait(term, [&] {
            return term_row(term, 24).find("DN on") != std::string::npos;
        })) << term_screen(term);
    }
    // Waits until the capture holds data whole, and its start once only, within the time
    // (what the layer says after it, a prompt or an echo, may follow).
    ::testing::AssertionResult captured(const std::string &data, int timeout_ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            std::string got = file_bytes(dir + "/dnld.doc");
            std::size_t at = got.find(data);
            if (at != std::string::npos) {
                if (got.find(data.substr(0, 64), at + 1) != std::string::npos)
                    return ::testing::AssertionFailure() << "its start came twice";
                return ::testing::AssertionSuccess();
            }
            if (Clock::now() >= deadline)
                return ::testing::AssertionFailure()
                       << got.size() << " bytes captured for " << data.size() << " sent";
            pause(200);
        }
    }
    // The station's data, awaited until it is as long as want.
    std::string station_gets(const std::string &want, int timeout_ms) {
        station.wait_data(want.size(), timeout_ms);
        return station.data_of('D');
    }
    // The SABMs the terminal sent to call, through the proxy, in order.
    std::vector<KissSeen> sabms_to(const std::string &call) {
        std::vector<KissSeen> found;
        for (const KissSeen &f : proxy.frames())
            if (f.to_tnc && ax25_control(f.frame) == AX25_SABM_P && ax25_call(f.frame, 0) == call)
                found.push_back(f);
        return found;
    }
};

TEST_F(KissE2E, ConnectsOutTalksBothWaysAndDisconnects) {
    two_modems();
    start_terminal();
    connect_out();
    type("hello from the terminal\r");
    EXPECT_TRUE(station.got('D', "hello from the terminal\r")) << term_screen(term);
    station.send('D', "JA1XYZ", "JA1AAA", sjis("こんにちは from JA1XYZ\r"));
    EXPECT_TRUE(shows("こんにちは from JA1XYZ")) << term_screen(term);
    type("\x03");
    type("D\r");
    ASSERT_TRUE(shows("*** DISCONNECTED")) << term_screen(term);
    EXPECT_TRUE(station.got('d', "JA1AAA"));
}

TEST_F(KissE2E, AStationConnectsInAndDisconnects) {
    two_modems();
    start_terminal();
    type("MYCALL JA1AAA\r");
    station.send('C', "JA1XYZ", "JA1AAA");
    ASSERT_TRUE(shows("*** CONNECTED to JA1XYZ")) << term_screen(term);
    ASSERT_TRUE(station.got('C', "JA1AAA")); // the modem's word that its link is up
    station.send('D', "JA1XYZ", "JA1AAA", "who is there?\r");
    EXPECT_TRUE(shows("who is there?")) << term_screen(term);
    type("JA1AAA here\r");
    EXPECT_TRUE(station.got('D', "JA1AAA here\r")) << term_screen(term);
    station.send('d', "JA1XYZ", "JA1AAA");
    EXPECT_TRUE(shows("*** DISCONNECTED")) << term_screen(term);
}

// Nobody answers: the first SABM and RETRY more, each after T1 (FRACK 1 gives the
// shortest T1, 2 s, and 0.5 s more for each retry), then the link is given up.
TEST_F(KissE2E, AConnectToAnAbsentStationTriesRetryPlusOneTimesThenEnds) {
    two_modems();
    proxy_on();
    start_terminal();
    type("MYCALL JA1AAA\rFRACK 1\rRETRY 2\rC JA1QQQ\r");
    ASSERT_TRUE(shows("*** retry count exceeded", 20000)) << term_screen(term);
    EXPECT_TRUE(shows("*** DISCONNECTED")) << term_screen(term);
    const auto end = Clock::now();
    std::vector<KissSeen> tries = sabms_to("JA1QQQ");
    ASSERT_EQ(tries.size(), 3u) << term_screen(term);
    const int t1[] = {2000, 2500, 3000};
    for (std::size_t i = 0; i < tries.size(); ++i) {
        auto next = i + 1 < tries.size() ? tries[i + 1].at : end;
        auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - tries[i].at).count();
        EXPECT_GE(gap, t1[i] - 100) << "after try " << i;
        EXPECT_LE(gap, t1[i] + 1000) << "after try " << i;
    }
    EXPECT_EQ(station.count('C'), 0u);
}

// The TNC's configuration is the operator's: at the open it is given one FEND and
// nothing else, later only the parameters typed, never text or CR/LF; and the close
// releases the link before the line goes.
TEST_F(KissE2E, TheTncGetsOneFendTheParametersSetAndALinkReleasedAtTheClose) {
    two_modems();
    proxy_on();
    start_terminal();
    pause(500);
    EXPECT_EQ(proxy.line_bytes(), "\xC0");
    type("TXDELAY 25\rPERSIST 200\rSLOTTIME 5\rFULLDUP OFF\r");
    ASSERT_TRUE(shows("FULLDUP  was OFF")) << term_screen(term);
    pause(300);
    EXPECT_EQ(proxy.line_bytes(), std::string("\xC0"
                                              "\xC0\x01\x19\xC0"
                                              "\xC0\x02\xC8\xC0"
                                              "\xC0\x03\x05\xC0"
                                              "\xC0\x05\x00\xC0",
                                              17));
    connect_out();
    type("on the air\r");
    ASSERT_TRUE(station.got('D', "on the air\r"));
    command("Q");
    ASSERT_TRUE(term_wait_exit(term, 10000)) << term_screen(term);
    EXPECT_TRUE(station.got('d', "JA1AAA", 5000));
    ASSERT_TRUE(term_wait(
        term, [&] { return proxy.line_closed.load(); }, 3000));
    // Every byte the line sent is in a KISS frame, from the first byte on, each frame a
    // parameter or an AX.25 frame: nothing the TNC could take for text.
    EXPECT_EQ(proxy.line_bytes()[0], '\xC0');
    bool disc = false;
    AirClock::time_point disc_at{};
    for (const KissSeen &f : proxy.frames()) {
        if (!f.to_tnc) continue;
        const int command = uint8_t(f.frame[0]) & 0x0F;
        EXPECT_LE(command, 5) << "a frame whose first byte is " << int(uint8_t(f.frame[0]));
        if (command != 0) continue;
        EXPECT_GE(ax25_control(f.frame), 0);
        if (ax25_control(f.frame) == AX25_DISC_P && !disc) {
            disc = true;
            disc_at = f.at;
        }
    }
    EXPECT_TRUE(disc) << "a DISC before the line closed";
    std::lock_guard<std::mutex> lock(proxy.m);
    EXPECT_LE(disc_at, proxy.closed_at);
    EXPECT_LE(
        std::chrono::duration_cast<std::chrono::milliseconds>(proxy.closed_at - disc_at).count(),
        3000);
}

// A station's UI frame is shown as a TNC-2 monitors it, from the frame itself, and the
// station is in MHEARD.
TEST_F(KissE2E, MonitorShowsWhatIsHeardAndMheardListsIt) {
    two_modems();
    start_terminal();
    type("MYCALL JA1AAA\rMONITOR ON\r");
    station.send('M', "JA1XYZ", "CQ", "heard from B\r");
    EXPECT_TRUE(shows("JA1XYZ>CQ:")) << term_screen(term);
    EXPECT_TRUE(shows("heard from B")) << term_screen(term);
    type("MHEARD\r");
    EXPECT_TRUE(shows("JA1XYZ")) << term_screen(term);
}

// ESC T: DAYTIME and then the parameter file, answered line by line by the layer, with
// the TNC given only the KISS parameter; the prologue before it, at the start.
TEST_F(KissE2E, PrologueDaytimeAndTheParameterFileGoThroughTheLayer) {
    two_modems();
    proxy_on();
    write_file("pro.kst", "MYCALL JA1AAA\r\nMAXFRAME 3\r\n");
    start_terminal("@PROLOGUE0=pro.kst");
    ASSERT_TRUE(shows("MAXFRAME was 4")) << term_screen(term);
    write_file("param.kst", "TXDELAY 20\r\nFRACK 4\r\nDAYTIME\r\n");
    command("T");
    ASSERT_TRUE(shows("FRACK    was 3", 10000)) << term_screen(term);
    time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100);
    EXPECT_TRUE(shows(date, 5000)) << term_screen(term);
    const std::string screen = term_screen(term);
    EXPECT_EQ(screen.find("?EH"), std::string::npos) << screen;
    pause(300);
    EXPECT_NE(proxy.line_bytes().find("\xC0\x01\x14\xC0"), std::string::npos);
    // And the link is the one set up: three frames out at most.
    connect_out();
    write_file("upld.doc", std::string(2000, 'x'));
    upload("\x05\x05 ");
    ASSERT_TRUE(shows("End upload.", 30000)) << term_screen(term);
    // What the link still held at "End upload" goes while the terminal waits for the key
    // after the STA LED: the link runs on whatever the program waits for.
    ASSERT_TRUE(same(station_gets(std::string(2000, 'x'), 20000), std::string(2000, 'x')));
    upload_done();
    int out = 0, most = 0;
    for (const KissSeen &f : proxy.frames()) {
        if (f.frame.size() < 16) continue;
        const int c = ax25_control(f.frame);
        if (f.to_tnc && c >= 0 && (c & 1) == 0) most = std::max(most, ++out);
        if (!f.to_tnc && c >= 0 && (c & 3) == 1) out = 0; // an RR or REJ: acknowledged
    }
    EXPECT_LE(most, 3);
    EXPECT_GE(most, 2);
}

TEST_F(KissE2E, WhenEveryFrameIsLostTheLinkEndsWithRetryCountExceeded) {
    two_modems();
    proxy_on();
    start_terminal();
    connect_out("FRACK 1\rRETRY 3\r");
    proxy.drop_all = true;
    type("into the void\r");
    ASSERT_TRUE(shows("*** retry count exceeded", 30000)) << term_screen(term);
    EXPECT_TRUE(shows("*** DISCONNECTED")) << term_screen(term);
}

// ---- long runs on the air, a minute or more each: their names hold "KissAir", which gives
// them the ctest label air (the plain suite runs them, the sanitized ones do not) ----

// Every long test's name has "KissAir" in it, for the label.
class KissAir : public KissE2E {};

// A 20 KB upload: the line is held while the window is full and more waits behind it, so
// that "End upload" comes once all but the last few packets have reached the station.
TEST_F(KissAir, AnUploadIsHeldOnWhatIsNotYetAcknowledged) {
    two_modems(9600, "", 160);
    const std::string file = sjis_text(20000);
    write_file("upld.doc", file);
    start_terminal();
    connect_out("MAXFRAME 4\r");
    upload("");
    ASSERT_TRUE(shows("End upload.", 140000)) << term_screen(term);
    const std::size_t at_end = station.data_of('D').size();
    const std::string want = without_lf(file) + "\r.\r";
    // Four frames out and the bound behind them, of 128 bytes each.
    EXPECT_GE(at_end + 8 * 128, want.size()) << at_end;
    upload_done();
    EXPECT_TRUE(same(station_gets(want, 20000), want));
    // D waits for what is left, and then the link goes. (Ctrl-C and D typed 5 ms apart
    // after an upload reach the line as "=": an operator's pause between them.)
    type("\x03");
    pause(300);
    type("D\r");
    ASSERT_TRUE(shows("*** DISCONNECTED", 20000)) << term_screen(term);
    EXPECT_EQ(term_screen(term).find("may be lost"), std::string::npos) << term_screen(term);
}

// The proxy loses, repeats and delays frames both ways while 25 KB go each way at once:
// every byte arrives, in order, once. What comes from the station waits for the terminal
// while the upload holds the screen, and the link takes it all the same.
TEST_F(KissAir, ALossyChannelStillDeliversEveryByteOnce) {
    two_modems(9600, "", 240);
    proxy_on(KissFaults{0.02, 0.02, 0.05, 300, 7}, 100000, 240);
    const std::string up = random_bytes(25000, 1), down = random_bytes(25000, 2);
    write_file("upld.doc", up);
    // No local echo: the capture keeps only what came from the station.
    start_terminal("@ECHO=N");
    capture_binary();
    connect_out("PACLEN 0\r");
    type("\x03TRANS\r");
    pause(300);
    station.send_data("JA1XYZ", "JA1AAA", down, 256);
    upload("\x05\x05 ");
    EXPECT_TRUE(same(station_gets(up, 200000), up));
    // What came meanwhile is shown once the upload's last prompt has its key.
    upload_done();
    EXPECT_TRUE(captured(down, 60000)) << term_screen(term);
    EXPECT_GT(proxy.dropped, 0);
    EXPECT_GT(proxy.duplicated, 0);
    EXPECT_GT(proxy.delayed, 0);
}

enum class Way { ToStation, FromStation };
enum class Content { Text, Random };

struct Transfer {
    int k;
    int paclen; // as PACLEN is typed: 0 is 256
    Way way;
    Content content;
    std::size_t bytes;
};

void PrintTo(const Transfer &t, std::ostream *os) {
    *os << "k" << t.k << (t.way == Way::ToStation ? " to B " : " from B ")
        << (t.content == Content::Text ? "text " : "random ") << t.bytes;
}

class KissAirTransfer : public KissAir, public ::testing::WithParamInterface<Transfer> {};

// Shift-JIS text and random bytes in transparent mode, each way, byte for byte, with the
// window from 1 to 7 (both links' MAXFRAME), at 9600 bd: 100 KB in all.
TEST_P(KissAirTransfer, ArrivesByteForByte) {
    const Transfer &t = GetParam();
    const int paclen = t.paclen == 0 ? 256 : t.paclen;
    two_modems(9600,
               "MAXFRAME " + std::to_string(t.k) + "\nPACLEN " + std::to_string(paclen) + "\n");
    const std::string data =
        t.content == Content::Text ? sjis_text(t.bytes) : random_bytes(t.bytes, uint32_t(t.k));
    const std::string setup =
        "MAXFRAME " + std::to_string(t.k) + "\rPACLEN " + std::to_string(t.paclen) + "\r";
    if (t.way == Way::ToStation) {
        write_file("upld.doc", data);
        start_terminal("@ECHO=N"); // no hex dump of the bytes: the upload goes in runs
        connect_out(setup);
        upload(t.content == Content::Text ? "" : "\x05\x05 ");
        const std::string want = t.content == Content::Text ? without_lf(data) + "\r.\r" : data;
        EXPECT_TRUE(same(station_gets(want, 80000), want));
        return;
    }
    start_terminal();
    capture_binary();
    connect_out(setup);
    type("\x03TRANS\r");
    pause(300);
    station.send_data("JA1XYZ", "JA1AAA", data, std::size_t(paclen));
    EXPECT_TRUE(captured(data, 80000)) << term_screen(term);
}

// A text upload goes a line a packet; random bytes and what the station sends fill them.
const Transfer TRANSFERS[] = {
    {1, 0, Way::ToStation, Content::Random, 8000},
    {2, 128, Way::FromStation, Content::Random, 12000},
    {3, 0, Way::ToStation, Content::Text, 12000},
    {4, 128, Way::FromStation, Content::Text, 14000},
    {5, 128, Way::ToStation, Content::Random, 16000},
    {6, 0, Way::FromStation, Content::Random, 18000},
    {7, 0, Way::ToStation, Content::Text, 20000},
};
INSTANTIATE_TEST_SUITE_P(Window, KissAirTransfer, ::testing::ValuesIn(TRANSFERS));

// 20 KB at 1200 bd, the speed of most of the air: about three minutes.
TEST_F(KissAir, TwentyKilobytesAt1200) {
    two_modems(1200, "", 280);
    const std::string data = random_bytes(20000, 1200);
    write_file("upld.doc", data);
    start_terminal("@ECHO=N");
    connect_out("MAXFRAME 7\rPACLEN 0\r");
    upload("\x05\x05 ");
    EXPECT_TRUE(same(station_gets(data, 260000), data));
}

} // namespace
