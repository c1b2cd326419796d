// The built-in bitmap glyphs for the text sets.
#pragma once

#include <array>
#include <cstdint>

// The glyph of a primary-set character, or null for one without a glyph.
const std::array<uint8_t, 9> *font_primary(uint8_t c);
