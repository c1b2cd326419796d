// The capture's writer, with its thread and in line: the same bytes make the same file
// however they come (pairs and CR LF split between blocks and writes, single bytes
// between runs), a write-out before a wait puts everything on disk, and a failed write
// is told and ends the taking; a FIFO never holds the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>

#include "platform/base/charset.h"
#include "platform/files/capture.h"
#include "platform/lines/serial_test_util.h"
#include "platform/terminal/session.h"
#include "support/file_util.h"
#include "support/tempdir.h"

namespace {

// Text for the host as an operator reads it: CR LF and a lone CR as LF, then UTF-8.
std::string host_text(const std::string &sjis) {
    std::string lf;
    for (std::size_t i = 0; i < sjis.size(); i++) {
        if (sjis[i] != '\r') {
            lf += sjis[i];
            continue;
        }
        lf += '\n';
        if (i + 1 < sjis.size() && sjis[i + 1] == '\n') i++;
    }
    return utf8_from_sjis(lf);
}

// Over a megabyte of mixed lines, so that the receive path's blocks fill several times
// and fall in the middle of a pair and of a CR LF somewhere.
std::string flood() {
    const std::string lines[] = {
        sjis_from_utf8("JA1XYZ>JA2ABC: こんにちは、ﾊﾟｹｯﾄ通信です。\r\n"),
        "BEACON 144.640 MHz\r",
        sjis_from_utf8("本日は晴天なり\n"),
        "x\r\n\r\n",
    };
    std::string out;
    for (int i = 0; out.size() < (1u << 20) + 777; i++) out += lines[i % 4];
    return out;
}

struct Case {
    const char *name;
    CaptureWriter writer;
    CaptureForm form;
};
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class CaptureWriters : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        host_set_test_mode(true);
        host_capture_writer(GetParam().writer);
    }
    void TearDown() override {
        host_capture_drop();
        host_capture_writer(CaptureWriter::Auto);
        host_set_test_mode(false);
    }
    TempDir dir;
};

TEST_P(CaptureWriters, TheFileHoldsTheSameHoweverTheBytesCome) {
    const std::string sent = flood();
    const std::string file = dir / "dnld.doc";
    ASSERT_TRUE(host_capture_open(file.c_str(), false, GetParam().form));
    // Runs of a prime length and single bytes in turns, with a write-out now and then.
    std::size_t i = 0;
    for (int turn = 0; i < sent.size(); turn++) {
        if (turn % 3 == 2) {
            ASSERT_TRUE(host_capture_putc(uint8_t(sent[i++])));
        } else {
            std::size_t n = std::min<std::size_t>(4093, sent.size() - i);
            ASSERT_TRUE(host_capture_write(reinterpret_cast<const uint8_t *>(&sent[i]), n));
            i += n;
        }
        if (turn % 97 == 0) {
            ASSERT_FALSE(host_capture_idle());
        }
    }
    ASSERT_TRUE(host_capture_close());
    std::string want = GetParam().form == CaptureForm::Text ? host_text(sent) : sent;
    std::string got = read_file(file);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST_P(CaptureWriters, AWriteOutBeforeAWaitPutsEverythingOnDisk) {
    const std::string file = dir / "dnld.doc";
    ASSERT_TRUE(host_capture_open(file.c_str(), false, GetParam().form));
    const std::string line = "JA1XYZ de JA2ABC\r\n";
    ASSERT_TRUE(host_capture_write(reinterpret_cast<const uint8_t *>(line.data()), line.size()));
    ASSERT_FALSE(host_capture_idle());
    EXPECT_EQ(read_file(file), GetParam().form == CaptureForm::Text ? host_text(line) : line);
    // A lead byte at the end waits for its partner, and is written as it came at close.
    ASSERT_TRUE(host_capture_putc(0x82));
    ASSERT_FALSE(host_capture_idle());
    ASSERT_TRUE(host_capture_close());
    std::string tail = read_file(file).substr(read_file(file).size() - 1);
    EXPECT_EQ(tail, "\x82");
}

TEST_P(CaptureWriters, AFailedWriteIsToldAndNothingMoreIsTaken) {
    ASSERT_TRUE(host_capture_open("/dev/full", true, GetParam().form));
    ASSERT_TRUE(host_capture_write(reinterpret_cast<const uint8_t *>("lost"), 4));
    EXPECT_TRUE(host_capture_idle()) << "the write-out that failed says so";
    EXPECT_TRUE(host_capture_failed());
    EXPECT_FALSE(host_capture_putc('x'));
    EXPECT_FALSE(host_capture_write(reinterpret_cast<const uint8_t *>("more"), 4));
    EXPECT_FALSE(host_capture_close());
    EXPECT_FALSE(host_capture_is_open());
}

// A FIFO with no reader cannot be opened, rather than the open waiting for one; with a
// reader it takes what the capture writes as a file does, and with one that reads
// nothing a quit ends the wait for room (the write fails). The opens and the quit run in
// a process of their own with a bound, as a call that waits for good never returns.
TEST_P(CaptureWriters, AFifoNeverHoldsTheRun) {
    const std::string fifo = dir / "fifo";
    const CaptureForm form = GetParam().form;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(serial_test::run_bounded(
                  [&] { return host_capture_open(fifo.c_str(), true, form) ? 1 : 0; }, 3000),
              0)
        << "-1: the open waited for a reader; 1: it opened";

    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string sent = flood();
    int st = serial_test::run_bounded(
        [&] {
            if (!host_capture_open(fifo.c_str(), true, form)) return 1;
            host_request_quit();
            host_capture_write(reinterpret_cast<const uint8_t *>(sent.data()), sent.size());
            return !host_capture_close() && !host_capture_is_open() ? 0 : 2;
        },
        3000);
    EXPECT_EQ(st, 0) << "-1: the write waited past the quit; 2: it did not fail";
    ::close(reader); // with the last of its ends what it held is gone

    // A reader that takes everything, slowly enough that the capture finds it full.
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(host_capture_open(fifo.c_str(), true, form));
    FifoDrain read_all(reader);
    EXPECT_TRUE(host_capture_write(reinterpret_cast<const uint8_t *>(sent.data()), sent.size()));
    EXPECT_TRUE(host_capture_close());
    const std::string got = read_all.join();
    ::close(reader);
    std::string want = form == CaptureForm::Text ? host_text(sent) : sent;
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, CaptureWriters,
    testing::Values(Case{"ThreadText", CaptureWriter::Thread, CaptureForm::Text},
                    Case{"ThreadBytes", CaptureWriter::Thread, CaptureForm::Bytes},
                    Case{"InlineText", CaptureWriter::Inline, CaptureForm::Text},
                    Case{"InlineBytes", CaptureWriter::Inline, CaptureForm::Bytes}),
    [](const testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

} // namespace
