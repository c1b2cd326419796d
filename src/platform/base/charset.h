// Shift-JIS (code page 932) conversions for the host: the renderer's glyph table, the
// program's own UTF-8 message literals, and typed UTF-8 text. Never locale-dependent.
#pragma once
#include <string>
#include <string_view>

#include "platform/model/render.h"

enum class HostCharset { Utf8, ShiftJis, Ascii };

// The terminal's character set: KESTRAM_CHARSET (utf8, sjis, ascii), else Shift-JIS when
// the first of LC_ALL / LC_CTYPE / LANG that is set names it; UTF-8 otherwise, for any
// other locale (C and POSIX too) and when none is set.
HostCharset charset_detect();
const GlyphTable &charset_glyphs(HostCharset cs); // built once, then kept

std::string sjis_from_utf8(std::string_view utf8); // unconvertible characters become "?"
std::string utf8_from_sjis(std::string_view sjis); // invalid bytes become U+FFFD
// Shift-JIS bytes of one code point; empty when it has none.
std::string sjis_from_codepoint(char32_t cp);
// Text in the terminal's character set (a command-line argument) as Shift-JIS. What has
// no Shift-JIS form, and a lead byte without its trail, becomes "?": the result is whole
// pairs only, so nothing put after it is taken into a pair.
std::string sjis_from_host(std::string_view text, HostCharset cs);

// The Shift-JIS form of a UTF-8 literal, converted on first use and kept for the run.
// The literal must have static storage (a string literal).
const char *sj(const char *utf8_literal);
