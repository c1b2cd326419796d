// The process environment, which every room reads (the lock folder, the drive table, the
// file and terminal character sets, the editor, the memory switches).
#pragma once
#include <cstdlib>

// NULL when unset. Tests may set variables with setenv.
inline const char *host_getenv(const char *name) {
    return std::getenv(name);
}
