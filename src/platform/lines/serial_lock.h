// UUCP lock files, the convention by which Linux serial programs keep off a line that
// another one uses.
#pragma once
#include <string>
#include <utility>

enum class SerialLock { Taken, Held, None };

// The lock file's name for a device, as minicom and picocom name it, so that each sees
// the other's lock: LCK.. and the path after /dev/ with each / made _ ("LCK..ttyUSB0",
// "LCK..pts_9"); for a device outside /dev, its last name. device is resolved (no links).
std::string serial_lock_name(const std::string &device);
// The lock file of a device in KESTRAM_LOCKDIR, /var/lock or /run/lock; "" when no lock
// folder can be written (the line is then guarded by flock and TIOCEXCL alone, and
// serial_take_lock_note says so once).
std::string serial_lock_path(const std::string &device);
// Creates the lock file; a lock of a process that is gone is stale and taken over.
// Held: holder is the pid in the lock, or 0 when the lock names none that can be read (a
// lock that is no plain file). None: it could not be made (a folder not writable), which
// does not refuse the line.
SerialLock serial_lock_take(const std::string &path, long &holder);
// Forgets that the missing lock folder was told (serial_close_all).
void serial_lock_reset();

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
