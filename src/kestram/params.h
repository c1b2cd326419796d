// The command line and the parameter files, which speak one item language (options,
// @KEYWORD=value settings, comments).
#pragma once
#include <array>
#include <cstddef>

#include "kestram/settings.h"

constexpr int PARAM_LINE_SIZE = 128;   // a file line is read in pieces of 127 bytes
constexpr int PARAM_DEPTH_MAX = 8;     // -f inside -f: deeper files are skipped
constexpr int PARAM_FILES_MAX = 64;    // files one -f of the command line may open in all
constexpr int ENV_EXPANSIONS_MAX = 32; // %NAME% replacements per line

// The command-line arguments argv[1..argc-1], from the last to the first, so that the
// one nearer the front wins. Before that, front to back: an option letter with nothing
// after it (-a, -b, -c, -f, -m, or with "/") takes the next argument as its value when
// that is no item ("-b 9600" is "-b9600"); the first other argument that is no item is
// the device of the start port (the port of -a, port 0 when it names none), as DEVICEn
// would set it in that argument's place; a second such argument is a bad item.
// An argument that begins with "/" is a path rather than an option when it holds another
// "/" ("/dev/ttyUSB0", not "/b9600"); one of the letter F only when it exists as written,
// since the value of "/f" may hold a "/" itself.
void apply_arguments(int argc, char **argv);
// --help or --version anywhere on the command line: prints the usage or the version on
// standard output and gives 0; -1 when there is neither. Needs no terminal.
int command_line_info(int argc, char **argv);
void apply_argument(const char *item);
void apply_option(const char *text);  // after the "-" or "/"
void apply_keyword(const char *text); // after the "@"

// The value of keyword in line (what follows the first "=" after the keyword), or
// nullptr when the line does not begin with the keyword or has no "=".
const char *match_keyword(const char *line, const char *keyword);

// Reads each line of a parameter file as an item; a file that cannot be opened is
// skipped silently, and so is one nested deeper than PARAM_DEPTH_MAX.
void read_param_file(const char *name);

// Replaces %NAME% by the environment's value, in place, never beyond size - 1
// characters and at most ENV_EXPANSIONS_MAX times.
void expand_env(char *line, std::size_t size);

// The usage screen and the parameter error with text; exit code 1.
[[noreturn]] void usage_and_exit(const char *text);
