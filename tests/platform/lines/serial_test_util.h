// Helpers of the serial back-end tests: pseudo-terminal pairs, bounded waits on real file
// descriptors, and a fixture with a lock folder of its own.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/lines/serial.h"
#include "support/env.h"
#include "support/tempdir.h"

namespace serial_test {

// Bounded waits: long enough for a loaded machine, never a fixed sleep.
constexpr int WAIT_MS = 5000;

// A pseudo-terminal pair. The test keeps its own slave fd to read the slave's settings.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;
    Pty() {
        char buf[256] = {};
        if (::openpty(&master, &slave, buf, nullptr, nullptr) == 0) name = buf;
        if (master >= 0) ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        close_master();
        if (slave >= 0) ::close(slave);
    }
    void close_master() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    termios slave_termios() const {
        termios t{};
        ::tcgetattr(slave, &t);
        return t;
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
};

// The exit status of fn run in a process of its own, or -1 when it had not ended after
// limit_ms (it is killed then): a call that waits for good never returns to the test.
inline int run_bounded(const std::function<int()> &fn, int limit_ms) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn());
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        ::usleep(5000);
    if (r == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline int ms_left(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads from fd until want bytes came or the deadline passed.
inline std::string read_fd(int fd, std::size_t want, int timeout_ms = WAIT_MS) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string got;
    while (got.size() < want) {
        char buf[4096];
        ssize_t r = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (r > 0) {
            got.append(buf, static_cast<std::size_t>(r));
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR) break;
        int left = ms_left(deadline);
        if (left == 0) break;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, left);
    }
    return got;
}

// Takes want bytes from a serial line through count and getc, waiting on its poll fd.
inline std::string take_line(int h, std::size_t want, int timeout_ms = WAIT_MS) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string got;
    while (got.size() < want) {
        int n = serial_rx_count(h);
        for (int i = 0; i < n; ++i) got.push_back(static_cast<char>(serial_getc(h)));
        if (n > 0) continue;
        int left = ms_left(deadline);
        int fd = serial_poll_fd(h);
        if (left == 0 || fd < 0) break;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, left);
    }
    return got;
}

// Sends s, waiting while the line is held; false when a byte did not go within the
// bound or the line is gone.
inline bool put_text(int h, const std::string &s, int timeout_ms = WAIT_MS) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (char c : s) {
        for (;;) {
            SerialTx r = serial_try_putc(h, static_cast<uint8_t>(c));
            if (r == SerialTx::Ok) break;
            int left = ms_left(deadline);
            if (r == SerialTx::Gone || left == 0) return false;
            serial_wait_tx(h, std::min(left, 100));
        }
    }
    return true;
}

// The name of a process, as the kernel keeps it ("" when it cannot be read).
inline std::string comm_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Every test starts from no open lines and a lock directory of its own.
class SerialTest : public ::testing::Test {
  protected:
    TempDir lockdir;
    EnvSetting lockenv{"KESTRAM_LOCKDIR", lockdir.root().c_str()};
    void TearDown() override { serial_memory_reset(); }
    // The lock file of a pseudo-terminal as minicom and picocom name it: /dev/pts/3 has
    // LCK..pts_3.
    std::string lock_file(const std::string &device) const {
        EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
        return lockdir / ("LCK..pts_" + device.substr(std::string("/dev/pts/").size()));
    }
};

} // namespace serial_test
