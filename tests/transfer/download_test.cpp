// The download capture: the menu's keys and choices, what reaches the file from the
// receive path and the typed line, ASCII as text for the host and BINARY as received,
// the stop, a write that fails (a full file system, /dev/full), and quit.
#include "transfer/download.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fkey.h"
#include "console/window.h"
#include "history/history.h"
#include "kestram/escape.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"
#include "platform/system/system.h"
#include "platform/system/waits.h"
#include "platform/terminal/keyboard.h"
#include "ports/ports.h"
#include "support/file_util.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

constexpr int16_t APPEND = 0, NEW = 1;
constexpr int16_t ASCII = 0, BINARY = 1;

std::string f5_text() {
    return fkey_download_label();
}

class DownloadTest : public KstTest {
  protected:
    TempDir dir;
    std::string file;
    MemoryLine *line = nullptr;

    void SetUp() override {
        KstTest::SetUp();
        console_mode(0);
        history_init();
        line = &test_port(0, "tnc0");
        cur_port = 0;
        fkey_show_set(0);
        file = dir / "dnld.doc";
        set_text(settings.download_name, file.c_str());
    }
    void TearDown() override {
        console_mode(1);
        KstTest::TearDown();
    }
    // ESC D's menu, left at once with "d": a capture of the file with these choices.
    void start(int16_t open, int16_t format) {
        download_open_choice = open;
        download_format_choice = format;
        key_script_bytes("d");
        download_command();
    }
    void air(const std::string &s) {
        line->rx.insert(line->rx.end(), s.begin(), s.end());
        while (!line->rx.empty()) receive_poll();
    }
    // The terminal goes idle with nothing left to do: the capture's buffer goes out.
    static void idle() {
        key_script_bytes("x"); // a key waits, so the test-mode wait returns
        host_idle_wait(-1);
        key_script_clear();
    }
};

TEST_F(DownloadTest, MenuShowsItsTextsAndStartKeyStartsTheCapture) {
    std::filesystem::remove(file);
    for (const char *key : {"\r", "D", "d"}) {
        download_open_choice = NEW;
        download_format_choice = BINARY;
        key_script_bytes(key);
        download_command();
        EXPECT_EQ(download_on, 1) << int(key[0]);
        EXPECT_EQ(std::string(download_mode.data()), "wb");
        EXPECT_EQ(f5_text(), "\xFE"
                             "DN on\x1B"
                             "D");
        EXPECT_TRUE(std::filesystem::exists(file));
        download_command(); // stop
        EXPECT_EQ(download_on, 0);
        EXPECT_EQ(f5_text(), "\xFE"
                             "DNoff\x1B"
                             "D");
    }
}

TEST_F(DownloadTest, MenuLayout) {
    // No key: the menu waits in its first field, to be read.
    download_open_choice = APPEND;
    download_format_choice = BINARY;
    EXPECT_THROW(download_command(), KeysExhausted);
    std::string title = screen_row(1);
    EXPECT_NE(title.find("ダウンロードメニュー  開始:[RET] 変更:[SP] 中止:[ESC]"),
              std::string::npos)
        << title;
    EXPECT_EQ(title.find("ダウンロードメニュー"), 7u);
    EXPECT_EQ(screen_colour_at(7, 1), 5);
    EXPECT_TRUE(screen_reversed_at(7, 1));
    std::string row2 = screen_row(2);
    EXPECT_EQ(row2.substr(0, 5 + std::strlen("ダウンロードファイル名:")),
              "     ダウンロードファイル名:");
    EXPECT_NE(row2.find(file), std::string::npos) << row2;
    EXPECT_EQ(screen_colour_at(28, 2), 7);
    std::string row3 = screen_row(3);
    EXPECT_NE(row3.find("元のファイルに:追加"), std::string::npos) << row3;
    EXPECT_NE(row3.find("ダウンロード形式:BINARY"), std::string::npos) << row3;
    EXPECT_EQ(screen_colour_at(5, 3), 5);
    EXPECT_EQ(screen_colour_at(49, 3), 7);
    // f5 starts the capture while the menu is open.
    std::vector<uint8_t> keys(condev_keys(), condev_keys() + KEYS_SIZE);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&keys[4 * 16])), "\xFE"
                                                                          "STARTD");
}

