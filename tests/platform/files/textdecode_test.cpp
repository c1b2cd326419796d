// Text files read through the UTF-8 to Shift-JIS conversion: which files convert, what
// the reader gets, and that reading in chunks gives what the whole file gives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "platform/files/textdecode.h"
#include "platform/lines/serial_test_util.h"

namespace {

std::string hex(std::string_view s) {
    std::string h;
    char b[4];
    for (char c : s) {
        std::snprintf(b, sizeof b, "%02X ", uint8_t(c));
        h += b;
    }
    return h;
}

struct DecodeCase {
    const char *what;
    std::string file;
    FileCharset cs;
    std::string read;
};
void PrintTo(const DecodeCase &c, std::ostream *os) {
    *os << c.what;
}

class TextDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(TextDecode, ReaderGetsTheseBytes) {
    const DecodeCase &c = GetParam();
    EXPECT_EQ(hex(text_decode_all(c.file, c.cs)), hex(c.read));
}

const std::string KONNICHIWA_SJIS = "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD";

INSTANTIATE_TEST_SUITE_P(
    Files, TextDecode,
    testing::Values(DecodeCase{"ascii is taken as it is", "C JA1XYZ\r\n", FileCharset::Auto,
                               "C JA1XYZ\r\n"},
                    DecodeCase{"utf8 japanese becomes shift-jis", "こんにちは\r\n",
                               FileCharset::Auto, KONNICHIWA_SJIS + "\r\n"},
                    DecodeCase{"shift-jis stays byte for byte", KONNICHIWA_SJIS + "\n",
                               FileCharset::Auto, KONNICHIWA_SJIS + "\n"},
                    DecodeCase{"half-width katakana", "ｱｲ", FileCharset::Auto, "\xB1\xB2"},
                    DecodeCase{"a wave dash typed on linux", "〜", FileCharset::Auto, "\x81\x60"},
                    DecodeCase{"no shift-jis form becomes ?", "caf\xC3\xA9 \xF0\x9F\x98\x80!",
                               FileCharset::Auto, "caf? ?!"},
                    DecodeCase{"latin-1 is not utf8", "caf\xE9", FileCharset::Auto, "caf\xE9"},
                    DecodeCase{"an overlong form is not utf8", "\xC0\xAF\xE3\x81\x82",
                               FileCharset::Auto, "\xC0\xAF\xE3\x81\x82"},
                    DecodeCase{"a cut sequence at the end is not utf8", "\xE3\x81\x82\xE3\x81",
                               FileCharset::Auto, "\xE3\x81\x82\xE3\x81"},
                    DecodeCase{"a bom is dropped",
                               "\xEF\xBB\xBF"
                               "ECHO OFF\r\n",
                               FileCharset::Auto, "ECHO OFF\r\n"},
                    DecodeCase{"after ctrl-z nothing counts", "日本\x1A\xFF\xFE", FileCharset::Auto,
                               "\x93\xFA\x96\x7B\x1A\xFF\xFE"},
                    DecodeCase{"sjis setting reads utf8 as it is", "\xEF\xBB\xBF日本",
                               FileCharset::ShiftJis, "\xEF\xBB\xBF日本"},
                    DecodeCase{"empty", "", FileCharset::Auto, ""}));

// Reads a file through a TextSource, a byte at a time.
std::string read_source(const std::string &path, FileCharset cs, bool *converted = nullptr) {
    TextSource t;
    text_source_open(t, host_file_open(path.c_str(), "rb"), cs);
    if (converted != nullptr) *converted = t.convert;
    std::string got;
    for (int c; (c = text_source_getc(t)) >= 0;) got += char(c);
    return got;
}

TEST(TextSource, ChunksGiveWhatTheWholeFileGives) {
    TempDir dir;
    // A character cut by the 64 KiB chunk boundary, and one cut by each boundary after.
    std::string across(65535, 'a');
    for (int i = 0; i < 40; i++) across += "日本語" + std::string(65533, 'b');
    std::string path = dir.write("long.txt", across);
    bool converted = false;
    std::string got = read_source(path, FileCharset::Auto, &converted);
    EXPECT_TRUE(converted);
    EXPECT_EQ(got.size(), across.size() - 40 * 3);
    EXPECT_TRUE(got == text_decode_all(across, FileCharset::Auto));
}

TEST(TextSource, DecidesOnTheFirstBytesAndKeepsWhatDoesNotDecodeLater) {
    TempDir dir;
    // UTF-8 in the part that is examined; Latin-1 after it stays as it is.
    std::string utf8_first = "日本" + std::string(TEXT_EXAMINE_BYTES, 'x') + "caf\xE9 日本";
    bool converted = false;
    std::string got = read_source(dir.write("a.txt", utf8_first), FileCharset::Auto, &converted);
    EXPECT_TRUE(converted);
    EXPECT_EQ(hex(got.substr(0, 4)), hex("\x93\xFA\x96\x7B"));
    EXPECT_EQ(hex(got.substr(got.size() - 9)), hex("caf\xE9 \x93\xFA\x96\x7B"));
    EXPECT_TRUE(got == text_decode_all(utf8_first, FileCharset::Auto));

    // Only ASCII in the examined part: the file is taken byte for byte.
    std::string ascii_first = std::string(TEXT_EXAMINE_BYTES, 'x') + "日本";
    got = read_source(dir.write("b.txt", ascii_first), FileCharset::Auto, &converted);
    EXPECT_FALSE(converted);
    EXPECT_TRUE(got == ascii_first);
}

TEST(TextSource, ADeviceWithoutEndIsExaminedOnlySoFar) {
    TextSource t;
    text_source_open(t, host_file_open("/dev/zero", "rb"), FileCharset::Auto);
    EXPECT_FALSE(t.convert);
    EXPECT_EQ(text_source_getc(t), 0);
    char buf[100];
    EXPECT_EQ(text_source_read(t, buf, sizeof buf), sizeof buf);
}

TEST(TextSource, AFifoIsJudgedByItsFirstReadWithoutWaitingForItsEnd) {
    TempDir dir;
    std::string path = dir / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    int keep = ::open(path.c_str(), O_RDONLY | O_NONBLOCK); // so that the writer opens at once
    int w = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, "日本\n", 7), 7);
    // Should the open wait for the writer's end, the writer ends after a bound.
    std::mutex m;
    std::condition_variable cv;
    bool opened = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::milliseconds(serial_test::WAIT_MS),
                         [&] { return opened; }))
            ::close(std::exchange(w, -1));
    });
    TextSource t;
    text_source_open(t, host_file_open(path.c_str(), "rb"));
    {
        std::lock_guard lock(m);
        opened = true;
    }
    cv.notify_one();
    watchdog.join();
    ASSERT_GE(w, 0) << "the open waited for the end of the FIFO";
    EXPECT_TRUE(t.convert);
    ASSERT_EQ(::write(w, "語\n", 4), 4);
    ::close(w);
    std::string got;
    for (int c; (c = text_source_getc(t)) >= 0;) got += char(c);
    EXPECT_EQ(hex(got), hex("\x93\xFA\x96\x7B\n\x8C\xEA\n"));
    ::close(keep);
}

