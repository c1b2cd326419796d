// The command line of the built programs as a Linux user gives it: the device as a bare
// argument, an option's value as the next argument, --help and --version from a script
// or a pipe, and the first screen on the simulator as run.sh starts it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

struct Piped {
    int status = -1;
    std::string out;
};

// A shell command with no terminal at all: standard input from /dev/null, standard
// output a pipe read here, standard error with it.
Piped run_piped(const std::string &command) {
    Piped r;
    std::FILE *p = ::popen(("exec " + command + " </dev/null 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

TEST(CommandLine, HelpAndVersionNeedNoTerminal) {
    const std::string kestram = KESTRAM_BIN;
    struct Case {
        std::string command;
        std::vector<std::string> shown;
    };
    std::vector<Case> cases = {
        {"env LANG=C.UTF-8 " + kestram + " --version", {"kestram 4.2Fr1\n"}},
        {"env LANG=C.UTF-8 " + kestram + " -b 9600 --help",
         {"\tＫＥＳＴＲＡＭ ver4.2Fr1 起動方法\n", "  -fNAME  : 設定ファイルの指定\n",
          "kestram [DEVICE]", "詳しくは man kestram\n"}},
    };
#ifdef NAPLPS_BIN
    const std::string naplps = NAPLPS_BIN;
    cases.push_back({naplps + " --version", {"kestram-naplps 4.2Fr1\n"}});
    cases.push_back({naplps + " --help", {"Usage: kestram-naplps", "--version"}});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        Piped r = run_piped(c.command);
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.out;
        for (const std::string &s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << s;
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << "lines end in LF in a pipe";
    }
    // Without them, no terminal is still the end.
    Piped r = run_piped(kestram + " -b 9600");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.status;
    EXPECT_NE(r.out.find("neither standard input nor standard output is a terminal"),
              std::string::npos)
        << r.out;
}

class CommandLineE2E : public E2ETest {
  protected:
    // The terminal started with args alone: the own port's device is a path that is not
    // there, so only the command line's device can open.
    void start_with(const std::string &args) {
        term = term_start("cd " + dir + " && exec " + KESTRAM_BIN + " " + args,
                          {"KESTRAM_KST19=/nonexistent/tty"});
        ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]")) << term_screen(term);
    }
    speed_t line_speed() {
        int fd = ::open(sim.link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        speed_t s = fd >= 0 && ::tcgetattr(fd, &t) == 0 ? ::cfgetospeed(&t) : B0;
        if (fd >= 0) ::close(fd);
        return s;
    }
};

TEST_F(CommandLineE2E, ThePathBeforeOrAfterItsOptionsIsTheDevice) {
    for (const std::string &args : {sim.link + " -b 1200", "-b 1200 " + sim.link}) {
        SCOPED_TRACE(args);
        start_with(args);
        EXPECT_EQ(line_speed(), speed_t(B1200));
        term_send(term, "ECHO\r");
        EXPECT_TRUE(sim_got("ECHO\r"));
        command("q");
        ASSERT_TRUE(term_wait_exit(term));
        EXPECT_TRUE(WIFEXITED(term.status) && WEXITSTATUS(term.status) == 0) << term.status;
        term_stop(term);
    }
}

// The simulator as run.sh starts it: its echo off, each letter typed shows once, and the
// answer has a line of its own. Typed a key at a time, as a person types: the simulator's
// echo of each letter would follow the terminal's local echo of it.
TEST_F(CommandLineE2E, TheFirstScreenOnTheSimulatorShowsWhatWasTypedOnce) {
    sim_stop(sim);
    sim = sim_start({"--echo", "off"});
    start_with(sim.link);
    const std::string typed = "C JA1XYZ";
    for (std::size_t i = 0; i < typed.size(); i++) {
        term_send(term, typed.substr(i, 1));
        ASSERT_TRUE(sim_got(typed.substr(0, i + 1)));
        pause(30);
    }
    term_send(term, "\r");
    ASSERT_TRUE(term_wait_text(term, "*** CONNECTED to JA1XYZ")) << term_screen(term);
    EXPECT_EQ(term_row(term, 4), typed) << term_screen(term);
    EXPECT_EQ(term_row(term, 5), "*** CONNECTED to JA1XYZ") << term_screen(term);
}

} // namespace
