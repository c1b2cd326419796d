// Process-level services in test mode: standard output routing, the end of the program,
// the idle wait, the memory switches and the clock hooks; the standard descriptors at
// start-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/session_test_util.h"

namespace {

class HostSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        host_set_test_mode(true);
        condev_reset();
        key_script_clear();
        (void)host_take_stdout();
        unsetenv("KESTRAM_MEMSW");
    }
    void TearDown() override {
        host_terminal_end();
        key_script_clear();
        unsetenv("KESTRAM_MEMSW");
        host_memory_switches_load();
        clock_set_hooks(ClockHooks{});
    }
    static std::string row_text(int row, int cols) {
        std::string s;
        for (int c = 0; c < cols; c++) s += char(textmem_char(c, row));
        return s;
    }
};

TEST_F(HostSystem, StdoutOutsideTheSessionIsCapturedAsWritten) {
    host_stdout_write("usage\n");
    host_stdout_write("\x82\xA0\r\n");
    EXPECT_EQ(host_take_stdout(), "usage\n\x82\xA0\r\n");
    EXPECT_EQ(host_take_stdout(), "");
    EXPECT_EQ(row_text(0, 5), "     "); // nothing reached the screen
}

TEST_F(HostSystem, StdoutInTheSessionGoesThroughTheConsole) {
    host_terminal_begin();
    host_terminal_begin(); // again: no harm
    EXPECT_TRUE(host_terminal_active());
    condev_goto(3, 0);
    host_stdout_write("ab\ncd\r\nef");
    EXPECT_EQ(host_take_stdout(), "");
    EXPECT_EQ(row_text(0, 5), "   ab");
    EXPECT_EQ(row_text(1, 2), "cd"); // LF went down to column 0, as CR LF
    EXPECT_EQ(row_text(2, 2), "ef"); // a CR LF already there stays one line
    host_terminal_end();
    EXPECT_FALSE(host_terminal_active());
    host_stdout_write("*End\n");
    EXPECT_EQ(host_take_stdout(), "*End\n");
}

TEST_F(HostSystem, ExitThrowsInTestMode) {
    try {
        host_exit(3);
        FAIL() << "host_exit returned";
    } catch (const ProgramExit &e) {
        EXPECT_EQ(e.code, 3);
    }
}

TEST_F(HostSystem, IdleWaitThrowsWhenTheScriptIsEmpty) {
    EXPECT_THROW(host_idle_wait(-1), KeysExhausted);
    key_script_bytes("k");
    EXPECT_NO_THROW(host_idle_wait(-1));
    EXPECT_EQ(host_key_poll(), 'k');
    EXPECT_THROW(host_idle_wait(-1), KeysExhausted);
    EXPECT_FALSE(host_quit_requested());
}

TEST_F(HostSystem, MemorySwitches) {
    struct Case {
        const char *setting;
        std::vector<uint8_t> want;
    };
    const std::vector<uint8_t> pc9801 = {0x4E, 0x08, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {nullptr, pc9801},
        {"4E 08 00 10 00 00 00 00", {0x4E, 0x08, 0, 0x10, 0, 0, 0, 0}},
        {"7f0c0000000000a5", {0x7F, 0x0C, 0, 0, 0, 0, 0, 0xA5}},
        {"4E 08 00", pc9801},                   // too few
        {"4E 08 00 00 00 00 00 00 00", pc9801}, // too many
        {"4E 08 00 00 00 00 00 0G", pc9801},    // not hexadecimal
        {"4E 8 00 00 00 00 00 00", pc9801},     // a byte is two digits
    };
    for (const Case &c : cases) {
        if (c.setting)
            setenv("KESTRAM_MEMSW", c.setting, 1);
        else
            unsetenv("KESTRAM_MEMSW");
        text_memory.fill(0xCC);
        host_memory_switches_load();
        std::vector<uint8_t> got;
        for (std::size_t n = 0; n < 8; n++) got.push_back(text_memory[TEXTMEM_SWITCHES + 4 * n]);
        EXPECT_EQ(got, c.want) << (c.setting ? c.setting : "(unset)");
        EXPECT_EQ(text_memory[TEXTMEM_SWITCHES + 1], 0xCC); // only the switch bytes change
    }
    condev_reset();
}

TEST_F(HostSystem, ClockHooksReplaceTimeAndDelays) {
    std::vector<long> delays;
    clock_set_hooks(ClockHooks{[] { return HostTime{1994, 5, 7, 6, 9, 5, 0}; },
                               [&](long units) { delays.push_back(units); }});
    EXPECT_EQ(host_local_time().year, 1994);
    EXPECT_EQ(host_local_time().wday, 6);
    host_busy_delay(200);
    host_busy_delay(0); // nothing
    host_busy_delay(-5);
    host_sleep_seconds(2);
    EXPECT_EQ(delays, (std::vector<long>{200, 200000}));
}

