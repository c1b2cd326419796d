// Host ttys through real pseudo-terminal pairs: line settings, bytes both ways, a far
// end that goes away, a line that stops taking bytes, and two names for one device.
#include "platform/lines/serial_rxarea.h"
#include "platform/lines/serial_test_util.h"
#include "platform/lines/serial_tty.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace serial_test;

namespace {

class SerialPty : public SerialTest {
  protected:
    Pty pty;
    void SetUp() override { ASSERT_FALSE(pty.name.empty()) << "openpty failed"; }
};

struct ModeCase {
    uint8_t mode, speed;
    tcflag_t csize;
    bool parenb, parodd, cstopb, xflow;
    speed_t baud;
    bool rtscts = false;
};

void PrintTo(const ModeCase &c, std::ostream *os) {
    char text[32];
    std::snprintf(text, sizeof text, "mode %02Xh, speed %02Xh", c.mode, c.speed);
    *os << text;
}

std::string mode_name(const ::testing::TestParamInfo<ModeCase> &p) {
    char text[32];
    std::snprintf(text, sizeof text, "Mode%02XSpeed%02X%s", p.param.mode, p.param.speed,
                  p.param.rtscts ? "RtsCts" : "");
    return text;
}

void expect_raw(const termios &t, bool rtscts) {
    // Raw whatever the mode: nothing translated, no signals, reads never wait.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, rtscts);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

class SerialTtySettings : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SerialTtySettings, FromModeByteAndSpeedCode) {
    const ModeCase &c = GetParam();
    termios t{};
    t.c_lflag = ICANON | ECHO | ISIG;
    t.c_iflag = ICRNL | IXANY | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    serial_tty_settings(t, SerialLine{c.mode, c.speed, c.rtscts});
    EXPECT_EQ(t.c_cflag & CSIZE, c.csize);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parenb);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parenb && c.parodd);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xflow);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xflow);
    EXPECT_EQ(cfgetospeed(&t), c.baud);
    EXPECT_EQ(cfgetispeed(&t), c.baud);
    EXPECT_NE(t.c_cflag & HUPCL, 0u); // modem-line behaviour is left as it was
    expect_raw(t, c.rtscts);
}

// A pty takes speed, stop bits and X-flow; Linux forces 8 bits without parity on it.
class SerialPtySettings : public SerialPty, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SerialPtySettings, AppliedAtOpen) {
    const ModeCase &c = GetParam();
    int h = serial_open(pty.name.c_str(), SerialLine{c.mode, c.speed, c.rtscts});
    ASSERT_GE(h, 0) << serial_last_error();
    termios t = pty.slave_termios();
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xflow);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xflow);
    EXPECT_EQ(cfgetospeed(&t), c.baud);
    expect_raw(t, c.rtscts);
}

const ModeCase MODE_CASES[] = {
    // 1 stop, no parity, 8 bits: the PC-9801's default
    {0x4E, 0x08, CS8, false, false, false, false, B9600},
    // 1 stop, even parity, 7 bits
    {0x7A, 0x09, CS7, true, false, false, false, B19200},
    // odd parity, 7 bits, X-flow
    {0x5B, 0x01, CS7, true, true, false, true, B75},
    // 2 stop bits, 5 bits, X-flow
    {0xC1, 0x05, CS5, false, false, true, true, B1200},
    // 1.5 stop bits are 2 on the host
    {0x86, 0x02, CS6, false, false, true, false, B150},
    // the even bit without parity enable is no parity; the upper speed bits are not used
    {0x6E, 0x43, CS8, false, false, false, false, B300},
    // stop bits 00 is no valid setting: one stop bit
    {0x0C, 0x04, CS8, false, false, false, false, B600},
    {0x4E, 0x06, CS8, false, false, false, false, B2400},
    {0x4E, 0x07, CS8, false, false, false, false, B4800},
    // the speeds of today's TNCs, which the PC-98 did not have
    {0x4E, 0x0A, CS8, false, false, false, false, B38400},
    {0x4E, 0x0B, CS8, false, false, false, false, B57600},
    {0x4E, 0x0C, CS8, false, false, false, false, B115200},
    {0x4E, 0x0D, CS8, false, false, false, false, B230400},
    // hardware flow control, with X-flow or without
    {0x4E, 0x0C, CS8, false, false, false, false, B115200, true},
    {0x4F, 0x08, CS8, false, false, false, true, B9600, true},
    // codes without a speed: 9600
    {0x4E, 0x00, CS8, false, false, false, false, B9600},
    {0x4E, 0x0E, CS8, false, false, false, false, B9600},
    {0x4E, 0x0F, CS8, false, false, false, false, B9600},
};

