// The small text utilities that the parameter files, the lists, the receive path and the
// line editor share. A leaf: it uses nothing of the program.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/model/sjis.h"

// 1 when b is a Shift-JIS lead byte as the program counts them: 80h-9Fh and E0h-FFh, so
// 80h and FDh-FFh count as lead bytes too beside the code page's (sjis_is_lead). The
// program's own code pairs bytes by this one: the line editor, the receive and keyboard
// paths, the escapes, the file chooser and viewer, DAYTIME, ESC X and the upload.
inline int sjis_lead(int b) {
    return b >= 0x80 && b <= 0xFF && (b == 0x80 || b >= 0xFD || sjis_is_lead(uint8_t(b))) ? 1 : 0;
}

// Backslash and caret escapes of the EOFSTR value and the text fields; destination
// gets at most size - 1 characters and a NUL.
void decode_escapes(const char *source, char *destination, std::size_t size);
template <std::size_t N> void decode_escapes(const char *source, std::array<char, N> &destination) {
    decode_escapes(source, destination.data(), destination.size());
}

// Replaces from by to in the first n characters of text (not beyond its NUL).
void replace_char(char *text, char from, char to, int n);
// Removes blanks, TAB, LF, VT, FF and CR at both ends of text, in place.
void trim_blanks(char *text);
