// The in-memory lines that the program's tests run on, and the host paths of the PC-98
// port names.
#include "platform/lines/serial_test_util.h"

#include <cstdio>
#include <cstring>
#include <utility>

using namespace serial_test;

namespace {

class SerialMemory : public SerialTest {};

TEST_F(SerialMemory, TakesReceivedBytesInOrderAndRecordsSent) {
    MemoryLine &m = serial_memory_line("tnc");
    m.rx = {'a', 0x00, 0xFF};
    int h = serial_open("tnc", SerialLine{});
    ASSERT_GE(h, 0);
    EXPECT_EQ(serial_rx_count(h), 3);
    EXPECT_EQ(serial_getc(h), 'a');
    EXPECT_EQ(serial_getc(h), 0x00);
    EXPECT_EQ(serial_getc(h), 0xFF);
    EXPECT_EQ(serial_rx_count(h), 0);
    EXPECT_EQ(serial_getc(h), 0); // nothing there
    EXPECT_TRUE(serial_tx_ready(h));
    EXPECT_EQ(serial_try_putc(h, 'x'), SerialTx::Ok);
    EXPECT_EQ(serial_try_putc(h, 0x82), SerialTx::Ok);
    EXPECT_EQ(m.tx, (std::vector<uint8_t>{'x', 0x82}));
    EXPECT_EQ(serial_poll_fd(h), -1);
}

TEST_F(SerialMemory, RxLimitCapsTheCount) {
    MemoryLine &m = serial_memory_line("dev");
    m.rx = {'1', '2', '3'};
    m.rx_limit = 1;
    int h = serial_open("dev", SerialLine{});
    for (char want : {'1', '2', '3'}) {
        EXPECT_EQ(serial_rx_count(h), 1);
        EXPECT_EQ(serial_getc(h), want);
    }
    EXPECT_EQ(serial_rx_count(h), 0);
    m.rx_limit = 0;
    m.rx.push_back('4');
    EXPECT_EQ(serial_rx_count(h), 0);
}

// A batch take gives what that many serial_getc would, in order, and no more than waits.
TEST_F(SerialMemory, ReadTakesInPiecesWhatGetcWouldGive) {
    MemoryLine &m = serial_memory_line("tnc");
    m.rx = {'a', 'b', 0x00, 0xFF, 'e'};
    int h = serial_open("tnc", SerialLine{});
    ASSERT_GE(h, 0);
    struct Step {
        int ask;
        std::vector<uint8_t> want;
    };
    const Step steps[] = {
        {0, {}}, {-1, {}}, {2, {'a', 'b'}}, {1, {0x00}}, {10, {0xFF, 'e'}}, {4, {}},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.ask);
        std::vector<uint8_t> buf(16, 0xEE);
        int got = serial_read(h, buf.data(), st.ask);
        ASSERT_EQ(got, int(st.want.size()));
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + got), st.want);
        EXPECT_EQ(buf[std::size_t(got)], 0xEE) << "wrote past what it took";
    }
    // Mixed with serial_getc, one order.
    m.rx = {'1', '2', '3'};
    EXPECT_EQ(serial_getc(h), '1');
    uint8_t two[2] = {};
    EXPECT_EQ(serial_read(h, two, 2), 2);
    EXPECT_EQ(two[0], '2');
    EXPECT_EQ(two[1], '3');
    EXPECT_EQ(serial_rx_count(h), 0);
    // A line gone or never open gives nothing.
    m.rx = {'x'};
    m.gone = true;
    EXPECT_EQ(serial_read(h, two, 2), 0);
    EXPECT_EQ(serial_read(99, two, 2), 0);
    EXPECT_EQ(serial_read(-1, two, 2), 0);
}

TEST_F(SerialMemory, BreaksAreEventsAtTheirPlaceInTheSentBytes) {
    MemoryLine &m = serial_memory_line("tnc");
    int h = serial_open("tnc", SerialLine{});
    put_text(h, "a");
    serial_break(h, true);
    serial_break(h, false);
    put_text(h, "T\r");
    serial_driver_break(h);
    using Event = std::pair<std::string, std::size_t>;
    EXPECT_EQ(m.events, (std::vector<Event>{{"BRK+", 1}, {"BRK-", 1}, {"DRVBRK", 3}}));
}

TEST_F(SerialMemory, DriverNameFollowsIsTtyAndFitsTheReply) {
    MemoryLine &tty = serial_memory_line("tty");
    MemoryLine &file = serial_memory_line("file");
    file.is_tty = false;
    (void)tty;
    int ht = serial_open("tty", SerialLine{});
    int hf = serial_open("file", SerialLine{});
    char reply[30];
    std::memset(reply, 'z', sizeof reply);
    serial_driver_name(ht, reply, sizeof reply);
    EXPECT_STREQ(reply, "CCD");
    EXPECT_TRUE(serial_is_tty(ht));
    std::memset(reply, 'z', sizeof reply);
    serial_driver_name(hf, reply, sizeof reply);
    EXPECT_STREQ(reply, "");
    EXPECT_FALSE(serial_is_tty(hf));
    char small[3] = {'z', 'z', 'z'};
    serial_driver_name(ht, small, 2);
    EXPECT_STREQ(small, "C");
    EXPECT_EQ(small[2], 'z');
    serial_driver_name(ht, small, 0); // no room at all: nothing written
    EXPECT_EQ(small[0], 'C');
}

