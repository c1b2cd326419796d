// What the serial back-ends share: the record of an open line, the table of operations
// each back-end gives it when the line opens, and the helpers of lines read through a
// file descriptor. Only the serial back-ends include this.
#pragma once
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/lines/serial.h"

constexpr int SERIAL_LINES = 16;
constexpr std::size_t SERIAL_READ_AHEAD = 8192; // one read() serves this many serial_getc

struct SerialLink;

// A back-end's operations on an open line, called only while it is open; all but
// getc, read, take_rx_lost, rx_lost_total, is_tty, gone and close only while it is not gone.
struct SerialOps {
    int (*rx_count)(SerialLink &l);
    // The slow path of serial_getc, once the read-ahead is empty: the next byte, 0 for
    // none (also when the line is gone).
    int (*getc)(SerialLink &l);
    // The slow path of serial_read, once the read-ahead is empty: up to n bytes into buf,
    // the count (0 for none, also when the line is gone).
    std::size_t (*read)(SerialLink &l, uint8_t *buf, std::size_t n);
    long (*take_rx_lost)(SerialLink &l);
    long (*rx_lost_total)(SerialLink &l);
    bool (*tx_ready)(SerialLink &l);
    // As much of the n bytes at p as the line takes now, without waiting: the count in
    // taken; Held when it took none now, Gone when it takes nothing more.
    SerialTx (*write)(SerialLink &l, const uint8_t *p, std::size_t n, std::size_t &taken);
    SerialTx (*wait_tx)(SerialLink &l, int timeout_ms);
    void (*brk)(SerialLink &l, bool on);
    void (*driver_break)(SerialLink &l);
    int (*poll_fd)(SerialLink &l);
    bool (*is_tty)(const SerialLink &l);
    bool (*gone)(const SerialLink &l);
    void (*close)(SerialLink &l); // the last close: gives back what the back-end holds
    // Optional, for a line that runs a link of its own (kiss:), which must go on while
    // nothing else looks at the line (a menu waits for a key): runs what is due, and
    // gives the fd that wakes it, or -1.
    int (*service)(SerialLink &l) = nullptr;
};

// Every operation given: each back-end asserts it of its tables, so that one left out
// stops the build rather than a call through null.
constexpr bool serial_ops_complete(const SerialOps &o) {
    return o.rx_count && o.getc && o.read && o.take_rx_lost && o.rx_lost_total && o.tx_ready &&
           o.write && o.wait_tx && o.brk && o.driver_break && o.poll_fd && o.is_tty && o.gone &&
           o.close;
}

// One open line. Back-ends keep state of their own in tables indexed by id.
struct SerialLink {
    const SerialOps *ops = nullptr; // null: the slot is free
    int id = -1;
    int refs = 0;
    std::string key; // what two names of one line have in common
    int fd = -1;
    bool gone = false;
    bool gone_told = false;
    std::string gone_reason; // why it went away, when the back-end knows
    unsigned refused = 0;    // SERIAL_REFUSED_* of the settings asked at open
    std::string note;        // what of that the operator is told, once
    // The read-ahead that serial_getc serves from without a call into the back-end.
    std::array<uint8_t, SERIAL_READ_AHEAD> buf{};
    std::size_t head = 0;
    std::size_t tail = 0;
    long lost_ready = 0; // a loss the taker has reached, to be told
};

// One kind of line as serial_open finds it from the device name.
struct SerialBackend {
    // Whether name is this back-end's. If so, key names the line (two names of one
    // line give one key), or is left empty when the name cannot be opened (reason set).
    bool (*claims)(const char *name, std::string &key);
    // Opens the line l.key names into l: sets l.ops, and l.fd, l.refused and l.note
    // where they apply; false with the reason set, having given back whatever it took.
    bool (*open)(SerialLink &l, const SerialLine &line);
};

// The back-ends that device names are recognised for, in serial.cpp's table.
extern const SerialBackend serial_memory_backend; // serial_memory.cpp
extern const SerialBackend serial_path_backend;   // serial_path.cpp: ttys, FIFOs, files

// Opens the device at path read-write and non-blocking, behind its UUCP lock when it is a
// character device (lock gets the lock file): the fd, or -1 with the reason set. pty tells
// a pseudo-terminal.
struct SerialLockFile;
int serial_device_open(const char *path, SerialLockFile &lock, bool &pty);

// A path the path back-end opened that is a tty: raw, exclusive, its settings applied
// and read back, a reader thread. Takes over fd and the lock file (removes it on
// failure).
bool serial_tty_attach(SerialLink &l, int fd, std::string lock_path, const SerialLine &line,
                       bool pty);

// The reason serial_last_error gives, in the operator's words (serial_reason.h); all
// return false.
bool serial_fail(const char *reason);
bool serial_fail(const std::string &reason);
bool serial_fail_errno(int err);

// Closes every open line (serial_memory_reset).
void serial_close_all();

// A line that went away keeps nothing to give: an empty read-ahead is what lets
// serial_getc serve bytes without looking at anything else.
inline void serial_mark_gone(SerialLink &l, std::string reason = {}) {
    l.gone = true;
    l.gone_reason = std::move(reason);
    l.head = l.tail = 0;
}

// Reads what the fd has into the empty read-ahead: read()'s result, EINTR retried.
ssize_t serial_fd_fill(SerialLink &l);
// Up to n bytes of the read-ahead into buf: the count.
std::size_t serial_take_ahead(SerialLink &l, uint8_t *buf, std::size_t n);
// Text a line's own command layer made for the terminal, from head on, into the empty
// read-ahead. What was taken is dropped once it is most of the text, so that each byte
// moves once.
void serial_fill_from_text(SerialLink &l, std::string &text, std::size_t &head);
// One write() of as much of the run as the fd takes now, without waiting: Held when it
// takes nothing now, Gone when it takes nothing more (the far end went away, a full file).
SerialTx serial_fd_write(int fd, const uint8_t *p, std::size_t n, std::size_t &taken);
// poll() for POLLOUT: the revents, or 0 when the time ran out (or EINTR).
short serial_fd_poll_out(int fd, int ms);

using SerialClock = std::chrono::steady_clock;
int serial_ms_left(SerialClock::time_point deadline);

// An fd closed unless it is handed over.
struct UniqueFd {
    int fd = -1;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd();
    int release() { return std::exchange(fd, -1); }
};
