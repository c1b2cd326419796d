// The PC-98 text attribute byte and the eight text colours: the model stores them in text
// memory, the program's Parts name them when they choose how text looks.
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
