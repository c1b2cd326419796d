// The serial line from end to end: a TNC that holds the line with XOFF during ESC T
// gets every byte in order once it lets go, and the screen said it was held; SIGTERM
// ends a held run; ESC gives up a send that runs long; a flood that arrives while the
// help window is open is all shown, in order, once it closes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string HOLD_NOTICE = "回線が止まっています";
const std::string PARAM = "MYCALL JA1KST\r\nMONITOR ON\r\nECHO OFF\r\n";
const std::string PARAM_SENT = "MYCALL JA1KST\rMONITOR ON\rECHO OFF\r";

// The simulator starts with the terminal, each test giving it its own options.
class LineE2E : public E2ETest {
  protected:
    void SetUp() override { dir = temp_dir(); }
    void start(const std::vector<std::string> &sim_args, const std::string &options = "",
               std::vector<std::string> env = {}) {
        sim = sim_start(sim_args);
        E2ETest::start(options, std::move(env));
    }
    std::string read_file(const std::string &name) { return file_bytes(dir + "/" + name); }
};

bool is_daytime(const std::string &s) {
    if (s.size() != 21 || s.rfind("DAYTIME ", 0) != 0 || s.back() != '\r') return false;
    for (std::size_t i = 8; i < 20; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// With X-flow on, the simulator sends XOFF as DAYTIME arrives and XON ten seconds later.
TEST_F(LineE2E, XoffDuringTncSetupLosesNothingAndTheScreenSaysSo) {
    write_file("param.kst", PARAM);
    start({"--hold-on", "DAYTIME:10"}, "-mN81X");
    command("T");
    auto asked = Clock::now();
    EXPECT_TRUE(term_wait_text(term, HOLD_NOTICE, 6000)) << term_screen(term);
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(1900));
    ASSERT_TRUE(sim_got("ECHO OFF\r", 20000)) << sim_received(sim);
    EXPECT_GE(Clock::now() - asked, std::chrono::seconds(9));

    const std::string got = sim_received(sim);
    ASSERT_EQ(got.size(), 1u + 21u + PARAM_SENT.size()) << got;
    EXPECT_EQ(got[0], '\x11'); // the XON of the start-up
    EXPECT_TRUE(is_daytime(got.substr(1, 21))) << got;
    EXPECT_EQ(got.substr(22), PARAM_SENT);
    // The echo shows the DAYTIME that went out, and the notice has gone.
    EXPECT_TRUE(term_wait_text(term, got.substr(1, 20))) << term_screen(term);
    EXPECT_TRUE(term_wait(term, [&] {
        return term_screen(term).find(HOLD_NOTICE) == std::string::npos;
    })) << term_screen(term);
}

// SIGTERM while a send is held ends the run through quit at once.
TEST_F(LineE2E, SigtermDuringAHeldSendEndsTheRun) {
    write_file("param.kst", PARAM);
    start({"--hold-on", "DAYTIME:60"}, "-mN81X");
    command("T");
    ASSERT_TRUE(term_wait_text(term, HOLD_NOTICE, 6000)) << term_screen(term);
    auto sent = Clock::now();
    ASSERT_EQ(::kill(term.pid, SIGTERM), 0);
    ASSERT_TRUE(term_wait_exit(term, 5000));
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(3000));
    EXPECT_TRUE(WIFEXITED(term.status) && WEXITSTATUS(term.status) == 0);
    EXPECT_NE(term_screen(term).find("User terminated."), std::string::npos) << term_screen(term);
}

// ESC once the notice shows gives the held send up: the rest of ESC T is not sent, the
// count of what was not sent is told, and the line works again after the XON.
TEST_F(LineE2E, EscGivesUpAHeldSendAndTellsWhatWasNotSent) {
    write_file("param.kst", PARAM);
    start({"--hold-on", "DAYTIME:6"}, "-mN81X");
    command("T");
    ASSERT_TRUE(term_wait_text(term, HOLD_NOTICE, 6000)) << term_screen(term);
    term_send(term, "\x1b");
    const std::string told = "*** 送信を中止しました: ";
    ASSERT_TRUE(term_wait_text(term, told, 3000)) << term_screen(term);
    std::string screen = term_screen(term);
    EXPECT_EQ(screen.find(HOLD_NOTICE), std::string::npos) << screen;
    long unsent = std::atol(screen.c_str() + screen.find(told) + told.size());

    // After the XON the simulator reads what the line took before the hold.
    pause(5000);
    const std::string got = sim_received(sim);
    EXPECT_EQ(got.rfind("\x11"
                        "DAYTIME",
                        0),
              0u)
        << got;
    EXPECT_EQ(long(got.size()) + unsent, long(1 + 21 + PARAM_SENT.size())) << got;
    term_send(term, "ok");
    EXPECT_TRUE(sim_got(got + "ok", 3000)) << sim_received(sim);
}

