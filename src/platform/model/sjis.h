// Shift-JIS byte classes of code page 932, the one test of a lead and a trail byte for
// the console device, the renderer, the character sets and the files. The program's own
// text handling counts lead bytes wider (text/text_util.h, sjis_lead).
#pragma once
#include <cstdint>

// The first byte of a double-byte code: 81h-9Fh and E0h-FCh.
constexpr bool sjis_is_lead(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
// The second byte: 40h-FCh but 7Fh.
constexpr bool sjis_is_trail(uint8_t b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}