// Each case runs in a child process with some of descriptors 0 to 2 closed and the others
// on a pseudo-terminal or a pipe, as a shell would start the program.
TEST(StandardFiles, ClosedOnesAreOpenedOnDevNullAndATerminalIsNeeded) {
    enum Std { Closed, Tty, Pipe };
    struct Case {
        const char *what;
        Std in, out, err;
        bool ok;
    };
    const Case cases[] = {
        {"0<&-", Closed, Tty, Tty, true},
        {">&-", Tty, Closed, Tty, true},
        {"2>&-", Tty, Tty, Closed, true},
        {"0<&- >&-", Closed, Closed, Tty, false},
        {"0<&- >&- 2>&-", Closed, Closed, Closed, false},
        {"0<&-, output to a pipe", Closed, Pipe, Pipe, false},
        {"input from a pipe", Pipe, Tty, Tty, true},
    };
    struct stat null_st {};
    ASSERT_EQ(stat("/dev/null", &null_st), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        int pipes[2];
        ASSERT_EQ(pipe(pipes), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // The child's exit code: bit 0 the call's answer, bit 1 a descriptor left
            // closed or not on /dev/null, bit 2 a new file taking a standard number.
            const Std std_of[3] = {c.in, c.out, c.err};
            for (int fd = 0; fd < 3; fd++) {
                if (std_of[fd] == Tty) dup2(slave, fd);
                if (std_of[fd] == Pipe) dup2(fd == 0 ? pipes[0] : pipes[1], fd);
            }
            for (int fd : {master, slave, pipes[0], pipes[1]})
                if (fd > 2) close(fd);
            for (int fd = 0; fd < 3; fd++)
                if (std_of[fd] == Closed) close(fd);
            int code = host_open_standard_files() && host_has_terminal() ? 1 : 0;
            for (int fd = 0; fd < 3; fd++) {
                struct stat st {};
                bool open_ok = fstat(fd, &st) == 0;
                if (std_of[fd] == Closed && (!open_ok || st.st_rdev != null_st.st_rdev)) code |= 2;
            }
            int later = open("/dev/null", O_RDONLY);
            if (later >= 0 && later <= 2) code |= 4;
            _exit(code);
        }
        close(slave);
        close(pipes[1]);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st) & 1, c.ok ? 1 : 0);
        EXPECT_EQ(WEXITSTATUS(st) & 6, 0);
        // Without a terminal it says so on standard error.
        std::string said;
        int said_fd = c.err == Tty ? master : c.err == Pipe ? pipes[0] : -1;
        if (said_fd >= 0) {
            fcntl(said_fd, F_SETFL, O_NONBLOCK);
            char buf[512];
            for (ssize_t n; (n = read(said_fd, buf, sizeof buf)) > 0;)
                said.append(buf, std::size_t(n));
            EXPECT_EQ(said.find("terminal") != std::string::npos, !c.ok) << said;
        }
        close(master);
        close(pipes[0]);
    }
}

// A child with the session's signal handling waits for a line that never speaks, a wait
// with no timeout; SIGTERM ends it through the quit handler whenever it comes: during
// the wait, while the program is busy before it, or after a signal that only resizes.
TEST(SessionSignals, QuitEndsTheIdleWaitWheneverItArrives) {
    enum When { InTheWait, BeforeTheWait, AfterAResize };
    struct Case {
        const char *name;
        When when;
    };
    const Case cases[] = {
        {"during the wait", InTheWait},
        {"while busy before the wait", BeforeTheWait},
        {"after SIGWINCH", AfterAResize},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int ready[2], line[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(line), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            session_child_begin(ready[1]);
            if (c.when == BeforeTheWait) {
                // Busy without a system call while the signal arrives.
                auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
                while (std::chrono::steady_clock::now() < until) {
                }
            }
            for (;;) host_idle_wait(line[0]);
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the child did not start";
        ::close(ready[0]);
        ::usleep(100000);
        if (c.when == AfterAResize) {
            ASSERT_EQ(::kill(pid, SIGWINCH), 0);
            ::usleep(100000);
        }
        auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        int status = 0;
        pid_t r = session_child_wait(pid, status, sent, std::chrono::seconds(3));
        ::close(line[0]);
        ::close(line[1]);
        ASSERT_EQ(r, pid) << "still waiting 3 s after SIGTERM";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000));
    }
}

} // namespace
