// The download capture from end to end: ESC D's menu, the station's Shift-JIS greeting
// captured as UTF-8 text and as its bytes, a 20 MB flood of every byte value captured
// byte for byte, and a capture on a file system that fills.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/e2e_support.h"

namespace {

long file_size(const std::string &path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    return ec ? -1 : long(n);
}

// What the simulator's BYTES sends: byte i is i mod 256, or 20h + i mod 95 printable.
std::string byte_flood(std::size_t n, bool printable) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i++) s[i] = char(printable ? 0x20 + i % 95 : i & 0xFF);
    return s;
}

// Keys of the menu: from the file name to the open choice, to the format, and start.
const std::string NEXT = "\x18", PREV = "\x05", CHANGE = " ", START = "\r";

class CaptureE2E : public E2ETest {
  protected:
    bool key_line_shows(const std::string &label) {
        return term_wait(term, [&] { return term_row(term, 24).find(label) != std::string::npos; });
    }
    // ESC D and the menu's keys (and the key that ends its message); f5's label then
    // reads "DN on".
    void capture_start(const std::string &keys, bool key_after = false) {
        command("D");
        ASSERT_TRUE(term_wait_text(term, "ダウンロードメニュー")) << term_screen(term);
        term_send(term, keys);
        if (key_after) {
            ASSERT_TRUE(term_wait_text(term, "何かキーを押して下さい")) << term_screen(term);
            term_send(term, " ");
        }
        ASSERT_TRUE(key_line_shows("DN on")) << term_screen(term);
    }
};

TEST_F(CaptureE2E, GreetingAsTextAndAsBytes) {
    struct Case {
        const char *name;
        std::string keys;
        std::string want;
    };
    const std::string greeting = "*** CONNECTED to JA1XYZ\r\n"
                                 "こんにちは、NOCALLさん。こちらは JA1XYZ です。\r\n";
    std::string text = greeting;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const Case cases[] = {
        {"ASCII", NEXT + CHANGE + START, text},
        {"BINARY", NEXT + CHANGE + NEXT + CHANGE + START, sjis(greeting)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_stop(sim);
        term_stop(term);
        sim = sim_start();
        std::ofstream(dir + "/dnld.doc") << "an old capture\n"; // "新規" empties it
        // -a0K: each command's last message waits for a key, so it can be read.
        start("-a0K");
        capture_start(c.keys, true);
        term_send(term, "C JA1XYZ\r");
        ASSERT_TRUE(term_wait_text(term, "こんにちは")) << term_screen(term);
        pause(200);
        command("D");
        EXPECT_TRUE(term_wait_text(term, "ダウンロード終了:'dnld.doc'.")) << term_screen(term);
        term_send(term, " ");
        EXPECT_TRUE(key_line_shows("DNoff"));
        std::string got = file_bytes(dir + "/dnld.doc");
        EXPECT_NE(got.find(c.want), std::string::npos) << got;
        EXPECT_EQ(got.find("an old capture"), std::string::npos) << got;
        if (std::string(c.name) == "ASCII") {
            EXPECT_EQ(got.find('\r'), std::string::npos) << got;
        }
    }
}

TEST_F(CaptureE2E, FloodOfEveryByteValueIsCapturedByteForByte) {
    constexpr std::size_t FLOOD = 20'000'000;
    start();
    // The flood starts after the capture: what the command's echo and prompt show is not
    // in the file.
    // At 1.5 MB/s, more than any serial line gives (a pseudo-terminal would take far
    // more).
    term_send(term, "BYTES " + std::to_string(FLOOD) + " 3000 1500000\r");
    ASSERT_TRUE(sim_got(" 1500000\r", 5000)) << term_screen(term);
    pause(300);
    capture_start(NEXT + CHANGE + NEXT + CHANGE + START);
    const std::string path = dir + "/dnld.doc";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (file_size(path) < long(FLOOD) && std::chrono::steady_clock::now() < until) pause(200);
    ASSERT_EQ(file_size(path), long(FLOOD)) << "written out while the terminal is idle\n"
                                            << term_screen(term);
    command("D");
    ASSERT_TRUE(key_line_shows("DNoff"));
    std::string got = file_bytes(path);
    ASSERT_EQ(got.size(), FLOOD);
    const std::string want = byte_flood(FLOOD, false);
    auto diff = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(diff.first == got.end())
        << "first difference at byte " << (diff.first - got.begin());
}

TEST_F(CaptureE2E, FileSystemThatFillsStopsTheCapture) {
    const std::string small = dir + "/small";
    std::filesystem::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    constexpr std::size_t FLOOD = 300'000;
    start("@DOWNLOAD=small/dnld.doc");
    term_send(term, "BYTES " + std::to_string(FLOOD) + " 2000 0 PRINTABLE\r");
    ASSERT_TRUE(sim_got("PRINTABLE\r", 5000)) << term_screen(term);
    pause(300);
    capture_start(NEXT + CHANGE + NEXT + CHANGE + START);
    std::size_t rings_before = std::count(term.raw.begin(), term.raw.end(), '\a');
    ASSERT_TRUE(term_wait_text(term, "ディスクが満杯ですのでダウンロードを停止します", 20000))
        << term_screen(term);
    EXPECT_TRUE(term_wait_text(term, "ディスクを入れ換えてから、後追いＤ／Ｌして下さい"));
    // Both bells ring in the frame that shows the two messages: the terminal rings once
    // for each frame that had bells.
    EXPECT_GE(std::size_t(std::count(term.raw.begin(), term.raw.end(), '\a')), rings_before + 1);
    term_send(term, " ");
    EXPECT_TRUE(key_line_shows("DNoff")) << term_row(term, 24);
    std::string kept = file_bytes(small + "/dnld.doc");
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), FLOOD);
    EXPECT_EQ(kept, byte_flood(kept.size(), true)) << "exactly what fitted, undamaged";
}

} // namespace
