// The folder of pictures: naplps-0001.png, naplps-0002.png, ... in the order the pictures
// were completed.
#include "naplps/folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "naplps/png.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    bool open = false;
    std::string dir;
    long number = 1; // the next file's
};
Folder folder;

// A number no run reaches: a file numbered past it is none of ours, and the numbers never
// go on from it (nor overflow).
constexpr long NUMBER_MAX = 999'999'999;

// N of naplps-N.png, else 0.
long number_of(std::string_view name) {
    constexpr std::string_view head = "naplps-", tail = ".png";
    if (name.size() <= head.size() + tail.size() || name.substr(0, head.size()) != head ||
        name.substr(name.size() - tail.size()) != tail)
        return 0;
    std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    long n = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size() && n <= NUMBER_MAX ? n : 0;
}

// temp as path, unless a file is there already: 0, EEXIST, or the errno of the failure.
// The check and the move are one step, so that a file another writer made meanwhile is
// never replaced.
int move_as_new(const std::string &temp, const std::string &path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot: a hard link is made only where nothing is.
    if (::link(temp.c_str(), path.c_str()) == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // Nor that (FAT): look, then move.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return EEXIST;
    return std::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

} // namespace

int folder_open(const std::string &dir, std::string &error) {
    folder_close();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        error = dir + ": not a folder that can be made or used";
        return 1;
    }
    long highest = 0;
    for (const auto &e : fs::directory_iterator(dir, ec))
        highest = std::max(highest, number_of(e.path().filename().string()));
    if (ec) {
        error = dir + ": " + ec.message();
        return 1;
    }
    folder.open = true;
    folder.dir = dir;
    folder.number = highest + 1;
    return 0;
}

bool folder_is_open() {
    return folder.open;
}

std::string folder_path() {
    char name[40];
    std::snprintf(name, sizeof name, "naplps-%04ld.png", folder.number);
    return (fs::path(folder.dir) / name).string();
}

int folder_write(const nap_picture &p, std::string &path, std::string &error) {
    if (!folder.open) return 1;
    // A temporary file of this process's own: two decoders may write into one folder.
    std::string temp =
        (fs::path(folder.dir) / (".naplps-writing-" + std::to_string(::getpid()) + ".png"))
            .string();
    if (!nap_write_png(temp.c_str(), p, error)) {
        std::error_code ec;
        fs::remove(temp, ec);
        return 1;
    }
    for (;;) {
        path = folder_path();
        const int err = move_as_new(temp, path);
        if (err == 0) break;
        if (err != EEXIST || folder.number >= NUMBER_MAX) {
            error = path + ": " + std::strerror(err);
            std::error_code ec;
            fs::remove(temp, ec);
            return 1;
        }
        ++folder.number; // taken meanwhile by another writer
    }
    ++folder.number;
    return 0;
}

void folder_close() {
    folder = Folder{};
}
