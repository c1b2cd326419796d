// Serial lines: host ttys (raw, line settings from the 8251A mode byte and speed code,
// exclusive, UUCP lock files), any other path opened read-write, and in-memory lines
// for tests, each a back-end chosen from the device name when the line opens. A handle
// stands for one open line; opening a path that is already open gives the same line
// again (two ports on one device share it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct SerialLine {
    uint8_t mode = 0;    // 8251A mode byte, X-flow in bit 0
    uint8_t speed = 0;   // speed code in bits 3-0
    bool rtscts = false; // hardware flow control: CTS holds what is sent
    // >= 0: a speed asked for that no code has (-b1000). The line runs at the code's speed,
    // and a line that has a speed tells this one as a setting it does not take.
    long asked_bps = -1;
};

// The speed of a code in bit/s, as every back-end runs it (serial_speed.h).
uint32_t serial_speed_bps(uint8_t code);
// The smallest code whose speed is bps; 0 when none has it.
int serial_speed_code(long bps);

// The host device that a PC-98 port name stands for: "kst19" and "kst21" the own port
// (KESTRAM_KST19 / KESTRAM_KST21, default /dev/ttyS0), "pc98611" (KESTRAM_PC98611,
// /dev/ttyS1), "pc98612" (KESTRAM_PC98612, /dev/ttyS2). name is one of those four.
std::string serial_host_path(const char *name);

// Opens path; a tty gets line. Returns a handle >= 0, or -1 with the reason in
// serial_last_error(): plain text in the operator's words, as the back-end found it ("no
// such device", "in use by process 1234 (picocom)"); "" after an open that succeeded.
int serial_open(const char *path, const SerialLine &line);
const char *serial_last_error();
// While a network line opens (its name looked up, the connect, the far end's first
// answers), watch is called every 100 ms or so with what the line connects to
// ("HOST:PORT"): true gives the open up. The port layer shows the wait there and takes
// ESC; with none set the open waits for its bound alone.
using SerialConnectWatch = bool (*)(const char *target);
void serial_set_connect_watch(SerialConnectWatch watch);
// Once per run, when a tty had to be opened without a lock file (the lock folder is
// missing or cannot be written): which folder and why, in ASCII; "" otherwise. The line
// is still opened exclusively.
std::string serial_take_lock_note();
void serial_close(int h); // the last close of a line releases it and its lock

// Line settings a device did not take when it opened, as read back from it. The line
// runs with what it took.
enum : unsigned {
    SERIAL_REFUSED_SPEED = 1u,
    SERIAL_REFUSED_LENGTH = 2u,
    SERIAL_REFUSED_PARITY = 4u,
    SERIAL_REFUSED_STOP = 8u,
    SERIAL_REFUSED_XFLOW = 16u,
    SERIAL_REFUSED_RTSCTS = 32u,
};
unsigned serial_refused(int h);
// What of that the operator is to be told, told once per line: the settings as asked,
// in ASCII ("19200 bit/s, even parity"); "" when there is nothing to tell. The length
// and parity that a pseudo-terminal always refuses are left out.
std::string serial_take_settings_note(int h);
// The refused settings of line, named: "" for none.
std::string serial_refused_text(unsigned refused, const SerialLine &line);

int serial_rx_count(int h); // characters that can be taken now
int serial_getc(int h);     // one byte 0-255; 0 when none was there
// Takes up to n bytes into buf, as n calls of serial_getc would but in one piece: what
// serial_rx_count counted is all there. The count taken; 0 when none was there.
int serial_read(int h, uint8_t *buf, int n);
// Bytes the line had to drop because its receive area was full, told once: nonzero only
// when the bytes taken so far have reached the place where they were lost.
long serial_take_rx_lost(int h);
long serial_rx_lost_total(int h); // everything dropped on the line so far

// What a send or a wait for the transmitter found: Ok (taken / ready), Held (flow
// control or a full buffer holds the line) or Gone (the line went away, or no line).
enum class SerialTx { Ok, Held, Gone };

// Ready when the transmitter is idle: a tty's kernel output queue is empty (TIOCOUTQ 0)
// and it would take a byte now. Lines that are gone or unknown are ready (and drop).
bool serial_tx_ready(int h);
// Hands one byte to the line without waiting.
SerialTx serial_try_putc(int h, uint8_t ch);
// Hands as much of the n bytes at p to the line as it takes now, without waiting: the
// count in taken. Ok when it took some (or n was 0), Held when it took none now.
SerialTx serial_write(int h, const uint8_t *p, int n, int &taken);
// Waits up to timeout_ms for the transmitter to be ready; Held when the time ran out.
SerialTx serial_wait_tx(int h, int timeout_ms);
void serial_break(int h, bool on); // line break on / off (TIOCSBRK / TIOCCBRK)
void serial_driver_break(int h);   // a tty's driver break request: a timed break
bool serial_is_tty(int h);
// Driver name query: "CCD" for a tty, "" for anything else.
void serial_driver_name(int h, char *reply, std::size_t size);

// A line that went away (unplugged, far end closed) gives and takes nothing more.
bool serial_gone(int h);
bool serial_take_gone_notice(int h); // true exactly once, after the line went away
// Why the line went away, in the operator's words ("closed by the peer"); "" when the
// back-end cannot tell.
const char *serial_gone_reason(int h);
int serial_poll_fd(int h); // fd to wait on; -1 for none (gone, memory line)
// The lines that run a link of their own (a kiss: line's AX.25 link), every port's, current
// or not: what is due on each runs now, as it would on a TNC while the terminal does
// something else. fds gets what wakes them (up to max); the count.
int serial_service(int *fds, int max);

// In-memory line for tests: opening path `name` binds to it.
struct MemoryLine {
    std::deque<uint8_t> rx;  // what the far end has sent, not yet taken
    std::vector<uint8_t> tx; // everything sent
    // Breaks and the driver break, in order, as text: "BRK+", "BRK-", "DRVBRK", with
    // the index into tx at which each happened.
    std::vector<std::pair<std::string, std::size_t>> events;
    bool is_tty = true;
    bool gone = false;
    unsigned refused = 0;   // SERIAL_REFUSED_* that the line answers at open, as a device
    std::string open_error; // not empty: the line cannot be opened, for this reason
    int rx_limit = -1;      // >= 0: rx_count answers at most this (like a plain device's 1)
    long rx_lost = 0;       // told once by serial_take_rx_lost
    // The transmitter as the test sets it: held (XOFF: nothing is taken, not ready) and
    // bytes still queued for the line (not ready while nonzero).
    bool held = false;
    int out_queue = 0;
    // >= 0: the line takes at most this many more bytes, and is held once they are used
    // up (a line that takes part of a run).
    int tx_room = -1;
    // Called by every wait that finds the transmitter not ready, before it looks again;
    // such a wait takes no time, the caller counts it as its whole timeout.
    std::function<void(MemoryLine &)> on_wait;
};
MemoryLine &serial_memory_line(const std::string &name); // created on first use
void serial_memory_reset(); // drops every memory line and closes all handles