TEST_F(SerialMemory, GoneLineGivesAndTakesNothingAndSaysSoOnce) {
    MemoryLine &m = serial_memory_line("tnc");
    m.rx = {'a'};
    int h = serial_open("tnc", SerialLine{});
    EXPECT_FALSE(serial_gone(h));
    EXPECT_FALSE(serial_take_gone_notice(h));
    m.gone = true;
    EXPECT_TRUE(serial_gone(h));
    EXPECT_EQ(serial_rx_count(h), 0);
    EXPECT_EQ(serial_getc(h), 0);
    EXPECT_EQ(serial_try_putc(h, 'x'), SerialTx::Gone);
    EXPECT_EQ(serial_wait_tx(h, 100), SerialTx::Gone);
    EXPECT_TRUE(serial_tx_ready(h)); // ready, and drops
    serial_break(h, true);
    EXPECT_TRUE(m.tx.empty());
    EXPECT_TRUE(m.events.empty());
    EXPECT_TRUE(serial_take_gone_notice(h));
    EXPECT_FALSE(serial_take_gone_notice(h));
}

TEST_F(SerialMemory, SecondOpenSharesTheLineUntilTheLastClose) {
    MemoryLine &m = serial_memory_line("tnc");
    int a = serial_open("tnc", SerialLine{0x4E, 8});
    int b = serial_open("tnc", SerialLine{0x7B, 3});
    EXPECT_EQ(a, b);
    serial_close(a);
    EXPECT_EQ(serial_try_putc(b, 'x'), SerialTx::Ok); // still open
    serial_close(b);
    EXPECT_EQ(serial_try_putc(b, 'y'), SerialTx::Gone); // closed: dropped
    EXPECT_EQ(m.tx, (std::vector<uint8_t>{'x'}));
    EXPECT_TRUE(serial_tx_ready(-1)); // an unknown handle is "ready" and drops
    EXPECT_EQ(serial_rx_count(99), 0);
}

TEST_F(SerialMemory, ResetDropsLinesAndHandles) {
    serial_memory_line("tnc").rx = {'a'};
    int h = serial_open("tnc", SerialLine{});
    serial_memory_reset();
    EXPECT_EQ(serial_rx_count(h), 0);
    EXPECT_TRUE(serial_memory_line("tnc").rx.empty());
    // Without a memory line of that name the path is looked up on the host.
    serial_memory_reset();
    EXPECT_EQ(serial_open("tnc", SerialLine{}), -1);
    EXPECT_STREQ(serial_last_error(), "no such device");
}

TEST_F(SerialMemory, TableOfHandlesIsBounded) {
    std::vector<int> handles;
    for (int i = 0; i < 64; ++i) {
        std::string name = "line" + std::to_string(i);
        serial_memory_line(name);
        int h = serial_open(name.c_str(), SerialLine{});
        if (h < 0) break;
        handles.push_back(h);
    }
    EXPECT_EQ(handles.size(), 16u);
    EXPECT_STRNE(serial_last_error(), "");
    serial_close(handles.front());
    EXPECT_GE(serial_open("line0", SerialLine{}), 0); // the slot is free again
}

struct HostPathCase {
    const char *name;
    const char *kst19, *kst21, *pc98611, *pc98612;
    const char *want;
};

void PrintTo(const HostPathCase &c, std::ostream *os) {
    *os << '"' << c.name << '"';
    const std::pair<const char *, const char *> env[] = {{"KESTRAM_KST19", c.kst19},
                                                         {"KESTRAM_KST21", c.kst21},
                                                         {"KESTRAM_PC98611", c.pc98611},
                                                         {"KESTRAM_PC98612", c.pc98612}};
    for (const auto &[var, value] : env)
        if (value) *os << ' ' << var << "=\"" << value << '"';
}

class SerialHostPath : public ::testing::TestWithParam<HostPathCase> {};

