// Shift-JIS (code page 932) conversions through iconv with the explicit "CP932" names,
// and the glyph tables that tell the renderer how each code looks on the host terminal.
#include "platform/base/charset.h"

#include <iconv.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/model/sjis.h"
#include "platform/model/utf8.h"

namespace {

// One conversion descriptor, opened on first use and kept for the run.
struct Iconv {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    Iconv(const char *to, const char *from) : cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

Iconv &to_sjis() {
    static Iconv cd("CP932", "UTF-8");
    return cd;
}
Iconv &from_sjis() {
    static Iconv cd("UTF-8", "CP932");
    return cd;
}

// Converts all of in; false when iconv refused some of it (out then holds nothing useful).
bool convert(Iconv &cd, std::string_view in, std::string &out) {
    out.clear();
    if (!cd.ok()) return false;
    iconv(cd.cd, nullptr, nullptr, nullptr, nullptr);
    char *src = const_cast<char *>(in.data());
    std::size_t left = in.size();
    std::array<char, 256> buf;
    while (left > 0) {
        char *dst = buf.data();
        std::size_t room = buf.size();
        std::size_t r = iconv(cd.cd, &src, &left, &dst, &room);
        out.append(buf.data(), buf.size() - room);
        if (r == std::size_t(-1) && errno != E2BIG) return false;
    }
    char *dst = buf.data();
    std::size_t room = buf.size();
    if (iconv(cd.cd, nullptr, nullptr, &dst, &room) == std::size_t(-1)) return false;
    out.append(buf.data(), buf.size() - room);
    return true;
}

// Code points that must never reach the terminal from a glyph: controls (C0, DEL, C1),
// and format characters that would reorder or hide what follows. Private-use codes
// have no agreed picture, so they count as having no host form.
bool unsafe_codepoint(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF ||
           (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 || (c >= 0xD800 && c <= 0xDFFF);
}

// East Asian Wide and Fullwidth blocks: every terminal draws these two columns wide.
bool surely_wide(char32_t c) {
    static constexpr std::array<std::array<char32_t, 2>, 11> wide = {{
        {0x1100, 0x115F},
        {0x2E80, 0x303E},
        {0x3041, 0x33FF},
        {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF},
        {0xAC00, 0xD7A3},
        {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F},
        {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6},
    }};
    for (const auto &r : wide)
        if (c >= r[0] && c <= r[1]) return true;
    return false;
}

Glyph glyph_of(std::string_view bytes, bool wide) {
    Glyph g;
    std::memcpy(g.bytes, bytes.data(), bytes.size());
    g.len = uint8_t(bytes.size());
    g.surely_wide = wide ? 1 : 0;
    return g;
}

void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

Glyph utf8_glyph(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return glyph_of(s, surely_wide(c));
}

// The host form of one double-byte code as a single safe code point, or none.
bool pair_codepoint(uint8_t lead, uint8_t trail, char32_t &cp) {
    const char in[2] = {char(lead), char(trail)};
    std::string out;
    if (!convert(from_sjis(), std::string_view(in, 2), out) || out.empty()) return false;
    const Utf8Char c = utf8_decode(out);
    cp = c.cp;
    return c.kind == Utf8::Ok && c.len == out.size() && !unsafe_codepoint(cp);
}

void build_utf8(GlyphTable &t) {
    t.replacement = utf8_glyph(0xFFFD);
    for (int b = 0; b < 256; b++) {
        // Halfwidth forms for the stand-ins: one column on every terminal, whatever it
        // does with ambiguous-width characters (U+FFFD is one of those, so a single cell
        // without a form gets a halfwidth square instead).
        char32_t c = b >= 0x20 && b <= 0x7E   ? char32_t(b)
                     : b >= 0xA1 && b <= 0xDF ? 0xFF61 + char32_t(b - 0xA1)
                     : b == 0x00              ? U' '
                     : b == 0x1C              ? 0xFFEB // PC-98 arrows: right, left, up, down
                     : b == 0x1D              ? 0xFFE9
                     : b == 0x1E              ? 0xFFEA
                     : b == 0x1F              ? 0xFFEC
                     : b < 0x20               ? 0xFF65 // other controls: a middle dot
                                              : 0xFFED;
        t.single[std::size_t(b)] = utf8_glyph(c);
    }
    for (int lead = 0x81; lead <= 0xFC; lead++) {
        if (!sjis_is_lead(uint8_t(lead))) continue;
        for (int trail = 0x40; trail <= 0xFC; trail++) {
            char32_t cp = 0;
            if (sjis_is_trail(uint8_t(trail)) && pair_codepoint(uint8_t(lead), uint8_t(trail), cp))
                t.pair[std::size_t(lead << 8 | trail)] = utf8_glyph(cp);
        }
    }
}

// A Shift-JIS terminal takes the codes as they are; it draws every pair two columns.
void build_sjis(GlyphTable &t) {
    t.replacement = glyph_of("?", false);
    for (int b = 0; b < 256; b++) {
        char c = char(b);
        t.single[std::size_t(b)] = (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)
                                       ? glyph_of(std::string_view(&c, 1), false)
                                   : b == 0x00             ? glyph_of(" ", false)
                                   : b < 0x20 || b == 0x7F ? glyph_of(".", false)
                                                           : t.replacement;
    }
    for (int lead = 0x81; lead <= 0xFC; lead++) {
        if (!sjis_is_lead(uint8_t(lead))) continue;
        for (int trail = 0x40; trail <= 0xFC; trail++) {
            char32_t cp = 0;
            if (!sjis_is_trail(uint8_t(trail))) continue;
            if (!pair_codepoint(uint8_t(lead), uint8_t(trail), cp)) continue;
            const char in[2] = {char(lead), char(trail)};
            t.pair[std::size_t(lead << 8 | trail)] = glyph_of(std::string_view(in, 2), true);
        }
    }
}

void build_ascii(GlyphTable &t) {
    t.replacement = glyph_of("?", false);
    for (int b = 0; b < 256; b++) {
        char c = char(b);
        t.single[std::size_t(b)] = b >= 0x20 && b <= 0x7E ? glyph_of(std::string_view(&c, 1), false)
                                   : b == 0x00            ? glyph_of(" ", false)
                                                          : t.replacement;
    }
    for (int lead = 0x81; lead <= 0xFC; lead++) {
        if (!sjis_is_lead(uint8_t(lead))) continue;
        for (int trail = 0x40; trail <= 0xFC; trail++)
            if (sjis_is_trail(uint8_t(trail)))
                t.pair[std::size_t(lead << 8 | trail)] = glyph_of("??", true);
    }
}

std::array<std::unique_ptr<GlyphTable>, 3> glyph_tables;
std::unordered_map<const char *, std::string> sj_cache;

// Case-insensitive substring test on ASCII text.
bool contains(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); i++) {
        std::size_t k = 0;
        while (k < needle.size() &&
               std::tolower(uint8_t(hay[i + k])) == std::tolower(uint8_t(needle[k])))
            k++;
        if (k == needle.size()) return true;
    }
    return false;
}

} // namespace

