// The port table: the -m and -b options, the binding of names to back-ends, and the
// breaks each TNC type and driver gets.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/system/system.h"
#include "ports/port_io.h"
#include "ports/ports.h"
#include "support/harness.h"

namespace {

TEST(LineOptions, ModeTable) {
    struct Case {
        uint8_t before;
        const char *value;
        uint8_t after;
    };
    const Case cases[] = {
        {0x4E, "E7", 0x7A},   // even parity, 7 bits; stop bits and X-flow kept
        {0x4F, "E7", 0x7B},   // X-flow kept too
        {0x00, "n81x", 0x4D}, // no parity, 8 bits, 1 stop bit, X-flow on
        {0x30, "O", 0x10},    // odd clears the even bit
        {0x30, "N", 0x20},    // no parity keeps the even bit
        {0x4E, "E83N", 0xFE}, // two stop bits, X-flow off
        {0x4E, "Q9Z?", 0x4E}, // characters not accepted leave their fields
        {0x4E, "", 0x4E},     {0x4E, "n5", 0x42}, {0x4E, "o62xrest", 0x97},
    };
    for (const Case &c : cases) {
        port_config.mode = c.before;
        line_option_m(c.value);
        EXPECT_EQ(port_config.mode, c.after) << c.value;
    }
}

// The PC-98's speeds keep their codes 1 to 9, today's take 10 to 13; any other value is
// code 9 (19200 bit/s) and is kept to be told when the port opens.
TEST(LineOptions, SpeedTable) {
    struct Case {
        const char *value;
        uint8_t code;
        long asked;
    };
    const Case cases[] = {
        {"75", 1, -1},     {"150", 2, -1},     {"300", 3, -1},        {"1200", 5, -1},
        {"9600", 8, -1},   {"19200", 9, -1},   {"4800x", 7, -1},      {"38400", 10, -1},
        {"57600", 11, -1}, {"115200", 12, -1}, {"230400", 13, -1},    {"1000", 9, 1000},
        {"0", 9, 0},       {"abc", 9, 0},      {"460800", 9, 460800},
    };
    for (const Case &c : cases) {
        port_config.speed = 0xA3;
        port_config.asked_bps = 77;
        line_option_b(c.value);
        EXPECT_EQ(port_config.speed, 0xA0 | c.code) << c.value;
        EXPECT_EQ(port_config.asked_bps, c.asked) << c.value;
    }
    port_config = PortConfig{};
}

class PortsTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        ::unsetenv("KESTRAM_KST19");
        ::unsetenv("KESTRAM_KST21");
        ::unsetenv("KESTRAM_PC98611");
        ::unsetenv("KESTRAM_PC98612");
    }
    void TearDown() override {
        ::unsetenv("KESTRAM_KST19");
        ::unsetenv("KESTRAM_KST21");
        ::unsetenv("KESTRAM_PC98611");
        ::unsetenv("KESTRAM_PC98612");
        ::unsetenv("KESTRAM_MEMSW");
        KstTest::TearDown();
    }
    static void name(int p, const char *n) {
        std::snprintf(port_table[p].device_name.data(), DEVICE_NAME_SIZE, "%s", n);
    }
};

TEST_F(PortsTest, BindingByName) {
    ::setenv("KESTRAM_KST19", "own", 1);
    ::setenv("KESTRAM_KST21", "own", 1);
    ::setenv("KESTRAM_MEMSW", "4E 08 00 10 00 00 00 00", 1);
    ::setenv("KESTRAM_PC98611", "board1", 1);
    ::setenv("KESTRAM_PC98612", "board2", 1);
    host_memory_switches_load();
    serial_memory_line("own");
    serial_memory_line("board1");
    serial_memory_line("board2");
    serial_memory_line("plain").is_tty = false;
    name(0, "KST19");
    name(1, "PC98611");
    name(2, "pc98612");
    name(3, "kst21");
    name(4, "plain");
    ports_open();
    struct Want {
        int16_t kind;
        int16_t driver;
    };
    const Want want[PORT_COUNT] = {{PORT_RS232C, DRIVER_OWN},
                                   {PORT_BOARD1, DRIVER_OWN},
                                   {PORT_BOARD2, DRIVER_OWN},
                                   {PORT_AUX, DRIVER_OWN},
                                   {PORT_DEVICE, DRIVER_UNKNOWN}};
    for (int p = 0; p < PORT_COUNT; p++) {
        EXPECT_EQ(port_table[p].kind, want[p].kind) << p;
        EXPECT_EQ(port_table[p].driver, want[p].driver) << p;
    }
    // The own port through both names is one line.
    EXPECT_EQ(port_table[0].dos_handle, port_table[3].dos_handle);
}

