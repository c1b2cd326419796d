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

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace {

void signal_fd(int fd) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// Sets data_fd; with the area's lock held, so that the taker's clear never comes between
// the mark and the write.
void rx_signal_locked(RxArea &a) {
    a.signalled = true;
    signal_fd(a.data_fd);
}

// Appends n bytes to the area, which has room for them, and a loss the kernel counted
// before they were read; a chunk that cannot be mapped loses the rest. A loss becomes a
// gap after the bytes kept.
void rx_keep(RxArea &a, const uint8_t *p, std::size_t n, long kernel_lost) {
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
    if (lost == 0) return;
    // Losses that follow one not yet told are told with it.
    if (!a.gap) {
        a.gap = true;
        a.gap_at = a.kept_total;
        a.gap_lost = 0;
    }
    a.gap_lost += lost;
    a.lost_total.fetch_add(lost, std::memory_order_relaxed);
}

// Stores n bytes as rx_keep does, and wakes a taker that waits for them; true when it
// did.
bool rx_store(RxArea &a, const uint8_t *p, std::size_t n, long kernel_lost) {
    std::lock_guard<std::mutex> lock(a.m);
    rx_keep(a, p, n, kernel_lost);
    // A take is still to come (a holding taker's at its frame): no system call.
    if (!a.taker_waits || a.taker_holds) return false;
    a.taker_waits = false;
    rx_signal_locked(a);
    return true;
}

// The far end is gone: said after everything read before it was stored, and always
// signalled, so that the taker learns it whether it waits or not.
void rx_hang_up(RxArea &a) {
    std::lock_guard<std::mutex> lock(a.m);
    a.hung_up.store(true, std::memory_order_release);
    rx_signal_locked(a);
}

// Reads closer together than this do not tell the line's rate.
constexpr long RATE_US = 1000;

// Waits RX_NAP_MS, or until the taker waits for any byte (nap_fd), or until the reader is
// to end; false then. One system call a nap.
bool rx_nap(RxArea &a) {
    {
        std::lock_guard<std::mutex> lock(a.m);
        if (a.taker_waits && !a.taker_holds) return true;
        a.reader_naps = true;
    }
    std::array<pollfd, 2> p{{{a.nap_fd, POLLIN, 0}, {a.stop_fd, POLLIN, 0}}};
    const int ready = ::poll(p.data(), p.size(), RX_NAP_MS);
    {
        std::lock_guard<std::mutex> lock(a.m);
        a.reader_naps = false;
    }
    if (ready > 0 && p[0].revents != 0) {
        uint64_t n = 0;
        (void)!::read(a.nap_fd, &n, sizeof n);
    }
    return !(ready > 0 && p[1].revents != 0);
}

// Bytes the taker holds for its frame and has not been told of: the reader looks for the
// line going quiet.
bool rx_withheld(RxArea &a) {
    std::lock_guard<std::mutex> lock(a.m);
    return a.taker_holds && a.stored > 0 && !a.signalled;
}

// The line went quiet with bytes a holding taker has not been told of: it is told now.
void rx_quiet(RxArea &a) {
    std::lock_guard<std::mutex> lock(a.m);
    if (a.taker_holds && a.stored > 0 && !a.signalled) rx_signal_locked(a);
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
    auto last_read = std::chrono::steady_clock::now();
    bool slow = false;   // the line brings less than RX_NAP_BELOW in a nap's time
    bool napped = false; // the last read was followed by a nap
    for (;;) {
        if (!rx_wait_room(*a)) return;
        // Bytes held for the taker's frame: nothing more after a nap, or for RX_QUIET_MS,
        // is the line going quiet.
        const int timeout = rx_withheld(*a) ? (napped ? 0 : RX_QUIET_MS) : -1;
        napped = false;
        std::array<pollfd, 2> p{{{fd, POLLIN, 0}, {a->stop_fd, POLLIN, 0}}};
        const int ready = ::poll(p.data(), p.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            rx_quiet(*a);
            continue;
        }
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) != 0) {
            ssize_t r = ::read(fd, buf.get(), RX_CHUNK);
            if (r > 0) {
                // Bytes nobody waits for are taken at the taker's next turn (the next
                // frame): what comes meanwhile can wait in the kernel for a nap, and is
                // then read in one piece, unless it comes fast. The rate is what a read
                // brought since the one before, when that was a moment ago at least (a
                // flood also comes in small pieces, close together); a read the taker
                // waited for starts a burst, of a rate not known yet.
                const auto now = std::chrono::steady_clock::now();
                const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
                                       now - std::exchange(last_read, now))
                                       .count();
                if (rx_store(*a, buf.get(), std::size_t(r), overruns.take())) {
                    slow = false;
                    continue;
                }
                if (since >= RATE_US)
                    slow = uint64_t(r) * RX_NAP_MS * 1000 < RX_NAP_BELOW * uint64_t(since);
                if (slow && !rx_nap(*a)) return;
                napped = slow;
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
    rx_hang_up(*a);
}

void rx_clear_wake(RxArea &a) {
    uint64_t n = 0;
    (void)!::read(a.data_fd, &n, sizeof n);
}

// Moves up to cap bytes into buf, up to the next gap, and wakes a reader that waits for
// the room this made. An area found empty asks for the next store's wake when arm says
// so (the line has not ended), and has the last one cleared: under the lock, so that no
// store comes between the look and the ask.
std::size_t rx_take_some(RxArea &a, uint8_t *buf, std::size_t cap, long &lost, bool arm,
                         bool &hung_up) {
    std::lock_guard<std::mutex> lock(a.m);
    // The reader stores everything it got before it says the far end is gone, both under
    // the lock: a look that finds nothing after a hang-up leaves nothing behind.
    hung_up = a.hung_up.load(std::memory_order_acquire);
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
    if (n > 0) a.taker_holds = false; // it takes; it may hold again before its next wait
    if (n == 0 && arm && !hung_up) {
        a.taker_waits = true;
        if (a.signalled) {
            rx_clear_wake(a);
            a.signalled = false;
        }
    }
    return n;
}

// The areas alive, for the idle wait, which knows a line by the descriptor it waits on.
// The main thread's alone: areas start and stop there.
std::vector<RxArea *> live_areas;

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
    a->nap_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool ok = a->data_fd >= 0 && a->stop_fd >= 0 && a->nap_fd >= 0;
    if (ok) {
        try {
            a->reader = std::thread(rx_reader, a.get(), fd);
        } catch (const std::system_error &) {
            ok = false;
        }
    }
    if (!ok) {
        for (int f : {a->data_fd, a->stop_fd, a->nap_fd})
            if (f >= 0) ::close(f);
        return nullptr;
    }
    live_areas.push_back(a.get());
    return a;
}

