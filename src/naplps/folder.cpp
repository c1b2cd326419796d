// The folder of pictures: naplps-0001.png, naplps-0002.png, ... in the order the pictures
// were completed.
#include "naplps/folder.h"

#include <stdio.h>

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

// N of naplps-N.png, else 0.
long number_of(std::string_view name) {
    constexpr std::string_view head = "naplps-", tail = ".png";
    if (name.size() <= head.size() + tail.size() || name.substr(0, head.size()) != head ||
        name.substr(name.size() - tail.size()) != tail)
        return 0;
    std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    long n = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size() ? n : 0;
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

int folder_write(const nap_picture &p, std::string &error) {
    if (!folder.open) return 1;
    std::string path = folder_path();
    std::string temp = (fs::path(folder.dir) / ".naplps-writing.png").string();
    if (!nap_write_png(temp.c_str(), p, error)) {
        std::error_code ec;
        fs::remove(temp, ec);
        return 1;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::error_code ec;
        fs::remove(temp, ec);
        return 1;
    }
    ++folder.number;
    return 0;
}

void folder_close() {
    folder = Folder{};
}
