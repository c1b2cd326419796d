// Child programs: the interpreter a command line goes to, what a child starts with (no
// descriptor of the program, signals at their defaults), how its end is reported, and,
// on a pseudo-terminal that a helper process owns as its controlling terminal, the
// terminal handed over and taken back around children that read it, resize it, take its
// foreground, stop themselves or get Ctrl-C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/model/condev.h"
#include "platform/system/child.h"
#include "platform/system/system.h"
#include "platform/terminal/display.h"
#include "platform/terminal/session.h"
#include "platform/terminal/term.h"
#include "support/env.h"
#include "support/file_util.h"
#include "support/proc.h"
#include "support/tempdir.h"

namespace {

class Child : public ::testing::Test {
  protected:
    EnvSetting env;
    TempDir dir;
    void SetUp() override {
        host_set_test_mode(true);
        child_set_hook(nullptr);
        env.set("COMSPEC", nullptr);
        env.set("SHELL", "/bin/sh");
    }
    void TearDown() override { child_set_hook(nullptr); }
};

TEST_F(Child, InterpreterChoice) {
    struct Case {
        const char *comspec, *shell, *line;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"/bin/bash --norc", "/bin/zsh", "ls -l", {"/bin/bash", "--norc", "-c", "ls -l"}},
        {nullptr, "/bin/dash", "dir a:", {"/bin/dash", "-c", "dir a:"}},
        {"", " ", "dir a:", {"/bin/sh", "-c", "dir a:"}}, // empty settings do not count
        {nullptr, nullptr, "x", {"/bin/sh", "-c", "x"}},
        {nullptr, nullptr, "", {"/bin/sh"}},                           // the interpreter alone
        {"/bin/bash -i", nullptr, " \t\r\n", {"/bin/bash", "-i"}},     // no word: the same
        {nullptr, "/bin/sh", "  a  b ", {"/bin/sh", "-c", "  a  b "}}, // the line as given
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " COMSPEC=" + (c.comspec ? c.comspec : "(unset)"));
        env.set("COMSPEC", c.comspec);
        env.set("SHELL", c.shell);
        EXPECT_EQ(host_child_argv(c.line), c.argv);
    }
}

