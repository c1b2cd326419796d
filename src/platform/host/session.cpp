// The terminal session: the standard descriptors at start-up, raw mode, the signals that
// end the run or change the terminal, the hand-over to a child program, and the quit.
#include "platform/host/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/host/display.h"
#include "platform/host/keyboard.h"
#include "platform/host/term.h"

namespace {

bool test_mode = false;
bool session = false;
bool handed = false; // the terminal is a child program's
TermMode term;

// Signals that are handled, blocked outside the idle wait so that none arrives between
// a check and the wait; and those ignored for the session (raw mode makes Ctrl-C,
// Ctrl-\ and Ctrl-Z plain bytes anyway).
constexpr std::array<int, 4> HANDLED = {SIGTERM, SIGHUP, SIGWINCH, SIGCONT};
constexpr std::array<int, 4> IGNORED = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE};
// A crash still gives the terminal back before the default action ends the process.
constexpr std::array<int, 5> FATAL = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, HANDLED.size() + IGNORED.size() + FATAL.size()> saved_actions{};
sigset_t handled_set;
sigset_t saved_mask; // the mask found on begin, given back on end
sigset_t wait_mask;  // the mask during the wait: saved_mask without ours
bool signals_on = false;

volatile std::sig_atomic_t got_quit = 0;
volatile std::sig_atomic_t got_winch = 0;
volatile std::sig_atomic_t got_cont = 0;
bool quit_flag = false;
bool quitting = false;
void (*quit_handler)() = nullptr;

void on_signal(int sig) {
    if (sig == SIGTERM || sig == SIGHUP)
        got_quit = 1;
    else if (sig == SIGWINCH)
        got_winch = 1;
    else if (sig == SIGCONT)
        got_cont = 1;
}

void on_fatal(int sig) {
    if (term.fd >= 0) tcsetattr(term.fd, TCSANOW, &term.saved);
    static const char reset[] = "\x1b[m\x1b[?25h\r\n";
    ssize_t w = ::write(1, reset, sizeof reset - 1);
    (void)w;
    std::raise(sig); // the default action again (SA_RESETHAND)
}

void signals_begin() {
    sigemptyset(&handled_set);
    for (int s : HANDLED) sigaddset(&handled_set, s);
    sigprocmask(SIG_BLOCK, &handled_set, &saved_mask);
    wait_mask = saved_mask;
    for (int s : HANDLED) sigdelset(&wait_mask, s);
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_signal;
    std::size_t i = 0;
    for (int s : HANDLED) sigaction(s, &sa, &saved_actions[i++]);
    sa.sa_handler = SIG_IGN;
    for (int s : IGNORED) sigaction(s, &sa, &saved_actions[i++]);
    sa.sa_handler = on_fatal;
    sa.sa_flags = SA_RESETHAND;
    for (int s : FATAL) sigaction(s, &sa, &saved_actions[i++]);
    signals_on = true;
}

// Takes the handled signals that are pending while blocked, then acts on what arrived.
void signals_poll() {
    if (signals_on) {
        timespec zero{};
        int s;
        while ((s = sigtimedwait(&handled_set, nullptr, &zero)) > 0) on_signal(s);
    }
    if (got_quit) {
        got_quit = 0;
        quit_flag = true;
    }
    if (got_winch) {
        got_winch = 0;
        display_note_resize();
    }
    if (got_cont && !handed) {
        got_cont = 0; // the shell may have reset the modes while we were stopped
        term_reapply(term);
        display_note_resize();
    }
}

// Signals go back as they were found when the session ends.
void signals_end() {
    if (!signals_on) return;
    signals_poll();
    std::size_t i = 0;
    for (int s : HANDLED) sigaction(s, &saved_actions[i++], nullptr);
    for (int s : IGNORED) sigaction(s, &saved_actions[i++], nullptr);
    for (int s : FATAL) sigaction(s, &saved_actions[i++], nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    signals_on = false;
}

} // namespace

bool host_open_standard_files() {
    for (int fd = 0; fd <= 2; fd++) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: fd itself, since those below it are open.
        int nfd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (nfd != fd) {
            if (nfd >= 0) ::close(nfd);
            std::fprintf(stderr,
                         "kestram: descriptor %d is closed and /dev/null cannot be "
                         "opened in its place\n",
                         fd);
            return false;
        }
    }
    if (::isatty(0) != 1 && ::isatty(1) != 1) {
        std::fputs("kestram: neither standard input nor standard output is a terminal\n", stderr);
        return false;
    }
    return true;
}

void host_exit(int code) {
    if (test_mode) throw ProgramExit{code};
    host_terminal_end();
    std::fflush(nullptr);
    std::exit(code);
}

void host_set_test_mode(bool on) {
    test_mode = on;
    quit_flag = false;
    quitting = false;
}
bool host_test_mode() {
    return test_mode;
}

void host_terminal_begin() {
    if (session) return;
    session = true;
    if (test_mode) return;
    term_begin(term, 0); // standard input that is no terminal stays as it is
    signals_begin();
    display_begin();
}

void host_terminal_end() {
    if (!session) return;
    if (!test_mode) {
        display_end();
        term_end(term);
        signals_end();
    }
    handed = false;
    session = false;
}

bool host_terminal_active() {
    return session;
}

int host_terminal_hand_over() {
    if (!session || test_mode || handed || !term_active(term)) return -1;
    display_end();
    term_hand_over(term);
    handed = true;
    return term.fd;
}

void host_terminal_take_back() {
    if (!handed) return;
    handed = false;
    term_reapply(term);
    display_begin(); // forgets what it believed the terminal showed
}

bool host_quit_requested() {
    if (!test_mode) signals_poll();
    // A terminal that hung up will send no more keys: as good as SIGHUP.
    return quit_flag || (host_keyboard_lost() && term_active(term));
}

void host_set_quit_handler(void (*fn)()) {
    quit_handler = fn;
}

void host_check_quit() {
    if (quit_handler == nullptr || !host_quit_requested()) return;
    void (*fn)() = quit_handler;
    quit_handler = nullptr;
    quitting = true;
    fn();
}

bool host_quitting() {
    return quitting;
}

void host_request_quit() {
    quit_flag = true;
}

const sigset_t *host_signals_wait_mask() {
    return signals_on ? &wait_mask : nullptr;
}

void host_signals_poll() {
    signals_poll();
}
