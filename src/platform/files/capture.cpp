// The capture file's writer: a buffer of its own over a descriptor, so that a failed write
// is seen at once and the file keeps exactly what reached it.
#include "platform/files/capture.h"

#include <fcntl.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/charset.h"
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
// A byte of text becomes at most three (a half-width katakana), two more for a lead
// byte left from the block before.
constexpr std::size_t OUT_SIZE = 3 * BLOCK_SIZE + 8;
constexpr uint8_t CR = 0x0D, LF = 0x0A;

using Classes = std::array<uint8_t, 256>;

constexpr Classes NONE{}; // nothing stored straight: no file takes it

constexpr Classes all_plain() {
    Classes c{};
    for (auto &v : c) v = 1;
    return c;
}
constexpr Classes BYTES_PLAIN = all_plain(); // the block holds the bytes as received

// What a byte from 80h up and the byte after it give: the UTF-8 of the character they
// start, packed as used << 28 | length << 24 | bytes (the first in the lowest byte, as a
// little-endian store writes them), used being the bytes it takes (2 for a pair, 1 for
// half-width katakana); 0 when the byte starts no character that converts.
constexpr int USED_SHIFT = 28, LENGTH_SHIFT = 24;
static_assert(std::endian::native == std::endian::little, "the packed UTF-8 is stored whole");
struct Utf8Table {
    std::array<uint32_t, 128 * 256> two{}; // by (byte - 80h) * 256 + the byte after it
    uint32_t at(uint8_t b, uint8_t next) const { return two[std::size_t((b - 0x80) * 256 + next)]; }
};

uint32_t pack(const std::string &u, uint32_t used) {
    // One code point of at most three bytes (code page 932 is all in the BMP), never the
    // replacement character that stands for what did not convert.
    if (u.empty() || u.size() > 3 || u.find("\xEF\xBF\xBD") != std::string::npos) return 0;
    uint32_t v = used << USED_SHIFT | uint32_t(u.size()) << LENGTH_SHIFT;
    for (std::size_t i = 0; i < u.size(); i++) v |= uint32_t(uint8_t(u[i])) << (8 * i);
    return v;
}

// Made once, on the first text capture of the run.
const Utf8Table &utf8_table() {
    static const std::unique_ptr<Utf8Table> table = [] {
        auto t = std::make_unique<Utf8Table>();
        for (int lead = 0x81; lead <= 0xFC; lead++) {
            if (!sjis_is_lead(uint8_t(lead))) continue;
            for (int trail = 0x40; trail <= 0xFC; trail++) {
                if (!sjis_is_trail(uint8_t(trail))) continue;
                const char two[2] = {char(lead), char(trail)};
                t->two[std::size_t((lead - 0x80) * 256 + trail)] =
                    pack(utf8_from_sjis(std::string_view(two, 2)), 2);
            }
        }
        for (int b = 0xA1; b <= 0xDF; b++) { // half-width katakana, whatever follows
            const char one = char(b);
            uint32_t v = pack(utf8_from_sjis(std::string_view(&one, 1)), 1);
            for (int next = 0; next < 256; next++) t->two[std::size_t((b - 0x80) * 256 + next)] = v;
        }
        return t;
    }();
    return *table;
}

// One block of received bytes, in order.
struct Block {
    std::unique_ptr<uint8_t[]> data; // made at the first open
    std::size_t len = 0;
};

// The file's side, touched by the writer thread only (by the main thread when there is
// no thread: in test mode, and once the writer has ended).
struct Writer {
    bool text = false;
    uint8_t lead = 0;      // a lead byte waiting for its partner
    bool after_cr = false; // the last byte was a CR, written as LF: an LF now is its pair
    const Utf8Table *table = nullptr;
    std::unique_ptr<uint8_t[]> out;
};