TEST_F(Child, EndsAreReported) {
    struct Case {
        const char *what, *comspec, *line;
        ChildEnd end;
        int code;
    };
    const Case cases[] = {
        {"exit status", nullptr, "exit 3", ChildEnd::Exited, 3},
        {"success", nullptr, "true", ChildEnd::Exited, 0},
        {"killed by a signal", nullptr, "kill -KILL $$", ChildEnd::Signalled, SIGKILL},
        {"terminated", nullptr, "kill -TERM $$", ChildEnd::Signalled, SIGTERM},
        {"no such program", nullptr, "kst_no_such_program_here", ChildEnd::Exited, 127},
        {"no such interpreter", "/nonexistent/kst_shell", "true", ChildEnd::NotRun, ENOENT},
        {"interpreter not runnable", "/dev/null", "true", ChildEnd::NotRun, EACCES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        env.set("COMSPEC", c.comspec);
        ChildResult r = host_child_run(c.line);
        EXPECT_EQ(int(r.end), int(c.end));
        EXPECT_EQ(r.code, c.code);
    }
}

TEST_F(Child, ProgramNotFoundIsTheInterpretersMessage) {
    std::string err = dir / "err";
    ChildResult r = host_child_run("kst_no_such_program_here 2> " + err);
    EXPECT_EQ(r.end, ChildEnd::Exited);
    EXPECT_EQ(r.code, 127);
    std::string said = read_file(err);
    EXPECT_NE(said.find("kst_no_such_program_here"), std::string::npos) << said;
    EXPECT_NE(said.find("not found"), std::string::npos) << said;
}

// The stand-in of the default editor: a program "fe" counts only as an executable file in
// a folder of the PATH; the operator's editor is $VISUAL, else $EDITOR, else vi.
TEST_F(Child, ProgramOnThePathAndTheOperatorsEditor) {
    std::string bin = dir / "bin", other = dir / "other";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(other + "/fe"); // a folder is no program
    std::ofstream(bin + "/plain") << "text\n";          // not executable
    std::ofstream(bin + "/fe") << "#!/bin/sh\n";
    ASSERT_EQ(chmod((bin + "/fe").c_str(), 0755), 0);
    struct Case {
        const char *path_var, *name;
        bool found;
    } cases[] = {
        {"BIN", "fe", true},     {"OTHER:BIN", "fe", true}, {"OTHER", "fe", false},
        {"BIN", "plain", false}, {"BIN", "", false},        {"BIN", "bin/fe", false},
    };
    for (const Case &c : cases) {
        std::string path = c.path_var;
        for (auto [key, value] : {std::pair{"OTHER", other}, std::pair{"BIN", bin}})
            if (auto at = path.find(key); at != std::string::npos)
                path.replace(at, std::strlen(key), value);
        SCOPED_TRACE(path + " " + c.name);
        env.set("PATH", path.c_str());
        EXPECT_EQ(host_program_on_path(c.name), c.found);
    }

    struct Editor {
        const char *visual, *editor, *chosen;
    } editors[] = {
        {"code -w", "nano", "code -w"}, {nullptr, "nano", "nano"}, {"", "nano", "nano"},
        {" \t", nullptr, "vi"},         {nullptr, nullptr, "vi"},
    };
    for (const Editor &e : editors) {
        env.set("VISUAL", e.visual);
        env.set("EDITOR", e.editor);
        EXPECT_EQ(host_default_editor(), e.chosen);
    }
}

// Descriptors the program holds without close-on-exec, as a serial line, an eventfd or a
// pipe may be: the child lists its own and finds only 0 to 2 (and the listing's own).
TEST_F(Child, NoDescriptorIsInherited) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int ev = eventfd(0, 0);
    ASSERT_GE(ev, 0);
    int high = dup2(p[1], 200);
    ASSERT_EQ(high, 200);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);

    std::string out = dir / "fds";
    std::string list = "ls -l /proc/self/fd > " + out;
    struct Case {
        const char *what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a command line", [&] { EXPECT_EQ(host_child_run(list).code, 0); }},
        {"a started command, as the printer's",
         [&] {
             int error = 0;
             pid_t pid = host_child_start({"/bin/sh", "-c", list},
                                          ChildStdio{p[0], CHILD_NULL, CHILD_NULL}, error);
             ASSERT_GT(pid, 0) << error;
             int st = 0;
             ASSERT_EQ(waitpid(pid, &st, 0), pid);
             EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(out.c_str());
        c.run();
        std::istringstream lines(read_file(out));
        std::vector<int> open;
        for (std::string line; std::getline(lines, line);) {
            auto arrow = line.find(" -> ");
            if (arrow == std::string::npos) continue; // the "total" line
            auto num = line.rfind(' ', arrow - 1);
            int fd = std::atoi(line.c_str() + num + 1);
            open.push_back(fd);
            std::string target = line.substr(arrow + 4);
            if (fd > 2) {
                EXPECT_TRUE(target.starts_with("/proc/") && target.ends_with("/fd"))
                    << "inherited: " << line;
            }
        }
        EXPECT_GE(open.size(), 3u) << read_file(out);
        EXPECT_LE(open.size(), 4u) << read_file(out);
    }
    for (int fd : {p[0], p[1], ev, high, master, slave}) close(fd);
}

// The program ignores SIGPIPE and SIGINT and blocks SIGTERM; none of it reaches a child.
TEST_F(Child, SignalsAreAtTheirDefaultsWithAnEmptyMask) {
    struct sigaction ign {
    }, was_pipe{}, was_int{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &was_pipe);
    sigaction(SIGINT, &ign, &was_int);
    sigset_t block, was_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &block, &was_mask);

    std::string out = dir / "status";
    const std::string grep = "grep -E '^Sig(Blk|Ign)' /proc/self/status > ";
    ChildResult r = host_child_run(grep + out);
    int error = 0;
    pid_t pid = host_child_start({"/bin/sh", "-c", grep + out + "2"}, ChildStdio{}, error);

    pthread_sigmask(SIG_SETMASK, &was_mask, nullptr);
    sigaction(SIGPIPE, &was_pipe, nullptr);
    sigaction(SIGINT, &was_int, nullptr);

    EXPECT_EQ(r.code, 0);
    ASSERT_GT(pid, 0) << error;
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    // The C library keeps its own two signals (32 and 33, below SIGRTMIN) ignored in
    // what it spawns; no program sees them.
    const unsigned long long libc_own = 3ull << 31;
    for (const std::string &file : {out, out + "2"}) {
        std::string s = read_file(file);
        EXPECT_NE(s.find("SigBlk:\t0000000000000000"), std::string::npos) << s;
        auto at = s.find("SigIgn:\t");
        ASSERT_NE(at, std::string::npos) << s;
        unsigned long long ignored = std::strtoull(s.c_str() + at + 8, nullptr, 16);
        EXPECT_EQ(ignored & ~libc_own, 0u) << s;
    }
}

