// The run ends through quit within a second wherever it is: a signal or a hang-up
// during ESC T of a long parameter file, during a listing that never ends, while a child
// program runs that never ends; files that never end are read only up to a bound, and
// files that would block (a FIFO with no reader as the capture, one planted as the
// line's lock) never hold the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/e2e_support.h"
#include "support/proc.h"
#include "support/term_modes.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class QuitE2E : public E2ETest {
  protected:
    std::string locks;
    int slave = -1;

    void SetUp() override {
        E2ETest::SetUp();
        locks = term_lock_dir();
    }
    void TearDown() override {
        if (slave >= 0) ::close(slave);
        E2ETest::TearDown();
    }
    // Starts the terminal in the test's folder and waits for the port banner. The shell
    // notes the terminal's modes just before it becomes the terminal program, so they
    // are the modes to be given back.
    void start(const std::string &args = "", int timeout_ms = 5000) {
        term = term_start(term_note_modes(dir + "/modes") + "cd " + dir + " && exec " +
                              KESTRAM_BIN + " " + args,
                          {"KESTRAM_KST19=" + sim.link});
        slave = ::open(::ptsname(term.fd), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]", timeout_ms)) << term_screen(term);
    }
    int lock_files() const {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator(locks))
            if (e.path().filename().string().rfind("LCK..", 0) == 0) n++;
        return n;
    }
    // Sends sig and expects the run to end through quit within a second: exit code 0,
    // the end times printed, the terminal's modes back and the lock file gone.
    void signal_ends_the_run(int sig) {
        ASSERT_EQ(lock_files(), 1) << "the line is locked while the terminal runs";
        auto sent = Clock::now();
        ASSERT_EQ(::kill(term.pid, sig), 0);
        ASSERT_TRUE(term_wait_exit(term, 3000)) << "still running 3 s after the signal";
        EXPECT_LT(ms_since(sent), 1000);
        EXPECT_TRUE(WIFEXITED(term.status) && WEXITSTATUS(term.status) == 0) << term.status;
        std::string screen = term_screen(term);
        EXPECT_NE(screen.find("User terminated."), std::string::npos) << screen;
        EXPECT_NE(screen.find("*End  : "), std::string::npos) << screen;
        termios found{};
        ASSERT_TRUE(term_noted_modes(dir + "/modes", found)) << file_bytes(dir + "/modes");
        EXPECT_TRUE(modes_given_back(slave, found, ControlFlags::Skip)) << "as the shell had them";
        EXPECT_EQ(lock_files(), 0);
    }
    // A parameter file far longer than can go out before the signal: 10 MB of lines.
    void write_long_param_file() {
        std::ofstream out(dir + "/param.kst", std::ios::binary);
        const std::string line = "BTEXT a line of the long parameter file\r\n";
        for (std::size_t n = 0; n < 10'000'000 / line.size() + 1; n++) out << line;
    }
};

TEST_F(QuitE2E, SignalDuringEscTOfATenMegabyteFileEndsTheRun) {
    write_long_param_file();
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGHUP");
        start();
        command("T");
        ASSERT_TRUE(sim_got("BTEXT a line", 8000)) << sim_received(sim);
        signal_ends_the_run(sig);
        ::close(slave);
        slave = -1;
        term_stop(term);
        term = Term{};
    }
}

TEST_F(QuitE2E, TerminalHangUpDuringEscTEndsTheRun) {
    write_long_param_file();
    start();
    command("T");
    ASSERT_TRUE(sim_got("BTEXT a line", 8000)) << sim_received(sim);
    ASSERT_EQ(lock_files(), 1);
    ::close(slave);
    slave = -1;
    auto gone = Clock::now();
    ::close(term.fd); // the terminal emulator's window is closed
    term.fd = -1;
    int st = 0;
    pid_t r = 0;
    while ((r = ::waitpid(term.pid, &st, WNOHANG)) == 0 && ms_since(gone) < 3000) ::usleep(5000);
    ASSERT_EQ(r, term.pid) << "still running 3 s after the hang-up";
    term.status = st;
    EXPECT_LT(ms_since(gone), 1000);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(lock_files(), 0);
}

// The station list is /dev/zero, or a FIFO that its writer keeps open and then stops
// feeding: SIGTERM during the listing, or while the reader waits for more.
TEST_F(QuitE2E, SigtermWhileListingAStationListThatNeverEnds) {
    {
        SCOPED_TRACE("/dev/zero");
        start("@CLIST=/dev/zero");
        command("C");
        pause(200);
        signal_ends_the_run(SIGTERM);
    }
    ::close(slave);
    slave = -1;
    term_stop(term);
    term = Term{};
    {
        SCOPED_TRACE("FIFO");
        std::string fifo = dir + "/clist.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        const std::string lines = "JA1AAA : first\nJA1BBB : second\n";
        ASSERT_EQ(::write(writer, lines.data(), lines.size()), ssize_t(lines.size()));
        start("@CLIST=" + fifo);
        command("C");
        EXPECT_TRUE(term_wait_text(term, "2 : JA1BBB")) << term_screen(term);
        pause(200);
        signal_ends_the_run(SIGTERM);
        ::close(writer);
    }
}

