// Child programs through posix_spawn: the interpreter's argument list, the descriptors
// and signals a child starts with, the terminal's foreground while it runs, and the
// wait for its end.
#include "platform/system/child.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/base/charset.h"
#include "platform/base/clock.h"
#include "platform/base/env.h"
#include "platform/files/dosname.h"
#include "platform/terminal/console_out.h"
#include "platform/terminal/session.h"
#include "platform/terminal/term.h"

extern char **environ;

namespace {

std::function<ChildResult(const std::vector<std::string> &)> hook;

constexpr std::string_view WHITE = " \t\n\v\f\r";

// A child that runs is looked at this often for a stop; its end and a quit wake the wait.
constexpr int STOP_LOOK_MS = 100;
// A child asked to end on a quit has this long before its group is killed.
constexpr int END_GRACE_MS = 500;

void split_words(std::string_view s, std::vector<std::string> &words) {
    for (std::size_t i = s.find_first_not_of(WHITE); i != std::string_view::npos;) {
        std::size_t end = s.find_first_of(WHITE, i); // npos - i: to the end
        words.emplace_back(s.substr(i, end - i));
        i = s.find_first_not_of(WHITE, end);
    }
}

// The first of COMSPEC and SHELL that holds a word; else the system's shell.
const char *interpreter_setting() {
    for (const char *name : {"COMSPEC", "SHELL"}) {
        const char *v = host_getenv(name);
        if (v != nullptr && std::string_view(v).find_first_not_of(WHITE) != std::string_view::npos)
            return v;
    }
    return "/bin/sh";
}

// The child leads a process group of its own, so that a quit can end it with whatever it
// started; the terminal's foreground goes to that group when tty >= 0.
pid_t start(const std::vector<std::string> &argv, const ChildStdio &io, int tty, int &error) {
    error = 0;
    if (argv.empty()) {
        error = ENOENT;
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const int want[3] = {io.in, io.out, io.err};
    for (int fd = 0; fd < 3; fd++) {
        if (want[fd] == CHILD_NULL)
            posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                             0);
        else if (want[fd] >= 0)
            posix_spawn_file_actions_adddup2(&fa, want[fd], fd);
    }
    if (tty >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&fa, tty);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    // The program ignores and blocks signals for its own ends; the child has none of that.
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&at, &all);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setpgroup(&at, 0);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETPGROUP);

    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &fa, &at, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (rc != 0) {
        error = rc;
        return -1;
    }
    return pid;
}

ChildResult result_of(int st) {
    if (WIFSIGNALED(st)) return ChildResult{ChildEnd::Signalled, WTERMSIG(st)};
    return ChildResult{ChildEnd::Exited, WEXITSTATUS(st)};
}

// The child's group asked to end (continued, so that a stopped one sees it), killed once
// the grace has passed with anything of it left, and the child reaped.
ChildResult end_group(pid_t pid, int pidfd) {
    ::kill(-pid, SIGTERM);
    ::kill(-pid, SIGCONT);
    const uint64_t until = host_monotonic_ms() + END_GRACE_MS;
    bool reaped = false;
    int st = 0;
    for (uint64_t now; (now = host_monotonic_ms()) < until;) {
        if (!reaped && ::waitpid(pid, &st, WNOHANG) == pid) reaped = true;
        if (reaped && ::kill(-pid, 0) != 0) break; // the whole group is gone
        if (reaped || pidfd < 0) {
            ::poll(nullptr, 0, 10); // what it left in its group, or no pidfd to wait on
        } else {
            pollfd p{pidfd, POLLIN, 0}; // readable at its end
            ::poll(&p, 1, int(until - now));
        }
    }
    ::kill(-pid, SIGKILL);
    while (!reaped) {
        pid_t r = ::waitpid(pid, &st, 0);
        if (r == pid || (r < 0 && errno != EINTR)) reaped = true;
    }
    return result_of(st);
}

