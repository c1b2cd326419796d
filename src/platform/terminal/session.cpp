// The terminal session: the standard descriptors at start-up, raw mode, the signals that
// end the run or change the terminal, the hand-over to a child program, and the quit.
#include "platform/terminal/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/terminal/display.h"
#include "platform/terminal/term.h"

namespace {

bool test_mode = false;
bool session = false;
bool handed = false;     // the terminal is a child program's
bool keys_taken = false; // ... but its keys are read again, in raw mode
bool lost = false;       // the keyboard found the terminal hung up
TermMode term;

// Signals that are handled: their handlers only set flags, which every turn reads
// without a system call, and make wake_fd readable, which the idle wait polls, so that
// one arriving between the last look and the wait still ends it. Those ignored for the
// session (raw mode makes Ctrl-C, Ctrl-\ and Ctrl-Z plain bytes anyway).
constexpr std::array<int, 4> HANDLED = {SIGTERM, SIGHUP, SIGWINCH, SIGCONT};
constexpr std::array<int, 4> IGNORED = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE};
// A crash still gives the terminal back before the default action ends the process.
constexpr std::array<int, 5> FATAL = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, HANDLED.size() + IGNORED.size() + FATAL.size()> saved_actions{};
sigset_t saved_mask; // the mask found on begin, given back on end
bool signals_on = false;
int wake_fd = -1;

// Lock-free atomics, as a handler may set them from whichever thread it runs on.
std::atomic<bool> got_any{false};
std::atomic<bool> got_quit{false};
std::atomic<bool> got_winch{false};
std::atomic<bool> got_cont{false};
static_assert(std::atomic<bool>::is_always_lock_free);
bool quit_flag = false;
bool quitting = false;
void (*quit_handler)() = nullptr;

void on_signal(int sig) {
    const int saved_errno = errno;
    if (sig == SIGTERM || sig == SIGHUP)
        got_quit.store(true);
    else if (sig == SIGWINCH)
        got_winch.store(true);
    else if (sig == SIGCONT)
        got_cont.store(true);
    got_any.store(true);
    uint64_t one = 1;
    if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
    errno = saved_errno;
}

void on_fatal(int sig) {
    if (term.fd >= 0) tcsetattr(term.fd, TCSANOW, &term.saved);
    (void)!::write(1, TERM_SCREEN_MODES_OFF.data(), TERM_SCREEN_MODES_OFF.size());
    (void)!::write(1, TERM_KEY_MODES_OFF.data(), TERM_KEY_MODES_OFF.size());
    (void)!::write(1, "\r\n", 2);
    std::raise(sig); // the default action again (SA_RESETHAND)
}

void signals_begin() {
    wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_signal;
    // Calls that can restart do; the waits that cannot (poll, sleeps) take EINTR as
    // the time to look again.
    sa.sa_flags = SA_RESTART;
    std::size_t i = 0;
    for (int s : HANDLED) sigaction(s, &sa, &saved_actions[i++]);
    sa.sa_flags = 0;
    sa.sa_handler = SIG_IGN;
    for (int s : IGNORED) sigaction(s, &sa, &saved_actions[i++]);
    sa.sa_handler = on_fatal;
    sa.sa_flags = SA_RESETHAND;
    for (int s : FATAL) sigaction(s, &sa, &saved_actions[i++]);
    // Handled even when whoever started the program had blocked them.
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : HANDLED) sigaddset(&handled, s);
    sigprocmask(SIG_UNBLOCK, &handled, &saved_mask);
    signals_on = true;
}

// Acts on the signals that arrived: a load and nothing more when none did.
void signals_poll() {
    if (!got_any.load(std::memory_order_relaxed)) return;
    got_any.store(false);
    // Emptied before the flags are read: a signal after this read sets got_any and
    // wake_fd again, and so is seen by the next look or ends the next wait.
    uint64_t n = 0;
    if (wake_fd >= 0) (void)!::read(wake_fd, &n, sizeof n);
    if (got_quit.exchange(false)) quit_flag = true;
    if (got_winch.exchange(false)) display_note_resize();
    if (handed) {
        if (got_cont.load()) got_any.store(true); // for when the terminal is back
    } else if (got_cont.exchange(false)) {
        // The shell may have reset the modes while we were stopped.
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
    if (wake_fd >= 0) ::close(wake_fd);
    wake_fd = -1;
    signals_on = false;
}

// Writes the modes a child may leave on switched off, the screen's too when asked, to a
// terminal the display is not drawing on.
void modes_off(bool screen) {
    const int fd = term_stdout_fd();
    constexpr int WAIT_MS = 1000; // a terminal that does not read does not hold the run
    if (screen)
        term_write_all(fd, TERM_SCREEN_MODES_OFF.data(), TERM_SCREEN_MODES_OFF.size(), WAIT_MS);
    term_write_all(fd, TERM_KEY_MODES_OFF.data(), TERM_KEY_MODES_OFF.size(), WAIT_MS);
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
    return true;
}

bool host_has_terminal() {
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
        // Ended from the prompt after a child, the display already given up: the modes the
        // child left are put back here.
        if (handed) modes_off(true);
        display_end();
        term_end(term);
        signals_end();
    }
    handed = false;
    keys_taken = false;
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

bool host_terminal_take_keys() {
    if (!handed) return false;
    term_reapply(term);
    // The child's screen stays for the prompt, but keys and clicks type plain keys again.
    modes_off(false);
    keys_taken = true;
    return true;
}

bool host_terminal_child_screen() {
    return handed && keys_taken;
}

void host_terminal_take_back() {
    if (!handed) return;
    handed = false;
    keys_taken = false;
    term_reapply(term);
    display_begin(); // forgets what it believed the terminal showed
}

bool host_quit_requested() {
    if (!test_mode) signals_poll();
    // A terminal that hung up will send no more keys: as good as SIGHUP.
    return quit_flag || (lost && term_active(term));
}

void host_terminal_set_lost(bool on) {
    lost = on;
}
bool host_terminal_lost() {
    return lost;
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

int host_signals_wake_fd() {
    return signals_on ? wake_fd : -1;
}

void host_signals_poll() {
    signals_poll();
}