TEST_F(Child, CommandLineReachesTheInterpreterInTheTerminalsCharacterSet) {
    struct Case {
        const char *charset;
        std::string want;
    };
    const Case cases[] = {
        {"utf8", "\xE3\x81\x82\n"}, // あ
        {"sjis", "\x82\xA0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.charset);
        env.set("KESTRAM_CHARSET", c.charset);
        std::string out = dir / c.charset;
        EXPECT_EQ(host_child_run("echo \x82\xA0 > " + out).code, 0);
        EXPECT_EQ(read_file(out), c.want);
    }
}

TEST_F(Child, HookRunsNothingAndAnswersForTheChild) {
    std::vector<std::vector<std::string>> calls;
    child_set_hook([&](const std::vector<std::string> &argv) {
        calls.push_back(argv);
        return ChildResult{ChildEnd::Exited, 5};
    });
    std::string file = dir / "made";
    ChildResult r = host_child_run("touch " + file);
    EXPECT_EQ(r.end, ChildEnd::Exited);
    EXPECT_EQ(r.code, 5);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/bin/sh", "-c", "touch " + file}));
    EXPECT_FALSE(std::ifstream(file).good());
}

using Clock = std::chrono::steady_clock;

// Waits for pid at most limit; kills it when it is still running then.
int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    int st = 0;
    pid_t r;
    while ((r = waitpid(pid, &st, WNOHANG)) == 0 && Clock::now() < until) usleep(5000);
    if (r == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
    }
    return st;
}

// Without a terminal a child that stops is continued: nothing else would continue it.
TEST_F(Child, AChildThatStopsItselfIsContinued) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(10);
        ChildResult r = host_child_run("kill -STOP $$; exit 4");
        _exit(r.end == ChildEnd::Exited && r.code == 4 ? 0 : 1);
    }
    int st = wait_bounded(pid, std::chrono::seconds(5));
    ASSERT_NE(st, -1) << "the program waited for a stopped child";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// A helper process owns a pseudo-terminal as its controlling terminal and runs the
// program's terminal session on it, then children through the service; the test plays
// the operator at the other end and reads the helper's report.
class ChildOnTerminal : public ::testing::Test {
  protected:
    TempDir dir;
    int master = -1;
    int report[2] = {-1, -1};
    pid_t helper = -1;
    std::string seen; // everything the terminal showed

    struct Step {
        const char *after;            // what the terminal shows before the operator acts
        std::function<void()> action; // the operator's act
    };

