// Children with the terminal session's own signal handling, for the tests that end them
// with a real signal.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/system/system.h"
#include "platform/terminal/session.h"

// In the child: no terminal, so the session only takes the signals; quit ends it with
// code 42; a byte on ready_fd tells the parent it is set up.
inline void session_child_begin(int ready_fd) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    host_set_test_mode(false);
    host_terminal_begin();
    host_set_quit_handler([] { ::_exit(42); });
    (void)!::write(ready_fd, "r", 1);
}

// Waits until limit after sent for the child to end; one still running then is killed
// and 0 returned, else its pid.
inline pid_t session_child_wait(pid_t pid, int &status, std::chrono::steady_clock::time_point sent,
                                std::chrono::milliseconds limit) {
    pid_t r = 0;
    while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - sent < limit)
        ::usleep(5000);
    if (r == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return r;
}