TEST_F(PortsTest, DefaultsBindPortZeroOnly) {
    ::setenv("KESTRAM_KST19", "own", 1);
    serial_memory_line("own");
    ports_open();
    EXPECT_EQ(port_table[0].kind, PORT_RS232C);
    for (int p = 1; p < PORT_COUNT; p++) {
        EXPECT_EQ(port_table[p].kind, PORT_NONE) << p;
        EXPECT_EQ(port_table[p].driver, DRIVER_NONE) << p;
    }
}

TEST_F(PortsTest, TtyByNameAnswersCcd) {
    serial_memory_line("/dev/ttyUSB9");
    name(0, "/dev/ttyUSB9");
    EXPECT_EQ(ports_open(), 0);
    EXPECT_EQ(port_table[0].kind, PORT_DEVICE);
    EXPECT_EQ(port_table[0].driver, DRIVER_CCD);
}

// The start-up ends the run on it
// (StartupTest.PortThatCannotBeOpenedSaysWhyAndEndsTheRunWithCodeOne).
TEST_F(PortsTest, BoardWithoutSwitchOrMissingDeviceFailsTheOpen) {
    for (const char *dev : {"pc98611", "/nonexistent/device"}) {
        SetUp();
        ::setenv("KESTRAM_KST19", "own", 1);
        serial_memory_line("own");
        name(1, dev);
        int result = -1;
        EXPECT_EQ(exit_code_of([&] { result = ports_open(); }), -1) << dev << ": no quit here";
        EXPECT_EQ(result, 1) << dev;
        std::string out = host_take_stdout();
        EXPECT_NE(out.find(std::string("[") + dev + "]"), std::string::npos) << out;
        EXPECT_EQ(port_table[0].kind, PORT_RS232C) << "ports before it stay bound";
        EXPECT_EQ(port_table[1].kind, PORT_NONE);
        EXPECT_EQ(port_table[2].kind, PORT_NONE) << "ports after it are not opened";
    }
}

class BreakTest : public KstTest {};

TEST_F(BreakTest, EachTncTypeAndDriver) {
    struct Case {
        const char *name;
        bool own_port; // bound through kst19
        bool is_tty;
        char tnc;
        std::string sent;
        std::vector<std::string> events;
        std::vector<long> delays;
    };
    const Case cases[] = {
        {"PAX: three Ctrl-C a second later, no break",
         true,
         true,
         'P',
         "\x03\x03\x03",
         {},
         {100000, 200, 200, 200, 3000}},
        {"own port: a hardware break", true, true, 'T', "", {"BRK+", "BRK-"}, {3000, 3000}},
        {"unknown device: three Ctrl-C",
         false,
         false,
         'T',
         "\x03\x03\x03",
         {},
         {100000, 200, 200, 200, 3000}},
        {"communication driver: the driver break", false, true, 'K', "", {"DRVBRK"}, {3000}},
    };
    for (const Case &c : cases) {
        SetUp();
        ::setenv("KESTRAM_KST19", "line", 1);
        MemoryLine &m = serial_memory_line("line");
        m.is_tty = c.is_tty;
        std::snprintf(port_table[0].device_name.data(), DEVICE_NAME_SIZE, "%s",
                      c.own_port ? "kst19" : "line");
        port_table[0].tnc_type = c.tnc;
        ports_open();
        test_delays.clear();
        port_send_break();
        EXPECT_EQ(sent_text(m), c.sent) << c.name;
        std::vector<std::string> ev;
        for (auto &e : m.events) ev.push_back(e.first);
        EXPECT_EQ(ev, c.events) << c.name;
        EXPECT_EQ(test_delays, c.delays) << c.name;
        ::unsetenv("KESTRAM_KST19");
    }
}

TEST_F(BreakTest, PortThatIsNotOpenGetsOnlyThePause) {
    cur_port = 2;
    port_send_break();
    EXPECT_EQ(test_delays, std::vector<long>{3000});
}

TEST_F(BreakTest, CharacterDelayPacesEverySentByte) {
    MemoryLine &m = test_port(0, "line");
    for (int16_t d : {int16_t(0), int16_t(-5), int16_t(700)}) {
        test_delays.clear();
        char_delay = d;
        port_putc('a');
        EXPECT_EQ(total_delay(), d > 0 ? d : 0) << d; // no pause for 0 or less
    }
    EXPECT_EQ(sent_text(m), "aaa");
}

} // namespace
