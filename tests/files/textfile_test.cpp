// The DOS text-mode reader: CR dropped, the file ends at its first Ctrl-Z, pieces cut
// to the buffer.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "files/textfile.h"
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

} // namespace
