// A line setting that the device does not take: the operator is told once which, in
// yellow, and the ports stay bound.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/model/condev.h"
#include "platform/system/system.h"
#include "ports/ports.h"
#include "support/harness.h"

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

} // namespace
