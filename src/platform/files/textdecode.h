// Text files as the program reads them: Shift-JIS bytes. The PC-98 wrote Shift-JIS, a
// Linux operator writes UTF-8: a file that is well-formed UTF-8 and holds at least one
// non-ASCII character is converted to Shift-JIS as it is read (a character without a
// Shift-JIS form becomes "?", a UTF-8 BOM at its start is dropped); any other file is
// taken byte for byte. KESTRAM_FILE_CHARSET=sjis turns the conversion off.
//
// The decision is made on a plain file's first TEXT_EXAMINE_BYTES bytes, and on what the
// first read of a FIFO or a device gives (which may never end, like /dev/zero, or wait
// for its writer), in each case only up to the first Ctrl-Z, where a DOS text reader
// stops. A converted file that turns out not to be UTF-8 beyond that keeps the bytes that
// do not decode as they are.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/files.h"

constexpr std::size_t TEXT_EXAMINE_BYTES = std::size_t(2) << 20;

// Well-formed UTF-8 throughout; with more_follows a sequence cut at the very end counts.
bool utf8_valid(std::string_view s, bool more_follows = false);
bool has_non_ascii(std::string_view s);
// Shift-JIS throughout: ASCII, half-width katakana, and double-byte codes that code
// page 932 defines.
bool sjis_valid(std::string_view s);

enum class FileCharset { Auto, ShiftJis };
// KESTRAM_FILE_CHARSET: "sjis" (also "shift_jis", "cp932") reads every file byte for
// byte; unset, "auto" or anything else converts UTF-8 files.
FileCharset file_charset();

// Whether a file whose first bytes are prefix gets converted; complete says prefix is
// the whole file. Looks at most at TEXT_EXAMINE_BYTES bytes, and only up to a Ctrl-Z.
bool text_should_convert(std::string_view prefix, bool complete, FileCharset cs);
// What a reader of a file holding these bytes gets (the same bytes a TextSource gives).
std::string text_decode_all(std::string_view file_bytes, FileCharset cs);

// A text file being read through the conversion.
struct TextSource {
    HostFile file{};
    bool convert = false;
    bool file_ended = true;
    std::string in; // bytes read from the file; those from in_pos on are not converted yet
    std::size_t in_pos = 0;
    std::string out; // bytes ready for the reader
    std::size_t pos = 0;
};

// Takes over an open file (an empty one gives an empty source), reads its first bytes
// and decides whether to convert. The reads are host_file_read's: they wait while a FIFO
// has nothing yet, and look for a quit meanwhile.
void text_source_open(TextSource &t, HostFile file, FileCharset cs = file_charset());
bool text_source_refill(TextSource &t);      // out of line: false at the end of the file
inline int text_source_getc(TextSource &t) { // a byte 0-255, or -1 at the end
    if (t.pos < t.out.size() || text_source_refill(t)) return uint8_t(t.out[t.pos++]);
    return -1;
}
std::size_t text_source_read(TextSource &t, void *buf, std::size_t n);
