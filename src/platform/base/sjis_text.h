// Received Shift-JIS as text for the host (UTF-8): the one rule of every file the
// program writes for the operator (an ASCII capture, Cut & Save, Cut & Edit, the capture
// that the history starts). A pair that code page 932 maps, and half-width katakana,
// become their UTF-8. Everything else is written as it came:
// - a pair the code page leaves out, or one in the user-defined area (F040h-F9FCh,
//   private characters with no agreed form anywhere else): both bytes, as the screen
//   draws them as one character;
// - a lead byte before a byte that cannot be its second: the lead alone, the next byte
//   taken on its own;
// - a lead byte at the very end of the text;
// - the bytes 80h, A0h and FDh-FFh, which start no character.
// Line ends are the caller's: CR and LF pass through unchanged, and neither is ever the
// second byte of a pair.
//
// Streaming: a lead byte at the end of one piece waits in the state for the next, so a
// text converted in pieces gives exactly what it gives whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct SjisText {
    uint8_t lead = 0; // a lead byte waiting for the next piece
};

// The output room that n bytes need: at most three bytes for one (half-width
// katakana), the lead byte of the piece before, and the slack of a four-byte store.
constexpr std::size_t sjis_text_room(std::size_t n) {
    return 3 * n + 8;
}
// Converts n bytes into out (sjis_text_room(n) bytes): the bytes written.
std::size_t sjis_text_convert(SjisText &s, const uint8_t *p, std::size_t n, uint8_t *out);
// The end of the text: the lead byte still waiting, as it came (0 or 1 byte into out).
std::size_t sjis_text_finish(SjisText &s, uint8_t *out);

// The same on strings: in appended to out, and the end.
void sjis_text_append(SjisText &s, std::string_view in, std::string &out);
void sjis_text_end(SjisText &s, std::string &out);
std::string sjis_text_for_host(std::string_view sjis); // a whole text

// The table behind the rule, made on first use (from any thread) and kept for the run.
void sjis_text_prepare();
