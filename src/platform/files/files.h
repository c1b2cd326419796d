// Files on the host: an owning handle, byte reads and writes, and the existence test.
// DOS text mode (CR dropped, Ctrl-Z ends the file) is the caller's own reader. Every
// name is a DOS name mapped by dos_host_path (a host path written as it is included):
// read as an existing file, written or appended to as a file that may be made.
#pragma once
#include <cstddef>
#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using HostFile = std::unique_ptr<std::FILE, FileCloser>;

// mode as fopen's; binary on the host in any case. Empty on failure. Nothing waits to
// open: a FIFO opened for reading with no writer reads as empty, rather than waiting for
// one, and one opened for writing with no reader cannot be opened. "x" after "w" makes
// a new file only, in the one step that looks: a name that is taken (a link too, even to
// nothing) gives none, with errno EEXIST.
HostFile host_file_open(const char *name, const char *mode);
// Reads wait while a FIFO or a device has nothing yet, and look for a quit meanwhile.
int host_file_getc(HostFile &f); // a byte 0-255, or -1 at the end
std::size_t host_file_read(HostFile &f, void *buf, std::size_t n);
// False on a short write. A FIFO or a device with no room yet is waited on, looking for
// a quit meanwhile.
bool host_file_write(HostFile &f, const void *buf, std::size_t n);
bool host_file_flush(HostFile &f);
bool host_file_readable(const char *name); // the access test of DOS
bool host_file_exists(const char *name);
void host_disk_sync(); // the disk reset: what the program wrote reaches the disk
