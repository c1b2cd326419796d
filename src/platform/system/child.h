// Child programs: a command line run through the command interpreter with the terminal
// handed over and taken back, and the commands of the host's own services (the printer)
// started on a pipe. Every child starts with its signals at their defaults, an empty
// signal mask and nothing open above descriptor 2: no serial line, printer pipe, eventfd,
// network line or second terminal descriptor of the program reaches it.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class ChildEnd { Exited, Signalled, NotRun };
struct ChildResult {
    ChildEnd end = ChildEnd::NotRun;
    int code = 0; // the exit status, the signal's number, or the errno of a failed start
};

// The interpreter's argument list for a command line: the words of COMSPEC when it is set
// and not empty, else of SHELL, else /bin/sh; then "-c" and the line. A line of nothing
// but white space starts the interpreter alone, interactively.
std::vector<std::string> host_child_argv(std::string_view line);

// Runs a command line (Shift-JIS, as the operator typed it; it reaches the interpreter in
// the terminal's character set) and returns when it has ended. In the terminal session
// the terminal is handed over for the while (host_terminal_hand_over): when the program
// holds the terminal's foreground, the child runs in a process group of its own that
// takes it, so that Ctrl-C and Ctrl-\ reach the child alone, and the foreground comes
// back to the program afterwards whatever the child did with it. A child that stops
// (Ctrl-Z, SIGTTIN) is continued at once with the terminal: no shell above it would ever
// continue it. SIGTERM or SIGHUP to the program meanwhile ends the child's process group
// (SIGTERM, and SIGKILL to what is left of it half a second later), takes the terminal
// back and runs the quit handler; nothing is read from the port while it runs (the
// serial readers keep receiving).
// Test mode: the hook's answer when one is set; else the command runs without the
// terminal, its standard input on /dev/null.
// After the child the terminal's screen is drawn anew (Redraw), or (Keep) what the child
// left there stays with the keys read again until host_terminal_take_back, so that a
// prompt can follow the child's output (host_child_prompt).
// files are DOS names put after the line, each as one argument: its host path through
// the one name mapping, quoted (host_shell_quote). The line itself is the operator's
// command text, shell syntax on purpose; what the program fills in is not.
enum class ChildScreen { Redraw, Keep };
ChildResult host_child_run(std::string_view sjis_line, ChildScreen after = ChildScreen::Redraw,
                           const std::vector<std::string> &files = {});
// Text as one word of an interpreter's command line: in single quotes, each quote in it
// written as '\'', so that nothing of it is shell syntax.
std::string host_shell_quote(std::string_view text);
// A prompt (Shift-JIS) on the screen a child left (Keep): at the terminal's cursor,
// reversed. Nothing when no child's screen is kept (test mode, no terminal).
void host_child_prompt(std::string_view sjis);

// An executable file of that name in a folder of the PATH.
bool host_program_on_path(std::string_view name);
// The operator's own editor: $VISUAL, else $EDITOR, else vi (a variable of nothing but
// white space counts as unset); in the terminal's character set.
std::string host_default_editor();

// The standard descriptors of a started command: one of the program's, or these.
constexpr int CHILD_KEEP = -1; // the program's own
constexpr int CHILD_NULL = -2; // /dev/null
struct ChildStdio {
    int in = CHILD_KEEP;
    int out = CHILD_KEEP;
    int err = CHILD_KEEP;
};
// Starts argv (argv[0] looked for on the PATH when it has no "/") in a process group of
// its own, without the terminal. The pid, or -1 with error set to why it could not run.
pid_t host_child_start(const std::vector<std::string> &argv, const ChildStdio &io, int &error);

// Test hook: host_child_run hands the argument list to run instead of running anything.
// An empty function runs commands again.
void child_set_hook(std::function<ChildResult(const std::vector<std::string> &argv)> run);
