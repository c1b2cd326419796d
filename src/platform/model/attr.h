// The PC-98 text attribute byte and the eight text colours: the model stores them in text
// memory, the program's own code names them when it chooses how text looks.
#pragma once
#include <cstdint>

#include "platform/model/textmem.h"

// Attribute bits.
constexpr uint8_t ATTR_SHOWN = 0x01; // clear: secret, the cell shows nothing
constexpr uint8_t ATTR_BLINK = 0x02;
constexpr uint8_t ATTR_REVERSE = 0x04;
constexpr uint8_t ATTR_UNDERLINE = 0x08;
constexpr uint8_t ATTR_VLINE = 0x10;  // a vertical line at the cell's left edge
constexpr uint8_t ATTR_COLOUR = 0xE0; // bits 7-5, green red blue: the colour number
constexpr int ATTR_COLOUR_SHIFT = 5;

// Colour numbers, normal or reversed.
constexpr int COLOUR_BLACK = 0;
constexpr int COLOUR_BLUE = 1;
constexpr int COLOUR_RED = 2;
constexpr int COLOUR_MAGENTA = 3;
constexpr int COLOUR_GREEN = 4;
constexpr int COLOUR_CYAN = 5;
constexpr int COLOUR_YELLOW = 6;
constexpr int COLOUR_WHITE = 7;

// The colour field of colour n (taken modulo 8, as the console services take it).
constexpr uint8_t attr_colour(int n) {
    return uint8_t((n & 7) << ATTR_COLOUR_SHIFT);
}
constexpr int attr_colour_of(uint8_t attr) {
    return attr >> ATTR_COLOUR_SHIFT;
}

static_assert(ATTR_DEFAULT == (attr_colour(COLOUR_WHITE) | ATTR_SHOWN));

// How a byte of a text of a file or the air is shown wherever the program shows it other
// than as received text: a control character as the character 40h above it in green (ESC
// as "[", BEL as "G"), DEL as "$" in red, any other byte as it is in the colour of the
// text around it (colour -1). So nothing of such a text acts on a terminal.
struct VisibleByte {
    uint8_t ch;
    int colour;
};
constexpr VisibleByte visible_byte(uint8_t b) {
    if (b < 0x20) return {uint8_t(b + 0x40), COLOUR_GREEN};
    if (b == 0x7F) return {uint8_t('$'), COLOUR_RED};
    return {b, -1};
}
