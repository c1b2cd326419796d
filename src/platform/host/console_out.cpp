// Standard output outside the terminal session.
#include "platform/host/console_out.h"

#include <unistd.h>

#include <cstdio>

#include "platform/host/system.h"

namespace {
bool assume_console = false;
} // namespace

void host_stdout_assume_console(bool on) {
    assume_console = on;
}

bool host_stdout_is_console() {
    return assume_console || ::isatty(1) == 1;
}

void host_stdout_colour(int n) {
    if (host_terminal_active() || ::isatty(1) != 1) return;
    static const int ansi[8] = {30, 34, 31, 35, 32, 36, 33, 37};
    char seq[16];
    int len = std::snprintf(seq, sizeof seq, "\x1b[%dm", n == 7 ? 0 : ansi[n & 7]);
    host_stdout_write(std::string_view(seq, std::size_t(len)));
}
