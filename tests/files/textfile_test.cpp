// The DOS text-mode reader: CR dropped, the file ends at its first Ctrl-Z, pieces cut
// to the buffer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "files/textfile.h"
#include "platform/system/system.h"
#include "support/env.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

TempDir tmp;

std::string write_temp(const std::string &bytes) {
    return tmp.write("text", bytes);
}

std::vector<std::string> pieces(const std::string &bytes, int size) {
    std::string path = write_temp(bytes);
    TextFile f;
    EXPECT_TRUE(text_open(f, path.c_str()));
    std::vector<std::string> out;
    std::vector<char> buf(std::size_t(size) + 8, '#');
    while (text_gets(f, buf.data(), size)) {
        out.emplace_back(buf.data());
        EXPECT_EQ(buf[std::size_t(size)], '#') << "nothing written past the buffer";
    }
    return out;
}

TEST(TextFile, Pieces) {
    struct Case {
        const char *name;
        std::string bytes;
        int size;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"CR LF lines lose their CR", "ab\r\ncd\r\n", 16, {"ab\n", "cd\n"}},
        {"a last line without LF", "ab\ncd", 16, {"ab\n", "cd"}},
        {"Ctrl-Z ends the file",
         std::string("ab\n\x1a"
                     "cd\n",
                     7),
         16,
         {"ab\n"}},
        {"a long line comes in pieces", "abcdefg\n", 4, {"abc", "def", "g\n"}},
        {"a line that fills the piece leaves its LF alone", "abc\n", 4, {"abc", "\n"}},
        {"CR alone vanishes", "a\rb\n", 16, {"ab\n"}},
        {"an empty file", "", 16, {}},
    };
    for (const Case &c : cases) EXPECT_EQ(pieces(c.bytes, c.size), c.want) << c.name;
}

// A UTF-8 file reads as Shift-JIS before text mode sees it; a Shift-JIS file, or any
// file with KESTRAM_FILE_CHARSET=sjis, reads as it is.
TEST(TextFile, Utf8ReadsAsShiftJis) {
    struct Case {
        const char *name;
        std::string bytes;
        const char *charset; // KESTRAM_FILE_CHARSET; nullptr: unset
        std::string want;
    };
    const std::string NIHON_SJIS = "\x93\xFA\x96\x7B"; // 日本
    const Case cases[] = {
        {"UTF-8 converted, CR dropped, ends at Ctrl-Z", "日本\r\nx\x1a語", nullptr,
         NIHON_SJIS + "\nx"},
        {"a BOM is no text", "\xEF\xBB\xBF日本\n", nullptr, NIHON_SJIS + "\n"},
        {"no Shift-JIS form: ?", "a\u00E9\U0001F600b\n", nullptr, "a??b\n"},
        {"Shift-JIS byte for byte", NIHON_SJIS + "\r\n\x95\x5C\n", nullptr,
         NIHON_SJIS + "\n\x95\x5C\n"},
        {"sjis setting keeps UTF-8 bytes", "日本\r\n", "sjis", "日本\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnvSetting env("KESTRAM_FILE_CHARSET", c.charset);
        TextFile f;
        ASSERT_TRUE(text_open(f, write_temp(c.bytes).c_str()));
        std::string got;
        for (int ch; (ch = text_getc(f)) >= 0;) got += char(ch);
        EXPECT_EQ(got, c.want);
    }
}

TEST(TextFile, MissingFileAndEndStayEnded) {
    TextFile f;
    EXPECT_FALSE(text_open(f, "/nonexistent/kst-text"));
    EXPECT_EQ(text_getc(f), -1);
    std::string path = write_temp(std::string("x\x1ay", 3));
    ASSERT_TRUE(text_open(f, path.c_str()));
    EXPECT_EQ(text_getc(f), 'x');
    EXPECT_EQ(text_getc(f), -1);
    EXPECT_EQ(text_getc(f), -1) << "nothing after the Ctrl-Z, however often asked";
}

// A quit asked while a file is read ends the read: the quit handler runs from inside it.
struct QuitRan {};

class TextFileQuit : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        host_set_quit_handler([] { throw QuitRan{}; });
        alarm(10); // a read that never ends fails the test rather than hanging it
    }
    void TearDown() override {
        alarm(0);
        host_set_quit_handler(nullptr);
        KstTest::TearDown();
    }
};

// /dev/zero never ends and has no Ctrl-Z: it ends at the bound, and stays ended.
TEST_F(TextFileQuit, DeviceThatNeverEndsEndsAtTheBound) {
    TextFile f;
    ASSERT_TRUE(text_open(f, "/dev/zero"));
    int64_t n = 0;
    while (n <= TEXT_FILE_MAX && text_getc(f) == 0) n++;
    EXPECT_EQ(n, TEXT_FILE_MAX);
    EXPECT_EQ(text_getc(f), -1);
}

TEST_F(TextFileQuit, QuitAskedDuringALongReadEndsItWithinAFewKilobytes) {
    std::string path = tmp.write("long", std::string(100000, 'x'));
    TextFile f;
    ASSERT_TRUE(text_open(f, path.c_str()));
    for (int i = 0; i < 5000; i++) ASSERT_EQ(text_getc(f), 'x');
    host_request_quit();
    int more = 0;
    EXPECT_THROW(
        {
            while (text_getc(f) >= 0) more++;
        },
        QuitRan);
    EXPECT_LT(more, 4096) << "bytes read after the quit was asked";
}

// A FIFO: with no writer it reads as empty at once; with a writer that keeps it open
// and stops writing, the read waits for more, and a quit ends the wait.
TEST_F(TextFileQuit, FifoReadsWhatIsWrittenAndWaitsForMoreUntilQuit) {
    std::string fifo = tmp.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        TextFile f;
        ASSERT_TRUE(text_open(f, fifo.c_str()));
        EXPECT_EQ(text_getc(f), -1);
    }
    int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "ab\r\n", 4), 4);
    TextFile f;
    ASSERT_TRUE(text_open(f, fifo.c_str()));
    char line[16];
    ASSERT_TRUE(text_gets(f, line, sizeof line));
    EXPECT_STREQ(line, "ab\n");
    host_request_quit();
    EXPECT_THROW(text_getc(f), QuitRan);
    ::close(writer);
    ::unlink(fifo.c_str());
}

} // namespace
