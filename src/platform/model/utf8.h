// The one UTF-8 decoder: terminal input, file names, text files and the character sets
// all take their code points apart here.
#pragma once
#include <cstdint>
#include <string_view>

enum class Utf8 : uint8_t {
    Ok,  // a code point of len bytes
    Bad, // ill-formed: the len bytes that started well stand for one replacement
    Cut, // well-formed so far, but s ends inside the sequence (len = s.size())
};
struct Utf8Char {
    Utf8 kind = Utf8::Bad;
    uint8_t len = 1;
    char32_t cp = 0; // Ok only
};

// The sequence at the start of s (Cut with len 0 when s is empty). Strict: the second byte's range
// narrows after E0, ED, F0 and F4, so overlong forms, surrogates and code points past U+10FFFF are
// ill-formed from the byte where they leave the range, and a stray continuation byte or an invalid
// lead (80h-C1h, F5h-FFh) is ill-formed alone.
constexpr Utf8Char utf8_decode(std::string_view s) {
    if (s.empty()) return {Utf8::Cut, 0, 0};
    const auto b = uint8_t(s[0]);
    if (b < 0x80) return {Utf8::Ok, 1, b};
    uint8_t n = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t v = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        v = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        v = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {Utf8::Bad, 1, 0};
    }
    for (uint8_t i = 1; i < n; i++) {
        if (i >= s.size()) return {Utf8::Cut, i, 0};
        const auto c = uint8_t(s[i]);
        if (c < lo || c > hi) return {Utf8::Bad, i, 0};
        lo = 0x80;
        hi = 0xBF;
        v = (v << 6) | (c & 0x3F);
    }
    return {Utf8::Ok, n, v};
}
