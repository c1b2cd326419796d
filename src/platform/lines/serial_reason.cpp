// The reasons of a line that could not be opened, and the host look-ups behind them.
#include "platform/lines/serial_reason.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

std::string serial_reason_errno(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR: return "no such device";
    case EACCES:
    case EPERM: return "permission denied";
    case EBUSY: return "in use by another program";
    case EISDIR: return "a folder, not a device";
    case ENXIO:
    case ENODEV:
    case EIO: return "no hardware answers behind the device";
    default: return std::strerror(err);
    }
}

SerialDenied serial_denied_of(const struct stat &st) {
    SerialDenied d;
    constexpr mode_t RW = S_IRGRP | S_IWGRP;
    if (st.st_gid == 0 || (st.st_mode & RW) != RW) return d; // no group to join for it
    const group *g = ::getgrgid(st.st_gid);
    if (g == nullptr || g->gr_name == nullptr) return d;
    d.group = g->gr_name;
    const passwd *pw = ::getpwuid(::getuid());
    if (pw == nullptr || pw->pw_name == nullptr) return d;
    bool listed = pw->pw_gid == st.st_gid;
    for (char **m = g->gr_mem; !listed && m != nullptr && *m != nullptr; ++m)
        listed = std::strcmp(*m, pw->pw_name) == 0;
    if (!listed) return d;
    // Listed in the group, and still refused: this login began before it was added.
    int n = ::getgroups(0, nullptr);
    std::vector<gid_t> have(std::size_t(n > 0 ? n : 0));
    if (n > 0) n = ::getgroups(n, have.data());
    bool has = ::getegid() == st.st_gid;
    for (int i = 0; !has && i < n; ++i) has = have[std::size_t(i)] == st.st_gid;
    d.member_later = !has;
    return d;
}

std::string serial_reason_denied(const SerialDenied &d) {
    if (d.group.empty()) return "permission denied";
    if (d.member_later)
        return "permission denied: the group " + d.group + " counts from your next login";
    return "permission denied: add yourself to the group " + d.group;
}

std::string serial_reason_held(long pid, std::string_view name) {
    if (pid <= 0) return "in use by another program";
    std::string text = "in use by process " + std::to_string(pid);
    if (!name.empty()) text += " (" + std::string(name) + ")";
    return text;
}

std::string serial_process_name(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

long serial_device_holder(const std::string &path) {
    std::unique_ptr<DIR, int (*)(DIR *)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return 0;
    const long self = ::getpid();
    while (const dirent *e = ::readdir(proc.get())) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const std::string fds = "/proc/" + std::string(e->d_name) + "/fd";
        std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(fds.c_str()), ::closedir);
        if (!dir) continue; // another user's, or gone
        while (const dirent *f = ::readdir(dir.get())) {
            if (f->d_name[0] == '.') continue;
            char target[PATH_MAX];
            const std::string fd = fds + "/" + f->d_name;
            ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string_view(target, std::size_t(n)) == path) return pid;
        }
    }
    return 0;
}

std::string serial_reason_holder(const std::string &path) {
    const long pid = serial_device_holder(path);
    return serial_reason_held(pid, pid > 0 ? serial_process_name(pid) : std::string{});
}