TEST_F(DownloadTest, MenuKeysMoveBetweenFieldsAndSpaceChanges) {
    struct Case {
        const char *name;
        std::string keys;
        int16_t open, format;
    };
    const Case cases[] = {
        // Ctrl-E from the name goes round to the format; SPACE there changes it.
        {"ctrl-e to format", "\x05 d", APPEND, BINARY},
        {"ctrl-s to format", "\x13 d", APPEND, BINARY},
        // Any other key moves on: the name, then the open choice.
        {"next to open", "\x18 d", NEW, ASCII},
        {"right arrow to open", "\x04  d", APPEND, ASCII},
        // From the format any other key goes round to the name, and on to the open choice.
        {"round the fields", "\x18\x18\x18\x18 \r", NEW, ASCII},
        {"format twice", "\x05   \r", APPEND, BINARY},
    };
    for (const Case &c : cases) {
        download_open_choice = APPEND;
        download_format_choice = ASCII;
        key_script_clear();
        key_script_bytes(c.keys);
        try {
            download_command();
        } catch (const KeysExhausted &) {
        }
        EXPECT_EQ(download_open_choice, c.open) << c.name;
        EXPECT_EQ(download_format_choice, c.format) << c.name;
        if (download_on) download_command();
    }
}

TEST_F(DownloadTest, EscLeavesAtOnceAndKeepsWhatChanged) {
    download_open_choice = APPEND;
    download_format_choice = ASCII;
    con_options.after_wait = 2; // a wait for a key would eat the key scripted next
    key_script_bytes("\x18 \x1b");
    download_command();
    EXPECT_EQ(download_on, 0);
    EXPECT_EQ(download_open_choice, NEW);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(screen_row(1), "");
    EXPECT_FALSE(host_keyboard_pending());
    // The next ESC D shows the same choice.
    EXPECT_THROW(download_command(), KeysExhausted);
    EXPECT_NE(screen_row(3).find("新規"), std::string::npos) << screen_row(3);
}

TEST_F(DownloadTest, NewEmptiesTheFileAndAppendAddsToIt) {
    dir.write("dnld.doc", "old\n");
    start(APPEND, BINARY);
    air("more\r\n");
    download_command();
    EXPECT_EQ(read_file(file), "old\nmore\r\n");
    start(NEW, BINARY);
    air("new");
    download_command();
    EXPECT_EQ(read_file(file), "new");
}

TEST_F(DownloadTest, OpenThatFailsSaysAccessError) {
    set_text(settings.download_name, (dir.root() + "/no-such-folder/x.doc").c_str());
    con_options.after_wait = 2; // the message stays, to be read
    EXPECT_THROW(start(APPEND, ASCII), KeysExhausted);
    EXPECT_EQ(download_on, 0);
    EXPECT_NE(screen_row(3).find("アクセスエラー！！"), std::string::npos) << screen_dump();
    EXPECT_EQ(screen_colour_at(5, 3), 2);
    EXPECT_TRUE(screen_reversed_at(5, 3));
    EXPECT_EQ(f5_text(), "\xFE"
                         "DNoff\x1B"
                         "D");
}