// Waits for the child to end. One that stops is continued, its whole group, with the
// terminal when it had it (tty >= 0). A quit requested meanwhile ends the child's group.
ChildResult wait_end(pid_t pid, int tty) {
    // Readable once it ends (the system call itself: the C library's header lacks C
    // linkage in some versions).
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    ChildResult result{ChildEnd::NotRun, 0};
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG | WUNTRACED);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { // reaped by someone else
            result = ChildResult{ChildEnd::NotRun, errno};
            break;
        }
        if (r == pid && WIFSTOPPED(st)) {
            if (tty >= 0) term_set_foreground(tty, pid);
            ::kill(-pid, SIGCONT);
            continue;
        }
        if (r == pid) {
            result = result_of(st);
            break;
        }
        if (host_quit_requested()) {
            result = end_group(pid, pidfd);
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (pidfd >= 0) fds[n++] = pollfd{pidfd, POLLIN, 0};
        if (int wake = host_signals_wake_fd(); wake >= 0) fds[n++] = pollfd{wake, POLLIN, 0};
        ::poll(fds, n, STOP_LOOK_MS);
    }
    if (pidfd >= 0) ::close(pidfd);
    return result;
}

bool has_high_bytes(std::string_view s) {
    for (char c : s)
        if (uint8_t(c) >= 0x80) return true;
    return false;
}

// The host path a DOS name maps to, as the file is found or would be made.
std::string host_path_of(const std::string &dos_name) {
    std::string path = dos_host_path(dos_name);
    if (path.empty()) path = dos_host_path(dos_name, DosUse::Create);
    if (path.empty()) path = dos_host_component(dos_name);
    return path;
}

} // namespace

std::string host_shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::vector<std::string> host_child_argv(std::string_view line) {
    std::vector<std::string> argv;
    split_words(interpreter_setting(), argv);
    if (line.find_first_not_of(WHITE) != std::string_view::npos) {
        argv.emplace_back("-c");
        argv.emplace_back(line);
    }
    return argv;
}

ChildResult host_child_run(std::string_view sjis_line, ChildScreen after,
                           const std::vector<std::string> &files) {
    std::string line(sjis_line);
    if (has_high_bytes(line) && charset_detect() != HostCharset::ShiftJis)
        line = utf8_from_sjis(line);
    // The host names are bytes of the file system, whatever the terminal's character set.
    for (const std::string &name : files) line += ' ' + host_shell_quote(host_path_of(name));
    std::vector<std::string> argv = host_child_argv(line);
    if (hook) return hook(argv);

    ChildStdio io;
    if (host_test_mode()) io.in = CHILD_NULL; // the tests' terminal is not the child's
    int tty = host_terminal_hand_over();
    // Job control: the child's own group takes the terminal, which the program holds.
    bool job = tty >= 0 && term_foreground(tty);
    int error = 0;
    pid_t pid = start(argv, io, job ? tty : -1, error);
    ChildResult r{ChildEnd::NotRun, error};
    if (pid > 0) r = wait_end(pid, job ? tty : -1);
    if (job) term_set_foreground(tty, ::getpgrp());
    // A quit ends the run from here, with the terminal the program's again.
    const bool quit = host_quit_requested();
    if (tty >= 0) {
        if (after == ChildScreen::Keep && !quit)
            host_terminal_take_keys();
        else
            host_terminal_take_back();
    }
    if (quit) host_check_quit();
    return r;
}

void host_child_prompt(std::string_view sjis) {
    if (!host_terminal_child_screen()) return;
    std::string text = host_terminal_text(sjis);
    // At the cursor, as the console's prompt after a program stood: after the child's
    // last line when that ended, else right after its text.
    std::string out = "\x1b[7m" + text + "\x1b[m";
    term_write_all(term_stdout_fd(), out.data(), out.size(), 1000);
}

bool host_program_on_path(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return false;
    const char *path = host_getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string_view::npos) end = dirs.size();
        // An empty entry is the current folder.
        std::string file(end > at ? dirs.substr(at, end - at) : std::string_view("."));
        file += '/';
        file += name;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(file.c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

std::string host_default_editor() {
    for (const char *name : {"VISUAL", "EDITOR"}) {
        const char *v = host_getenv(name);
        if (v != nullptr && std::string_view(v).find_first_not_of(WHITE) != std::string_view::npos)
            return v;
    }
    return "vi";
}

pid_t host_child_start(const std::vector<std::string> &argv, const ChildStdio &io, int &error) {
    return start(argv, io, -1, error);
}

void child_set_hook(std::function<ChildResult(const std::vector<std::string> &argv)> run) {
    hook = std::move(run);
}
