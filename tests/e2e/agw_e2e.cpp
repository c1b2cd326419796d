// agw: lines to a real Dire Wolf on 127.0.0.1, with no sound hardware: each modem hears
// UDP and plays into a FIFO, and the test carries one modem's audio to the other's
// input at the pace of a sound card (silence when it plays nothing, or its carrier
// detect would never drop). The terminal talks to modem A through the command layer;
// the test is the station JA1XYZ on modem B, through B's AGW port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/air_support.h"
#include "e2e/e2e_support.h"
#include "support/file_util.h"

namespace {

using Clock = AirClock;
// Every test ends within this, whatever the modems do.
constexpr int AUDIO_SECONDS = 90;

class AgwE2E : public ::testing::Test {
  protected:
    std::string dir;
    Modem a, b;
    AudioLink audio;
    AgwStation station;
    Term term;

    void SetUp() override {
        if (::access(DIREWOLF, X_OK) != 0) GTEST_SKIP() << "direwolf is not installed";
        dir = temp_dir();
    }
    void TearDown() override {
        term_stop(term);
        station.close();
        modem_stop(a);
        modem_stop(b);
        audio.finish();
        if (HasFailure()) {
            std::printf("modem A:\n%s\nmodem B:\n%s\n", file_bytes(a.log).c_str(),
                        file_bytes(b.log).c_str());
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    // Modems A and B linked by their audio, JA1XYZ registered on B.
    void two_modems() {
        a = modem_start(dir, "a", ModemSetup{});
        b = modem_start(dir, "b", ModemSetup{});
        audio.start({{a.fifo, b.udp_port}, {b.fifo, a.udp_port}}, AUDIO_SECONDS);
        ASSERT_TRUE(modem_ready(a) && modem_ready(b)) << file_bytes(a.log) << file_bytes(b.log);
        ASSERT_TRUE(station.open(b.agw_port));
        ASSERT_TRUE(station.login("JA1XYZ"));
        station.send('m', "", "");
    }
    // The terminal with port 0 on modem A, at its prompt.
    void start_terminal(const std::string &args = "") {
        write_file("param.kst", "");
        term = term_start("cd " + dir + " && exec " + KESTRAM_BIN + " " + args,
                          {"KESTRAM_KST19=agw:127.0.0.1:" + std::to_string(a.agw_port)});
        ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]")) << term_screen(term);
        ASSERT_TRUE(term_wait_text(term, "cmd:")) << term_screen(term);
    }
    void write_file(const std::string &name, const std::string &bytes) {
        ::write_file(dir + "/" + name, bytes);
    }
    void type(const std::string &s) {
        for (char c : s) {
            term_send(term, std::string(1, c));
            term_pause(term, 5);
        }
    }
    bool shows(const std::string &text, int timeout_ms = 15000) {
        return term_wait_text(term, text, timeout_ms);
    }
};

TEST_F(AgwE2E, ConnectsThroughTwoModemsTalksAndDisconnects) {
    two_modems();
    start_terminal();
    type("C JA1XYZ\r");
    ASSERT_TRUE(shows("?need MYCALL")) << term_screen(term);
    type("MYCALL JA1AAA\r");
    type("C JA1XYZ\r");
    ASSERT_TRUE(shows("*** CONNECTED to JA1XYZ")) << term_screen(term);
    ASSERT_TRUE(station.got('C', "JA1AAA"));
    type("hello from the terminal\r");
    EXPECT_TRUE(station.got('D', "hello from the terminal\r")) << term_screen(term);
    station.send('D', "JA1XYZ", "JA1AAA", "welcome to JA1XYZ\r");
    EXPECT_TRUE(shows("welcome to JA1XYZ")) << term_screen(term);
    type("\x03");
    type("D\r");
    ASSERT_TRUE(shows("*** DISCONNECTED")) << term_screen(term);
    EXPECT_TRUE(station.got('d', "JA1AAA"));
}

// ESC U of a text file: a break and "T" before it, a break and "CONV" after, as on a
// hardware TNC; the station gets the file and the EOF string, and nothing else.
TEST_F(AgwE2E, ATransparentUploadReachesTheStation) {
    two_modems();
    write_file("upld.doc", "ab\r\ncd\r\n");
    start_terminal();
    type("MYCALL JA1AAA\rC JA1XYZ\r");
    ASSERT_TRUE(shows("*** CONNECTED to JA1XYZ")) << term_screen(term);
    term_send(term, "\x1b");
    term_pause(term, 80);
    term_send(term, "U");
    ASSERT_TRUE(shows("アップロードメニュー", 5000)) << term_screen(term);
    term_send(term, "\r");
    ASSERT_TRUE(shows("STA-LED", 15000)) << term_screen(term);
    EXPECT_TRUE(shows("End upload. 6 Bytes. 2 lines.")) << term_screen(term);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (station.data_of('D') != "ab\rcd\r\r.\r" && Clock::now() < deadline) term_pause(term, 50);
    EXPECT_EQ(station.data_of('D'), "ab\rcd\r\r.\r");
    term_send(term, "x");
    // Back in converse mode, the layer having echoed the command: what is typed goes to
    // the station again.
    ASSERT_TRUE(shows("CONV", 10000)) << term_screen(term);
    type("after\r");
    EXPECT_TRUE(station.got('D', "after\r")) << term_screen(term);
    EXPECT_EQ(station.data_of('D'), "ab\rcd\r\r.\rafter\r");
}

// Dire Wolf counts what a connection still holds with 'Y' (its channel queue, 'y', is 0
// while kilobytes wait in the link): the upload is held on it, so that "End upload" comes
// when little is left to go, and D after it waits for the rest instead of having the
// modem drop it. Twelve lines of 60 bytes are a few seconds on the air at 1200 bd: the
// hold of eight packets shows, and the test stays short.
TEST_F(AgwE2E, AnUploadIsHeldOnTheModemsQueueAndDisconnectWaitsForIt) {
    two_modems();
    std::string file, sent;
    for (int i = 0; i < 12; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "%02d %s", i, std::string(57, char('a' + i)).c_str());
        file += std::string(line) + "\r\n";
        sent += std::string(line) + "\r";
    }
    write_file("upld.doc", file);
    start_terminal();
    type("MYCALL JA1AAA\rC JA1XYZ\r");
    ASSERT_TRUE(shows("*** CONNECTED to JA1XYZ")) << term_screen(term);
    term_send(term, "\x1b");
    term_pause(term, 80);
    term_send(term, "U");
    ASSERT_TRUE(shows("アップロードメニュー", 5000)) << term_screen(term);
    term_send(term, "\r");
    ASSERT_TRUE(shows("End upload.", 30000)) << term_screen(term);
    // The modem held fewer than eight packets when the terminal was let go: all but
    // those had reached the station.
    const std::size_t at_end = station.data_of('D').size();
    EXPECT_GE(at_end + 8 * 61, sent.size()) << at_end;
    ASSERT_TRUE(shows("STA-LED", 5000)) << term_screen(term);
    term_send(term, "x");
    // Back in converse mode after the upload's CONV, then Ctrl-C to the layer's prompt.
    // A key that comes as the command ends is taken by its wait: Ctrl-C again until the
    // prompt shows (more of them at the prompt do nothing).
    auto at_prompt = [&] {
        bool conv = false;
        for (int r = 0; r < 24; ++r) {
            const std::string row = term_row(term, r);
            if (row == "CONV") conv = true;
            if (conv && row.rfind("cmd:", 0) == 0) return true;
        }
        return false;
    };
    for (int i = 0; i < 30 && !at_prompt(); ++i) {
        term_send(term, "\x03");
        term_wait(term, at_prompt, 300);
    }
    ASSERT_TRUE(at_prompt()) << term_screen(term);
    type("D\r");
    ASSERT_TRUE(shows("*** DISCONNECTED", 30000)) << term_screen(term);
    EXPECT_TRUE(station.got('d', "JA1AAA"));
    EXPECT_EQ(station.data_of('D'), sent + "\r.\r");
}

// The prologue sets the layer up after its break, and the epilogue's text is on the air
// before the line closes at the end.
TEST_F(AgwE2E, PrologueAndEpilogueGoThroughTheLayer) {
    two_modems();
    write_file("pro.kst", "MYCALL JA1AAA\r\nUNPROTO BEACON\r\n");
    write_file("epi.kst", "CONV\r\nQRT from the epilogue\r\n");
    start_terminal("@PROLOGUE0=pro.kst @EPILOGUE0=epi.kst");
    ASSERT_TRUE(shows("cmd:UNPROTO BEACON")) << term_screen(term);
    type("K\rfrom the prologue's call\r");
    EXPECT_TRUE(station.got('U', "Fm JA1AAA To BEACON")) << station.data_of('U');
    term_send(term, "\x1b");
    term_pause(term, 80);
    term_send(term, "Q");
    EXPECT_TRUE(term_wait_exit(term, 10000)) << term_screen(term);
    EXPECT_TRUE(station.got('U', "QRT from the epilogue")) << station.data_of('U');
}

TEST_F(AgwE2E, UnprotoTextIsHeardByTheOtherSide) {
    two_modems();
    start_terminal();
    type("MYCALL JA1AAA\rUNPROTO BEACON\rK\r");
    type("hello unproto\r");
    EXPECT_TRUE(station.got('U', "hello unproto")) << term_screen(term);
    // And what B sends unconnected is shown with MONITOR on.
    type("\x03MONITOR ON\r");
    station.send('M', "JA1XYZ", "CQ", "heard from B");
    EXPECT_TRUE(shows("JA1XYZ>CQ:heard from B")) << term_screen(term);
}

// An operator's parameter file for a hardware TNC runs through the layer: each line is
// answered as a TNC-2 answers it, the link parameters the modem's configuration rules
// included, and nothing is "?EH".
TEST_F(AgwE2E, TncSetupIsAnsweredCommandByCommand) {
    a = modem_start(dir, "a", ModemSetup{1200, false, ""});
    ASSERT_TRUE(modem_ready(a)) << file_bytes(a.log);
    start_terminal();
    write_file("param.kst",
               "MYCALL JA1AAA\r\nMYCALL\r\nDAYTIME\r\nTXDELAY 30\r\nFRACK 4\r\nCONOK OFF\r\n");
    term_send(term, "\x1b");
    term_pause(term, 80);
    term_send(term, "T");
    ASSERT_TRUE(shows("CONOK    was ON", 10000)) << term_screen(term);
    // Each line as the layer echoed it, the terminal's own echo of it, then the answer.
    std::vector<std::string> rows;
    for (int r = 0; r < 24; ++r) rows.push_back(term_row(term, r));
    auto answer_to = [&](const std::string &line) {
        for (std::size_t r = 0; r + 2 < rows.size(); ++r)
            if (rows[r] == "cmd:" + line && rows[r + 1] == line) return rows[r + 2];
        return std::string("(no such line)");
    };
    const std::string screen = term_screen(term);
    EXPECT_EQ(answer_to("MYCALL JA1AAA"), "MYCALL   was NOCALL") << screen;
    EXPECT_EQ(answer_to("MYCALL"), "MYCALL   JA1AAA") << screen;
    EXPECT_EQ(answer_to("TXDELAY 30"), "TXDELAY  was 30") << screen;
    EXPECT_EQ(answer_to("FRACK 4"), "FRACK    was 3") << screen;
    // The DAYTIME that ESC T sent first set the clock that the file's DAYTIME reads.
    time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    char date[40];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d  ", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100);
    EXPECT_EQ(answer_to("DAYTIME").rfind(date, 0), 0u) << screen;
    EXPECT_EQ(screen.find("?EH"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("?bad parameter"), std::string::npos) << screen;
}

TEST_F(AgwE2E, AConnectToAStationThatNeverAnswersRetriesAndEnds) {
    a = modem_start(dir, "a", ModemSetup{1200, false, "FRACK 1\nRETRY 2\n"});
    ASSERT_TRUE(modem_ready(a)) << file_bytes(a.log);
    start_terminal();
    type("MYCALL JA1AAA\rC JA1QQQ\r");
    ASSERT_TRUE(shows("*** retry count exceeded", 30000)) << term_screen(term);
    EXPECT_TRUE(shows("*** DISCONNECTED")) << term_screen(term);
    // The modem tried more than once.
    std::string log = file_bytes(a.log);
    std::size_t tries = 0;
    for (std::size_t at = 0; (at = log.find("JA1AAA>JA1QQQ:(SABM", at)) != std::string::npos; ++at)
        ++tries;
    EXPECT_GE(tries, 2u) << log;
}

TEST_F(AgwE2E, AModemThatGoesAwayIsToldOnceAndTheTerminalGoesOn) {
    a = modem_start(dir, "a", ModemSetup{1200, false, ""});
    ASSERT_TRUE(modem_ready(a)) << file_bytes(a.log);
    start_terminal();
    modem_stop(a);
    ASSERT_TRUE(shows("回線が切れました", 10000)) << term_screen(term);
    type("more keys\r");
    term_pause(term, 300);
    std::string screen = term_screen(term);
    std::size_t first = screen.find("回線が切れました");
    EXPECT_EQ(screen.find("回線が切れました", first + 1), std::string::npos) << screen;
    term_send(term, "\x1b");
    term_pause(term, 80);
    term_send(term, "Q");
    EXPECT_TRUE(term_wait_exit(term, 10000)) << term_screen(term);
}

// No modem at all: the terminal starts, says the line is gone once, and takes keys.
// A modem that is not there: the start port cannot be opened, says why under its
// message, and the run ends with status 1.
TEST_F(AgwE2E, AModemThatIsNotThereCannotBeOpened) {
    a.agw_port = free_port();
    write_file("param.kst", "");
    const std::string name = "agw:127.0.0.1:" + std::to_string(a.agw_port);
    term = term_start("cd " + dir + " && exec " + KESTRAM_BIN, {"KESTRAM_KST19=" + name});
    ASSERT_TRUE(term_wait_exit(term, 8000)) << "still running\n" << term_screen(term);
    EXPECT_TRUE(WIFEXITED(term.status) && WEXITSTATUS(term.status) == 1) << term.status;
    std::string under;
    for (int row = 0; row < 24; row++)
        if (term_row(term, row).find("デバイス[kst19]がｏｐｅｎできません") != std::string::npos)
            under = term_row(term, row + 1);
    EXPECT_EQ(under, "  " + name + ": connection refused") << term_screen(term);
}

} // namespace
