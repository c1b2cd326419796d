// A line setting that the device does not take: the operator is told once which, in
// yellow, and the ports stay bound; so is a tty that has to go without a lock file.
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/charset.h"
#include "platform/model/condev.h"
#include "platform/system/system.h"
#include "ports/ports.h"
#include "support/env.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

class PortsRefusedTest : public KstTest {
  protected:
    void TearDown() override {
        ::unsetenv("KESTRAM_KST19");
        KstTest::TearDown();
    }
    static void name(int p, const char *n) {
        std::snprintf(port_table[p].device_name.data(), DEVICE_NAME_SIZE, "%s", n);
    }
};

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(PortsRefusedTest, RefusedSettingIsToldOnceAndThePortsStayBound) {
    ::setenv("KESTRAM_KST19", "usb", 1);
    serial_memory_line("usb").refused = SERIAL_REFUSED_SPEED | SERIAL_REFUSED_PARITY;
    serial_memory_line("tnc").refused = SERIAL_REFUSED_XFLOW;
    serial_memory_line("good");
    port_config = PortConfig{0x7E, 0x09}; // 19200 bit/s, even parity, 8 bits, no X-flow
    name(0, "kst19");
    name(1, "tnc");
    name(2, "good");
    name(3, "kst21"); // the own port again: the same line, told once
    const uint8_t attr = condev_attr();
    host_take_stdout();
    EXPECT_EQ(ports_open(), 0);
    std::string out = host_take_stdout();
    EXPECT_EQ(count(out, "19200 bit/s, even parity"), 1u) << out;
    EXPECT_NE(out.find("[kst19]"), std::string::npos) << out;
    EXPECT_EQ(count(out, "no X-flow"), 1u) << out;
    EXPECT_NE(out.find("[tnc]"), std::string::npos) << out;
    EXPECT_EQ(out.find("[good]"), std::string::npos) << out;
    EXPECT_EQ(out.find("[kst21]"), std::string::npos) << out;
    EXPECT_EQ(condev_attr(), attr) << "the colour before the notes is back";
    EXPECT_EQ(port_table[0].kind, PORT_RS232C);
    EXPECT_EQ(port_table[1].kind, PORT_DEVICE);
    EXPECT_EQ(port_table[2].kind, PORT_DEVICE);
    EXPECT_EQ(port_table[3].kind, PORT_AUX);
}

// A speed that no code has runs the line at 19200 bit/s and is told as asked, by a line
// that has a speed; a plain file has none to refuse.
TEST_F(PortsRefusedTest, ASpeedWithoutACodeIsToldByALineWithASpeed) {
    serial_memory_line("tty");
    serial_memory_line("file").is_tty = false;
    name(0, "tty");
    name(1, "file");
    line_option_b("1000");
    host_take_stdout();
    EXPECT_EQ(ports_open(), 0);
    std::string out = host_take_stdout();
    EXPECT_EQ(count(out, "1000 bit/s"), 1u) << out;
    EXPECT_NE(out.find("[tty]"), std::string::npos) << out;
    EXPECT_EQ(out.find("[file]"), std::string::npos) << out;
    EXPECT_EQ(port_config.speed & 0x0F, 9);
    EXPECT_EQ(line_speed_bps(), 19200);
}

// A lock folder that is missing: told once in yellow, however many ttys open without a
// lock, and every one is still bound (and exclusive, SerialLock tests).
TEST_F(PortsRefusedTest, AMissingLockFolderIsToldOnce) {
    TempDir dir;
    const std::string missing = dir / "no-locks";
    EnvSetting lockdir("KESTRAM_LOCKDIR", missing.c_str());
    int masters[2] = {-1, -1};
    for (int p = 0; p < 2; p++) {
        char pts[64] = {};
        int slave = -1;
        ASSERT_EQ(::openpty(&masters[p], &slave, pts, nullptr, nullptr), 0);
        ::close(slave);
        name(p, pts);
    }
    const uint8_t attr = condev_attr();
    host_take_stdout();
    EXPECT_EQ(ports_open(), 0);
    std::string out = host_take_stdout();
    EXPECT_EQ(count(out, missing + ": no such folder"), 1u) << out;
    EXPECT_NE(out.find(sj("ロックファイルを作れません: ")), std::string::npos) << out;
    EXPECT_EQ(condev_attr(), attr);
    EXPECT_EQ(port_table[0].kind, PORT_DEVICE);
    EXPECT_EQ(port_table[1].kind, PORT_DEVICE);
    ports_close();
    for (int fd : masters) ::close(fd);
}

} // namespace