void rxarea_stop(std::unique_ptr<RxArea> &a) {
    if (!a) return;
    std::erase(live_areas, a.get());
    {
        std::lock_guard<std::mutex> lock(a->m);
        a->stopping = true;
    }
    a->room.notify_one();
    signal_fd(a->stop_fd);
    a->reader.join();
    for (int f : {a->data_fd, a->stop_fd, a->nap_fd}) ::close(f);
    a.reset();
}

RxTaken rxarea_take(RxArea &a, uint8_t *buf, std::size_t cap, long &lost, bool look_again) {
    bool hung_up = false;
    std::size_t n = rx_take_some(a, buf, cap, lost, look_again, hung_up);
    return {n, n == 0 && hung_up};
}

void rxarea_wake(RxArea &a) {
    std::lock_guard<std::mutex> lock(a.m);
    rx_signal_locked(a);
}

bool rxarea_wait_fd(int fd, bool hold) {
    auto it = std::find_if(live_areas.begin(), live_areas.end(),
                           [fd](const RxArea *a) { return a->data_fd == fd; });
    if (it == live_areas.end()) return false;
    RxArea &a = **it;
    std::lock_guard<std::mutex> lock(a.m);
    a.taker_holds = hold;
    if (hold) {
        // What came since the take waits for the frame too.
        if (a.signalled) {
            rx_clear_wake(a);
            a.signalled = false;
        }
    } else if (a.reader_naps) {
        signal_fd(a.nap_fd); // what the line brings now is waited for
    }
    return true;
}
