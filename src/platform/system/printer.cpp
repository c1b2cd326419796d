// The printer on the host: the job opened from KESTRAM_PRINTER at its first byte, a
// non-blocking descriptor, the bounded queue in front of it and the reaping of commands.
#include "platform/system/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/system/child.h"

namespace {

// Bytes waiting for the printer, oldest first; past the cap the oldest are dropped.
struct ByteQueue {
    std::vector<uint8_t> ring; // allocated when first needed
    std::size_t head = 0;
    std::size_t size = 0;

    // Returns true when bytes had to be dropped.
    bool push(const uint8_t *d, std::size_t n) {
        bool dropped = false;
        if (n >= PRINTER_QUEUE_CAP) {
            dropped = size > 0 || n > PRINTER_QUEUE_CAP;
            d += n - PRINTER_QUEUE_CAP;
            n = PRINTER_QUEUE_CAP;
            head = 0;
            size = 0;
        } else if (size + n > PRINTER_QUEUE_CAP) {
            pop(size + n - PRINTER_QUEUE_CAP);
            dropped = true;
        }
        if (ring.empty()) ring.resize(PRINTER_QUEUE_CAP);
        std::size_t tail = (head + size) % PRINTER_QUEUE_CAP;
        std::size_t first = std::min(n, PRINTER_QUEUE_CAP - tail);
        std::memcpy(ring.data() + tail, d, first);
        std::memcpy(ring.data(), d + first, n - first);
        size += n;
        return dropped;
    }
    std::size_t front_len() const { return std::min(size, PRINTER_QUEUE_CAP - head); }
    const uint8_t *front() const { return ring.data() + head; }
    void pop(std::size_t k) {
        head = (head + k) % PRINTER_QUEUE_CAP;
        size -= k;
        if (size == 0) head = 0;
    }
    void clear() {
        head = 0;
        size = 0;
    }
};

// Attempts to flush the queue while it grows; each attempt is a system call.
constexpr std::size_t RETRY_EVERY = 4096;

struct Printer {
    PrinterState state = PrinterState::Closed;
    int fd = -1;
    pid_t pid = -1;      // the command of this job
    bool ending = false; // the echo was switched off: close once drained
    bool overflow_told = false;
    bool silent = false; // no printer named: drop without a notice
    std::size_t since_try = 0;
    PrinterNotice notice = PrinterNotice::None;
    ByteQueue queue;
    std::vector<pid_t> ended; // commands whose pipe is closed, not yet reaped
};
Printer pr;

// True when pid is gone (reaped now, or by someone else).
bool reap(pid_t pid) {
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == 0) return false;
        if (r < 0 && errno == EINTR) continue;
        return true;
    }
}

void reap_ended() {
    std::erase_if(pr.ended, [](pid_t p) { return reap(p); });
}

// Closes the job's descriptor; its command gets end of file and is reaped when it ends.
void job_close() {
    if (pr.fd >= 0) ::close(pr.fd);
    pr.fd = -1;
    if (pr.pid > 0 && !reap(pr.pid)) pr.ended.push_back(pr.pid);
    pr.pid = -1;
    pr.queue.clear();
    pr.ending = false;
    pr.since_try = 0;
}

void job_fail() {
    job_close();
    pr.state = PrinterState::Sink;
    if (!pr.silent) pr.notice = PrinterNotice::Failed;
}

int spawn_command(const char *cmd) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    // A command that stops reading must give EPIPE, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Only the renderer writes to the terminal. Its own group lets reset end it with its
    // children.
    ChildStdio io{p[0], CHILD_NULL, CHILD_NULL};
    int error = 0;
    pid_t pid = host_child_start({"/bin/sh", "-c", cmd}, io, error);
    ::close(p[0]);
    if (pid < 0) {
        ::close(p[1]);
        return -1;
    }
    ::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) | O_NONBLOCK);
    pr.pid = pid;
    return p[1];
}

