// The Shift-JIS to host text converter: one table of what each character becomes, made
// through code page 932 once, and one pass over the bytes that never asks iconv again.
#include "platform/base/sjis_text.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/base/charset.h"
#include "platform/model/sjis.h"

namespace {

// The UTF-8 of one character, packed as length << 24 | bytes (the first in the lowest
// byte, as a little-endian store writes them); 0 where the bytes are written as they came.
constexpr int LENGTH_SHIFT = 24;
static_assert(std::endian::native == std::endian::little, "the packed UTF-8 is stored whole");

struct Table {
    std::array<uint32_t, 128 * 256> pair{}; // by (lead - 80h) * 256 + trail
    std::array<uint32_t, 128> single{};     // by byte - 80h
};

bool user_defined(uint8_t lead) {
    return lead >= 0xF0 && lead <= 0xF9;
}

// One code point of at most three bytes (code page 932 is all in the BMP); never the
// replacement character that stands for what did not convert, nor a private-use one.
uint32_t pack(const std::string &u) {
    if (u.empty() || u.size() > 3 || u == "\xEF\xBF\xBD") return 0;
    if (u.size() == 3 && uint8_t(u[0]) == 0xEE) return 0;                         // U+E000-EFFF
    if (u.size() == 3 && uint8_t(u[0]) == 0xEF && uint8_t(u[1]) < 0xA4) return 0; // -U+F8FF
    uint32_t v = uint32_t(u.size()) << LENGTH_SHIFT;
    for (std::size_t i = 0; i < u.size(); i++) v |= uint32_t(uint8_t(u[i])) << (8 * i);
    return v;
}

const Table &table() {
    static const std::unique_ptr<Table> made = [] {
        auto t = std::make_unique<Table>();
        for (int lead = 0x81; lead <= 0xFC; lead++) {
            if (!sjis_is_lead(uint8_t(lead)) || user_defined(uint8_t(lead))) continue;
            for (int trail = 0x40; trail <= 0xFC; trail++) {
                if (!sjis_is_trail(uint8_t(trail))) continue;
                const char two[2] = {char(lead), char(trail)};
                t->pair[std::size_t((lead - 0x80) * 256 + trail)] =
                    pack(utf8_from_sjis(std::string_view(two, 2)));
            }
        }
        for (int b = 0xA1; b <= 0xDF; b++) {
            const char one = char(b);
            t->single[std::size_t(b - 0x80)] = pack(utf8_from_sjis(std::string_view(&one, 1)));
        }
        return t;
    }();
    return *made;
}

inline uint8_t *put_packed(uint8_t *o, uint32_t v) {
    std::memcpy(o, &v, 4); // the fourth byte is overwritten by what follows
    return o + (v >> LENGTH_SHIFT);
}

// A lead byte and the byte after it, which is its trail.
inline uint8_t *put_pair(const Table &t, uint8_t *o, uint8_t lead, uint8_t trail) {
    uint32_t v = t.pair[std::size_t((lead - 0x80) * 256 + trail)];
    if (v != 0) return put_packed(o, v);
    o[0] = lead;
    o[1] = trail;
    return o + 2;
}

} // namespace

void sjis_text_prepare() {
    (void)table();
}

std::size_t sjis_text_convert(SjisText &s, const uint8_t *p, std::size_t n, uint8_t *out) {
    const Table &t = table();
    uint8_t *o = out;
    std::size_t i = 0;
    if (s.lead != 0 && n > 0) {
        uint8_t lead = s.lead;
        s.lead = 0;
        if (sjis_is_trail(p[0])) {
            o = put_pair(t, o, lead, p[0]);
            i = 1;
        } else {
            *o++ = lead; // p[0] is a character of its own
        }
    }
    while (i < n) {
        uint8_t b = p[i];
        if (b < 0x80) {
            *o++ = b;
            i++;
            // ASCII goes on eight bytes at a time.
            while (i + 8 <= n) {
                uint64_t word;
                std::memcpy(&word, p + i, 8);
                if ((word & 0x8080808080808080u) != 0) break;
                std::memcpy(o, &word, 8);
                o += 8;
                i += 8;
            }
            continue;
        }
        if (sjis_is_lead(b)) {
            if (i + 1 == n) { // its partner may come with the next piece
                s.lead = b;
                break;
            }
            if (sjis_is_trail(p[i + 1])) {
                o = put_pair(t, o, b, p[i + 1]);
                i += 2;
            } else {
                *o++ = b;
                i++;
            }
            continue;
        }
        uint32_t v = t.single[std::size_t(b - 0x80)];
        if (v != 0)
            o = put_packed(o, v);
        else
            *o++ = b;
        i++;
    }
    return std::size_t(o - out);
}

std::size_t sjis_text_finish(SjisText &s, uint8_t *out) {
    if (s.lead == 0) return 0;
    out[0] = s.lead;
    s.lead = 0;
    return 1;
}

void sjis_text_append(SjisText &s, std::string_view in, std::string &out) {
    std::size_t at = out.size();
    out.resize(at + sjis_text_room(in.size()));
    std::size_t n = sjis_text_convert(s, reinterpret_cast<const uint8_t *>(in.data()), in.size(),
                                      reinterpret_cast<uint8_t *>(out.data() + at));
    out.resize(at + n);
}

void sjis_text_end(SjisText &s, std::string &out) {
    if (s.lead != 0) out += char(s.lead);
    s.lead = 0;
}

std::string sjis_text_for_host(std::string_view sjis) {
    SjisText s;
    std::string out;
    sjis_text_append(s, sjis, out);
    sjis_text_end(s, out);
    return out;
}