// ESC T of a parameter file with a line of a megabyte, on a line that takes everything
// (at 2 ms a character it would send for half an hour): after three seconds the
// terminal says that ESC gives the send up; ESC does, at once, and tells the count of
// what was not sent, which with what went out is the whole of it. The line works after.
TEST_F(LineE2E, EscGivesUpASendThatRunsLong) {
    const std::size_t line = std::size_t(1) << 20;
    write_file("param.kst", std::string(line, 'x') + "\r\n");
    start({});
    command("T");
    auto asked = Clock::now();
    ASSERT_TRUE(term_wait_text(term, "*** 送信中です　ESC)送信中止", 8000)) << term_screen(term);
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(2900));
    term_send(term, "\x1b");
    auto given = Clock::now();
    const std::string told = "*** 送信を中止しました: ";
    ASSERT_TRUE(term_wait_text(term, told, 5000)) << term_screen(term);
    EXPECT_LT(Clock::now() - given, std::chrono::milliseconds(1500));
    std::string screen = term_screen(term);
    long unsent = std::atol(screen.c_str() + screen.find(told) + told.size());
    EXPECT_GT(unsent, long(line) / 2) << screen;
    pause(500);
    const std::string got = sim_received(sim);
    EXPECT_TRUE(is_daytime(got.substr(0, 21))) << got.substr(0, 40);
    EXPECT_EQ(long(got.size()) + unsent, long(21 + line + 1));
    term_send(term, "ok");
    EXPECT_TRUE(sim_got(got + "ok", 3000));
}

// The flood starts a second after its command, while the help window holds the screen;
// the simulator loses what the line leaves untaken for half a second, so a receive area
// that stopped taking would show as missing lines. The printer echo records every byte
// the receive path showed.
TEST_F(LineE2E, FloodWhileTheHelpWindowIsOpenIsAllShownInOrder) {
    constexpr long FLOOD = 1 << 20;
    start({"--overrun-ms", "500"}, "", {"KESTRAM_PRINTER=" + dir + "/printed"});
    command("P"); // its window closes at once
    pause(500);
    term_send(term, "ECHO OFF\r");
    ASSERT_TRUE(term_wait_text(term, "cmd:")) << term_screen(term);
    pause(300);
    term_send(term, "FLOOD " + std::to_string(FLOOD) + " 1000\r");
    pause(100);
    command("H");
    ASSERT_TRUE(term_wait_text(term, "エスケープコマンド")) << term_screen(term);
    const std::string with_window = term_screen(term);
    pause(4000); // the flood arrives meanwhile
    EXPECT_EQ(term_screen(term), with_window) << "the window held the screen";
    term_send(term, " ");
    ASSERT_TRUE(term_wait_text(term, "*** FLOOD END", 30000)) << term_screen(term);
    command("Q");
    ASSERT_TRUE(term_wait_exit(term, 10000));

    const std::string printed = read_file("printed");
    std::size_t from = printed.find("000000 FLOOD");
    std::size_t to = printed.find("*** FLOOD END");
    ASSERT_NE(from, std::string::npos) << printed.substr(0, 200);
    ASSERT_NE(to, std::string::npos);
    std::string body = printed.substr(from, to - from);
    // A last line cut short gets its own CR LF before the end line.
    if (body.size() == std::size_t(FLOOD) + 2 && body.substr(body.size() - 2) == "\r\n")
        body.resize(std::size_t(FLOOD));
    ASSERT_EQ(body.size(), std::size_t(FLOOD)) << "bytes of the flood shown";
    // The simulator's lines are 60 bytes, numbered from 000000 and repeated every 1000.
    long line = 0;
    for (std::size_t at = 0; at < body.size(); at += 60, line++) {
        char want[8];
        std::snprintf(want, sizeof want, "%06ld", line % 1000);
        ASSERT_EQ(body.compare(at, 6, want), 0) << "line " << line << " at byte " << at;
        if (line >= 1000) {
            // A line cut short may end in '.' for half a character.
            std::size_t n = body.size() - at >= 60 ? 60 : body.size() - at - 1;
            ASSERT_EQ(body.compare(at, n, body, std::size_t(line % 1000) * 60, n), 0)
                << "line " << line;
        }
    }
    EXPECT_EQ(line, FLOOD / 60 + 1); // the last one cut short
}

} // namespace