void job_open() {
    const char *name = std::getenv("KESTRAM_PRINTER");
    pr.silent = name == nullptr || *name == '\0';
    pr.overflow_told = false;
    if (pr.silent) {
        pr.state = PrinterState::Sink;
        return;
    }
    if (*name == '|') {
        pr.fd = spawn_command(name + 1);
    } else {
        pr.fd =
            ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    }
    if (pr.fd < 0) {
        job_fail();
        return;
    }
    pr.state = PrinterState::Open;
}

// Writes from p as far as the printer takes it now. Returns the count written, or -1
// when the printer failed.
long write_some(const uint8_t *p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(pr.fd, p + done, n - done);
        if (w > 0) {
            done += std::size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
        return -1; // EPIPE, EIO, ENOSPC: the printer is gone
    }
    return long(done);
}

void flush_queue() {
    pr.since_try = 0;
    while (pr.state == PrinterState::Open && pr.queue.size > 0) {
        std::size_t len = pr.queue.front_len();
        long w = write_some(pr.queue.front(), len);
        if (w < 0) {
            job_fail();
            return;
        }
        pr.queue.pop(std::size_t(w));
        if (std::size_t(w) < len) return; // full for now
    }
}

void note_overflow() {
    if (pr.overflow_told) return;
    pr.overflow_told = true;
    if (pr.notice == PrinterNotice::None) pr.notice = PrinterNotice::Overflow;
}

long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void nap_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace

void host_printer_write(const uint8_t *data, std::size_t n) {
    if (n == 0) return;
    if (!pr.ended.empty()) reap_ended();
    if (pr.state == PrinterState::Closed) job_open();
    if (pr.state != PrinterState::Open) return;
    pr.ending = false;
    if (pr.queue.size == 0) {
        long w = write_some(data, n);
        if (w < 0) {
            job_fail();
            return;
        }
        data += w;
        n -= std::size_t(w);
        if (n == 0) return;
        if (pr.queue.push(data, n)) note_overflow();
        return;
    }
    if (pr.queue.push(data, n)) note_overflow();
    pr.since_try += n;
    if (pr.since_try >= RETRY_EVERY) flush_queue();
}

void host_printer_pump() {
    if (!pr.ended.empty()) reap_ended();
    if (pr.state != PrinterState::Open) return;
    flush_queue();
    if (pr.state == PrinterState::Open && pr.ending && pr.queue.size == 0) {
        job_close();
        pr.state = PrinterState::Closed;
    }
}

void host_printer_end_job() {
    if (pr.state == PrinterState::Sink) {
        pr.state = PrinterState::Closed; // the next job tries the printer again
        return;
    }
    if (pr.state != PrinterState::Open) return;
    pr.ending = true;
    host_printer_pump();
}

void host_printer_close(int wait_ms) {
    long deadline = now_ms() + std::max(wait_ms, 0);
    while (pr.state == PrinterState::Open && pr.queue.size > 0) {
        long left = deadline - now_ms();
        if (left <= 0) break;
        pollfd p{pr.fd, POLLOUT, 0};
        if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) break;
        flush_queue();
    }
    job_close();
    pr.state = PrinterState::Closed;
    for (;;) {
        reap_ended();
        if (pr.ended.empty() || now_ms() >= deadline) break;
        nap_ms(5);
    }
    // A command still running is left to finish on its own after the program ends.
}

int host_printer_poll_fd() {
    return pr.state == PrinterState::Open && pr.queue.size > 0 ? pr.fd : -1;
}

PrinterNotice host_printer_take_notice() {
    PrinterNotice n = pr.notice;
    pr.notice = PrinterNotice::None;
    return n;
}

PrinterState host_printer_state() {
    return pr.state;
}

std::size_t host_printer_queued() {
    return pr.queue.size;
}

void host_printer_reset() {
    pid_t job = pr.pid;
    pr.pid = -1;
    job_close();
    if (job > 0) pr.ended.push_back(job);
    for (pid_t p : pr.ended) {
        if (reap(p)) continue;
        ::kill(-p, SIGKILL); // still ours: not yet reaped
        while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pr.ended.clear();
    pr.state = PrinterState::Closed;
    pr.notice = PrinterNotice::None;
    pr.overflow_told = false;
    pr.silent = false;
    pr.queue.ring = {};
}
