// Files on the host through stdio, over descriptors that never wait to open.
#include "platform/files/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/dosname.h"
#include "platform/terminal/display.h"
#include "platform/terminal/session.h"

namespace {

// An idle device or FIFO is waited on in slices this long, looking for a quit between.
constexpr int IDLE_SLICE_MS = 100;

// A read of anything but a plain file does not block: a FIFO or a device that has
// nothing yet is waited on here instead, where a quit still ends the run.
std::FILE *open_for_reading(const char *path, const char *mode) {
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) { // a folder is no file, as DOS's open says
        ::close(fd);
        return nullptr;
    }
    if (known && S_ISREG(st.st_mode)) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    std::FILE *f = ::fdopen(fd, mode);
    if (f == nullptr) ::close(fd);
    return f;
}

// A write never waits to open either: a FIFO with no reader is a file that cannot be
// opened (as DOS's open of a device that is not ready fails). A FIFO or a device that did
// open stays non-blocking and unbuffered, so that a write it has no room for is waited on
// in host_file_write, where a quit still ends the run.
std::FILE *open_for_writing(const char *path, const char *mode) {
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    flags |= mode[0] == 'a' ? O_APPEND : O_TRUNC;
    if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
    int fd = ::open(path, flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        int now = ::fcntl(fd, F_GETFL);
        if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    }
    std::FILE *f = ::fdopen(fd, mode[0] == 'a' ? "ab" : "wb"); // the open did the rest
    if (f == nullptr) {
        ::close(fd);
        return nullptr;
    }
    if (!regular) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// After a write that took only part (errno cleared before it): true when the file only
// had no room yet, so it is worth writing the rest after a slice's wait for room.
bool wait_for_room(std::FILE *f) {
    if (!std::ferror(f) || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    std::clearerr(f);
    display_flush(false);
    pollfd p{::fileno(f), POLLOUT, 0};
    ::poll(&p, 1, IDLE_SLICE_MS);
    host_check_quit();
    return true;
}

// After a read that found nothing (errno cleared before it): true when the source only
// had nothing yet, so it is worth reading again after a slice's wait for data.
bool wait_for_data(std::FILE *f) {
    if (!std::ferror(f) || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    std::clearerr(f);
    display_flush(false); // what the program wrote so far is seen while it waits
    pollfd p{::fileno(f), POLLIN, 0};
    ::poll(&p, 1, IDLE_SLICE_MS);
    host_check_quit();
    return true;
}

} // namespace

HostFile host_file_open(const char *name, const char *mode) {
    if (name == nullptr || *name == '\0') return HostFile{};
    bool existing = mode[0] == 'r'; // "r+" too: it opens a file that is there
    std::string path = dos_host_path(name, existing ? DosUse::Open : DosUse::Create);
    if (path.empty()) return HostFile{};
    if (std::strchr(mode, '+') != nullptr) return HostFile{std::fopen(path.c_str(), mode)};
    if (existing) return HostFile{open_for_reading(path.c_str(), mode)};
    return HostFile{open_for_writing(path.c_str(), mode)};
}

int host_file_getc(HostFile &f) {
    if (!f) return -1;
    for (;;) {
        errno = 0;
        int c = getc_unlocked(f.get()); // one thread reads each file
        if (c != EOF) return c;
        if (!wait_for_data(f.get())) return -1;
    }
}

std::size_t host_file_read(HostFile &f, void *buf, std::size_t n) {
    if (!f) return 0;
    for (;;) {
        errno = 0;
        std::size_t got = std::fread(buf, 1, n, f.get());
        if (got > 0) std::clearerr(f.get()); // a short read: the rest comes next time
        if (got > 0 || n == 0 || !wait_for_data(f.get())) return got;
    }
}

bool host_file_write(HostFile &f, const void *buf, std::size_t n) {
    if (!f) return false;
    const auto *p = static_cast<const char *>(buf);
    for (;;) {
        errno = 0;
        std::size_t put = std::fwrite(p, 1, n, f.get());
        p += put;
        n -= put;
        if (n == 0) return true;
        if (!wait_for_room(f.get())) return false;
    }
}

bool host_file_flush(HostFile &f) {
    return f && std::fflush(f.get()) == 0;
}

bool host_file_readable(const char *name) {
    if (name == nullptr) return false;
    std::string path = dos_host_path(name);
    struct stat st {};
    return !path.empty() && ::access(path.c_str(), R_OK) == 0 && ::stat(path.c_str(), &st) == 0 &&
           !S_ISDIR(st.st_mode);
}

bool host_file_exists(const char *name) {
    if (name == nullptr) return false;
    std::string path = dos_host_path(name);
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

void host_disk_sync() {
    ::sync();
}