INSTANTIATE_TEST_SUITE_P(Modes, SerialTtySettings, ::testing::ValuesIn(MODE_CASES), mode_name);
INSTANTIATE_TEST_SUITE_P(Modes, SerialPtySettings, ::testing::ValuesIn(MODE_CASES), mode_name);

TEST_F(SerialPty, BytesBothWaysUntranslated) {
    int h = serial_open(pty.name.c_str(), SerialLine{0x4E, 8});
    ASSERT_GE(h, 0) << serial_last_error();
    EXPECT_TRUE(serial_is_tty(h));
    char name[30];
    serial_driver_name(h, name, sizeof name);
    EXPECT_STREQ(name, "CCD");
    EXPECT_GE(serial_poll_fd(h), 0);
    EXPECT_EQ(serial_rx_count(h), 0);

    static constexpr char raw[] = "cmd:\r\n\x82\xa0\x03\x7f\0end";
    const std::string in_all(raw, sizeof raw - 1);
    ASSERT_EQ(::write(pty.master, in_all.data(), in_all.size()),
              static_cast<ssize_t>(in_all.size()));
    EXPECT_EQ(take_line(h, in_all.size()), in_all);
    EXPECT_EQ(serial_rx_count(h), 0);

    const std::string out("C JA1XYZ\r\n\x11\x00\xff", 13);
    EXPECT_TRUE(serial_tx_ready(h));
    put_text(h, out);
    EXPECT_EQ(read_fd(pty.master, out.size()), out);
}

TEST_F(SerialPty, CountIsEverythingThatCanBeTakenNow) {
    int h = serial_open(pty.name.c_str(), SerialLine{0x4E, 8});
    ASSERT_GE(h, 0);
    ASSERT_EQ(::write(pty.master, "abcdef", 6), 6);
    pollfd p{serial_poll_fd(h), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, WAIT_MS), 1);
    EXPECT_EQ(serial_rx_count(h), 6);
    EXPECT_EQ(serial_getc(h), 'a');
    EXPECT_EQ(serial_rx_count(h), 5);
    std::string rest;
    for (int i = 0; i < 5; ++i) rest.push_back(static_cast<char>(serial_getc(h)));
    EXPECT_EQ(rest, "bcdef");
    EXPECT_EQ(serial_getc(h), 0);
}

TEST_F(SerialPty, ReadTakesTheReadAheadThenTheReceiveArea) {
    int h = serial_open(pty.name.c_str(), SerialLine{0x4E, 8});
    ASSERT_GE(h, 0);
    ASSERT_EQ(::write(pty.master, "abcdef", 6), 6);
    pollfd p{serial_poll_fd(h), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, WAIT_MS), 1);
    char buf[16] = {};
    EXPECT_EQ(serial_getc(h), 'a'); // the rest waits in the read-ahead
    EXPECT_EQ(serial_read(h, reinterpret_cast<uint8_t *>(buf), 3), 3);
    EXPECT_EQ(std::string(buf, 3), "bcd");
    EXPECT_EQ(serial_read(h, reinterpret_cast<uint8_t *>(buf), 16), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    // An empty read-ahead is filled from the receive area in the same call.
    ASSERT_EQ(::write(pty.master, "ghi", 3), 3);
    ASSERT_EQ(::poll(&p, 1, WAIT_MS), 1);
    EXPECT_EQ(serial_read(h, reinterpret_cast<uint8_t *>(buf), 16), 3);
    EXPECT_EQ(std::string(buf, 3), "ghi");
    EXPECT_EQ(serial_read(h, reinterpret_cast<uint8_t *>(buf), 16), 0);
}

