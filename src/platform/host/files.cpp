// Files on the host through stdio.
#include "platform/host/files.h"

#include <sys/stat.h>
#include <unistd.h>

HostFile host_file_open(const char *path, const char *mode) {
    if (path == nullptr || *path == '\0') return HostFile{};
    return HostFile{std::fopen(path, mode)};
}

int host_file_getc(HostFile &f) {
    if (!f) return -1;
    int c = std::getc(f.get());
    return c == EOF ? -1 : c;
}

std::size_t host_file_read(HostFile &f, void *buf, std::size_t n) {
    return f ? std::fread(buf, 1, n, f.get()) : 0;
}

bool host_file_write(HostFile &f, const void *buf, std::size_t n) {
    return f && std::fwrite(buf, 1, n, f.get()) == n;
}

bool host_file_flush(HostFile &f) {
    return f && std::fflush(f.get()) == 0;
}

bool host_file_readable(const char *path) {
    struct stat st {};
    return path != nullptr && *path != '\0' && ::access(path, R_OK) == 0 &&
           ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool host_file_exists(const char *path) {
    struct stat st {};
    return path != nullptr && *path != '\0' && ::stat(path, &st) == 0;
}

void host_disk_sync() {
    ::sync();
}
