// Text files read through the UTF-8 to Shift-JIS conversion, in chunks, so that a long
// upload never sits in memory whole.
#include "platform/files/textdecode.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "platform/base/charset.h"
#include "platform/base/env.h"
#include "platform/model/sjis.h"
#include "platform/model/utf8.h"

namespace {

constexpr std::size_t CHUNK = std::size_t(64) << 10;
constexpr char CTRL_Z = 0x1A;
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Appends s converted: well-formed runs through code page 932, bytes that do not decode
// as they are. Returns how much of s it took: all of it when final, else it stops before
// a sequence that s cuts off, which the next call gets whole.
std::size_t convert_into(std::string_view s, bool final, std::string &out) {
    std::size_t i = 0, run = 0;
    auto flush = [&] {
        std::string_view piece = s.substr(run, i - run);
        if (has_non_ascii(piece))
            out += sjis_from_utf8(piece);
        else
            out.append(piece);
    };
    while (i < s.size()) {
        if (uint8_t(s[i]) < 0x80) {
            i++;
            continue;
        }
        const Utf8Char c = utf8_decode(s.substr(i));
        if (c.kind == Utf8::Ok) {
            i += c.len;
            continue;
        }
        if (c.kind == Utf8::Cut && !final) break;
        flush();
        out += s[i++];
        run = i;
    }
    flush();
    return i;
}

// Up to n more bytes of the file appended to into (a FIFO may give fewer); a read that
// gives nothing is the end of the file.
void read_more(TextSource &t, std::string &into, std::size_t n) {
    if (t.file_ended) return;
    std::size_t old = into.size();
    into.resize(old + n);
    std::size_t got = host_file_read(t.file, into.data() + old, n);
    into.resize(old + got);
    if (got == 0) t.file_ended = true;
}

bool regular_file(HostFile &f) {
    struct stat st {};
    return f && ::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool utf8_valid(std::string_view s, bool more_follows) {
    for (std::size_t i = 0; i < s.size();) {
        if (uint8_t(s[i]) < 0x80) {
            i++;
            continue;
        }
        const Utf8Char c = utf8_decode(s.substr(i));
        if (c.kind == Utf8::Cut) return more_follows;
        if (c.kind == Utf8::Bad) return false;
        i += c.len;
    }
    return true;
}

bool has_non_ascii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return uint8_t(c) >= 0x80; });
}

bool sjis_valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto b = uint8_t(s[i]);
        if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) {
            i++;
        } else if (sjis_is_lead(b) && i + 1 < s.size() && sjis_is_trail(uint8_t(s[i + 1]))) {
            i += 2;
        } else {
            return false;
        }
    }
    // A pair of the right shape may still be a code that the code page leaves empty.
    return !has_non_ascii(s) || utf8_from_sjis(s).find("\xEF\xBF\xBD") == std::string::npos;
}

FileCharset file_charset() {
    const char *v = host_getenv("KESTRAM_FILE_CHARSET");
    if (v == nullptr) return FileCharset::Auto;
    std::string s(v);
    for (char &c : s) c = char(std::tolower(uint8_t(c)));
    bool sjis = s.find("sjis") != std::string::npos || s.find("shift") != std::string::npos ||
                s.find("932") != std::string::npos;
    return sjis ? FileCharset::ShiftJis : FileCharset::Auto;
}

bool text_should_convert(std::string_view prefix, bool complete, FileCharset cs) {
    if (cs == FileCharset::ShiftJis) return false;
    std::string_view p = prefix.substr(0, TEXT_EXAMINE_BYTES);
    bool whole = complete && p.size() == prefix.size();
    if (std::size_t z = p.find(CTRL_Z); z != std::string_view::npos) {
        p = p.substr(0, z);
        whole = true;
    }
    return has_non_ascii(p) && utf8_valid(p, !whole);
}

std::string text_decode_all(std::string_view file_bytes, FileCharset cs) {
    if (!text_should_convert(file_bytes, true, cs)) return std::string(file_bytes);
    if (file_bytes.starts_with(BOM)) file_bytes.remove_prefix(BOM.size());
    std::string out;
    convert_into(file_bytes, true, out);
    return out;
}

void text_source_open(TextSource &t, HostFile file, FileCharset cs) {
    t = TextSource{};
    t.file = std::move(file);
    t.file_ended = !t.file;
    // In chunks, so that a small file costs a small buffer. A FIFO or a device is judged
    // by its first read: waiting for more could wait for good.
    bool regular = regular_file(t.file);
    do {
        read_more(t, t.in, CHUNK);
    } while (regular && !t.file_ended && t.in.size() < TEXT_EXAMINE_BYTES);
    t.convert = text_should_convert(t.in, t.file_ended, cs);
    if (!t.convert) {
        t.out = std::move(t.in);
        t.in.clear();
    } else if (std::string_view(t.in).starts_with(BOM)) {
        t.in_pos = BOM.size();
    }
}

bool text_source_refill(TextSource &t) {
    t.out.clear();
    t.pos = 0;
    if (!t.convert) {
        read_more(t, t.out, CHUNK);
        return !t.out.empty();
    }
    while (t.out.empty()) {
        if (t.in.size() - t.in_pos < CHUNK && !t.file_ended) {
            t.in.erase(0, t.in_pos);
            t.in_pos = 0;
            read_more(t, t.in, CHUNK);
        }
        std::size_t left = t.in.size() - t.in_pos;
        if (left == 0) return false;
        std::size_t take = std::min(left, CHUNK);
        bool final = t.file_ended && take == left;
        t.in_pos += convert_into(std::string_view(t.in).substr(t.in_pos, take), final, t.out);
    }
    return true;
}

std::size_t text_source_read(TextSource &t, void *buf, std::size_t n) {
    auto *dst = static_cast<char *>(buf);
    std::size_t done = 0;
    while (done < n && (t.pos < t.out.size() || text_source_refill(t))) {
        std::size_t k = std::min(n - done, t.out.size() - t.pos);
        std::copy_n(t.out.data() + t.pos, k, dst + done);
        t.pos += k;
        done += k;
    }
    return done;
}
