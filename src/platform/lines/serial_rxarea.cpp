// The reader thread of a line and its receive area, in 64 KB chunks up to 4 MiB; a full
// area holds the line.
#include "platform/lines/serial_rxarea.h"

#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

void signal_fd(int fd) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// Appends n bytes to the area, which has room for them, and a loss the kernel counted
// before they were read; a chunk that cannot be mapped loses the rest. A loss becomes a
// gap after the bytes kept. True when the area was empty before: only then can the taker
// be waiting.
bool rx_store(RxArea &a, const uint8_t *p, std::size_t n, long kernel_lost) {
    std::lock_guard<std::mutex> lock(a.m);
    const bool was_empty = a.stored == 0;
    std::size_t keep = 0;
    while (keep < n) {
        if (a.chunks.empty() || a.chunks.back()->len == RX_CHUNK) {
            std::unique_ptr<RxChunk> c = a.spare ? std::move(a.spare) : std::make_unique<RxChunk>();
            if (c->data == nullptr) break; // no memory: the rest is lost like an overrun
            c->len = 0;
            a.chunks.push_back(std::move(c));
        }
        RxChunk &c = *a.chunks.back();
        std::size_t k = std::min(n - keep, RX_CHUNK - c.len);
        std::memcpy(c.data + c.len, p + keep, k);
        c.len += k;
        keep += k;
    }
    a.stored += keep;
    a.kept_total += keep;
    const long lost = long(n - keep) + kernel_lost;
    if (lost == 0) return was_empty;
    // Losses that follow one not yet told are told with it.
    if (!a.gap) {
        a.gap = true;
        a.gap_at = a.kept_total;
        a.gap_lost = 0;
    }
    a.gap_lost += lost;
    a.lost_total.fetch_add(lost, std::memory_order_relaxed);
    return was_empty;
}

// Waits until the area has room for a whole read: a full area leaves the line unread, so
// that its flow control holds the sender. False when the reader is to end.
bool rx_wait_room(RxArea &a) {
    std::unique_lock<std::mutex> lock(a.m);
    if (RX_LIMIT - a.stored < RX_CHUNK) {
        a.reader_waits = true;
        a.room.wait(lock, [&a] { return a.stopping || RX_LIMIT - a.stored >= RX_CHUNK; });
        a.reader_waits = false;
    }
    return !a.stopping;
}

// The receive overruns a tty's driver counts (of its hardware and of its buffers); a
// driver without the counts (a pty) and a socket answer nothing.
struct Overruns {
    int fd = -1;
    bool counted = false;
    long seen = 0;
    explicit Overruns(int f) : fd(f) { counted = read(seen); }
    bool read(long &n) const {
        serial_icounter_struct c{};
        if (::ioctl(fd, TIOCGICOUNT, &c) != 0) return false;
        n = long(c.overrun) + long(c.buf_overrun);
        return true;
    }
    // What was lost since the last look.
    long take() {
        long now = 0;
        if (!counted || !read(now)) return 0;
        return now - std::exchange(seen, now);
    }
};

void rx_reader(RxArea *a, int fd) {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr); // signals are the main loop's
    std::unique_ptr<uint8_t[]> buf(new uint8_t[RX_CHUNK]);
    Overruns overruns(fd);
    for (;;) {
        if (!rx_wait_room(*a)) return;
        std::array<pollfd, 2> p{{{fd, POLLIN, 0}, {a->stop_fd, POLLIN, 0}}};
        if (::poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) != 0) {
            ssize_t r = ::read(fd, buf.get(), RX_CHUNK);
            if (r > 0) {
                // The taker clears the wake only after a take that found the area empty,
                // and looks once more before it waits; so a store into an area that was
                // not empty has a take still to come, and needs no system call.
                if (rx_store(*a, buf.get(), std::size_t(r), overruns.take())) signal_fd(a->data_fd);
                continue;
            }
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r < 0) a->end_error.store(errno, std::memory_order_relaxed);
        } else if ((p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
            continue;
        } else {
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0)
                a->end_error.store(err, std::memory_order_relaxed);
        }
        break; // end of file, an error or a hang-up: the far end is gone
    }
    a->hung_up.store(true, std::memory_order_release);
    signal_fd(a->data_fd);
}

