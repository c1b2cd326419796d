// Process-level host services: the end of the program, standard output, the terminal
// session with its signals, the idle wait of the main loop, the environment and the
// memory switches.
#include "platform/host/system.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/host/charset.h"
#include "platform/host/clock.h"
#include "platform/host/display.h"
#include "platform/host/keyboard.h"
#include "platform/host/printer.h"
#include "platform/host/term.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"

namespace {

// How long text for the terminal on standard output waits for it to read.
constexpr int STDOUT_WAIT_MS = 1500;

bool test_mode = false;
bool session = false;
std::string captured;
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

// A port fd that reported a hang-up is left out of the wait for a while, so that a line
// that went away does not wake the wait at once, again and again.
constexpr int DEAD_PORT_RETRY_MS = 500;
int dead_port_fd = -1;
uint64_t dead_port_until = 0;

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
    if (got_cont) {
        got_cont = 0; // the shell may have reset the modes while we were stopped
        term_reapply(term);
        display_note_resize();
    }
}

// Child programs inherit ignored signals and the mask: both go back as they were.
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

// The earlier of two timeouts in ms, -1 standing for none.
int earlier(int a, int b) {
    return a < 0 ? b : b < 0 ? a : a < b ? a : b;
}

// DOS text mode wrote each LF as CR LF; a CR LF already there stays as it is.
std::string with_crlf(std::string_view s) {
    std::string r;
    r.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) r += '\r';
        r += s[i];
    }
    return r;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Eight bytes in hexadecimal, pairs with or without blanks between them.
bool parse_switches(const char *s, std::array<uint8_t, 8> &sw) {
    std::size_t n = 0;
    while (*s != '\0') {
        if (*s == ' ' || *s == '\t' || *s == ',') {
            s++;
            continue;
        }
        int hi = hex_digit(s[0]);
        int lo = hi < 0 ? -1 : hex_digit(s[1]);
        if (lo < 0 || n == sw.size()) return false;
        sw[n++] = uint8_t(hi << 4 | lo);
        s += 2;
    }
    return n == sw.size();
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

void host_stdout_write(std::string_view sjis) {
    if (session) {
        for (char c : with_crlf(sjis)) condev_putc(uint8_t(c));
        return;
    }
    if (test_mode) {
        captured.append(sjis); // what the program wrote, before the CR LF of text mode
        return;
    }
    std::string text = with_crlf(sjis);
    switch (charset_detect()) {
    case HostCharset::Utf8: text = utf8_from_sjis(text); break;
    case HostCharset::ShiftJis: break;
    case HostCharset::Ascii:
        for (char &c : text)
            if (uint8_t(c) >= 0x80) c = '?';
        break;
    }
    // A terminal that does not read (a stalled connection) must not hold the end of the
    // run; a file or a pipe gets everything.
    if (::isatty(1) == 1)
        term_write_all(term_stdout_fd(), text.data(), text.size(), STDOUT_WAIT_MS);
    else
        term_write_all(1, text.data(), text.size());
}

std::string host_take_stdout() {
    std::string r;
    r.swap(captured);
    return r;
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
    session = false;
}

bool host_terminal_active() {
    return session;
}

bool host_quit_requested() {
    if (!test_mode) signals_poll();
    // A terminal that hung up will send no more keys: as good as SIGHUP.
    return quit_flag || (host_keyboard_lost() && term_active(term));
}

void host_idle_wait(int port_fd) {
    if (test_mode) {
        if (!host_keyboard_pending()) throw KeysExhausted{};
        return;
    }
    // Whoever waits here (a menu, a prompt) would wait for good on a terminal that is
    // gone: the program ends now, once.
    host_check_quit();
    display_flush(false);
    int timeout = earlier(display_next_ms(), host_keyboard_next_ms());
    if (timeout == 0) return;

    std::array<pollfd, 4> fds{};
    nfds_t n = 0;
    int port_slot = -1;
    if (int kfd = host_keyboard_fd(); kfd >= 0) fds[n++] = pollfd{kfd, POLLIN, 0};
    // A frame the terminal has not taken yet goes on as soon as it reads again.
    if (int dfd = display_wait_fd(); dfd >= 0) fds[n++] = pollfd{dfd, POLLOUT, 0};
    // Bytes queued for a slow printer go out while the terminal waits.
    if (int pfd = host_printer_poll_fd(); pfd >= 0) fds[n++] = pollfd{pfd, POLLOUT, 0};
    uint64_t now = host_monotonic_ms();
    if (port_fd >= 0 && port_fd == dead_port_fd && now < dead_port_until) {
        timeout = earlier(timeout, int(dead_port_until - now));
    } else if (port_fd >= 0) {
        port_slot = int(n);
        fds[n++] = pollfd{port_fd, POLLIN, 0};
    }
    // Nothing to wait on (no terminal, no line): look again now and then rather than
    // sleeping for good.
    if (n == 0 && timeout < 0) timeout = 1000;

    timespec ts{};
    if (timeout >= 0) {
        ts.tv_sec = timeout / 1000;
        ts.tv_nsec = long(timeout % 1000) * 1000000;
    }
    int r = ::ppoll(fds.data(), n, timeout >= 0 ? &ts : nullptr, signals_on ? &wait_mask : nullptr);
    if (r > 0 && port_slot >= 0 &&
        (fds[std::size_t(port_slot)].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        dead_port_fd = port_fd;
        dead_port_until = host_monotonic_ms() + DEAD_PORT_RETRY_MS;
    }
    signals_poll();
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

const char *host_getenv(const char *name) {
    return std::getenv(name);
}

void host_memory_switches_load() {
    // A PC-9801 with its own port at 9600 bit/s, 8 bits, no parity, 1 stop bit, no X-flow
    // and no serial board.
    std::array<uint8_t, 8> sw = {0x4E, 0x08, 0, 0, 0, 0, 0, 0};
    if (const char *v = host_getenv("KESTRAM_MEMSW"); v != nullptr && *v != '\0') {
        std::array<uint8_t, 8> given{};
        if (parse_switches(v, given))
            sw = given;
        else if (!test_mode)
            std::fprintf(stderr, "KESTRAM_MEMSW: eight hexadecimal bytes expected; ignored\n");
    }
    for (std::size_t n = 0; n < sw.size(); n++) text_memory[TEXTMEM_SWITCHES + 4 * n] = sw[n];
}
