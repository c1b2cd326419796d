// Child programs through posix_spawn: the interpreter's argument list, the descriptors
// and signals a child starts with, the terminal's foreground while it runs, and the
// wait for its end.
#include "platform/system/child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/base/charset.h"
#include "platform/base/env.h"
#include "platform/terminal/console_out.h"
#include "platform/terminal/session.h"
#include "platform/terminal/term.h"

extern char **environ;

namespace {

std::function<ChildResult(const std::vector<std::string> &)> hook;

constexpr std::string_view WHITE = " \t\n\v\f\r";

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

// The terminal's foreground goes to the child's own group when tty >= 0.
pid_t start(const std::vector<std::string> &argv, const ChildStdio &io, bool own_group, int tty,
            int &error) {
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
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_group) {
        posix_spawnattr_setpgroup(&at, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&at, flags);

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

// Waits for the child to end. One that stops is continued: with the terminal, when it
// had it (tty >= 0), and its whole group when it has one of its own.
ChildResult wait_end(pid_t pid, bool own_group, int tty) {
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WUNTRACED);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return ChildResult{ChildEnd::NotRun, errno}; // reaped by someone else
        if (WIFSTOPPED(st)) {
            if (tty >= 0) term_set_foreground(tty, pid);
            ::kill(own_group ? -pid : pid, SIGCONT);
            continue;
        }
        if (WIFSIGNALED(st)) return ChildResult{ChildEnd::Signalled, WTERMSIG(st)};
        return ChildResult{ChildEnd::Exited, WEXITSTATUS(st)};
    }
}

bool has_high_bytes(std::string_view s) {
    for (char c : s)
        if (uint8_t(c) >= 0x80) return true;
    return false;
}

} // namespace

std::vector<std::string> host_child_argv(std::string_view line) {
    std::vector<std::string> argv;
    split_words(interpreter_setting(), argv);
    if (line.find_first_not_of(WHITE) != std::string_view::npos) {
        argv.emplace_back("-c");
        argv.emplace_back(line);
    }
    return argv;
}

ChildResult host_child_run(std::string_view sjis_line, ChildScreen after) {
    std::string line(sjis_line);
    if (has_high_bytes(line) && charset_detect() != HostCharset::ShiftJis)
        line = utf8_from_sjis(line);
    std::vector<std::string> argv = host_child_argv(line);
    if (hook) return hook(argv);

    ChildStdio io;
    if (host_test_mode()) io.in = CHILD_NULL; // the tests' terminal is not the child's
    int tty = host_terminal_hand_over();
    // Job control: the child's own group takes the terminal, which the program holds.
    bool job = tty >= 0 && term_foreground(tty);
    int error = 0;
    pid_t pid = start(argv, io, job, job ? tty : -1, error);
    ChildResult r{ChildEnd::NotRun, error};
    if (pid > 0) r = wait_end(pid, job, job ? tty : -1);
    if (job) term_set_foreground(tty, ::getpgrp());
    if (tty >= 0) {
        if (after == ChildScreen::Keep)
            host_terminal_take_keys();
        else
            host_terminal_take_back();
    }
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
    return start(argv, io, true, -1, error);
}

void child_set_hook(std::function<ChildResult(const std::vector<std::string> &argv)> run) {
    hook = std::move(run);
}
