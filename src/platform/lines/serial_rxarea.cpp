// The reader thread of a line and its receive area, in 64 KB chunks up to 4 MiB.
#include "platform/lines/serial_rxarea.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

void signal_fd(int fd) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// Appends n bytes to the area, as far as the limit allows; the rest is a gap. True when
// the area was empty before: only then can the taker be waiting.
bool rx_store(RxArea &a, const uint8_t *p, std::size_t n) {
    std::lock_guard<std::mutex> lock(a.m);
    const bool was_empty = a.stored == 0;
    const std::size_t room = std::min(n, RX_LIMIT - a.stored);
    std::size_t keep = 0;
    while (keep < room) {
        if (a.chunks.empty() || a.chunks.back()->len == RX_CHUNK) {
            std::unique_ptr<RxChunk> c = a.spare ? std::move(a.spare) : std::make_unique<RxChunk>();
            if (c->data == nullptr) break; // no memory: the rest is lost like an overflow
            c->len = 0;
            a.chunks.push_back(std::move(c));
        }
        RxChunk &c = *a.chunks.back();
        std::size_t k = std::min(room - keep, RX_CHUNK - c.len);
        std::memcpy(c.data + c.len, p + keep, k);
        c.len += k;
        keep += k;
    }
    a.stored += keep;
    a.kept_total += keep;
    if (keep == n) return was_empty;
    // Losses that follow one not yet told are told with it.
    if (!a.gap) {
        a.gap = true;
        a.gap_at = a.kept_total;
        a.gap_lost = 0;
    }
    a.gap_lost += long(n - keep);
    a.lost_total.fetch_add(long(n - keep), std::memory_order_relaxed);
    return was_empty;
}

void rx_reader(RxArea *a, int fd) {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr); // signals are the main loop's
    std::unique_ptr<uint8_t[]> buf(new uint8_t[RX_CHUNK]);
    for (;;) {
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
                if (rx_store(*a, buf.get(), std::size_t(r))) signal_fd(a->data_fd);
                continue;
            }
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        } else if ((p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
            continue;
        }
        break; // end of file, an error or a hang-up: the far end is gone
    }
    a->hung_up.store(true, std::memory_order_release);
    signal_fd(a->data_fd);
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
    signal_fd(a->stop_fd);
    a->reader.join();
    for (int f : {a->data_fd, a->stop_fd}) ::close(f);
    a.reset();
}

std::size_t rxarea_take(RxArea &a, uint8_t *buf, std::size_t cap, long &lost) {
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
    return n;
}

bool rxarea_clear_wake(RxArea &a) {
    uint64_t n = 0;
    return ::read(a.data_fd, &n, sizeof n) == ssize_t(sizeof n) && n > 0;
}
