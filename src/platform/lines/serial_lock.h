// UUCP lock files, the convention by which Linux serial programs keep off a line that
// another one uses.
#pragma once
#include <string>
#include <utility>

enum class SerialLock { Taken, Held, None };

// The lock file of a device: LCK..NAME in KESTRAM_LOCKDIR, /var/lock or /run/lock; ""
// when no lock directory can be written (the line is then guarded by flock and
// TIOCEXCL alone).
std::string serial_lock_path(const std::string &device);
// Creates the lock file; a lock of a process that is gone is stale and taken over.
// None: it could not be made (a folder not writable), which does not refuse the line.
SerialLock serial_lock_take(const std::string &path);

// A lock file removed unless it is handed over.
struct SerialLockFile {
    std::string path;
    SerialLockFile() = default;
    SerialLockFile(const SerialLockFile &) = delete;
    SerialLockFile &operator=(const SerialLockFile &) = delete;
    ~SerialLockFile() { drop(); }
    void drop();
    std::string release() { return std::exchange(path, std::string{}); }
};
