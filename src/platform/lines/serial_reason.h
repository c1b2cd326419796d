// Why a line could not be opened, in the operator's words: the texts that serial_open
// leaves in serial_last_error(). Each is built from facts that the back-end looked up on
// the host, so that every case can be told without the host producing it.
#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>

// An errno of opening a device: "no such device", "permission denied", "in use by another
// program", ...; the system's text for the rest.
std::string serial_reason_errno(int err);

// What a device that refused us for its permissions says of the group that gives them.
struct SerialDenied {
    std::string group;         // the device's group, if it gives read and write (not root's)
    bool member_later = false; // the user is in it, but this process is not yet (log in again)
};
SerialDenied serial_denied_of(const struct stat &st); // getgrgid, getpwuid, getgroups
// "permission denied: add yourself to the group dialout", or as much of it as is known.
std::string serial_reason_denied(const SerialDenied &d);

// A device that another program holds: "in use by process 1234 (picocom)"; pid 0 for a
// holder not known, an empty name for one whose name cannot be read.
std::string serial_reason_held(long pid, std::string_view name);
std::string serial_process_name(long pid); // /proc/PID/comm; "" when it cannot be read
// A process other than this one that has path open, as /proc shows its descriptors; 0
// when none can be seen.
long serial_device_holder(const std::string &path);
// serial_reason_held of the holder of path, as far as it can be found.
std::string serial_reason_holder(const std::string &path);
