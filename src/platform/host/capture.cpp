// The capture file's writer: a buffer of its own over a descriptor, so that a failed write
// is seen at once and the file keeps exactly what reached it.
#include "platform/host/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/host/charset.h"
#include "platform/host/dosname.h"
#include "platform/host/textdecode.h"

namespace {

constexpr std::size_t BUFFER_SIZE = 64 * 1024;
constexpr uint8_t CR = 0x0D, LF = 0x0A;

using Classes = std::array<uint8_t, 256>;

constexpr Classes NONE{}; // nothing stored straight: a byte waits, or no file takes it

constexpr Classes all_plain() {
    Classes c{};
    for (auto &v : c) v = 1;
    return c;
}
constexpr Classes ascii_plain() {
    Classes c{};
    for (std::size_t b = 0; b < 0x80; b++) c[b] = 1;
    c[CR] = 0;
    return c;
}
constexpr Classes BYTES_PLAIN = all_plain();
constexpr Classes TEXT_PLAIN = ascii_plain();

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

struct Capture {
    int fd = -1;
    bool text = false;
    bool failed = false;
    uint8_t lead = 0;      // a lead byte waiting for its partner (text)
    bool after_cr = false; // the last byte was a CR, written as LF: an LF now is its pair
    std::unique_ptr<uint8_t[]> buf;
    const Utf8Table *table = nullptr;
};
Capture cap;

uint8_t *buf_begin() {
    return cap.buf.get();
}

// The fast path stores a byte straight when its class allows and no state waits on it.
void set_classes() {
    if (cap.fd < 0 || cap.failed || cap.lead != 0 || cap.after_cr)
        capture_state.plain = NONE.data();
    else
        capture_state.plain = cap.text ? TEXT_PLAIN.data() : BYTES_PLAIN.data();
}

void fail() {
    cap.failed = true;
    set_classes();
}

// Writes what the buffer holds. A short write is followed by another for the rest, so
// a full disk is told by the write that finds no room, after what fitted went out.
bool flush() {
    if (cap.fd < 0 || cap.failed) return false;
    const uint8_t *p = buf_begin();
    std::size_t n = std::size_t(capture_state.pos - p);
    while (n > 0) {
        ssize_t w = ::write(cap.fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            fail();
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    capture_state.pos = buf_begin();
    return true;
}

// Room for n more bytes in the buffer, writing it out first when needed.
bool room(std::size_t n) {
    return capture_state.end - capture_state.pos >= std::ptrdiff_t(n) || flush();
}

bool put_raw(uint8_t b) {
    if (!room(1)) return false;
    *capture_state.pos++ = b;
    return true;
}

bool put_packed(uint32_t v) {
    std::size_t len = (v >> LENGTH_SHIFT) & 0x0F;
    if (!room(len)) return false;
    for (std::size_t i = 0; i < len; i++) *capture_state.pos++ = uint8_t(v >> (8 * i));
    return true;
}

// One byte of text with no lead byte waiting.
bool text_byte(uint8_t b) {
    if (cap.after_cr) {
        cap.after_cr = false;
        if (b == LF) return true; // the LF of a CR LF: written with the CR
    }
    if (b == CR) {
        cap.after_cr = true;
        return put_raw(LF);
    }
    if (b < 0x80) return put_raw(b);
    if (sjis_is_lead(b)) {
        cap.lead = b;
        return true;
    }
    uint32_t v = cap.table->at(b, 0); // a single byte's character needs no second
    return v != 0 ? put_packed(v) : put_raw(b);
}

bool text_put(uint8_t b) {
    if (cap.lead == 0) return text_byte(b);
    uint8_t lead = cap.lead;
    cap.lead = 0;
    if (sjis_is_trail(b)) {
        uint32_t v = cap.table->at(lead, b);
        if (v != 0) return put_packed(v);
        return put_raw(lead) && put_raw(b); // a pair with no character: both as they came
    }
    // No partner: the lead byte as it came, and the byte on its own.
    return put_raw(lead) && text_byte(b);
}

// Eight bytes, all ASCII and none a CR.
inline bool plain_ascii8(uint64_t w) {
    constexpr uint64_t ONES = 0x0101010101010101u, HIGHS = 0x8080808080808080u;
    uint64_t cr = w ^ (ONES * CR);
    return ((w | ((cr - ONES) & ~cr)) & HIGHS) == 0;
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
    cap.text = form == CaptureForm::Text && file_charset() != FileCharset::ShiftJis;
    cap.failed = false;
    cap.lead = 0;
    cap.after_cr = false;
    if (!cap.buf) cap.buf = std::make_unique<uint8_t[]>(BUFFER_SIZE);
    if (cap.text) cap.table = &utf8_table();
    capture_state.pos = buf_begin();
    capture_state.end = buf_begin() + BUFFER_SIZE;
    set_classes();
    return true;
}

bool host_capture_is_open() {
    return cap.fd >= 0;
}

bool capture_put_slow(uint8_t b) {
    if (cap.fd < 0 || cap.failed) return false;
    bool ok = cap.text ? text_put(b) : put_raw(b);
    set_classes();
    return ok;
}

bool host_capture_write(const uint8_t *p, std::size_t n) {
    CaptureState &c = capture_state;
    if (c.plain == BYTES_PLAIN.data()) { // bytes: copied a buffer's room at a time
        while (n > 0) {
            if (c.pos == c.end && !flush()) return false;
            std::size_t take = std::min(n, std::size_t(c.end - c.pos));
            std::memcpy(c.pos, p, take);
            c.pos += take;
            p += take;
            n -= take;
        }
        return true;
    }
    // Text: ASCII and whole characters are converted here while nothing waits and the
    // buffer has room for the widest; the rest takes the byte-by-byte way. The buffer's
    // place is kept in a local, which no store through it can change.
    const Utf8Table &table = *cap.table;
    for (std::size_t i = 0; i < n;) {
        if (c.plain == TEXT_PLAIN.data()) {
            uint8_t *out = c.pos;
            uint8_t *const last = c.end - 4;
            while (i < n && out <= last) {
                uint8_t b = p[i];
                if (b < 0x80) {
                    if (b == CR) {
                        if (i + 1 == n) break; // whether its LF follows is for the next run
                        *out++ = LF;
                        i += p[i + 1] == LF ? 2 : 1;
                        continue;
                    }
                    *out++ = b;
                    i++;
                    // ASCII goes on eight bytes at a time while none is a CR.
                    while (i + 8 <= n && last - out >= 8) {
                        uint64_t w;
                        std::memcpy(&w, p + i, 8);
                        if (!plain_ascii8(w)) break;
                        std::memcpy(out, &w, 8);
                        out += 8;
                        i += 8;
                    }
                    continue;
                }
                if (i + 1 == n) break; // a lead byte's partner may come with the next run
                uint32_t v = table.at(b, p[i + 1]);
                if (v == 0) break;
                std::memcpy(out, &v, 4); // the fourth byte is overwritten by what follows
                out += (v >> LENGTH_SHIFT) & 0x0F;
                i += v >> USED_SHIFT;
            }
            c.pos = out;
            if (i == n) break;
        }
        if (!capture_put_slow(p[i++])) return false;
    }
    return true;
}

bool host_capture_failed() {
    return cap.failed;
}

bool host_capture_close() {
    if (cap.fd < 0) return true;
    bool ok = !cap.failed;
    if (ok && cap.lead != 0) {
        uint8_t lead = cap.lead;
        cap.lead = 0;
        ok = put_raw(lead);
    }
    ok = ok && flush();
    ok = ::close(cap.fd) == 0 && ok;
    cap.fd = -1;
    set_classes();
    return ok;
}

void host_capture_drop() {
    if (cap.fd < 0) return;
    ::close(cap.fd);
    cap.fd = -1;
    set_classes();
}

bool host_capture_idle() {
    if (cap.fd < 0 || cap.failed || capture_state.pos == buf_begin()) return false;
    return !flush();
}
