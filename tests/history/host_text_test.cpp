// Received Shift-JIS as host text: one table of cases, and every writer of a text file
// for the operator run over it (the converter whole and in pieces, the capture's writer
// in line and on its thread, Cut & Save, and the capture that the viewer's R starts),
// each of which must give the same characters.
#include <fstream>
#include <sstream>
#include <string>

#include "history/cut.h"
#include "history/history_support.h"
#include "kestram/settings.h"
#include "platform/base/sjis_text.h"
#include "platform/files/capture.h"
#include "platform/terminal/keyboard.h"
#include "support/tempdir.h"
#include "transfer/download.h"

namespace {

struct HostTextCase {
    const char *name;
    std::string sjis;
    std::string host; // UTF-8, or the bytes as they came
};

const HostTextCase HOST_TEXT_CASES[] = {
    {"pairs that code page 932 maps", "\x82\xA0\x8A\xBF", "あ漢"},
    {"a pair whose second byte is ASCII, a backslash among them", "\x83\x41\x95\x5C", "ア表"},
    {"half-width katakana", "\xB1\xDF", "ｱﾟ"},
    {"NEC and IBM extensions", "\x87\x40\xFA\x40", "①ⅰ"},
    {"a pair the code page leaves out: both bytes as they came", "a\x85\x40z", "a\x85\x40z"},
    // As the screen draws it: one character, whatever its second byte would be alone.
    {"a left-out pair whose second byte would be katakana or a lead", "\x85\xB1\x86\x82\xA0",
     "\x85\xB1\x86\x82\xA0"},
    {"pairs of the user-defined area: both bytes as they came", "\xF0\x40\xF9\xFC",
     "\xF0\x40\xF9\xFC"},
    {"a lead before a byte that is no trail: the lead, then the byte on its own",
     "\x82"
     "1\x82\xFF\x82\xB1",
     "\x82"
     "1\x82\xFFこ"},
    {"a lead byte at the very end as it came", "z\x88", "z\x88"},
    {"bytes that start no character as they came", "\x80\xA0\xFD\xFE\xFF", "\x80\xA0\xFD\xFE\xFF"},
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class HostText : public HistoryViewTest {
  protected:
    void TearDown() override {
        host_capture_drop();
        host_capture_writer(CaptureWriter::Auto);
        HistoryViewTest::TearDown();
    }
    // The capture's writer given one byte at a time, each written out on its own, so
    // that every pair is split between two blocks.
    std::string captured(const std::string &sjis, CaptureWriter writer) {
        host_capture_writer(writer);
        std::string file = dir / "cap.txt";
        EXPECT_TRUE(host_capture_open(file.c_str(), false, CaptureForm::Text));
        for (char c : sjis) {
            EXPECT_TRUE(host_capture_putc(uint8_t(c)));
            EXPECT_FALSE(host_capture_idle());
        }
        EXPECT_TRUE(host_capture_close());
        return read_file(file);
    }
    // The text received as the line being written, marked and saved with D.
    std::string cut_saved(const std::string &sjis) {
        std::string file = dir / "cut.txt";
        std::remove(file.c_str());
        air("\r\n" + sjis);
        history_view_open();
        keys("S");
        key_script_bytes(file + "\r");
        EXPECT_TRUE(history_view_key('D'));
        history_view_close();
        return read_file(file);
    }
    // The text received as the line being written, and R from it into a new capture.
    std::string viewer_captured(const std::string &sjis) {
        std::string file = dir / "dnld.doc";
        set_text(settings.download_name, file.c_str());
        download_open_choice = 1;   // new
        download_format_choice = 0; // ASCII
        air("\r\n" + sjis);
        history_view_open();
        key_script_bytes("d");
        EXPECT_FALSE(history_view_key('R'));
        history_view_close();
        download_command(); // stops it
        return read_file(file);
    }
    TempDir dir;
};

TEST_F(HostText, EveryWriterFollowsTheOneTable) {
    for (const HostTextCase &c : HOST_TEXT_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sjis_text_for_host(c.sjis), c.host);
        for (std::size_t at = 0; at <= c.sjis.size(); at++) {
            SjisText s;
            std::string got;
            sjis_text_append(s, c.sjis.substr(0, at), got);
            sjis_text_append(s, c.sjis.substr(at), got);
            sjis_text_end(s, got);
            EXPECT_EQ(got, c.host) << "split at " << at;
        }
        EXPECT_EQ(captured(c.sjis, CaptureWriter::Inline), c.host) << "capture in line";
        EXPECT_EQ(captured(c.sjis, CaptureWriter::Thread), c.host) << "capture's thread";
        EXPECT_EQ(cut_saved(c.sjis), c.host) << "Cut & Save";
        EXPECT_EQ(viewer_captured(c.sjis), c.host) << "the viewer's R";
    }
}

} // namespace