TEST_P(SerialHostPath, MapsPortNamesToDevices) {
    const HostPathCase &c = GetParam();
    EnvSetting e19("KESTRAM_KST19", c.kst19), e21("KESTRAM_KST21", c.kst21);
    EnvSetting e611("KESTRAM_PC98611", c.pc98611), e612("KESTRAM_PC98612", c.pc98612);
    EXPECT_EQ(serial_host_path(c.name), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SerialHostPath,
    ::testing::Values(
        HostPathCase{"kst19", nullptr, nullptr, nullptr, nullptr, "/dev/ttyS0"},
        HostPathCase{"kst21", nullptr, nullptr, nullptr, nullptr, "/dev/ttyS0"},
        HostPathCase{"pc98611", nullptr, nullptr, nullptr, nullptr, "/dev/ttyS1"},
        HostPathCase{"pc98612", nullptr, nullptr, nullptr, nullptr, "/dev/ttyS2"},
        HostPathCase{"KST19", "/dev/ttyUSB0", nullptr, nullptr, nullptr, "/dev/ttyUSB0"},
        // The auxiliary device is the own port: it follows KESTRAM_KST19 unless set.
        HostPathCase{"Kst21", "/dev/ttyUSB0", nullptr, nullptr, nullptr, "/dev/ttyUSB0"},
        HostPathCase{"kst21", "/dev/ttyUSB0", "/dev/ttyACM0", nullptr, nullptr, "/dev/ttyACM0"},
        HostPathCase{"PC98611", nullptr, nullptr, "/tmp/a", "/tmp/b", "/tmp/a"},
        HostPathCase{"pc98612", nullptr, nullptr, "/tmp/a", "/tmp/b", "/tmp/b"},
        HostPathCase{"kst19", "", nullptr, nullptr, nullptr, "/dev/ttyS0"}));

} // namespace

namespace {

struct RefusedTextCase {
    unsigned refused;
    uint8_t mode, speed;
    const char *want;
    bool rtscts = false;
    long asked_bps = -1;
};

void PrintTo(const RefusedTextCase &c, std::ostream *os) {
    char text[48];
    std::snprintf(text, sizeof text, "refused %02Xh, mode %02Xh, speed %02Xh", c.refused, c.mode,
                  c.speed);
    *os << text;
}

class SerialRefusedText : public ::testing::TestWithParam<RefusedTextCase> {};

TEST_P(SerialRefusedText, NamesTheSettingsAsAsked) {
    const RefusedTextCase &c = GetParam();
    EXPECT_EQ(serial_refused_text(c.refused, SerialLine{c.mode, c.speed, c.rtscts, c.asked_bps}),
              c.want);
}

constexpr unsigned ALL_REFUSED = SERIAL_REFUSED_SPEED | SERIAL_REFUSED_LENGTH |
                                 SERIAL_REFUSED_PARITY | SERIAL_REFUSED_STOP | SERIAL_REFUSED_XFLOW;

INSTANTIATE_TEST_SUITE_P(
    Settings, SerialRefusedText,
    ::testing::Values(RefusedTextCase{0, 0x7B, 0x09, ""},
                      RefusedTextCase{ALL_REFUSED, 0x7B, 0x09,
                                      "19200 bit/s, 7 bits, even parity, 1 stop bit, X-flow"},
                      RefusedTextCase{ALL_REFUSED, 0xD0, 0x01,
                                      "75 bit/s, 5 bits, odd parity, 2 stop bits, no X-flow"},
                      // the even bit without parity enable is no parity; 1.5 stop bits are 2
                      RefusedTextCase{SERIAL_REFUSED_PARITY | SERIAL_REFUSED_STOP, 0xAE, 0x08,
                                      "no parity, 2 stop bits"},
                      // a code without a speed is 9600, the upper bits are not used
                      RefusedTextCase{SERIAL_REFUSED_SPEED, 0x4E, 0x4F, "9600 bit/s"},
                      RefusedTextCase{SERIAL_REFUSED_SPEED, 0x4E, 0x0C, "115200 bit/s"},
                      // a speed asked that no code has is told as asked, not as code 9's
                      RefusedTextCase{SERIAL_REFUSED_SPEED, 0x4E, 0x09, "1000 bit/s", false, 1000},
                      RefusedTextCase{ALL_REFUSED | SERIAL_REFUSED_RTSCTS, 0x4F, 0x0D,
                                      "230400 bit/s, 8 bits, no parity, 1 stop bit, X-flow, "
                                      "RTS/CTS",
                                      true},
                      RefusedTextCase{SERIAL_REFUSED_RTSCTS, 0x4E, 0x08, "no RTS/CTS"}));

// A memory line answers the refusal the test gave it; the note is told once per line,
// whichever port opens it, and a line that refused nothing has none.
TEST_F(SerialMemory, SettingsNoteIsToldOnce) {
    MemoryLine &m = serial_memory_line("usb");
    m.refused = SERIAL_REFUSED_SPEED | SERIAL_REFUSED_PARITY;
    serial_memory_line("tnc");
    int h = serial_open("usb", SerialLine{0x7E, 0x09});
    ASSERT_GE(h, 0);
    EXPECT_EQ(serial_refused(h), m.refused);
    EXPECT_EQ(serial_open("usb", SerialLine{0x4E, 0x08}), h);
    EXPECT_EQ(serial_take_settings_note(h), "19200 bit/s, even parity");
    EXPECT_EQ(serial_take_settings_note(h), "");
    EXPECT_EQ(serial_refused(h), m.refused); // still what the line runs with
    int t = serial_open("tnc", SerialLine{0x7E, 0x09});
    EXPECT_EQ(serial_refused(t), 0u);
    EXPECT_EQ(serial_take_settings_note(t), "");
    EXPECT_EQ(serial_take_settings_note(-1), "");
    EXPECT_EQ(serial_refused(99), 0u);
}

} // namespace