// Moves up to cap bytes into buf, up to the next gap, and wakes a reader that waits for
// the room this made.
std::size_t rx_take_some(RxArea &a, uint8_t *buf, std::size_t cap, long &lost) {
    std::lock_guard<std::mutex> lock(a.m);
    if (a.gap && a.taken_total == a.gap_at) {
        lost += a.gap_lost;
        a.gap = false;
    }
    std::size_t n = std::min(a.stored, cap);
    if (a.gap) n = std::min<std::size_t>(n, a.gap_at - a.taken_total);
    for (std::size_t done = 0; done < n;) {
        RxChunk &c = *a.chunks.front();
        std::size_t k = std::min(n - done, c.len - a.front_pos);
        std::memcpy(buf + done, c.data + a.front_pos, k);
        a.front_pos += k;
        done += k;
        if (a.front_pos == RX_CHUNK) {
            a.spare = std::move(a.chunks.front());
            a.chunks.pop_front();
            a.front_pos = 0;
        }
    }
    a.stored -= n;
    a.taken_total += n;
    // An area that keeps up reuses the start of its one chunk.
    if (a.stored == 0 && !a.chunks.empty()) {
        a.chunks.front()->len = 0;
        a.front_pos = 0;
    }
    if (a.reader_waits && RX_LIMIT - a.stored >= RX_CHUNK) {
        a.reader_waits = false; // woken once
        a.room.notify_one();
    }
    return n;
}

void rx_clear_wake(RxArea &a) {
    uint64_t n = 0;
    (void)!::read(a.data_fd, &n, sizeof n);
}

} // namespace

RxChunk::RxChunk() {
    void *p = ::mmap(nullptr, RX_CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) data = static_cast<uint8_t *>(p);
}

RxChunk::~RxChunk() {
    if (data != nullptr) ::munmap(data, RX_CHUNK);
}

std::unique_ptr<RxArea> rxarea_start(int fd) {
    auto a = std::make_unique<RxArea>();
    a->data_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    a->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool ok = a->data_fd >= 0 && a->stop_fd >= 0;
    if (ok) {
        try {
            a->reader = std::thread(rx_reader, a.get(), fd);
        } catch (const std::system_error &) {
            ok = false;
        }
    }
    if (!ok) {
        for (int f : {a->data_fd, a->stop_fd})
            if (f >= 0) ::close(f);
        return nullptr;
    }
    return a;
}

void rxarea_stop(std::unique_ptr<RxArea> &a) {
    if (!a) return;
    {
        std::lock_guard<std::mutex> lock(a->m);
        a->stopping = true;
    }
    a->room.notify_one();
    signal_fd(a->stop_fd);
    a->reader.join();
    for (int f : {a->data_fd, a->stop_fd}) ::close(f);
    a.reset();
}

RxTaken rxarea_take(RxArea &a, uint8_t *buf, std::size_t cap, long &lost, bool look_again) {
    // The hang-up is read before each look: the reader stores everything it got before it
    // says so, so a look that finds nothing after a hang-up leaves nothing behind.
    bool hung_up = a.hung_up.load(std::memory_order_acquire);
    std::size_t n = rx_take_some(a, buf, cap, lost);
    if (n == 0 && !hung_up && look_again) {
        rx_clear_wake(a);
        hung_up = a.hung_up.load(std::memory_order_acquire);
        n = rx_take_some(a, buf, cap, lost);
    }
    return {n, n == 0 && hung_up};
}

void rxarea_wake(RxArea &a) {
    signal_fd(a.data_fd);
}
