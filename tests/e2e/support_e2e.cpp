// The end-to-end support itself: every terminal a test starts locks its line in the
// test's own folder, never in the machine's, where a killed one would leave its lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;

// The lock files in dir that name pid.
std::vector<std::string> locks_of(const fs::path &dir, pid_t pid) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind("LCK..", 0) != 0) continue;
        std::ifstream in(e.path());
        long owner = 0;
        if (in >> owner && owner == pid) found.push_back(e.path().string());
    }
    return found;
}

TEST(E2ESupport, TerminalLocksItsLineInTheTestsOwnFolder) {
    Sim sim = sim_start();
    const std::string dir = term_lock_dir();
    ASSERT_EQ(dir.rfind("/tmp/", 0), 0u) << dir;
    Term t = term_start(std::string("exec ") + KESTRAM_BIN, {"KESTRAM_KST19=" + sim.link});
    ASSERT_TRUE(term_wait_text(t, "[ Current Port = 0 ]")) << term_screen(t);
    EXPECT_EQ(locks_of(dir, t.pid).size(), 1u) << "the line is locked in " << dir;
    for (const char *machine : {"/var/lock", "/run/lock"})
        EXPECT_TRUE(locks_of(machine, t.pid).empty()) << machine;
    term_stop(t); // killed: the lock stays behind, in the folder that goes with the test
    sim_stop(sim);
    EXPECT_EQ(term_lock_dir(), dir) << "one folder for the whole test";
}

} // namespace