// The reader wakes the main loop only when bytes come into an empty area, yet every byte
// that comes after the taker found the area empty wakes it: the race between the reader
// storing and the taker clearing the wake loses nothing.
TEST_F(SerialPty, WakeOnlyIntoAnEmptyAreaAndNeverLost) {
    int h = serial_open(pty.name.c_str(), SerialLine{0x4E, 9});
    ASSERT_GE(h, 0);
    const int fd = serial_poll_fd(h);
    ASSERT_GE(fd, 0);
    // Three writes while nothing is taken: one wake.
    ASSERT_EQ(::write(pty.master, "a", 1), 1);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, WAIT_MS), 1);
    for (const char *more : {"b", "c"}) {
        ::usleep(30000); // each its own read by the reader
        ASSERT_EQ(::write(pty.master, more, 1), 1);
    }
    ::usleep(30000);
    uint64_t wakes = 0;
    ASSERT_EQ(::read(fd, &wakes, sizeof wakes), ssize_t(sizeof wakes));
    EXPECT_EQ(wakes, 1u);
    EXPECT_EQ(take_line(h, 3), "abc");
    // Taken to empty, then written at once again, many times over: each write wakes.
    uint8_t buf[64];
    for (int round = 0; round < 300; ++round) {
        while (serial_read(h, buf, int(sizeof buf)) > 0) {
        }
        EXPECT_EQ(serial_rx_count(h), 0);
        const uint8_t ch = uint8_t('A' + round % 26);
        ASSERT_EQ(::write(pty.master, &ch, 1), 1);
        p = pollfd{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, WAIT_MS), 1) << "no wake in round " << round;
        std::string got = take_line(h, 1);
        ASSERT_EQ(got, std::string(1, char(ch))) << "round " << round;
    }
}

// A taker that keeps taking without finding the area empty (the main loop drawing a
// stream a frame at a time) is not woken for each piece the line brings: one wake for
// the burst. The take that finds the area empty clears it, and asks for the next.
TEST(RxArea, OneWakeABurstUntilATakeFindsTheAreaEmpty) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::unique_ptr<RxArea> a = rxarea_start(fds[0]);
    ASSERT_TRUE(a);
    auto wait_for = [&](char want) { // looks without asking for a wake
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        uint8_t got = 0;
        long lost = 0;
        while (rxarea_take(*a, &got, 1, lost, false).n == 0 && ms_left(deadline) > 0)
            ::usleep(1000);
        return char(got) == want;
    };
    pollfd p{a->data_fd, POLLIN, 0};
    for (const char *piece : {"a", "b", "c", "d"}) {
        ASSERT_EQ(::write(fds[1], piece, 1), 1);
        if (*piece == 'a') {
            EXPECT_EQ(::poll(&p, 1, WAIT_MS), 1) << "the first piece wakes";
        }
        EXPECT_TRUE(wait_for(*piece)) << piece;
    }
    uint64_t wakes = 0;
    ASSERT_EQ(::read(a->data_fd, &wakes, sizeof wakes), ssize_t(sizeof wakes));
    EXPECT_EQ(wakes, 1u);

    ASSERT_EQ(::write(fds[1], "e", 1), 1);
    EXPECT_TRUE(wait_for('e'));
    uint8_t none = 0;
    long lost = 0;
    EXPECT_EQ(rxarea_take(*a, &none, 1, lost).n, 0u); // finds it empty: asks for a wake
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the wake was cleared";
    ASSERT_EQ(::write(fds[1], "f", 1), 1);
    EXPECT_EQ(::poll(&p, 1, WAIT_MS), 1) << "no wake after the area was found empty";
    EXPECT_TRUE(wait_for('f'));
    rxarea_stop(a);
    ::close(fds[0]);
    ::close(fds[1]);
}

// A taker that holds what comes for its next frame is told when the line goes quiet,
// though it never found the area empty since: once, for what it was not told of. The
// wait's descriptor names the area; any other descriptor is no area's.
TEST(RxArea, AHoldingTakerIsWokenWhenTheLineGoesQuiet) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::unique_ptr<RxArea> a = rxarea_start(fds[0]);
    ASSERT_TRUE(a);
    EXPECT_FALSE(rxarea_wait_fd(fds[1], true));
    uint8_t buf[16];
    long lost = 0;
    EXPECT_EQ(rxarea_take(*a, buf, sizeof buf, lost).n, 0u); // empty: any byte would wake
    ASSERT_TRUE(rxarea_wait_fd(a->data_fd, true));           // but the taker holds
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
    pollfd p{a->data_fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, WAIT_MS), 1) << "no wake when the line went quiet";
    uint64_t wakes = 0;
    ASSERT_EQ(::read(a->data_fd, &wakes, sizeof wakes), ssize_t(sizeof wakes));
    EXPECT_EQ(wakes, 1u);
    EXPECT_EQ(rxarea_take(*a, buf, sizeof buf, lost, false).n, 3u);

    // Waiting again (not holding), a byte wakes the taker as it comes.
    EXPECT_EQ(rxarea_take(*a, buf, sizeof buf, lost).n, 0u);
    ASSERT_TRUE(rxarea_wait_fd(a->data_fd, false));
    ASSERT_EQ(::write(fds[1], "d", 1), 1);
    EXPECT_EQ(::poll(&p, 1, WAIT_MS), 1);
    EXPECT_EQ(rxarea_take(*a, buf, sizeof buf, lost).n, 1u);
    rxarea_stop(a);
    ::close(fds[0]);
    ::close(fds[1]);
}

