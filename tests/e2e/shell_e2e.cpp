// The shell and the user command from end to end: a command's output with the wait's
// prompt after it, the interpreter alone for an empty line, ESC at the prompt, what the
// child holds open, what the TNC sends meanwhile, and ESC Z with the default editor.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "e2e/e2e_support.h"

namespace {

const std::string PRESS_ANY_KEY = "何かキーを押して下さい";

class ShellE2E : public E2ETest {
  protected:
    // The screen before a command, to see it back afterwards.
    std::string before;
    void start_shell(const std::string &args, std::vector<std::string> env = {}) {
        env.push_back("SHELL=/bin/sh");
        env.push_back("PS1=INNER> ");
        start(args, env);
        pause(200);
        before = term_screen(term);
    }
    bool screen_back() {
        return term_wait(term, [&] { return term_screen(term) == before; });
    }
    int row_of(const std::string &text) {
        for (int r = 0; r < 25; r++)
            if (term_row(term, r) == text) return r;
        return -1;
    }
};

TEST_F(ShellE2E, OutputThenThePromptThenTheScreenBack) {
    start_shell("-a0K"); // system parameter 2: a key ends a command
    command("!");
    ASSERT_TRUE(term_wait_text(term, "shell>")) << term_screen(term);
    term_send(term, "echo hi\r");
    ASSERT_TRUE(term_wait_text(term, PRESS_ANY_KEY)) << term_screen(term);
    int hi = row_of("hi");
    ASSERT_GE(hi, 0) << "the program's output stays for the wait\n" << term_screen(term);
    EXPECT_NE(term_row(term, hi - 1).find("shell>echo hi"), std::string::npos) << term_screen(term);
    EXPECT_EQ(term_row(term, hi + 1).rfind(PRESS_ANY_KEY, 0), 0u) << "at the cursor after it\n"
                                                                  << term_screen(term);
    EXPECT_TRUE(term_cell(term, 0, hi + 1).reverse);
    pause(300);
    EXPECT_TRUE(term_wait_text(term, PRESS_ANY_KEY)) << "the prompt waits for the key";
    term_send(term, " ");
    EXPECT_TRUE(screen_back()) << "before:\n" << before << "after:\n" << term_screen(term);
    EXPECT_EQ(sim_received(sim), "") << "nothing of the command reached the line";
}

TEST_F(ShellE2E, AProgramNotFoundLeavesTheInterpretersMessageForTheWait) {
    start_shell("-a0K");
    command("!");
    ASSERT_TRUE(term_wait_text(term, "shell>"));
    term_send(term, "kst_no_such_program\r");
    ASSERT_TRUE(term_wait_text(term, PRESS_ANY_KEY)) << term_screen(term);
    std::string shown = term_screen(term);
    EXPECT_NE(shown.find("kst_no_such_program: not found"), std::string::npos) << shown;
    term_send(term, "\r");
    EXPECT_TRUE(screen_back()) << term_screen(term);
}

TEST_F(ShellE2E, EmptyLineStartsTheInterpreterUntilExit) {
    start_shell("");
    command("!");
    ASSERT_TRUE(term_wait_text(term, "shell>"));
    term_send(term, "\r");
    ASSERT_TRUE(term_wait_text(term, "INNER>")) << term_screen(term);
    term_send(term, "echo inside > inner.txt\r");
    pause(200);
    term_send(term, "exit\r");
    EXPECT_TRUE(screen_back()) << "before:\n" << before << "after:\n" << term_screen(term);
    EXPECT_EQ(file_bytes(dir + "/inner.txt"), "inside\n");
    term_send(term, "x"); // the terminal's keys again: typed to the line
    EXPECT_TRUE(sim_got("x"));
}

TEST_F(ShellE2E, EscAtThePromptRunsNothing) {
    start_shell("-a0K");
    command("!");
    ASSERT_TRUE(term_wait_text(term, "shell>"));
    term_send(term, "touch never.txt");
    ASSERT_TRUE(term_wait_text(term, "shell>touch never.txt"));
    term_send(term, "\x1b");
    EXPECT_TRUE(screen_back()) << "at once, without the wait\n" << term_screen(term);
    pause(300);
    EXPECT_FALSE(std::filesystem::exists(dir + "/never.txt"));
}

// The child lists its own descriptors: standard input, output and error, and the folder
// it reads; none of the serial line, the printer, the capture file, an eventfd, a pipe or
// a socket.
TEST_F(ShellE2E, TheChildHoldsNoDescriptorOfTheProgram) {
    std::string printer = dir + "/printer.out";
    start_shell("", {"KESTRAM_PRINTER=" + printer});
    command("D"); // a capture into dnld.doc
    ASSERT_TRUE(term_wait_text(term, "ダウンロードメニュー")) << term_screen(term);
    term_send(term, "\r");
    ASSERT_TRUE(
        term_wait(term, [&] { return term_row(term, 24).find("DN on") != std::string::npos; }));
    ASSERT_TRUE(std::filesystem::exists(dir + "/dnld.doc"));
    command("P"); // the printer echo on: its file is open
    pause(300);
    term_send(term, "abc");
    ASSERT_TRUE(sim_got("abc"));
    pause(300); // the simulator's echo
    ASSERT_TRUE(term_wait(term, [&] { return !file_bytes(printer).empty(); })) << "printing";
    before = term_screen(term);
    command("!");
    ASSERT_TRUE(term_wait_text(term, "shell>"));
    term_send(term, "ls -l /proc/self/fd/ > fds.txt\r");
    EXPECT_TRUE(screen_back()) << term_screen(term);
    ASSERT_TRUE(term_wait(term, [&] { return !file_bytes(dir + "/fds.txt").empty(); }));
    std::string fds = file_bytes(dir + "/fds.txt");
    std::string line_dev = std::filesystem::canonical(sim.link).string();
    std::istringstream lines(fds);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        count++;
        std::string target = line.substr(arrow + 4);
        EXPECT_NE(target, line_dev) << "the serial line\n" << fds;
        EXPECT_EQ(target.find("printer.out"), std::string::npos) << fds;
        EXPECT_EQ(target.find("dnld.doc"), std::string::npos) << fds;
        for (const char *kind : {"socket:", "pipe:", "anon_inode:"})
            EXPECT_EQ(target.find(kind), std::string::npos) << fds;
    }
    EXPECT_EQ(count, 4) << "0, 1, 2 and the folder\n" << fds;
}

