// The capture file's writer: a buffer of its own over a descriptor, so that a failed write
// is seen at once and the file keeps exactly what reached it.
#include "platform/files/capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/sjis_text.h"
#include "platform/files/dosname.h"
#include "platform/files/textdecode.h"
#include "platform/model/sjis.h"
#include "platform/terminal/session.h"

namespace {

// The receive path only copies bytes into a block; a thread of the capture's own turns
// full blocks into the file's text and writes them, on another core while the screen
// takes the burst. BLOCKS bounds what waits for the disk: when all are full, the
// receive path waits for one, as it waited for its own write before.
constexpr std::size_t BLOCK_SIZE = 256 * 1024;
constexpr std::size_t BLOCKS = 4;
constexpr std::size_t OUT_SIZE = sjis_text_room(BLOCK_SIZE);
constexpr uint8_t CR = 0x0D, LF = 0x0A;

using Classes = std::array<uint8_t, 256>;

constexpr Classes NONE{}; // nothing stored straight: no file takes it

constexpr Classes all_plain() {
    Classes c{};
    for (auto &v : c) v = 1;
    return c;
}
constexpr Classes BYTES_PLAIN = all_plain(); // the block holds the bytes as received

// One block of received bytes, in order.
struct Block {
    std::unique_ptr<uint8_t[]> data; // made at the first open
    std::size_t len = 0;
};

// The file's side, touched by the writer thread only (by the main thread when there is
// no thread: in test mode, and once the writer has ended).
struct Writer {
    bool text = false;
    SjisText sjis;         // a lead byte waiting for its partner
    bool after_cr = false; // the last byte was a CR, written as LF: an LF now is its pair
    std::unique_ptr<uint8_t[]> out;
};

// A FIFO or a device that takes nothing now is waited on in slices this long.
constexpr int FULL_SLICE_MS = 100;

struct Capture {
    int fd = -1;
    bool threaded = false;
    bool nonblocking = false; // a FIFO or a device: its writes may find no room
    // A quit while a write waits for room: the write fails, as one that found no room on
    // a disk does. Set by the main thread, read by the writer.
    std::atomic<bool> abandon{false};
    std::array<Block, BLOCKS> blocks;
    std::size_t current = 0; // the block the receive path fills
    bool handed = false;     // a block went to the writer since the last wait for it
    Writer w;
    // Between the two threads, under m.
    std::mutex m;
    std::condition_variable work; // a block to write, or the end
    std::condition_variable done; // a block written, free again
    std::deque<std::size_t> full; // blocks to write, oldest first
    std::vector<std::size_t> spare;
    bool writing = false; // the writer holds a block
    bool ending = false;
    bool dropping = false; // what waits is not written
    bool failed = false;   // a write failed: nothing more is written
    std::thread thread;
};
Capture cap;
CaptureWriter writer_kind = CaptureWriter::Auto;

uint8_t *block_begin() {
    return cap.blocks[cap.current].data.get();
}

bool failed_now() {
    std::lock_guard lock(cap.m);
    return cap.failed;
}

// CR LF and a lone CR as LF, in place; a CR at the end leaves its LF to the next block.
// The converter passes CR and LF through in their places, so this may follow it.
std::size_t lf_line_ends(Writer &w, uint8_t *p, std::size_t n) {
    std::size_t i = 0, o = 0;
    if (w.after_cr && n > 0) {
        w.after_cr = false;
        if (p[0] == LF) i = 1;
    }
    while (i < n) {
        const void *cr = std::memchr(p + i, CR, n - i);
        std::size_t end = cr != nullptr ? std::size_t(static_cast<const uint8_t *>(cr) - p) : n;
        if (o != i) std::memmove(p + o, p + i, end - i);
        o += end - i;
        i = end;
        if (i == n) break;
        p[o++] = LF;
        if (++i == n) {
            w.after_cr = true;
            break;
        }
        if (p[i] == LF) i++;
    }
    return o;
}

// A block as text for the host into w.out: its characters, then its line ends.
std::size_t convert(Writer &w, const uint8_t *p, std::size_t n) {
    std::size_t len = sjis_text_convert(w.sjis, p, n, w.out.get());
    return lf_line_ends(w, w.out.get(), len);
}

// Writes n bytes whole. A short write is followed by another for the rest, so a full
// disk is told by the write that finds no room, after what fitted went out.
bool write_all(const uint8_t *p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::write(cap.fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && cap.nonblocking) {
            // A reader that has not taken the last bytes yet: waited on until a quit. The
            // writer thread learns of it from the main thread's waits.
            if (cap.threaded ? cap.abandon.load() : host_quit_requested()) return false;
            pollfd pf{cap.fd, POLLOUT, 0};
            ::poll(&pf, 1, FULL_SLICE_MS);
            continue;
        }
        if (r <= 0) return false;
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

bool write_block(const Block &b) {
    if (!cap.w.text) return write_all(b.data.get(), b.len);
    return write_all(cap.w.out.get(), convert(cap.w, b.data.get(), b.len));
}

void writer_main() {
    std::unique_lock lock(cap.m);
    for (;;) {
        cap.work.wait(lock, [] { return !cap.full.empty() || cap.ending; });
        if (cap.full.empty()) return;
        std::size_t i = cap.full.front();
        cap.full.pop_front();
        bool skip = cap.failed || cap.dropping;
        cap.writing = true;
        lock.unlock();
        bool ok = skip || write_block(cap.blocks[i]);
        lock.lock();
        cap.writing = false;
        if (!ok) cap.failed = true;
        cap.blocks[i].len = 0;
        cap.spare.push_back(i);
        cap.done.notify_all();
    }
}

// The block is read next by the writer on another core: stores that go past this core's
// cache spare the receive path a cache miss for every line of it that the writer read last.
void copy_streaming(uint8_t *to, const uint8_t *from, std::size_t n) {
#if defined(__SSE2__)
    while (n > 0 && (reinterpret_cast<uintptr_t>(to) & 15) != 0) {
        *to++ = *from++;
        --n;
    }
    for (; n >= 16; n -= 16, to += 16, from += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(to),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
    while (n > 0) {
        *to++ = *from++;
        --n;
    }
    _mm_sfence();
#else
    std::memcpy(to, from, n);
#endif
}

// The fast path stores a byte straight while a file takes it.
void set_classes() {
    bool takes = cap.fd >= 0 && !(cap.threaded ? failed_now() : cap.failed);
    capture_state.plain = takes ? BYTES_PLAIN.data() : NONE.data();
}

// The main thread waits for the writer; a quit requested meanwhile makes a write that
// waits for room give up, so that the wait ends.
template <class Pred> void wait_writer(std::unique_lock<std::mutex> &lock, Pred ready) {
    while (!cap.done.wait_for(lock, std::chrono::milliseconds(FULL_SLICE_MS), ready))
        if (cap.nonblocking && host_quit_requested()) cap.abandon = true;
}

// The filled part of the current block goes to be written, and the receive path gets an
// empty one, waiting for it when every block waits for the disk.
bool hand_off() {
    Block &b = cap.blocks[cap.current];
    b.len = std::size_t(capture_state.pos - b.data.get());
    if (b.len == 0) return !(cap.threaded ? failed_now() : cap.failed);
    if (!cap.threaded) {
        if (!cap.failed && !write_block(b)) cap.failed = true;
        b.len = 0;
        capture_state.pos = block_begin();
        if (cap.failed) set_classes();
        return !cap.failed;
    }
    std::unique_lock lock(cap.m);
    cap.full.push_back(cap.current);
    cap.handed = true;
    cap.work.notify_one();
    wait_writer(lock, [] { return !cap.spare.empty(); });
    cap.current = cap.spare.back();
    cap.spare.pop_back();
    bool ok = !cap.failed;
    lock.unlock();
    capture_state.pos = block_begin();
    capture_state.end = block_begin() + BLOCK_SIZE;
    if (!ok) set_classes();
    return ok;
}

// Everything received so far written (or failed): the writer waits with nothing to do.
bool write_out() {
    bool ok = hand_off();
    if (!cap.threaded || !cap.handed) return ok;
    std::unique_lock lock(cap.m);
    wait_writer(lock, [] { return cap.full.empty() && !cap.writing; });
    cap.handed = false;
    bool written = !cap.failed;
    lock.unlock();
    if (!written) set_classes(); // the fast path stops taking at once
    return written;
}

// The writer thread ended, the file closed, nothing open. False when the close failed.
bool finish() {
    if (cap.threaded) {
        {
            std::lock_guard lock(cap.m);
            cap.ending = true;
        }
        cap.work.notify_one();
        cap.thread.join();
    }
    bool closed = ::close(cap.fd) == 0;
    cap.fd = -1;
    cap.threaded = false;
    set_classes();
    return closed;
}

} // namespace

CaptureState capture_state{nullptr, nullptr, NONE.data()};

bool host_capture_open(const char *name, bool append, CaptureForm form) {
    if (cap.fd >= 0 || name == nullptr || *name == '\0') return false;
    std::string path = dos_host_path(name, DosUse::Create);
    if (path.empty()) return false;
    // Never waits to open: a FIFO with no reader is a file that cannot be opened.
    int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return false;
    struct stat st {};
    cap.nonblocking = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    if (!cap.nonblocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    cap.abandon = false;
    cap.fd = fd;
    cap.w.text = form == CaptureForm::Text && file_charset() != FileCharset::ShiftJis;
    cap.w.sjis = SjisText{};
    cap.w.after_cr = false;
    if (cap.w.text) {
        sjis_text_prepare(); // here, not on the writer's first block
        if (!cap.w.out) cap.w.out = std::make_unique<uint8_t[]>(OUT_SIZE);
    }
    for (Block &b : cap.blocks)
        if (!b.data) b.data = std::make_unique<uint8_t[]>(BLOCK_SIZE);
    cap.current = 0;
    cap.full.clear();
    cap.spare.clear();
    for (std::size_t i = 1; i < BLOCKS; i++) cap.spare.push_back(i);
    cap.handed = cap.writing = cap.ending = cap.dropping = cap.failed = false;
    // The tests run the writer in line, so that what they check was written when they look.
    cap.threaded = writer_kind == CaptureWriter::Thread ||
                   (writer_kind == CaptureWriter::Auto && !host_test_mode());
    if (cap.threaded) cap.thread = std::thread(writer_main);
    capture_state.pos = block_begin();
    capture_state.end = block_begin() + BLOCK_SIZE;
    set_classes();
    return true;
}

void host_capture_writer(CaptureWriter kind) {
    writer_kind = kind;
}

bool host_capture_is_open() {
    return cap.fd >= 0;
}

bool capture_put_slow(uint8_t b) {
    if (cap.fd < 0 || capture_state.plain == NONE.data()) return false;
    if (!hand_off()) return false;
    *capture_state.pos++ = b;
    return true;
}

bool host_capture_write(const uint8_t *p, std::size_t n) {
    CaptureState &c = capture_state;
    if (c.plain == NONE.data()) return false;
    while (n > 0) {
        if (c.pos == c.end && !hand_off()) return false;
        std::size_t take = std::min(n, std::size_t(c.end - c.pos));
        copy_streaming(c.pos, p, take);
        c.pos += take;
        p += take;
        n -= take;
    }
    return true;
}

bool host_capture_failed() {
    if (cap.fd < 0) return false;
    return cap.threaded ? failed_now() : cap.failed;
}

bool host_capture_close() {
    if (cap.fd < 0) return true;
    bool ok = write_out();
    // The writer waits with nothing to do: its state is the main thread's now.
    uint8_t lead = 0;
    if (ok && sjis_text_finish(cap.w.sjis, &lead) != 0) ok = write_all(&lead, 1);
    return finish() && ok;
}

void host_capture_drop() {
    if (cap.fd < 0) return;
    if (cap.threaded) {
        std::lock_guard lock(cap.m);
        cap.dropping = true;
        cap.abandon = true; // nor what waits for room
    }
    (void)finish();
}

bool host_capture_idle() {
    if (cap.fd < 0 || capture_state.plain == NONE.data()) return false;
    if (capture_state.pos == block_begin() && !cap.handed) return false;
    return !write_out();
}
