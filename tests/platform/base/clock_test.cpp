// Delays and sleeps look for a requested quit: before they start and after a recorded
// delay in test mode, and at least every 100 ms while a real sleep lasts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/base/clock.h"
#include "platform/system/system.h"
#include "platform/terminal/session_test_util.h"

namespace {

struct QuitRan {};

class ClockQuit : public ::testing::Test {
  protected:
    void SetUp() override {
        host_set_test_mode(true);
        host_set_quit_handler([] { throw QuitRan{}; });
    }
    void TearDown() override {
        host_set_quit_handler(nullptr);
        clock_set_hooks(ClockHooks{});
        host_set_test_mode(true); // clears the request
    }
};

TEST_F(ClockQuit, RecordedDelaysEndTheRunWhenAQuitIsAsked) {
    struct Case {
        const char *name;
        std::function<void()> wait;
        bool ask_inside; // asked during the recorded delay, else before the call
        std::vector<long> recorded;
    };
    const Case cases[] = {
        {"a character's delay", [] { host_busy_delay(200); }, true, {200}},
        {"a two-second sleep", [] { host_sleep_seconds(2); }, true, {200000}},
        {"no delay at all still looks", [] { host_busy_delay(0); }, false, {}},
        {"asked before: the delay is not made", [] { host_busy_delay(3000); }, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host_set_test_mode(true);
        host_set_quit_handler([] { throw QuitRan{}; });
        std::vector<long> recorded;
        clock_set_hooks(ClockHooks{nullptr, [&](long units) {
                                       recorded.push_back(units);
                                       if (c.ask_inside) host_request_quit();
                                   }});
        if (!c.ask_inside) host_request_quit();
        EXPECT_THROW(c.wait(), QuitRan);
        EXPECT_EQ(recorded, c.recorded);
    }
}

TEST_F(ClockQuit, HandlerRunsOnceAndLaterDelaysGoOn) {
    std::vector<long> recorded;
    clock_set_hooks(ClockHooks{nullptr, [&](long units) { recorded.push_back(units); }});
    host_request_quit();
    EXPECT_THROW(host_busy_delay(200), QuitRan);
    EXPECT_TRUE(host_quitting());
    // quit itself may send an epilogue: its delays are made as usual
    host_busy_delay(200);
    host_sleep_seconds(1);
    EXPECT_EQ(recorded, (std::vector<long>{200, 100000}));
}

// A child process with the terminal session's signal handling sleeps for 5 s; SIGTERM
// ends it through the quit handler well within a second.
TEST(ClockQuitReal, LongSleepWakesForSigterm) {
    struct Case {
        const char *name;
        void (*wait)();
    };
    const Case cases[] = {
        {"busy_delay of 5 s", [] { host_busy_delay(500000); }},
        {"sleep of 5 s", [] { host_sleep_seconds(5); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            session_child_begin(ready[1]);
            c.wait();
            ::_exit(0);
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the child did not start";
        ::close(ready[0]);
        ::usleep(150000); // inside the sleep by now
        auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        int status = 0;
        pid_t r = session_child_wait(pid, status, sent, std::chrono::seconds(2));
        auto took = std::chrono::steady_clock::now() - sent;
        ASSERT_EQ(r, pid) << "still sleeping 2 s after SIGTERM";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
        EXPECT_LT(took, std::chrono::milliseconds(1000));
    }
}

} // namespace