// /dev/zero as a parameter file or a list: read up to the bound, where the file ends,
// so the start-up and the listing both finish.
TEST_F(QuitE2E, FilesThatNeverEndAreReadUpToTheBound) {
    {
        SCOPED_TRACE("-f /dev/zero");
        start("-f/dev/zero", 30000);
        signal_ends_the_run(SIGTERM);
    }
    ::close(slave);
    slave = -1;
    term_stop(term);
    term = Term{};
    {
        SCOPED_TRACE("CLIST=/dev/zero");
        start("@CLIST=/dev/zero");
        command("C");
        EXPECT_TRUE(term_wait_text(term, "Select No. of connect station.", 30000))
            << term_screen(term);
        signal_ends_the_run(SIGTERM);
    }
}

// ESC D onto a FIFO that nobody reads: the file cannot be opened, said so, and the
// terminal goes on at once; SIGTERM then ends it as ever.
TEST_F(QuitE2E, CaptureOntoAFifoWithNoReaderIsAFileThatCannotBeOpened) {
    std::string fifo = dir + "/dnld.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    start("-a0K @DOWNLOAD=" + fifo);
    command("D");
    ASSERT_TRUE(term_wait_text(term, "ダウンロードメニュー")) << term_screen(term);
    term_send(term, "\r");
    ASSERT_TRUE(term_wait_text(term, "アクセスエラー！！")) << term_screen(term);
    term_send(term, " ");
    pause(200);
    term_send(term, "k");
    EXPECT_TRUE(sim_got("k")) << "the terminal's keys reach the line again";
    signal_ends_the_run(SIGTERM);
}

// The lock folder is everyone's: a FIFO planted there under the line's lock name holds
// the line as a lock that cannot be read does. The start port cannot be opened, which is
// said, and the run ends through quit at once rather than waiting on the FIFO for a
// writer.
TEST_F(QuitE2E, AFifoPlantedAsTheLocksFileHoldsTheLine) {
    // The simulator's line is a pseudo-terminal, /dev/pts/N, whose lock is LCK..pts_N.
    std::string device = std::filesystem::canonical(sim.link).string();
    std::string lock = locks + "/LCK..pts_" + std::filesystem::path(device).filename().string();
    ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
    auto started = Clock::now();
    term = term_start("cd " + dir + " && exec " + KESTRAM_BIN, {"KESTRAM_KST19=" + sim.link});
    ASSERT_TRUE(term_wait_exit(term, 3000)) << "still running 3 s after it started\n"
                                            << term_screen(term);
    EXPECT_LT(ms_since(started), 2000);
    EXPECT_TRUE(WIFEXITED(term.status) && WEXITSTATUS(term.status) == 1) << term.status;
    EXPECT_NE(term_screen(term).find("ｏｐｅｎできません"), std::string::npos) << term_screen(term);
    // The reason names the lock file; its end may run over to the next row.
    const std::string screen = term_screen(term);
    const std::size_t why = screen.find("in use: its lock file " + lock);
    EXPECT_NE(why, std::string::npos) << screen;
    EXPECT_NE(screen.find("cannot be read", why), std::string::npos) << screen;
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
    ::unlink(lock.c_str());
}

// ESC ! with a command that never ends, and with one that ignores SIGTERM and has a job
// of its own: SIGTERM to the terminal ends the child's process group and the run within
// a second, and nothing of the group is left.
TEST_F(QuitE2E, SigtermWhileAChildProgramRunsEndsItAndTheRun) {
    const char *commands[] = {"sleep 77; echo", "trap '' TERM; sleep 77 & echo $! > job.pid; wait"};
    for (const char *line : commands) {
        SCOPED_TRACE(line);
        std::filesystem::remove(dir + "/job.pid");
        start();
        command("!");
        ASSERT_TRUE(term_wait_text(term, "shell>")) << term_screen(term);
        term_send(term, std::string(line) + "\r");
        pause(300);
        signal_ends_the_run(SIGTERM);
        if (std::string job = file_bytes(dir + "/job.pid"); !job.empty()) {
            pid_t pid = pid_t(std::stol(job));
            auto until = Clock::now() + std::chrono::seconds(1);
            while (!process_gone(pid) && Clock::now() < until) ::usleep(10000);
            EXPECT_TRUE(process_gone(pid)) << "the child's job " << pid;
            if (!process_gone(pid)) ::kill(pid, SIGKILL);
        }
        ::close(slave);
        slave = -1;
        term_stop(term);
        term = Term{};
    }
}

} // namespace
