// Fuzzes the text decoder and the text-file reader on arbitrary file contents. The first
// input byte, from F8h on, puts 64 KiB of ASCII less up to 7 bytes before the rest, so
// that the decoder's chunk boundary falls in it (rarely: so much text through iconv is
// slow); the second seeds the sizes of the reads. Read from a file in pieces of random
// size, the decoder must give what decoding the whole gives; a file that is valid UTF-8
// must come out as valid Shift-JIS, one character (or "?") for each code point; a file
// that is not UTF-8 up to its Ctrl-Z, or has nothing but ASCII there, must come out
// unchanged; the Shift-JIS setting changes nothing, ever; and the DOS text reader must
// give the decoded bytes without CR, up to the first Ctrl-Z.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/textfile.h"
#include "platform/files/textdecode.h"
#include "platform/model/sjis.h"
#include "platform/model/utf8.h"
#include "platform/system/system.h"

namespace {

constexpr std::size_t DECODER_CHUNK = std::size_t(64) << 10;
constexpr char CTRL_Z = 0x1A;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "textfile_fuzz: %s\n", what);
    std::abort();
}

int scratch_fd = -1;
std::string scratch_name; // the scratch file by a path that opens it afresh

void fuzz_setup() {
    host_set_test_mode(true);
    ::unsetenv("KESTRAM_FILE_CHARSET");
    scratch_fd = ::memfd_create("textfile_fuzz", MFD_CLOEXEC);
    if (scratch_fd < 0) fail("no scratch file");
    scratch_name = "/proc/self/fd/" + std::to_string(scratch_fd);
}

void write_scratch(const std::string &bytes) {
    if (::ftruncate(scratch_fd, 0) != 0) fail("truncate");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(scratch_fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n <= 0) fail("write");
        done += std::size_t(n);
    }
}

struct Rng {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
};

// The file through a TextSource, in reads of random size and single bytes mixed.
std::string stream(Rng &rng) {
    TextSource t;
    text_source_open(t, host_file_open(scratch_name.c_str(), "rb"), FileCharset::Auto);
    std::string got;
    char buf[512];
    for (;;) {
        uint32_t r = rng.next();
        if (r % 4 == 0) {
            int c = text_source_getc(t);
            if (c < 0) break;
            got += char(c);
            continue;
        }
        std::size_t want = 1 + r % sizeof buf;
        std::size_t n = text_source_read(t, buf, want);
        if (n > want) fail("read past the size asked");
        if (n == 0) break;
        got.append(buf, n);
    }
    if (text_source_getc(t) != -1) fail("bytes after the end");
    return got;
}

// Shift-JIS characters in s, or -1 when it is not whole Shift-JIS.
long sjis_chars(std::string_view s) {
    if (!sjis_valid(s)) return -1;
    long n = 0;
    for (std::size_t i = 0; i < s.size(); n++) i += sjis_is_lead(uint8_t(s[i])) ? 2 : 1;
    return n;
}

long code_points(std::string_view s) {
    long n = 0;
    for (std::size_t i = 0; i < s.size(); n++) {
        const Utf8Char c = utf8_decode(s.substr(i));
        if (c.kind != Utf8::Ok) return -1;
        i += c.len;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = (fuzz_setup(), true);
    (void)ready;
    if (size < 2) return 0;
    std::size_t pad = data[0] < 0xF8 ? 0 : DECODER_CHUNK - (data[0] & 0x07);
    Rng rng{uint32_t(data[1]) * 2654435761u + 1};
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    std::string file = std::string(pad, 'a') + text;

    const std::string whole = text_decode_all(file, FileCharset::Auto);
    if (text_decode_all(file, FileCharset::ShiftJis) != file) fail("the sjis setting converted");

    write_scratch(file);
    if (stream(rng) != whole) fail("reading in pieces differs from decoding the whole");

    std::string_view head = std::string_view(file).substr(0, file.find(CTRL_Z));
    if (!has_non_ascii(head) || !utf8_valid(head)) {
        if (whole != file) fail("a file that is no UTF-8 text was changed");
    } else if (utf8_valid(file)) {
        std::string_view body = file;
        if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
        long chars = sjis_chars(whole);
        if (chars < 0) fail("valid UTF-8 gave what is not Shift-JIS");
        if (chars != code_points(body)) fail("not one character for each code point");
    }

    // The DOS text reader: the decoded bytes, CR dropped, up to the first Ctrl-Z.
    std::string want;
    for (char c : whole) {
        if (c == CTRL_Z) break;
        if (c != '\r') want += c;
    }
    TextFile f;
    if (!text_open(f, scratch_name.c_str())) fail("the scratch file did not open");
    std::string got;
    for (int c; (c = text_getc(f)) >= 0;) got += char(c);
    if (got != want) fail("the text reader differs from the decoded text");
    return 0;
}
