// Paths that are not ttys: regular files, FIFOs and other devices, opened read-write as
// they are; and paths that cannot be opened.
#include "platform/lines/serial_test_util.h"
#include "support/file_util.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

using namespace serial_test;

namespace {

class SerialFile : public SerialTest {
  protected:
    TempDir dir;
};

TEST_F(SerialFile, RegularFileGivesOneByteAtATimeUntilItsEnd) {
    std::string path = dir / "capture.txt";
    {
        std::ofstream f(path, std::ios::binary);
        f.write("ab\0c", 4);
    }
    int h = serial_open(path.c_str(), SerialLine{});
    ASSERT_GE(h, 0) << serial_last_error();
    std::string got;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(serial_rx_count(h), 1) << "byte " << i;
        got.push_back(static_cast<char>(serial_getc(h)));
    }
    EXPECT_EQ(got, std::string("ab\0c", 4));
    EXPECT_EQ(serial_rx_count(h), 0);
    EXPECT_EQ(serial_getc(h), 0);
    EXPECT_EQ(serial_rx_count(h), 0); // stays at its end

    EXPECT_TRUE(serial_tx_ready(h));
    EXPECT_TRUE(put_text(h, "xy"));
    EXPECT_FALSE(serial_is_tty(h));
    char name[30] = "junk";
    serial_driver_name(h, name, sizeof name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(serial_poll_fd(h), -1); // always "readable": nothing to wait on
    serial_close(h);
    EXPECT_EQ(read_file(path), std::string("ab\0cxy", 6));
    EXPECT_TRUE(std::filesystem::is_empty(lockdir.root()));
}

TEST_F(SerialFile, FifoCarriesBytesAndCanBeWaitedOn) {
    std::string path = dir / "line";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    int h = serial_open(path.c_str(), SerialLine{});
    ASSERT_GE(h, 0) << serial_last_error();
    EXPECT_FALSE(serial_is_tty(h));
    EXPECT_GE(serial_poll_fd(h), 0);
    EXPECT_EQ(serial_rx_count(h), 0);
    EXPECT_TRUE(put_text(h, "hello"));
    EXPECT_EQ(serial_rx_count(h), 5);
    EXPECT_EQ(take_line(h, 5), "hello");
    EXPECT_EQ(serial_rx_count(h), 0);
}

TEST_F(SerialFile, DeviceThatIsNotATty) {
    int h = serial_open("/dev/null", SerialLine{});
    ASSERT_GE(h, 0) << serial_last_error();
    EXPECT_FALSE(serial_is_tty(h));
    EXPECT_EQ(serial_rx_count(h), 0);
    EXPECT_EQ(serial_try_putc(h, 'x'), SerialTx::Ok);
    serial_break(h, true); // no break on a plain device
    EXPECT_EQ(serial_poll_fd(h), -1);
    EXPECT_FALSE(serial_gone(h));
    EXPECT_TRUE(std::filesystem::is_empty(lockdir.root())); // its lock was given back
}

TEST_F(SerialFile, PathsThatCannotBeOpened) {
    std::string missing = dir / "missing";
    EXPECT_EQ(serial_open(missing.c_str(), SerialLine{}), -1);
    EXPECT_STREQ(serial_last_error(), "no such device");
    EXPECT_FALSE(std::filesystem::exists(missing)); // never created
    EXPECT_EQ(serial_open(dir.root().c_str(), SerialLine{}), -1);
    EXPECT_STREQ(serial_last_error(), "a folder, not a device");
    EXPECT_EQ(serial_open("", SerialLine{}), -1);
    EXPECT_EQ(serial_open(nullptr, SerialLine{}), -1);
    EXPECT_STRNE(serial_last_error(), "");
}

} // namespace