// What the TNC sends while a program runs waits in the port's receive area and is shown
// once the terminal is back.
TEST_F(ShellE2E, WhatTheTncSendsMeanwhileIsShownAfterwards) {
    start_shell("");
    term_send(term, "BYTES 60 1500 0 PRINTABLE\r"); // 60 characters 1.5 s from now
    ASSERT_TRUE(sim_got("PRINTABLE\r"));
    command("!");
    ASSERT_TRUE(term_wait_text(term, "shell>"));
    term_send(term, "echo RUNNING; sleep 3\r");
    ASSERT_TRUE(term_wait_text(term, "RUNNING"));
    const std::string sent = "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[";
    ASSERT_EQ(term_screen(term).find(sent), std::string::npos) << "sent before the child ran";
    pause(1700); // the simulator sends meanwhile
    EXPECT_EQ(term_screen(term).find(sent), std::string::npos) << "the child's screen meanwhile";
    EXPECT_TRUE(term_wait_text(term, sent, 5000)) << term_screen(term);
    EXPECT_NE(term_row(term, 24).find("UPLD"), std::string::npos) << "the terminal is back";
}

// A child that leaves the modes of a full-screen program on: the alternate screen, mouse
// reporting of every kind, bracketed paste, the application keypad and cursor keys, the
// cursor hidden.
const std::string LEAVES_MODES =
    "printf '\\033[?1049h\\033[?1000h\\033[?1002h\\033[?1003h\\033[?1006h\\033[?1015h"
    "\\033[?2004h\\033=\\033[?1h\\033[?25l'\n";

void expect_modes_off(Term &t, const std::string &when) {
    TermModes m = term_modes(t);
    EXPECT_FALSE(m.altscreen) << when;
    EXPECT_FALSE(m.mouse) << when;
    EXPECT_FALSE(m.bracketed_paste) << when;
    EXPECT_FALSE(m.app_keypad) << when;
    EXPECT_FALSE(m.app_cursor_keys) << when;
    EXPECT_TRUE(m.cursor_visible) << when;
}

// After the child the terminal has its own modes back, and what the host terminal types
// of its own accord (mouse reports, colour replies) never reaches the line.
TEST_F(ShellE2E, ModesAChildLeavesOnAreSwitchedOffAfterItAndAtTheEnd) {
    write_file("modes.sh", LEAVES_MODES);
    start_shell("-a0N");
    command("!");
    ASSERT_TRUE(term_wait_text(term, "shell>"));
    term_send(term, "sh modes.sh\r");
    ASSERT_TRUE(term_wait(term, [&] { return term_modes(term).altscreen; }))
        << "the child switched the modes on";
    EXPECT_TRUE(screen_back()) << term_screen(term);
    expect_modes_off(term, "after the child");

    term_send(term, "\x1b[M !!"                    // X10
                    "\x1b[M#\xe3\x81"              // X10 far right: bytes from 80h on
                    "\x1b[<0;3;4M\x1b[<0;3;4m"     // SGR
                    "\x1b[32;3;4M"                 // urxvt
                    "\x1b]11;rgb:0000/0000/0000\a" // a colour reply, by BEL
                    "\x1b]10;rgb:ffff/ffff/ffff\x1b\\"
                    "x");
    ASSERT_TRUE(sim_got("x"));
    pause(200);
    EXPECT_EQ(sim_received(sim), "x");

    command("Q");
    ASSERT_TRUE(term_wait_exit(term));
    expect_modes_off(term, "at the end");
}

// The end of the run from the prompt after a child, while the child's screen and its
// alternate screen still show: the terminal's modes are put back all the same.
TEST_F(ShellE2E, ModesAChildLeftOnAreSwitchedOffWhenSigtermEndsTheRunAtThePrompt) {
    write_file("modes.sh", LEAVES_MODES);
    start_shell("-a0K");
    command("!");
    ASSERT_TRUE(term_wait_text(term, "shell>"));
    term_send(term, "sh modes.sh\r");
    ASSERT_TRUE(term_wait_text(term, PRESS_ANY_KEY)) << term_screen(term);
    ::kill(term.pid, SIGTERM);
    ASSERT_TRUE(term_wait_exit(term));
    expect_modes_off(term, "at the end");
}

// ESC Z with the default USERCMD and no "fe" on the PATH runs $VISUAL at once.
TEST_F(ShellE2E, UserCommandRunsTheOperatorsEditorForTheDefault) {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    std::istringstream dirs(path);
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((d + "/fe").c_str(), X_OK) == 0) GTEST_SKIP() << d << "/fe";
    std::string script = dir + "/myvisual";
    write_file("myvisual", "#!/bin/sh\necho \"ran:$#\" > " + dir + "/visual.txt\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    start_shell("", {"VISUAL=" + script});
    command("Z");
    EXPECT_TRUE(term_wait(term, [&] { return !file_bytes(dir + "/visual.txt").empty(); }));
    EXPECT_EQ(file_bytes(dir + "/visual.txt"), "ran:0\n");
    EXPECT_TRUE(screen_back()) << term_screen(term);
}

} // namespace