TEST_F(DownloadTest, StopShowsTheNameAndEscDIsTheStop) {
    start(NEW, ASCII);
    con_options.after_wait = 2;
    // No key for its wait: the end window stays to be read.
    key_script_bytes("D");
    EXPECT_THROW(escape_command(), KeysExhausted);
    EXPECT_EQ(download_on, 0);
    std::string want = "ダウンロード終了:'" + file + "'.";
    EXPECT_NE(screen_row(2).find(want), std::string::npos) << screen_dump();
    EXPECT_EQ(screen_colour_at(5, 2), 5);
    EXPECT_TRUE(screen_reversed_at(5, 2));
    EXPECT_EQ(f5_text(), "\xFE"
                         "DNoff\x1B"
                         "D");
}

// A name far longer than the menu's field and the end message's room: both keep it in
// the window, by its end and with the cut marked, and the screen is as it was after each.
TEST_F(DownloadTest, ALongNameKeepsToTheMenuAndTheEndMessage) {
    const std::string asked = dir / std::string(200, 'n'); // the setting keeps 127
    set_text(settings.download_name, asked.c_str());
    const std::string name = settings.download_name.data();
    ASSERT_EQ(name.size(), 127u);
    for (int row = 0; row < 24; row++) con_print_at(3, 0, 0, row, std::string(79, '#').c_str());
    con_goto(10, 12);
    const std::vector<uint8_t> before = screen_cells();

    EXPECT_THROW(download_command(), KeysExhausted); // the menu waits in its first field
    EXPECT_EQ(screen_row(2).substr(5),
              "ダウンロードファイル名:<" + name.substr(name.size() - 46) + " ###");
    EXPECT_EQ(screen_colour_at(28, 2), 6);
    EXPECT_EQ(screen_colour_at(29, 2), 7);
    window_reset();
    for (int row = 0; row < 24; row++) con_print_at(3, 0, 0, row, std::string(79, '#').c_str());
    con_goto(10, 12);
    key_script_bytes("\x1b");
    download_command();
    EXPECT_TRUE(screen_cells() == before) << screen_dump();

    start(NEW, ASCII);
    ASSERT_EQ(download_on, 1);
    EXPECT_TRUE(screen_cells() == before) << screen_dump();
    con_options.after_wait = 2; // the end message waits for a key that does not come
    EXPECT_THROW(download_command(), KeysExhausted);
    EXPECT_EQ(screen_row(2).substr(5),
              "ダウンロード終了:'<" + name.substr(name.size() - 49) + "'. ###");
    window_reset();
    for (int row = 0; row < 24; row++) con_print_at(3, 0, 0, row, std::string(79, '#').c_str());
    con_goto(10, 12);
    con_options.after_wait = 0;
    start(NEW, ASCII);
    download_command();
    EXPECT_TRUE(screen_cells() == before) << screen_dump();
}

TEST_F(DownloadTest, BinaryKeepsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; i++) all += char(i);
    all += "\r\n\r\x82";
    start(NEW, BINARY);
    air(all.substr(0, 130)); // a lead byte, a CR LF split between bursts
    air(all.substr(130));
    download_command();
    EXPECT_EQ(read_file(file), all);
}

TEST_F(DownloadTest, AsciiIsUtf8TextWithLfLineEnds) {
    struct Case {
        const char *name;
        std::vector<std::string> bursts; // Shift-JIS as it arrives
        std::string want;                // the file
    };
    const std::string a = sjis_from_utf8("あ"), kana = sjis_from_utf8("ｱ");
    const Case cases[] = {
        {"crlf", {"abc\r\ndef\r\n"}, "abc\ndef\n"},
        {"lone cr and lf", {"a\rb\nc\r\r\nd"}, "a\nb\nc\n\nd"},
        {"crlf split", {"a\r", "\nb"}, "a\nb"},
        {"cr then cr split", {"a\r", "\r", "\n"}, "a\n\n"},
        {"kanji and kana", {"x" + a + kana + "\r\n"}, "xあｱ\n"},
        {"pair split", {"x" + a.substr(0, 1), a.substr(1) + "y"}, "xあy"},
        {"lead then cr", {"\x82\r\n"}, "\x82\n"},
        {"lead then ascii", {"\x82!"}, "\x82!"},
        {"pair with no character", {"\x85\x40z"}, "\x85\x40z"},
        {"bytes that are no text", {"\x80\xA0\xFD\xFE\xFF"}, "\x80\xA0\xFD\xFE\xFF"},
        {"lead left at the end", {"end\x82"}, "end\x82"},
        {"controls kept", {"\x07\x1B[1m\x1A"}, "\x07\x1B[1m\x1A"},
        {"long ascii runs",
         {"0123456789abc\rdefghijklmnop\r\nqrstuvwxyz01234567\r", "\n"},
         "0123456789abc\ndefghijklmnop\nqrstuvwxyz01234567\n"},
    };
    for (const Case &c : cases) {
        start(NEW, ASCII);
        for (const std::string &b : c.bursts) air(b);
        download_command();
        EXPECT_EQ(read_file(file), c.want) << c.name;
    }
}

