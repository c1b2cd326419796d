// What /proc says of another process: whether it has ended, and how much it has written.
#pragma once
#include <sys/types.h>

#include <fstream>
#include <string>

// Ended: no such process any more, or one that only waits to be reaped.
inline bool process_gone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    auto name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end + 2, 1, "Z") == 0;
}

// The bytes a process has written so far (every write call counts, to a file, a pipe or
// a terminal); -1 when /proc cannot tell.
inline long long process_written(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long n = 0;
    while (in >> key >> n)
        if (key == "wchar:") return n;
    return -1;
}
