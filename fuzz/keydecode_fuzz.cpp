// Fuzzes the key decoder: terminal bytes arriving in reads at random times. Every event
// must be a key there is, a character a valid code point; the buffer stays in bounds; the
// wait it asks for is honest and flushes what is pending; a read split into single bytes
// at the same moment decodes the same; and valid UTF-8 text without ESC decodes to its
// own characters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/model/keydecode.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "keydecode_fuzz: %s\n", what);
    std::abort();
}

bool scalar_value(char32_t c) {
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

void check_events(const KeyDecoder &d, const std::vector<KeyEvent> &events, std::size_t from) {
    for (std::size_t i = from; i < events.size(); ++i) {
        const KeyEvent &e = events[i];
        if (uint8_t(e.key) > uint8_t(HostKey::Byte)) fail("a key that does not exist");
        switch (e.key) {
        case HostKey::Char:
            if (!scalar_value(e.code)) fail("a character that is no scalar value");
            if (e.code == 0x7F) fail("DEL typed instead of BS");
            break;
        case HostKey::Byte:
            if (!d.sjis_input) fail("a raw byte from a UTF-8 terminal");
            if (e.code < 0x80 || e.code > 0xFF) fail("a raw byte below 80h");
            break;
        case HostKey::Invalid:
            if (d.sjis_input) fail("malformed UTF-8 from a Shift-JIS terminal");
            [[fallthrough]];
        default:
            if (e.code != 0) fail("a code on a key that has none");
        }
    }
}

void check_state(const KeyDecoder &d, uint64_t now) {
    if (d.len > sizeof d.buf) fail("buffer overrun");
    int wait = keydec_wait_ms(d, now);
    if (d.len == 0 && wait != -1) fail("a wait with nothing pending");
    // A reply once begun (mouse report, string) runs on longer than a lone ESC.
    int most = d.skip != KeySkip::None ? REPLY_TIMEOUT_MS : ESC_TIMEOUT_MS;
    if (d.len > 0 && (wait < 0 || wait > most)) fail("a wait out of range");
    if (d.len > 0 && d.since_ms > now) fail("pending since the future");
}

bool same(const std::vector<KeyEvent> &a, const std::vector<KeyEvent> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].code != b[i].code) return false;
    return true;
}

// Code points of text that is valid UTF-8 throughout; false when it is not.
bool decode_utf8(const std::vector<uint8_t> &s, std::vector<char32_t> &out) {
    for (std::size_t i = 0; i < s.size();) {
        uint8_t b = s[i];
        std::size_t n = b < 0x80             ? 1
                        : (b & 0xE0) == 0xC0 ? 2
                        : (b & 0xF0) == 0xE0 ? 3
                        : (b & 0xF8) == 0xF0 ? 4
                                             : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
        for (std::size_t k = 1; k < n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || !scalar_value(cp)) return false;
        out.push_back(cp);
        i += n;
    }
    return true;
}

} // namespace

// Byte 0: bit 0 a Shift-JIS terminal. Then reads: a header (low 5 bits the length,
// high 3 bits the time since the last read in steps of 20 ms), then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    KeyDecoder whole, split;
    whole.sjis_input = split.sjis_input = (data[0] & 1) != 0;
    std::vector<KeyEvent> got, got_split;
    std::vector<uint8_t> text;
    uint64_t now = 1000;
    for (std::size_t i = 1; i < size;) {
        uint8_t header = data[i++];
        std::size_t n = header & 0x1F;
        if (n > size - i) n = size - i;
        now += uint64_t(header >> 5) * 20;
        std::size_t from = got.size();
        keydec_feed(whole, data + i, n, now, got);
        check_events(whole, got, from);
        check_state(whole, now);
        for (std::size_t k = 0; k < n; ++k) keydec_feed(split, data + i + k, 1, now, got_split);
        if (n == 0) keydec_feed(split, data + i, 0, now, got_split);
        text.insert(text.end(), data + i, data + i + n);
        i += n;
    }
    if (!same(got, got_split)) fail("a read split into bytes decodes differently");

    // Waiting as long as asked flushes whatever was pending.
    int wait = keydec_wait_ms(whole, now);
    if (wait >= 0) {
        std::size_t from = got.size();
        keydec_tick(whole, now + uint64_t(wait), got);
        check_events(whole, got, from);
        if (whole.len != 0) fail("pending after the wait it asked for");
    }
    keydec_tick(whole, now + REPLY_TIMEOUT_MS, got);
    if (whole.len != 0) fail("pending after the timeout");

    // Valid UTF-8 without ESC, read at once, is its characters (DEL typed as BS).
    std::vector<char32_t> chars;
    bool has_esc = false;
    for (uint8_t b : text) has_esc = has_esc || b == 0x1B;
    if (!whole.sjis_input && !has_esc && decode_utf8(text, chars)) {
        KeyDecoder d;
        std::vector<KeyEvent> events;
        keydec_feed(d, text.data(), text.size(), now, events);
        keydec_tick(d, now + ESC_TIMEOUT_MS, events);
        if (events.size() != chars.size()) fail("valid UTF-8 lost or gained characters");
        for (std::size_t k = 0; k < chars.size(); ++k) {
            char32_t want = chars[k] == 0x7F ? 0x08 : chars[k];
            if (events[k].key != HostKey::Char || events[k].code != want)
                fail("valid UTF-8 decoded to another character");
        }
    }
    return 0;
}