struct Capture {
    int fd = -1;
    bool threaded = false;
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

// The writer's own output, at the place `o` and on.
inline uint8_t *put_packed(uint8_t *o, uint32_t v) {
    std::memcpy(o, &v, 4); // the fourth byte is overwritten by what follows
    return o + ((v >> LENGTH_SHIFT) & 0x0F);
}

// One byte of text with no lead byte waiting.
uint8_t *text_byte(Writer &w, uint8_t *o, uint8_t b) {
    if (w.after_cr) {
        w.after_cr = false;
        if (b == LF) return o; // the LF of a CR LF: written with the CR
    }
    if (b == CR) {
        w.after_cr = true;
        *o++ = LF;
        return o;
    }
    if (b < 0x80) {
        *o++ = b;
        return o;
    }
    if (sjis_is_lead(b)) {
        w.lead = b;
        return o;
    }
    uint32_t v = w.table->at(b, 0); // a single byte's character needs no second
    if (v != 0) return put_packed(o, v);
    *o++ = b;
    return o;
}

uint8_t *text_put(Writer &w, uint8_t *o, uint8_t b) {
    if (w.lead == 0) return text_byte(w, o, b);
    uint8_t lead = w.lead;
    w.lead = 0;
    if (sjis_is_trail(b)) {
        uint32_t v = w.table->at(lead, b);
        if (v != 0) return put_packed(o, v);
        *o++ = lead; // a pair with no character: both as they came
        *o++ = b;
        return o;
    }
    *o++ = lead; // no partner: the lead byte as it came, and the byte on its own
    return text_byte(w, o, b);
}

// Eight bytes, all ASCII and none a CR.
inline bool plain_ascii8(uint64_t w) {
    constexpr uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u;
    uint64_t cr = w ^ (ONES * CR);
    return ((w | ((cr - ONES) & ~cr)) & HIGHS) == 0;
}

// A block as text for the host into w.out: ASCII and whole characters in one pass while
// nothing waits, the byte-by-byte way for a pair or a CR LF split by the block's end.
std::size_t convert(Writer &w, const uint8_t *p, std::size_t n) {
    const Utf8Table &table = *w.table;
    uint8_t *o = w.out.get();
    std::size_t i = 0;
    while (i < n) {
        if (w.lead != 0 || w.after_cr) {
            o = text_put(w, o, p[i++]);
            continue;
        }
        uint8_t b = p[i];
        if (b < 0x80) {
            if (b == CR) {
                if (i + 1 == n) break; // whether its LF follows is for the next block
                *o++ = LF;
                i += p[i + 1] == LF ? 2 : 1;
                continue;
            }
            *o++ = b;
            i++;
            // ASCII goes on eight bytes at a time while none is a CR.
            while (i + 8 <= n) {
                uint64_t word;
                std::memcpy(&word, p + i, 8);
                if (!plain_ascii8(word)) break;
                std::memcpy(o, &word, 8);
                o += 8;
                i += 8;
            }
            continue;
        }
        if (i + 1 == n) break; // a lead byte's partner may come with the next block
        uint32_t v = table.at(b, p[i + 1]);
        if (v == 0) {
            o = text_put(w, o, p[i++]);
            continue;
        }
        o = put_packed(o, v);
        i += v >> USED_SHIFT;
    }
    while (i < n) o = text_put(w, o, p[i++]);
    return std::size_t(o - w.out.get());
}

// Writes n bytes whole. A short write is followed by another for the rest, so a full
// disk is told by the write that finds no room, after what fitted went out.
bool write_all(const uint8_t *p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::write(cap.fd, p, n);
        if (r < 0 && errno == EINTR) continue;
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
    cap.done.wait(lock, [] { return !cap.spare.empty(); });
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
    cap.done.wait(lock, [] { return cap.full.empty() && !cap.writing; });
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
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return false;
    cap.fd = fd;
    cap.w.text = form == CaptureForm::Text && file_charset() != FileCharset::ShiftJis;
    cap.w.lead = 0;
    cap.w.after_cr = false;
    if (cap.w.text) {
        cap.w.table = &utf8_table();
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
    if (ok && cap.w.lead != 0) {
        uint8_t lead = cap.w.lead;
        cap.w.lead = 0;
        ok = write_all(&lead, 1);
    }
    return finish() && ok;
}

void host_capture_drop() {
    if (cap.fd < 0) return;
    if (cap.threaded) {
        std::lock_guard lock(cap.m);
        cap.dropping = true;
    }
    (void)finish();
}

bool host_capture_idle() {
    if (cap.fd < 0 || capture_state.plain == NONE.data()) return false;
    if (capture_state.pos == block_begin() && !cap.handed) return false;
    return !write_out();
}
