// The escape commands from end to end: the help window over the terminal text, ESC ESC,
// an unknown command, ESC T and ESC C against the TNC simulator, and ESC Q.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/e2e_support.h"
#include "support/term_modes.h"

namespace {

constexpr int ANSI_CYAN = 6, ANSI_MAGENTA = 5, ANSI_GREEN = 2;

class CommandsE2E : public E2ETest {
  protected:
    void ends_the_run(bool esc_q);
};

TEST_F(CommandsE2E, FunctionKeyLineShowsTheTerminalSetInCyan) {
    start();
    std::string keys = term_row(term, 24);
    for (const char *label : {"UPLD", "BREAK", "DNoff", "CONN", "DIGI", "STRN", "STAT", "Ch 0"})
        EXPECT_NE(keys.find(label), std::string::npos) << label << " in " << keys;
    CellLook f1 = term_cell(term, 4, 24);
    EXPECT_TRUE(f1.reverse);
    EXPECT_EQ(f1.fg, ANSI_CYAN);
}

TEST_F(CommandsE2E, HelpWindowOverTheTextAndTheTextBackAfterAKey) {
    start();
    term_send(term, "C JA1XYZ\r");
    ASSERT_TRUE(term_wait_text(term, "こんにちは"));
    pause(200);
    std::string before = term_screen(term);
    term_send(term, "\x1b[F"); // End: the HELP key
    ASSERT_TRUE(term_wait_text(term, "エスケープコマンド")) << term_screen(term);
    ASSERT_TRUE(term_wait_text(term, "アップロード"));
    EXPECT_TRUE(term_wait_text(term, "ＤＡＹＴＩＭＥの設定"));
    EXPECT_TRUE(term_wait_text(term, "ヘルプメニュー"));
    CellLook inside = term_cell(term, 3, 5);
    EXPECT_TRUE(inside.reverse);
    EXPECT_EQ(inside.fg, ANSI_GREEN);
    term_send(term, " ");
    EXPECT_TRUE(term_wait(term, [&] { return term_screen(term) == before; }))
        << "before:\n"
        << before << "after:\n"
        << term_screen(term);
    EXPECT_EQ(sim_received(sim), "C JA1XYZ\r") << "nothing of the command reached the line";
}

TEST_F(CommandsE2E, EscEscSendsOneEscapeShownAsBracket) {
    start();
    command("\x1b");
    ASSERT_TRUE(sim_got("\x1b"));
    pause(200);
    EXPECT_EQ(sim_received(sim), "\x1b");
    int row = -1;
    for (int r = 4; r < 24; r++)
        if (term_row(term, r).find('[') != std::string::npos) row = r;
    ASSERT_GE(row, 0) << term_screen(term);
    EXPECT_EQ(term_cell(term, 0, row).text, "[");
    EXPECT_EQ(term_cell(term, 0, row).fg, ANSI_MAGENTA);
}

TEST_F(CommandsE2E, UnknownCommandDoesNothingAndGivesTheKeysBack) {
    start();
    std::string before = term_screen(term);
    command("7");
    pause(300);
    EXPECT_EQ(term_screen(term), before);
    EXPECT_EQ(sim_received(sim), "");
    term_send(term, "\x1bOP"); // F1 types ESC U again: the terminal set is back
    ASSERT_TRUE(term_wait_text(term, "アップロードメニュー")) << term_screen(term);
    EXPECT_EQ(sim_received(sim), "") << "F1 types a command, nothing is sent";
    term_send(term, "\x1b"); // out of the upload menu
    pause(300);
    term_send(term, "ok");
    EXPECT_TRUE(sim_got("ok"));
}

TEST_F(CommandsE2E, TncSetupSendsDaytimeAndTheParameterFile) {
    write_file("param.kst", "MYCALL JA1KST\r\nMONITOR ON\r\nECHO OFF\r\n");
    start();
    command("T");
    ASSERT_TRUE(sim_got("ECHO OFF\r", 8000)) << sim_received(sim);
    std::string got = sim_received(sim);
    ASSERT_EQ(got.rfind("DAYTIME ", 0), 0u) << got;
    EXPECT_EQ(got.size(), 21u + 14 + 11 + 9) << got;
    EXPECT_EQ(got.substr(21), "MYCALL JA1KST\rMONITOR ON\rECHO OFF\r");
    // The simulator's prompts stand between the lines on the screen.
    ASSERT_TRUE(term_wait_text(term, "ECHO OFF"));
    std::string screen = term_screen(term);
    auto mycall = screen.find("MYCALL JA1KST");
    auto monitor = screen.find("MONITOR ON");
    ASSERT_NE(mycall, std::string::npos) << screen;
    ASSERT_NE(monitor, std::string::npos) << screen;
    EXPECT_NE(screen.substr(mycall, monitor - mycall).find("cmd:"), std::string::npos) << screen;
}

TEST_F(CommandsE2E, StationFromTheListConnects) {
    write_file("clist.kst", "JA1AAA : first station\r\nJA1XYZ : the one to connect\r\n");
    start();
    command("C");
    ASSERT_TRUE(term_wait_text(term, "JA1XYZ")) << term_screen(term);
    term_send(term, "2\r");
    ASSERT_TRUE(term_wait_text(term, "*** CONNECTED to JA1XYZ", 8000)) << term_screen(term);
    EXPECT_NE(sim_received(sim).find("C JA1XYZ\r"), std::string::npos) << sim_received(sim);
}

TEST_F(CommandsE2E, EscQAndShiftF10EndTheRunAndGiveTheTerminalBack) {
    for (const char *how : {"ESC Q", "Shift+F10"}) {
        SCOPED_TRACE(how);
        term_stop(term);
        term = Term{};
        ends_the_run(std::string(how) == "ESC Q");
    }
}

void CommandsE2E::ends_the_run(bool esc_q) {
    const std::string modes = term_lock_dir() + "/modes";
    term = term_start(term_note_modes(modes) + "cd " + dir + " && exec " + KESTRAM_BIN,
                      {"KESTRAM_KST19=" + sim.link});
    int slave = ::open(::ptsname(term.fd), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]"));
    termios before{};
    ASSERT_TRUE(term_noted_modes(modes, before)) << file_bytes(modes);
    if (esc_q)
        command("Q");
    else
        term_send(term, "\x1b[21;2~"); // Shift+F10 as xterm sends it
    ASSERT_TRUE(term_wait_exit(term));
    EXPECT_TRUE(WIFEXITED(term.status) && WEXITSTATUS(term.status) == 0);
    std::string screen = term_screen(term);
    auto user = screen.find("User terminated.");
    auto started = screen.find("\n*Start: ");
    auto ended = screen.find("\n*End  : ");
    EXPECT_TRUE(user != std::string::npos && started != std::string::npos && user < started &&
                started < ended)
        << screen;
    EXPECT_TRUE(modes_given_back(slave, before, ControlFlags::Skip));
    ::close(slave);
}

} // namespace