// More than the read-ahead holds, written while it is taken: nothing lost or reordered.
TEST_F(SerialPty, LongStreamArrivesInOrder) {
    int h = serial_open(pty.name.c_str(), SerialLine{0x4E, 9});
    ASSERT_GE(h, 0);
    std::string data(300000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::string got;
    std::size_t sent = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS * 2);
    while (got.size() < data.size() && ms_left(deadline) > 0) {
        if (sent < data.size()) {
            ssize_t w = ::write(pty.master, data.data() + sent,
                                std::min<std::size_t>(16384, data.size() - sent));
            if (w > 0) sent += static_cast<std::size_t>(w);
        }
        int n = serial_rx_count(h);
        for (int i = 0; i < n; ++i) got.push_back(static_cast<char>(serial_getc(h)));
        if (n == 0) {
            pollfd p{serial_poll_fd(h), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST_F(SerialPty, FarEndClosingIsReportedOnceAndStopsTheLine) {
    int h = serial_open(pty.name.c_str(), SerialLine{0x4E, 8});
    ASSERT_GE(h, 0);
    EXPECT_EQ(serial_rx_count(h), 0);
    EXPECT_FALSE(serial_gone(h));
    EXPECT_FALSE(serial_take_gone_notice(h));
    const int fd = serial_poll_fd(h);
    pty.close_master();
    // The reader finds the hang-up and wakes the wait for it.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, WAIT_MS), 1);
    EXPECT_EQ(serial_rx_count(h), 0);
    EXPECT_TRUE(serial_gone(h));
    EXPECT_EQ(serial_poll_fd(h), -1); // the main loop must not wait on a hung-up fd
    EXPECT_EQ(serial_getc(h), 0);
    EXPECT_TRUE(serial_tx_ready(h));
    EXPECT_EQ(serial_try_putc(h, 'x'), SerialTx::Gone); // dropped, no wait
    EXPECT_EQ(serial_wait_tx(h, WAIT_MS), SerialTx::Gone);
    serial_break(h, true);
    serial_break(h, false);
    EXPECT_TRUE(serial_take_gone_notice(h));
    EXPECT_FALSE(serial_take_gone_notice(h));
    EXPECT_EQ(serial_rx_count(h), 0);
    EXPECT_FALSE(serial_take_gone_notice(h));
}

TEST_F(SerialPty, FarEndClosingIsFoundBySendingToo) {
    int h = serial_open(pty.name.c_str(), SerialLine{0x4E, 8});
    ASSERT_GE(h, 0);
    pty.close_master();
    EXPECT_EQ(serial_try_putc(h, 'x'), SerialTx::Gone);
    EXPECT_TRUE(serial_gone(h));
    EXPECT_TRUE(serial_take_gone_notice(h));
}

// Nobody reads the far end: once the pty is full the line is held, not ready, and a
// byte is refused rather than dropped; it goes, after everything before it, once the
// far end reads again.
TEST_F(SerialPty, FullLineIsHeldAndLosesNothing) {
    int h = serial_open(pty.name.c_str(), SerialLine{0x4E, 8});
    ASSERT_GE(h, 0);
    // Fill the pty from the test's own fd until the kernel takes nothing more, even
    // after moving its input along in the background.
    ::fcntl(pty.slave, F_SETFL, ::fcntl(pty.slave, F_GETFL) | O_NONBLOCK);
    std::string filled;
    const std::string chunk(4096, 'a');
    for (int waits = 0; filled.size() < 4000000 && waits < 100;) {
        ssize_t w = ::write(pty.slave, chunk.data(), chunk.size());
        if (w > 0) {
            filled.append(chunk, 0, static_cast<std::size_t>(w));
            continue;
        }
        ASSERT_EQ(errno, EAGAIN);
        pollfd p{pty.slave, POLLOUT, 0};
        if (::poll(&p, 1, 200) == 0) break;
        ++waits;
    }
    ASSERT_LT(filled.size(), 4000000u) << "the pty never filled";
    ASSERT_GT(filled.size(), 0u);
    EXPECT_FALSE(serial_tx_ready(h));
    EXPECT_EQ(serial_try_putc(h, 'X'), SerialTx::Held);
    EXPECT_EQ(serial_wait_tx(h, 50), SerialTx::Held);
    EXPECT_FALSE(serial_gone(h));
    std::string got = read_fd(pty.master, filled.size());
    ASSERT_EQ(got.size(), filled.size());
    EXPECT_EQ(serial_wait_tx(h, WAIT_MS), SerialTx::Ok);
    EXPECT_EQ(serial_try_putc(h, 'X'), SerialTx::Ok);
    EXPECT_EQ(read_fd(pty.master, 1), "X");
}

// With X-flow the far end's XOFF stops the line: a pty answers TIOCOUTQ 0 whatever it
// holds, so readiness comes from whether it takes a byte. XON lets it go on.
TEST_F(SerialPty, XoffHoldsTheLineUntilXon) {
    int h = serial_open(pty.name.c_str(), SerialLine{0x4F, 8});
    ASSERT_GE(h, 0);
    ASSERT_TRUE(put_text(h, "ab"));
    ASSERT_EQ(::write(pty.master, "\x13", 1), 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (serial_tx_ready(h) && ms_left(deadline) > 0) ::poll(nullptr, 0, 5);
    EXPECT_FALSE(serial_tx_ready(h));
    EXPECT_EQ(serial_try_putc(h, 'c'), SerialTx::Held);
    EXPECT_EQ(serial_wait_tx(h, 50), SerialTx::Held);
    EXPECT_EQ(serial_rx_count(h), 0); // the XOFF is the kernel's, not received text
    ASSERT_EQ(::write(pty.master, "\x11", 1), 1);
    EXPECT_EQ(serial_wait_tx(h, WAIT_MS), SerialTx::Ok);
    ASSERT_TRUE(put_text(h, "cd"));
    EXPECT_EQ(read_fd(pty.master, 4), "abcd");
}

// While the program takes nothing (a command holds the screen) the line keeps 4 MiB,
// then reads no more: the far end's writes wait, and nothing is lost. Once the program
// takes, the rest comes, in order.
TEST_F(SerialPty, ReceiveAreaHoldsTheWriterAtFourMiBAndLosesNothing) {
    constexpr std::size_t KEEP = std::size_t(4) << 20;
    int h = serial_open(pty.name.c_str(), SerialLine{0x4E, 9});
    ASSERT_GE(h, 0);
    std::string data(KEEP + (std::size_t(1) << 20), '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::size_t sent = 0;
    auto write_some = [&](int wait_ms) {
        ssize_t w = ::write(pty.master, data.data() + sent,
                            std::min<std::size_t>(65536, data.size() - sent));
        if (w > 0) {
            sent += static_cast<std::size_t>(w);
            return true;
        }
        pollfd p{pty.master, POLLOUT, 0};
        return ::poll(&p, 1, wait_ms) == 1;
    };
    // Held: the pty takes nothing for 300 ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS * 2);
    while (sent < data.size() && ms_left(deadline) > 0 && write_some(300)) {
    }
    ASSERT_LT(sent, data.size()) << "the line never held the writer";
    EXPECT_GE(sent, KEEP - RX_CHUNK) << "held before the area was full";
    EXPECT_EQ(serial_rx_lost_total(h), 0);

    std::string got;
    std::vector<uint8_t> buf(65536);
    while (got.size() < data.size() && ms_left(deadline) > 0) {
        if (sent < data.size()) write_some(0);
        int n = serial_read(h, buf.data(), int(buf.size()));
        got.append(reinterpret_cast<const char *>(buf.data()), std::size_t(n));
        if (n == 0) {
            pollfd p{serial_poll_fd(h), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "in order";
    EXPECT_EQ(serial_take_rx_lost(h), 0);
    EXPECT_EQ(serial_rx_lost_total(h), 0);
}

// What the reader took in before the far end went away is all given before the line is
// gone. (Linux drops what a pty's slave has not read when the master closes: the test
// closes it once the reader has read everything.)
TEST_F(SerialPty, ALastBurstBeforeTheHangUpIsAllTaken) {
    std::string data(3000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    for (int round = 0; round < 10; ++round) {
        Pty far;
        ASSERT_FALSE(far.name.empty());
        int h = serial_open(far.name.c_str(), SerialLine{0x4E, 9});
        ASSERT_GE(h, 0);
        ASSERT_EQ(::write(far.master, data.data(), data.size()), ssize_t(data.size()));
        // The reader has stored some (the write reached the slave whole), and nothing is
        // left unread in the slave.
        pollfd p{serial_poll_fd(h), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, WAIT_MS), 1);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        int unread = 1;
        while (unread > 0 && ms_left(deadline) > 0 && ::ioctl(far.slave, FIONREAD, &unread) == 0)
            ::usleep(1000);
        ASSERT_EQ(unread, 0);
        far.close_master();
        std::string got;
        while (!serial_gone(h) && ms_left(deadline) > 0) {
            int n = serial_rx_count(h);
            for (int i = 0; i < n; ++i) got.push_back(static_cast<char>(serial_getc(h)));
        }
        EXPECT_TRUE(serial_gone(h));
        ASSERT_EQ(got, data) << "round " << round;
        serial_close(h);
    }
}

TEST_F(SerialPty, BreaksOnAPtyLeaveTheLineWorking) {
    int h = serial_open(pty.name.c_str(), SerialLine{0x4E, 8});
    ASSERT_GE(h, 0);
    ASSERT_TRUE(put_text(h, "ab"));
    serial_break(h, true);
    serial_break(h, false);
    serial_driver_break(h);
    ASSERT_TRUE(put_text(h, "cd"));
    EXPECT_EQ(read_fd(pty.master, 4), "abcd");
    EXPECT_FALSE(serial_gone(h));
}

TEST_F(SerialPty, TwoNamesForOneDeviceShareTheLineAndTheLastCloseRestores) {
    TempDir dir;
    std::string link = dir / "tnc";
    ASSERT_EQ(::symlink(pty.name.c_str(), link.c_str()), 0);
    termios before = pty.slave_termios();
    ASSERT_NE(before.c_lflag & ICANON, 0u); // a fresh pty is cooked

    int a = serial_open(pty.name.c_str(), SerialLine{0x4F, 9});
    int b = serial_open(link.c_str(), SerialLine{0x4E, 1});
    ASSERT_GE(a, 0);
    EXPECT_EQ(a, b);
    termios t = pty.slave_termios(); // the first settings stay
    EXPECT_NE(t.c_iflag & IXON, 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));

    serial_close(a);
    put_text(b, "ok");
    EXPECT_EQ(read_fd(pty.master, 2), "ok");
    EXPECT_TRUE(std::filesystem::exists(lock_file(pty.name)));

    serial_close(b);
    termios after = pty.slave_termios();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_FALSE(std::filesystem::exists(lock_file(pty.name)));
    EXPECT_EQ(serial_poll_fd(b), -1);

    // Free again: another open succeeds and applies its own settings.
    int c = serial_open(link.c_str(), SerialLine{0x4E, 1});
    ASSERT_GE(c, 0) << serial_last_error();
    t = pty.slave_termios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B75));
}

} // namespace

namespace {

// A pty takes the speed, stop bits and X-flow of every mode, and forces 8 bits without
// parity: read back, exactly that is refused, and since no pty carries length or parity
// on a wire the operator hears nothing of it.
class SerialPtyReadBack : public SerialPty, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SerialPtyReadBack, RefusedLengthAndParityAreFoundButNotTold) {
    const ModeCase &c = GetParam();
    int h = serial_open(pty.name.c_str(), SerialLine{c.mode, c.speed, c.rtscts});
    ASSERT_GE(h, 0) << serial_last_error();
    termios t = pty.slave_termios();
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    unsigned want =
        (c.csize != CS8 ? SERIAL_REFUSED_LENGTH : 0u) | (c.parenb ? SERIAL_REFUSED_PARITY : 0u);
    EXPECT_EQ(serial_refused(h), want);
    EXPECT_EQ(serial_take_settings_note(h), "");
    // The line works with what it took.
    ASSERT_TRUE(put_text(h, "ok"));
    EXPECT_EQ(read_fd(pty.master, 2), "ok");
}

INSTANTIATE_TEST_SUITE_P(Modes, SerialPtyReadBack, ::testing::ValuesIn(MODE_CASES), mode_name);

struct RefusedCase {
    const char *what;
    tcflag_t cflag_got, iflag_got; // what the device kept, from 19200 8N1 with X-flow
    speed_t ospeed_got, ispeed_got;
    unsigned want;
};

void PrintTo(const RefusedCase &c, std::ostream *os) {
    *os << c.what;
}

std::string refused_name(const ::testing::TestParamInfo<RefusedCase> &p) {
    std::string n;
    for (const char *q = p.param.what; *q; q++)
        n += std::isalnum(static_cast<unsigned char>(*q)) ? *q : '_';
    return n;
}

class SerialTtyRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SerialTtyRefused, ComparesWhatWasAskedWithWhatWasReadBack) {
    const RefusedCase &c = GetParam();
    termios asked{};
    serial_tty_settings(asked, SerialLine{0x4F, 9});
    termios got = asked;
    got.c_cflag =
        (got.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB)) | c.cflag_got;
    got.c_iflag = (got.c_iflag & ~static_cast<tcflag_t>(IXON | IXOFF)) | c.iflag_got;
    cfsetospeed(&got, c.ospeed_got);
    cfsetispeed(&got, c.ispeed_got);
    EXPECT_EQ(serial_tty_refused(asked, got), c.want) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SerialTtyRefused,
    ::testing::Values(
        RefusedCase{"all taken", CS8, IXON | IXOFF, B19200, B19200, 0},
        RefusedCase{"speed", CS8, IXON | IXOFF, B9600, B9600, SERIAL_REFUSED_SPEED},
        RefusedCase{"input speed only", CS8, IXON | IXOFF, B19200, B9600, SERIAL_REFUSED_SPEED},
        RefusedCase{"length", CS7, IXON | IXOFF, B19200, B19200, SERIAL_REFUSED_LENGTH},
        RefusedCase{"parity added", CS8 | PARENB, IXON | IXOFF, B19200, B19200,
                    SERIAL_REFUSED_PARITY},
        // PARODD means nothing while parity is off
        RefusedCase{"odd bit without parity", CS8 | PARODD, IXON | IXOFF, B19200, B19200, 0},
        RefusedCase{"stop bits", CS8 | CSTOPB, IXON | IXOFF, B19200, B19200, SERIAL_REFUSED_STOP},
        RefusedCase{"half of X-flow", CS8, IXON, B19200, B19200, SERIAL_REFUSED_XFLOW},
        RefusedCase{"RTS/CTS not asked", CS8 | CRTSCTS, IXON | IXOFF, B19200, B19200,
                    SERIAL_REFUSED_RTSCTS},
        RefusedCase{"several", CS7 | CSTOPB, 0, B9600, B9600,
                    SERIAL_REFUSED_SPEED | SERIAL_REFUSED_LENGTH | SERIAL_REFUSED_STOP |
                        SERIAL_REFUSED_XFLOW}),
    refused_name);

// With parity on, a device that flips odd and even refused the parity.
TEST(SerialTtyRefusedParity, OddAndEvenDiffer) {
    termios asked{};
    serial_tty_settings(asked, SerialLine{0x7A, 9}); // even parity
    termios got = asked;
    got.c_cflag |= PARODD;
    EXPECT_EQ(serial_tty_refused(asked, got), SERIAL_REFUSED_PARITY);
}

} // namespace

namespace {

// A speed that has no code runs the line at code 9's 19200 bit/s, and is the one setting
// the operator is told the line did not take.
TEST_F(SerialPty, ASpeedWithoutACodeRunsAt19200AndIsTold) {
    SerialLine line{0x4E, 9};
    line.asked_bps = 1000;
    int h = serial_open(pty.name.c_str(), line);
    ASSERT_GE(h, 0) << serial_last_error();
    termios t = pty.slave_termios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(serial_refused(h), SERIAL_REFUSED_SPEED);
    EXPECT_EQ(serial_take_settings_note(h), "1000 bit/s");
}

} // namespace
