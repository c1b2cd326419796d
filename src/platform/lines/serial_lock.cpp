// UUCP lock files: HDB style, ten ASCII digits of the pid and a newline.
#include "platform/lines/serial_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/lines/serial_link.h"

namespace {

// Why lines go without a lock file, until it has been told.
std::string lock_note;
bool lock_note_told = false;

// The first time a lock cannot be made: dir and the reason.
void note_no_lock(const std::string &dir, int err) {
    if (lock_note_told || !lock_note.empty()) return;
    const char *why = err == ENOENT || err == ENOTDIR ? "no such folder"
                      : err == EACCES || err == EPERM ? "permission denied"
                                                      : std::strerror(err);
    lock_note = dir + ": " + why;
}

// KESTRAM_LOCKDIR names the lock directory (tests point it at a temporary one);
// otherwise /var/lock, or /run/lock where /var/lock is not writable.
std::string lock_dir() {
    const char *env = std::getenv("KESTRAM_LOCKDIR");
    if (env != nullptr && *env != '\0') return env;
    for (const char *dir : {"/var/lock", "/run/lock"})
        if (::access(dir, W_OK) == 0) return dir;
    ::access("/var/lock", W_OK);
    note_no_lock("/var/lock", errno);
    return {};
}

// The pid in a lock file; some old programs wrote a binary int. 0 for a file that
// names no process, -1 for one that cannot be read. The lock folder is everyone's: a
// link, a FIFO or a device planted under the lock's name is never followed, waited on or
// read, and holds the line as a lock that cannot be read does.
pid_t lock_owner(const std::string &path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0) return errno == ENOENT ? 0 : -1; // gone since: taken again at once
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    char text[32] = {};
    ssize_t n = ::read(fd.fd, text, sizeof text - 1);
    if (n < 0) return -1;
    if (n == 0) return 0;
    const char *p = text;
    while (*p == ' ') ++p;
    if (*p >= '0' && *p <= '9') return static_cast<pid_t>(std::strtol(p, nullptr, 10));
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int pid = 0;
        std::memcpy(&pid, text, sizeof pid);
        return pid > 0 ? pid : 0;
    }
    return 0;
}

bool process_alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

std::string serial_lock_name(const std::string &device) {
    constexpr std::string_view DEV = "/dev/";
    std::string name;
    if (device.compare(0, DEV.size(), DEV) == 0) {
        name = device.substr(DEV.size());
        for (char &c : name)
            if (c == '/') c = '_';
    } else {
        std::size_t slash = device.rfind('/');
        name = device.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    return "LCK.." + name;
}

std::string serial_lock_path(const std::string &device) {
    std::string dir = lock_dir();
    if (dir.empty()) return {};
    return dir + "/" + serial_lock_name(device);
}

SerialLock serial_lock_take(const std::string &path, long &holder) {
    holder = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            bool written = ::write(fd, text, n) == n;
            int err = errno;
            ::close(fd);
            if (written) return SerialLock::Taken;
            ::unlink(path.c_str());
            note_no_lock(path.substr(0, path.rfind('/')), err);
            return SerialLock::None;
        }
        if (errno != EEXIST) { // the folder is missing or not writable
            note_no_lock(path.substr(0, path.rfind('/')), errno);
            return SerialLock::None;
        }
        pid_t owner = lock_owner(path);
        if (owner < 0) return SerialLock::Held;
        if (owner != ::getpid() && process_alive(owner)) {
            holder = owner;
            return SerialLock::Held;
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            note_no_lock(path.substr(0, path.rfind('/')), errno);
            return SerialLock::None;
        }
    }
    return SerialLock::Held; // someone keeps re-creating it
}

void serial_lock_reset() {
    lock_note.clear();
    lock_note_told = false;
}

std::string serial_take_lock_note() {
    if (lock_note_told || lock_note.empty()) return {};
    lock_note_told = true;
    return lock_note;
}

void SerialLockFile::drop() {
    if (!path.empty()) ::unlink(path.c_str());
    path.clear();
}