    void resize(int cols, int rows) const {
        winsize ws{};
        ws.ws_col = uint16_t(cols);
        ws.ws_row = uint16_t(rows);
        ioctl(master, TIOCSWINSZ, &ws);
    }
    void type(const std::string &s) const {
        ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size()));
    }

    // The helper's side: one line of its report.
    static void tell(int fd, const std::string &s) {
        std::string line = s + "\n";
        ssize_t w = write(fd, line.data(), line.size());
        (void)w;
    }
    static std::string describe(const char *name, const ChildResult &r) {
        termios t{};
        tcgetattr(0, &t);
        bool raw = (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
        bool fg = tcgetpgrp(0) == getpgrp();
        return std::string(name) + " end=" + std::to_string(int(r.end)) +
               " code=" + std::to_string(r.code) + " raw=" + (raw ? "1" : "0") +
               " fg=" + (fg ? "1" : "0");
    }

    void start(const std::function<void(int report_fd)> &body) {
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        resize(80, 25);
        ASSERT_EQ(pipe(report), 0);
        helper = fork();
        ASSERT_GE(helper, 0);
        if (helper == 0) {
            alarm(20); // a helper that hangs ends, and the test fails on its report
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; fd++) dup2(slave, fd);
            close(slave);
            close(master);
            close(report[0]);
            host_set_test_mode(false);
            host_terminal_begin();
            body(report[1]);
            host_terminal_end();
            _exit(0);
        }
        close(slave);
        close(report[1]);
    }

    // Plays the steps in order as the terminal shows what each waits for; then collects
    // the report once the helper has ended. False when the time ran out.
    bool play(const std::vector<Step> &steps, std::string &told) {
        auto until = Clock::now() + std::chrono::seconds(15);
        std::size_t next = 0, from = 0;
        char buf[4096];
        int status = 0;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) seen.append(buf, std::size_t(n));
            }
            while (next < steps.size()) {
                auto at = seen.find(steps[next].after, from);
                if (at == std::string::npos) break;
                from = at + strlen(steps[next].after);
                steps[next++].action();
            }
            if (waitpid(helper, &status, WNOHANG) == helper) break;
            if (Clock::now() > until) {
                kill(helper, SIGKILL);
                waitpid(helper, &status, 0);
                return false;
            }
        }
        // What it wrote just before it ended may still wait in the terminal: all of it,
        // up to the end of the terminal's output once nothing holds it open.
        for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 1000) > 0;) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, std::size_t(n));
        }
        for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) told.append(buf, size_t(n));
        close(report[0]);
        close(master);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_F(ChildOnTerminal, HandedOverAndTakenBack) {
    std::string a = dir / "a", b = dir / "b", d = dir / "d";
    start([&](int fd) {
        setenv("PS1", "PROMPT_B> ", 1);
        unsetenv("ENV");
        unsetenv("COMSPEC");
        setenv("SHELL", "/bin/sh", 1);
        condev_reset();
        condev_goto(0, 3);
        condev_set_attr(0x41); // a colour, and the cursor hidden, for the hand-over to undo
        condev_write(reinterpret_cast<const uint8_t *>("MODEL_TEXT"), 10);
        condev_cursor(false);
        display_flush(true);
        ChildResult r = host_child_run("printf READY_A; read line; echo \"got:$line\" > " + a);
        tell(fd, describe("A", r));
        display_flush(true);
        r = host_child_run(""); // the interpreter alone, with job control of its own
        tell(fd, describe("B", r));
        display_flush(true);
        r = host_child_run("printf READY_C; sleep 5");
        tell(fd, describe("C", r));
        r = host_child_run("kill -STOP $$; echo cont > " + d);
        tell(fd, describe("D", r));
        r = host_child_run("printf READY_E; read x");
        tell(fd, describe("E", r) + " quit=" + (host_quit_requested() ? "1" : "0"));
    });
    std::string told;
    bool ended = play(
        {
            {"READY_A",
             [&] {
                 resize(60, 20);
                 type("hello\n");
             }},
            {"PROMPT_B> ",
             [&] {
                 resize(80, 25);
                 type("echo inner > " + b + "; exit\n");
             }},
            {"READY_C", [&] { type("\x03"); }},
            {"READY_E", [&] { kill(helper, SIGTERM); }},
        },
        told);
    ASSERT_TRUE(ended) << told << "\n--- the terminal showed:\n" << seen;

    const std::string ok = " raw=1 fg=1\n";
    EXPECT_NE(told.find("A end=0 code=0" + ok), std::string::npos) << told;
    EXPECT_EQ(read_file(a), "got:hello\n") << "the child read the line in normal mode";
    EXPECT_NE(told.find("B end=0 code=0" + ok), std::string::npos) << told;
    EXPECT_EQ(read_file(b), "inner\n");
    EXPECT_NE(told.find("C end=1 code=2" + ok), std::string::npos) << "Ctrl-C ends the child\n"
                                                                   << told;
    EXPECT_NE(told.find("D end=0 code=0" + ok), std::string::npos) << told;
    EXPECT_EQ(read_file(d), "cont\n");
    EXPECT_NE(told.find("E end=1 code=15" + std::string(" raw=1 fg=1 quit=1")), std::string::npos)
        << "SIGTERM ends the child that reads the terminal, and the terminal is back\n"
        << told;

    // Handed over with the cursor shown and colours reset; taken back with the whole screen
    // drawn anew at the size the terminal has then.
    auto ready_a = seen.find("READY_A");
    ASSERT_NE(ready_a, std::string::npos);
    std::string before = seen.substr(0, ready_a);
    auto cursor = before.rfind("\x1b[?25");
    ASSERT_NE(cursor, std::string::npos);
    EXPECT_EQ(before.substr(cursor, 6), "\x1b[?25h");
    std::smatch m;
    std::string last_sgr;
    for (auto it = before.cbegin();
         std::regex_search(it, before.cend(), m, std::regex("\x1b\\[[0-9;]*m"));
         it = m.suffix().first)
        last_sgr = m.str();
    EXPECT_TRUE(last_sgr == "\x1b[m" || last_sgr == "\x1b[0m") << "colours left as they were";
    auto small = seen.find("terminal too small", ready_a);
    EXPECT_NE(small, std::string::npos) << "resized during the child to 60x20";
    auto prompt_b = seen.find("PROMPT_B> ", ready_a);
    ASSERT_NE(prompt_b, std::string::npos);
    auto redraw = seen.find("\x1b[2J", prompt_b);
    ASSERT_NE(redraw, std::string::npos);
    EXPECT_NE(seen.find("MODEL_TEXT", redraw), std::string::npos);
}

