// The serial line beside the other serial programs of the host, from end to end: a port
// that cannot be opened says why and the run ends with status 1; picocom and minicom,
// each in a pseudo-terminal of its own, and the terminal keep off a line the other
// holds, on the simulator's /dev/pts device that the terminal is given through a link;
// and -b115200 with @RTSCTS=Y is what the device runs with. Every peer is bounded in
// time and killed by its pid.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/e2e_support.h"

namespace {

const std::string CANNOT_OPEN = "デバイス[kst19]がｏｐｅｎできません";
constexpr const char *PICOCOM = "/usr/bin/picocom";
constexpr const char *MINICOM = "/usr/bin/minicom";

class PeersE2E : public E2ETest {
  protected:
    Term peer;
    std::string device; // the simulator's line as the kernel names it: /dev/pts/N
    void SetUp() override {
        E2ETest::SetUp();
        device = std::filesystem::canonical(sim.link).string();
        ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    }
    void TearDown() override {
        term_stop(peer); // SIGKILL to its pid, if it still runs
        E2ETest::TearDown();
    }
    // The terminal alone on its port, the simulator's line by its link; waits until it
    // has ended.
    Term run_refused(const std::string &kst19) {
        Term t = term_start("cd " + dir + " && exec " + KESTRAM_BIN, {"KESTRAM_KST19=" + kst19});
        EXPECT_TRUE(term_wait_exit(t, 8000)) << "still running\n" << term_screen(t);
        return t;
    }
    // minicom on the device, with its lock folder the terminal's, from a settings file of
    // its own.
    Term minicom() {
        const std::string home = dir + "/home";
        std::filesystem::create_directories(home);
        std::ofstream(home + "/.minirc.kst") << "pu lock " << term_lock_dir() << "\n";
        return term_start("exec " + std::string(MINICOM) + " -D " + device + " kst",
                          {"HOME=" + home});
    }
};

// The row under the one that holds text, or "" when no row does.
std::string row_under(Term &t, const std::string &text) {
    for (int row = 0; row < 24; row++)
        if (term_row(t, row).find(text) != std::string::npos) return term_row(t, row + 1);
    return {};
}

bool exited_with(const Term &t, int code) {
    return t.status != -1 && WIFEXITED(t.status) && WEXITSTATUS(t.status) == code;
}

TEST_F(PeersE2E, AMissingDeviceSaysSoAndTheRunEndsWithStatusOne) {
    const std::string missing = dir + "/ttyUSB9";
    Term t = run_refused(missing);
    EXPECT_TRUE(exited_with(t, 1)) << t.status;
    EXPECT_EQ(row_under(t, CANNOT_OPEN), "  " + missing + ": no such device") << term_screen(t);
    EXPECT_NE(term_screen(t).find("*End  : "), std::string::npos) << "through quit";
    term_stop(t);
}

TEST_F(PeersE2E, PicocomAndTheTerminalKeepOffEachOthersLine) {
    if (::access(PICOCOM, X_OK) != 0) GTEST_SKIP() << "picocom is not installed";
    // picocom holds the line (by flock, without a lock file): the terminal names it.
    peer = term_start("exec " + std::string(PICOCOM) + " -b 9600 " + device);
    ASSERT_TRUE(term_wait_text(peer, "Terminal ready")) << term_screen(peer);
    Term t = run_refused(sim.link);
    EXPECT_TRUE(exited_with(t, 1)) << t.status;
    EXPECT_EQ(row_under(t, CANNOT_OPEN),
              "  " + sim.link + ": in use by process " + std::to_string(peer.pid) + " (picocom)")
        << term_screen(t);
    term_stop(t);
    term_stop(peer);
    peer = Term{};

    // The terminal holds it: picocom is refused.
    start();
    peer = term_start("exec " + std::string(PICOCOM) + " -b 9600 " + device);
    ASSERT_TRUE(term_wait_exit(peer, 5000)) << term_screen(peer);
    EXPECT_NE(term_screen(peer).find("cannot lock " + device), std::string::npos)
        << term_screen(peer);
    term_send(term, "k");
    EXPECT_TRUE(sim_got("k")) << "the terminal's line still works";
}

TEST_F(PeersE2E, MinicomAndTheTerminalSeeEachOthersLock) {
    if (::access(MINICOM, X_OK) != 0) GTEST_SKIP() << "minicom is not installed";
    const std::string lock =
        term_lock_dir() + "/LCK..pts_" + std::filesystem::path(device).filename().string();
    // minicom holds the line by its lock file: the terminal reads who from it.
    peer = minicom();
    ASSERT_TRUE(term_wait_text(peer, "Welcome to minicom")) << term_screen(peer);
    ASSERT_TRUE(std::filesystem::exists(lock)) << "minicom's lock is where ours would be";
    Term t = run_refused(sim.link);
    EXPECT_TRUE(exited_with(t, 1)) << t.status;
    EXPECT_EQ(row_under(t, CANNOT_OPEN),
              "  " + sim.link + ": in use by process " + std::to_string(peer.pid) + " (minicom)")
        << term_screen(t);
    term_stop(t);
    term_stop(peer);
    peer = Term{};
    std::filesystem::remove(lock); // minicom, killed, left it; a stale lock is taken over

    // The terminal holds it, given the line through its link: minicom is refused.
    start();
    ASSERT_TRUE(std::filesystem::exists(lock));
    peer = minicom();
    ASSERT_TRUE(term_wait_exit(peer, 5000)) << term_screen(peer);
    EXPECT_NE(term_screen(peer).find("Device " + device + " is locked"), std::string::npos)
        << term_screen(peer);
    EXPECT_TRUE(exited_with(peer, 1)) << peer.status;
}

// What the device runs with, as stty reads it from the device itself, and what the
// information screen says; the line still takes what is typed.
TEST_F(PeersE2E, TodaysSpeedAndHardwareFlowControlReachTheDevice) {
    start("-b115200 @RTSCTS=Y");
    std::string settings;
    if (FILE *p = ::popen(("timeout 5 stty -a -F " + device + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) settings += buf;
        ::pclose(p);
    }
    EXPECT_NE(settings.find("speed 115200 baud"), std::string::npos) << settings;
    EXPECT_NE(settings.find(" crtscts"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("-crtscts"), std::string::npos) << settings;
    // A pseudo-terminal has no CTS to hold the line with.
    term_send(term, "k");
    EXPECT_TRUE(sim_got("k"));
    command("X");
    ASSERT_TRUE(term_wait_text(term, "Disk status")) << term_screen(term);
    EXPECT_NE(term_row(term, 8).find("*speed = 115200bps."), std::string::npos)
        << term_row(term, 8);
}

} // namespace
