// ESC U from end to end against the TNC simulator, set up as a PAX so that its breaks
// reach the simulator through a pseudo-terminal: what the simulator received and in
// which mode, what its connected station got, and what the screen showed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/e2e_support.h"

namespace {

constexpr int UPLOAD_MS = 10000; // the breaks and the one-second waits take about 4 s

class UploadE2E : public E2ETest {
  protected:
    std::string sim_files;
    void SetUp() override {
        sim_files = temp_dir();
        sim = sim_start({"--quiet", "--call", "JA1KST", "--trace", sim_files + "/trace",
                         "--received", sim_files + "/station"});
        dir = temp_dir();
    }
    void TearDown() override {
        E2ETest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(sim_files, ec);
    }
    void start_connected() {
        start("@TNC=P");
        if (HasFatalFailure()) return;
        term_send(term, "C JA1XYZ\r");
        ASSERT_TRUE(term_wait_text(term, "こんにちは")) << term_screen(term);
    }
    // ESC U as an operator types it, then the menu's keys.
    void upload(const std::string &menu_keys) {
        term_send(term, "\x1b");
        pause(80);
        term_send(term, "U");
        ASSERT_TRUE(term_wait_text(term, "アップロードメニュー")) << term_screen(term);
        term_send(term, menu_keys);
    }
    std::string sim_file(const std::string &name) { return file_bytes(sim_files + "/" + name); }
    // The trace once the simulator has ended, its last line written.
    std::string final_trace() {
        sim_stop(sim);
        return sim_file("trace");
    }
};

TEST_F(UploadE2E, TextInTransparentModeBetweenTwoBreaks) {
    write_file("upld.doc", "ab\r\ncd\r\n");
    start_connected();
    upload("\r");
    ASSERT_TRUE(term_wait_text(term, "STA-LED が消えてから何かキーを押して下さい", UPLOAD_MS))
        << term_screen(term);
    EXPECT_TRUE(term_wait_text(term, "End upload. 6 Bytes. 2 lines.")) << term_screen(term);
    term_send(term, "x");
    // Back in converse mode the station says what it got.
    ASSERT_TRUE(term_wait_text(term, "ファイル 9 バイトを受信しました", UPLOAD_MS))
        << term_screen(term);
    EXPECT_EQ(sim_file("station"), "ab\rcd\r\r.\r");
    EXPECT_EQ(final_trace(), "command: C JA1XYZ\\r\n"
                             "break\n"
                             "command: T\\r\n"
                             "transparent: ab\\rcd\\r\\r.\\r\n"
                             "break\n"
                             "command: CONV\\r\n");
}

TEST_F(UploadE2E, ConvFormatSendsNoBreakAndNoT) {
    write_file("upld.doc", "ab\r\ncd\r\n");
    start_connected();
    // Ctrl-E twice: to the format field by way of the EOF string; ASCII, BINARY, CONV.
    upload("\x05\x05  \r");
    ASSERT_TRUE(term_wait_text(term, "End upload. 6 Bytes. 2 lines.", UPLOAD_MS))
        << term_screen(term);
    EXPECT_EQ(term_screen(term).find("STA-LED"), std::string::npos);
    term_send(term, "x");
    pause(300);
    EXPECT_EQ(final_trace(), "command: C JA1XYZ\\r\n"
                             "converse: ab\\rcd\\r\\r.\\r\n");
}

// Twenty bytes, among them LF, XON and XOFF, reach the station exactly; the screen shows
// the two hex rows.
TEST_F(UploadE2E, BinaryFileByteForByteWithItsHexRows) {
    const std::string bytes = std::string("ABCDEFGHIJKLMNO\r") + "\n\x11\x13~";
    write_file("upld.doc", bytes);
    start_connected();
    upload("\x05\x05 \r");
    ASSERT_TRUE(term_wait_text(term, "STA-LED", UPLOAD_MS)) << term_screen(term);
    const std::string screen = term_screen(term);
    EXPECT_NE(screen.find("00000000:  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 0D   "
                          "ABCDEFGHIJKLMNO_"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("00000010:  0A 11 13 7E" + std::string(39, ' ') + "___~"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("End upload. 20 Bytes."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("lines."), std::string::npos) << screen;
    term_send(term, "x");
    ASSERT_TRUE(term_wait_text(term, "ファイル 20 バイトを受信しました", UPLOAD_MS))
        << term_screen(term);
    EXPECT_EQ(sim_file("station"), bytes);
    EXPECT_NE(final_trace().find("break\n"
                                 "command: T\\r\n"
                                 "transparent: ABCDEFGHIJKLMNO\\r\\n\\x11\\x13~\n"
                                 "break\n"
                                 "command: CONV\\r\n"),
              std::string::npos);
}

} // namespace