long now_ms() {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
}

// SIGTERM while a child runs: the child's whole process group is asked to end, and what
// ignores that is killed half a second later; the program has the terminal back within
// a second either way, and nothing of the group is left.
TEST_F(ChildOnTerminal, AQuitEndsTheChildsGroupWithinASecond) {
    struct Case {
        const char *what, *line;
        int code;
    };
    const Case cases[] = {
        {"a child that ends on SIGTERM", "sleep 77 & echo $! > PID; printf READY_Q; wait", SIGTERM},
        {"a child that ignores it, and its background job",
         "trap '' TERM; sleep 77 & echo $! > PID; printf READY_Q; wait", SIGKILL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string pid_file = dir / "pid";
        std::string line = std::regex_replace(c.line, std::regex("PID"), pid_file);
        seen.clear();
        start([&](int fd) {
            unsetenv("COMSPEC");
            setenv("SHELL", "/bin/sh", 1);
            ChildResult r = host_child_run(line);
            tell(fd, describe("Q", r) + " at=" + std::to_string(now_ms()));
        });
        long sent = 0;
        std::string told;
        bool ended = play({{"READY_Q",
                            [&] {
                                sent = now_ms();
                                kill(helper, SIGTERM);
                            }}},
                          told);
        ASSERT_TRUE(ended) << told << "\n--- the terminal showed:\n" << seen;
        EXPECT_NE(told.find("Q end=1 code=" + std::to_string(c.code) + " raw=1 fg=1 at="),
                  std::string::npos)
            << told;
        auto at = told.find(" at=");
        ASSERT_NE(at, std::string::npos);
        EXPECT_LT(std::stol(told.substr(at + 4)) - sent, 1000) << told;
        pid_t job = pid_t(std::stol(read_file(pid_file)));
        auto until = Clock::now() + std::chrono::seconds(1);
        while (!process_gone(job) && Clock::now() < until) usleep(10000);
        EXPECT_TRUE(process_gone(job)) << "the background job of the child, " << job;
        if (!process_gone(job)) kill(job, SIGKILL);
    }
}

// Kept for a prompt: the child's output stays, the prompt follows it at the cursor and
// nothing of the model is drawn until the terminal is taken back, which draws it whole.
TEST_F(ChildOnTerminal, KeptScreenTakesThePromptAfterTheOutput) {
    start([&](int fd) {
        unsetenv("COMSPEC");
        setenv("SHELL", "/bin/sh", 1);
        condev_reset();
        condev_write(reinterpret_cast<const uint8_t *>("MODEL_TEXT"), 10);
        display_flush(true);
        ChildResult r = host_child_run("echo OUT_K", ChildScreen::Keep);
        tell(fd, describe("K", r) + " kept=" + (host_terminal_child_screen() ? "1" : "0"));
        host_child_prompt("PROMPT_K");
        display_flush(true); // draws nothing while the child's screen is kept
        ssize_t w = write(1, "MARK", 4);
        (void)w;
        host_terminal_take_back();
        tell(fd, std::string("kept after=") + (host_terminal_child_screen() ? "1" : "0"));
        display_flush(true);
    });
    std::string told;
    ASSERT_TRUE(play({}, told)) << told << "\n--- the terminal showed:\n" << seen;
    EXPECT_NE(told.find("K end=0 code=0 raw=1 fg=1 kept=1\n"), std::string::npos) << told;
    EXPECT_NE(told.find("kept after=0"), std::string::npos) << told;
    auto out = seen.find("OUT_K\r\n");
    ASSERT_NE(out, std::string::npos) << seen;
    // The keys typed for the prompt are plain keys, whatever modes the child left on.
    const std::string prompt = std::string(TERM_KEY_MODES_OFF) + "\x1b[7mPROMPT_K\x1b[mMARK";
    EXPECT_EQ(seen.substr(out + 7, prompt.size()), prompt) << seen.substr(out);
    auto redraw = seen.find("\x1b[2J", out);
    ASSERT_NE(redraw, std::string::npos) << seen.substr(out);
    EXPECT_NE(seen.find("MODEL_TEXT", redraw), std::string::npos);
}

} // namespace