HostCharset charset_detect() {
    if (const char *v = std::getenv("KESTRAM_CHARSET"); v != nullptr && *v != '\0') {
        std::string_view s(v);
        if (contains(s, "utf")) return HostCharset::Utf8;
        if (contains(s, "sjis") || contains(s, "shift") || contains(s, "932"))
            return HostCharset::ShiftJis;
        if (contains(s, "ascii")) return HostCharset::Ascii;
    }
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *v = std::getenv(name);
        if (v == nullptr || *v == '\0') continue;
        std::string_view s(v);
        if (contains(s, "sjis") || contains(s, "shift_jis") || contains(s, "shift-jis") ||
            contains(s, "932"))
            return HostCharset::ShiftJis;
        // UTF-8, or a character set the program cannot write (C and POSIX among them):
        // UTF-8, which a terminal of today reads whatever the locale says.
        return HostCharset::Utf8;
    }
    return HostCharset::Utf8;
}

const GlyphTable &charset_glyphs(HostCharset cs) {
    auto &slot = glyph_tables[std::size_t(cs)];
    if (!slot) {
        slot = std::make_unique<GlyphTable>();
        switch (cs) {
        case HostCharset::Utf8: build_utf8(*slot); break;
        case HostCharset::ShiftJis: build_sjis(*slot); break;
        case HostCharset::Ascii: build_ascii(*slot); break;
        }
    }
    return *slot;
}

std::string sjis_from_codepoint(char32_t cp) {
    if (cp < 0x80) return std::string(1, char(cp));
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    std::string u, out;
    append_utf8(u, cp);
    if (!convert(to_sjis(), u, out)) return {};
    return out;
}

std::string sjis_from_utf8(std::string_view utf8) {
    std::string out;
    if (convert(to_sjis(), utf8, out)) return out;
    // Something did not convert: go character by character.
    out.clear();
    while (!utf8.empty()) {
        const Utf8Char c = utf8_decode(utf8);
        std::string s = c.kind == Utf8::Ok ? sjis_from_codepoint(c.cp) : std::string();
        out += s.empty() ? std::string("?") : s;
        utf8.remove_prefix(c.len);
    }
    return out;
}

std::string sjis_from_host(std::string_view text, HostCharset cs) {
    if (cs == HostCharset::Utf8) return sjis_from_utf8(text);
    std::string out;
    for (std::size_t i = 0; i < text.size(); i++) {
        auto b = uint8_t(text[i]);
        if (cs == HostCharset::Ascii) {
            out += b < 0x80 ? char(b) : '?';
        } else if (sjis_is_lead(b)) {
            if (i + 1 < text.size() && sjis_is_trail(uint8_t(text[i + 1]))) {
                out += text.substr(i, 2);
                i++;
            } else {
                out += '?';
            }
        } else {
            out += b < 0x80 || (b >= 0xA1 && b <= 0xDF) ? char(b) : '?';
        }
    }
    return out;
}

std::string utf8_from_sjis(std::string_view sjis) {
    std::string out;
    if (convert(from_sjis(), sjis, out)) return out;
    out.clear();
    std::string piece;
    for (std::size_t i = 0; i < sjis.size();) {
        auto b = uint8_t(sjis[i]);
        // A pair that does not convert costs its lead byte only: the byte after it may be
        // text of its own (an ASCII letter is a trail byte too).
        bool pair = sjis_is_lead(b) && i + 1 < sjis.size() && sjis_is_trail(uint8_t(sjis[i + 1]));
        if (pair && convert(from_sjis(), sjis.substr(i, 2), piece) && !piece.empty()) {
            out += piece;
            i += 2;
        } else if (!pair && convert(from_sjis(), sjis.substr(i, 1), piece) && !piece.empty()) {
            out += piece;
            i += 1;
        } else {
            append_utf8(out, 0xFFFD);
            i += 1;
        }
    }
    return out;
}

const char *sj(const char *utf8_literal) {
    auto it = sj_cache.find(utf8_literal);
    if (it == sj_cache.end())
        it = sj_cache.emplace(utf8_literal, sjis_from_utf8(utf8_literal)).first;
    return it->second.c_str();
}