// Far more than the writer's buffer, in bursts of odd sizes, so that pairs, CR LF and
// buffer fills fall at every place.
TEST_F(DownloadTest, AsciiOfLongMixedTextInOddBursts) {
    const std::string lines[] = {
        sjis_from_utf8("JA1XYZ>JA2ABC: こんにちは、パケット通信のテストです。73!\r\n"),
        "JA3DEF>BEACON: APRS 3539.12N/13945.67E- monitoring 144.640 MHz\r\n",
        sjis_from_utf8("ＪＡ４ＧＨＩ：　本日は晴天なり、ｱﾏﾁｭｱ無線の試験送信です。\r"),
        "\r\n",
    };
    std::string text, want;
    for (int i = 0; text.size() < 300 * 1024; i++) text += lines[i % 4];
    for (std::size_t at = 0; at < text.size();) {
        std::size_t crlf = text.find("\r\n", at);
        std::size_t cr = text.find('\r', at);
        std::size_t end = std::min(cr, text.size());
        want += utf8_from_sjis(text.substr(at, end - at));
        if (end == text.size()) break;
        want += '\n';
        at = end + (crlf == end ? 2 : 1);
    }
    start(NEW, ASCII);
    for (std::size_t at = 0, n = 1; at < text.size(); at += n, n = n * 7 % 9973 + 1)
        air(text.substr(at, n));
    download_command();
    std::string got = read_file(file);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST_F(DownloadTest, AsciiUnderSjisFileCharsetKeepsTheBytes) {
    ::setenv("KESTRAM_FILE_CHARSET", "sjis", 1);
    std::string text = sjis_from_utf8("あ") + "\r\n";
    start(NEW, ASCII);
    air(text);
    download_command();
    ::unsetenv("KESTRAM_FILE_CHARSET");
    EXPECT_EQ(read_file(file), text);
}

TEST_F(DownloadTest, WhatReachesTheFile) {
    local_echo = 1;
    start(NEW, BINARY);
    // Echoed text before any burst: the side paths are not on yet.
    show_text("before");
    air("rx1\r\n");
    show_text("echo\r\n");
    // A typed line goes once, at its CR, with CR LF.
    for (char c : std::string("hi\r")) key_to_port(uint8_t(c));
    air("rx2");
    download_command();
    EXPECT_EQ(read_file(file), "rx1\r\necho\r\nhi\r\nrx2");
    // Without local echo the typed line is not captured (the TNC's echo would be).
    local_echo = 0;
    start(NEW, BINARY);
    air("a");
    for (char c : std::string("no\r")) key_to_port(uint8_t(c));
    download_command();
    EXPECT_EQ(read_file(file), "a");
}

TEST_F(DownloadTest, IdleWritesTheBufferOut) {
    start(NEW, BINARY);
    air("first burst\r\n");
    EXPECT_EQ(read_file(file), "") << "nothing flushed per line";
    idle();
    EXPECT_EQ(read_file(file), "first burst\r\n");
    air("second");
    idle();
    EXPECT_EQ(read_file(file), "first burst\r\nsecond");
    download_command();
}

TEST_F(DownloadTest, QuitClosesWithEverythingWritten) {
    start(NEW, ASCII);
    air("last words\r\n");
    EXPECT_EQ(exit_code_of([] { quit(); }), 0);
    EXPECT_EQ(read_file(file), "last words\n");
    EXPECT_EQ(screen_dump().find("ダウンロード終了"), std::string::npos);
}

// A write that fails stops the capture with both messages and two bells, f5 reads DNoff
// after a key, and the next ESC D shows the menu with the same name and choices.
void expect_disk_full_stop(const std::string &screen, int bells) {
    EXPECT_NE(screen.find("ディスクが満杯ですのでダウンロードを停止します"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("ディスクを入れ換えてから、後追いＤ／Ｌして下さい"), std::string::npos)
        << screen;
    EXPECT_EQ(bells, 2);
}

TEST_F(DownloadTest, DevFullFailsAtTheFirstWriteOut) {
    set_text(settings.download_name, "/dev/full");
    start(APPEND, BINARY);
    ASSERT_EQ(download_on, 1) << "the open succeeds";
    air("lost");
    idle(); // the write out fails
    (void)condev_take_bells();
    line->rx.push_back('x');
    EXPECT_THROW(receive_poll(), KeysExhausted); // the message waits for a key
    expect_disk_full_stop(screen_dump(), condev_take_bells());
    EXPECT_EQ(download_on, 0);
    EXPECT_EQ(screen_colour_at(6, 1), 2);
    EXPECT_TRUE(screen_reversed_at(6, 1));
}

// The stop writes the rest out: when that fails, the disk is full, and the capture did
// not end well.
TEST_F(DownloadTest, StopWhoseLastWriteFailsTellsTheFullDisk) {
    set_text(settings.download_name, "/dev/full");
    start(APPEND, ASCII);
    air("still in the buffer");
    (void)condev_take_bells();
    EXPECT_THROW(download_command(), KeysExhausted); // the message waits for a key
    expect_disk_full_stop(screen_dump(), condev_take_bells());
    EXPECT_EQ(screen_dump().find("ダウンロード終了"), std::string::npos);
    EXPECT_EQ(download_on, 0);
}

TEST_F(DownloadTest, FullFileSystemKeepsExactlyWhatFitted) {
    std::string mnt = dir / "small";
    std::filesystem::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    std::string target = mnt + "/dnld.doc";
    set_text(settings.download_name, target.c_str());
    start(NEW, BINARY);
    ASSERT_EQ(download_on, 1);
    // Printable bytes: no bell of the text's own is counted.
    std::string sent;
    for (int i = 0; sent.size() < 800 * 1024; i++) sent += char(0x20 + (i * 7 + i / 95) % 95);
    (void)condev_take_bells();
    key_script_bytes(" "); // the key the message waits for
    air(sent);             // the rest of the burst goes to the screen only
    EXPECT_EQ(condev_take_bells(), 2);
    EXPECT_FALSE(host_keyboard_pending()) << "the message took its key";
    EXPECT_EQ(download_on, 0);
    EXPECT_EQ(f5_text(), "\xFE"
                         "DNoff\x1B"
                         "D");
    std::string kept = read_file(target);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), sent.size());
    EXPECT_EQ(kept, sent.substr(0, kept.size())) << "a prefix, undamaged";
    // Later bursts go to the screen only; ESC D shows the menu with the same choices.
    air("after");
    EXPECT_EQ(read_file(target), kept);
    EXPECT_THROW(download_command(), KeysExhausted);
    EXPECT_NE(screen_row(3).find("新規"), std::string::npos) << screen_row(3);
    EXPECT_NE(screen_row(3).find("BINARY"), std::string::npos) << screen_row(3);
}

} // namespace