TEST(TextSource, ReadTakesConvertedBytesInPieces) {
    TempDir dir;
    TextSource t;
    text_source_open(t, host_file_open(dir.write("s.kst", "こんにちは\r\n").c_str(), "rb"));
    char buf[4];
    std::string got;
    for (std::size_t n; (n = text_source_read(t, buf, sizeof buf)) > 0;) got.append(buf, n);
    EXPECT_EQ(hex(got), hex(KONNICHIWA_SJIS + "\r\n"));

    TextSource none;
    text_source_open(none, HostFile{});
    EXPECT_EQ(text_source_getc(none), -1);
}

TEST(TextSource, FileCharsetSettingTurnsTheConversionOff) {
    struct Setting {
        const char *value;
        FileCharset cs;
    };
    for (auto [value, cs] :
         {Setting{nullptr, FileCharset::Auto}, Setting{"auto", FileCharset::Auto},
          Setting{"sjis", FileCharset::ShiftJis}, Setting{"Shift_JIS", FileCharset::ShiftJis},
          Setting{"cp932", FileCharset::ShiftJis}, Setting{"utf8", FileCharset::Auto}}) {
        EnvSetting env("KESTRAM_FILE_CHARSET", value);
        EXPECT_EQ(file_charset(), cs) << (value != nullptr ? value : "unset");
    }
    TempDir dir;
    std::string path = dir.write("slist.kst", "日本\n");
    EnvSetting env("KESTRAM_FILE_CHARSET", "sjis");
    TextSource t;
    text_source_open(t, host_file_open(path.c_str(), "rb"));
    std::string got;
    for (int c; (c = text_source_getc(t)) >= 0;) got += char(c);
    EXPECT_EQ(got, "日本\n");
}

TEST(TextEncodings, WellFormedUtf8AndShiftJis) {
    struct Case {
        const char *bytes;
        bool utf8, utf8_cut_ok, sjis;
    };
    for (const Case &c : {
             Case{"plain", true, true, true},
             Case{"\xE6\x97\xA5", true, true,
                  true}, // 日 in UTF-8, and a pair and a kana in Shift-JIS
             Case{"\x93\xFA\x96\x7B", false, false, true},  // 日本 in Shift-JIS
             Case{"\xE3\x81", false, true, true},           // cut UTF-8, a Shift-JIS pair
             Case{"\xED\xA0\x80", false, false, false},     // a surrogate
             Case{"\xF4\x90\x80\x80", false, false, false}, // above U+10FFFF
             Case{"\xE0\x80\x80", false, false, false},     // overlong
             Case{"\x95\x5C", false, false, true},          // 表: trail byte "\"
             Case{"\x85\x40", false, false, false},         // an empty code
             Case{"\x93", false, false, false},             // a lone lead byte
             Case{"\xC3\xBD\xC4\xB5", true, true, true},    // both: half-width kana too
         }) {
        EXPECT_EQ(utf8_valid(c.bytes), c.utf8) << hex(c.bytes);
        EXPECT_EQ(utf8_valid(c.bytes, true), c.utf8_cut_ok) << hex(c.bytes);
        EXPECT_EQ(sjis_valid(c.bytes), c.sjis) << hex(c.bytes);
    }
}

} // namespace
