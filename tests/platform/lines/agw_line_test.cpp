// agw: lines against a fake AGW modem on 127.0.0.1: the open asks for the channels, the
// layer's prompt and answers come through the port operations, frames go to the modem
// and its frames come back, a held link, a timer that ends the wait, and a modem that
// goes away or is not there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/lines/serial_test_util.h"
#include "platform/packet/agw_proto.h"
#include "platform/packet/agw_test_util.h"
#include "platform/packet/tnc2_layer.h"

using namespace serial_test;

namespace {

// The modem: takes one client, answers the channel question, and keeps every frame.
struct FakeModem {
    int listen_fd = -1;
    std::atomic<int> client{-1};
    int port = 0;
    int channels = 1;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> reading{true}; // false: a modem that takes nothing in
    std::mutex m;
    std::vector<AgwFrame> got;

    FakeModem() {
        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            ::listen(listen_fd, 1) != 0 ||
            ::getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            ADD_FAILURE() << "no listening socket";
        port = ntohs(a.sin_port);
    }
    ~FakeModem() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (client >= 0) ::close(client);
        ::close(listen_fd);
    }
    std::string name(const std::string &rest = "") const {
        return "agw:127.0.0.1:" + std::to_string(port) + rest;
    }
    void send(const AgwFrame &f) {
        std::string b = agw_encode(f);
        ASSERT_EQ(::send(client, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }
    void run() {
        thread = std::thread([this] {
            pollfd p{listen_fd, POLLIN, 0};
            while (!stop && ::poll(&p, 1, 20) <= 0) {
            }
            if (stop) return;
            client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            AgwReader r;
            while (!stop) {
                if (!reading) {
                    ::poll(nullptr, 0, 5);
                    continue;
                }
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 20) <= 0) continue;
                uint8_t buf[4096];
                ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) return;
                agw_feed(r, buf, std::size_t(n));
                AgwFrame f;
                while (agw_take(r, f) == AgwTake::Frame) {
                    if (f.kind == 'G') {
                        AgwFrame g;
                        g.kind = 'G';
                        g.data = std::to_string(channels) + ";Port1 fake;";
                        g.data.push_back('\0');
                        send(g);
                    }
                    std::lock_guard<std::mutex> lock(m);
                    got.push_back(f);
                }
            }
        });
    }
    // Waits for a frame of kind after the first skip of them; a copy of it.
    bool wait_frame(char kind, AgwFrame &out, std::size_t nth = 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(m);
                std::size_t seen = 0;
                for (const AgwFrame &f : got)
                    if (f.kind == kind && seen++ == nth) {
                        out = f;
                        return true;
                    }
            }
            ::poll(nullptr, 0, 5);
        }
        return false;
    }
    std::size_t count(char kind) {
        std::lock_guard<std::mutex> lock(m);
        return std::size_t(std::count_if(got.begin(), got.end(),
                                         [kind](const AgwFrame &f) { return f.kind == kind; }));
    }
    void hang_up() {
        stop = true;
        thread.join();
        ::close(client);
        client = -1;
    }
};

class AgwLine : public ::testing::Test {
  protected:
    FakeModem modem;
    int h = -1;
    void TearDown() override {
        if (h >= 0) serial_close(h);
        serial_memory_reset();
    }
    void open(const std::string &rest = "") {
        modem.run();
        h = serial_open(modem.name(rest).c_str(), SerialLine{});
        ASSERT_GE(h, 0) << serial_last_error();
    }
    void type(const std::string &s) {
        int taken = 0;
        ASSERT_EQ(
            serial_write(h, reinterpret_cast<const uint8_t *>(s.data()), int(s.size()), taken),
            SerialTx::Ok);
        EXPECT_EQ(taken, int(s.size()));
    }
    // What the line gives within the wait, until it has shown want.
    std::string read_until(const std::string &want) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (text.find(want) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            uint8_t buf[256];
            int n = serial_read(h, buf, sizeof buf);
            if (n > 0) {
                text.append(reinterpret_cast<char *>(buf), std::size_t(n));
                continue;
            }
            pollfd p{serial_poll_fd(h), POLLIN, 0};
            if (p.fd < 0) break;
            ::poll(&p, 1, 20);
        }
        return text;
    }
};

TEST_F(AgwLine, PromptsRegistersConnectsAndTalks) {
    open();
    EXPECT_TRUE(serial_is_tty(h)); // as a TNC's line: the break is its driver's
    EXPECT_EQ(read_until("cmd:"), "cmd:");
    type("MYCALL JA1AAA\r");
    EXPECT_EQ(read_until("cmd:"), "MYCALL JA1AAA\r\nMYCALL   was NOCALL\r\ncmd:");
    AgwFrame f;
    ASSERT_TRUE(modem.wait_frame('X', f));
    EXPECT_EQ(f.from, "JA1AAA");
    modem.send(frame('X', "JA1AAA", "", std::string(1, '\1')));
    type("C JA1XYZ\r");
    ASSERT_TRUE(modem.wait_frame('C', f));
    EXPECT_EQ(f.from, "JA1AAA");
    EXPECT_EQ(f.to, "JA1XYZ");
    // Frames of another channel are not this line's.
    modem.send(frame('C', "JA1QQQ", "JA1AAA", "*** CONNECTED With Station JA1QQQ\r", 1));
    modem.send(frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED With Station JA1XYZ\r"));
    modem.send(frame('D', "JA1XYZ", "JA1AAA", "welcome\r"));
    EXPECT_EQ(read_until("welcome\r\n"), "C JA1XYZ\r\n*** CONNECTED to JA1XYZ\r\nwelcome\r\n");
    type("hello\r");
    ASSERT_TRUE(modem.wait_frame('D', f));
    EXPECT_EQ(f.to, "JA1XYZ");
    EXPECT_EQ(f.data, "hello\r");
    serial_driver_break(h);
    EXPECT_EQ(read_until("cmd:"), "cmd:");
}

TEST_F(AgwLine, AHeldLinkTakesNothingUntilTheModemHasSentItsFrames) {
    open();
    read_until("cmd:");
    type("MYCALL JA1AAA\rC JA1XYZ\r");
    modem.send(frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED With Station JA1XYZ\r"));
    read_until("CONNECTED to JA1XYZ\r\n");
    type("data\r");
    AgwFrame f;
    ASSERT_TRUE(modem.wait_frame('Y', f));
    EXPECT_EQ(f.from, "JA1AAA");
    EXPECT_EQ(f.to, "JA1XYZ");
    modem.send(frame('Y', "JA1AAA", "JA1XYZ", std::string("\x09\0\0\0", 4)));
    // Held once the answer is in: asked again meanwhile, not given bytes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (serial_tx_ready(h) && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 5);
    EXPECT_FALSE(serial_tx_ready(h));
    int taken = -1;
    uint8_t c = 'x';
    EXPECT_EQ(serial_write(h, &c, 1, taken), SerialTx::Held);
    EXPECT_EQ(taken, 0);
    // Longer than the layer leaves between its questions: the wait asks again.
    EXPECT_EQ(serial_wait_tx(h, 2 * TNC2_ASK_MS), SerialTx::Held);
    ASSERT_TRUE(modem.wait_frame('Y', f, 1));
    modem.send(frame('Y', "JA1AAA", "JA1XYZ", std::string("\0\0\0\0", 4)));
    EXPECT_EQ(serial_wait_tx(h, WAIT_MS), SerialTx::Ok);
    EXPECT_EQ(serial_try_putc(h, 'x'), SerialTx::Ok);
}

TEST_F(AgwLine, TransparentBytesWakeTheWaitWhenTheirPacketIsDue) {
    open();
    read_until("cmd:");
    type("MYCALL JA1AAA\rC JA1XYZ\r");
    modem.send(frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED With Station JA1XYZ\r"));
    read_until("CONNECTED to JA1XYZ\r\n");
    serial_break(h, true);
    serial_break(h, false);
    EXPECT_EQ(read_until("cmd:"), "cmd:");
    type("T\r");
    read_until("T\r\n");
    type("ab");
    // Nothing else happens: the line's own timer makes its fd readable.
    pollfd p{serial_poll_fd(h), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, WAIT_MS), 1);
    EXPECT_EQ(serial_rx_count(h), 0);
    AgwFrame f;
    ASSERT_TRUE(modem.wait_frame('D', f));
    EXPECT_EQ(f.data, "ab");
}

// A modem that sends connects without end and reads nothing: each station is sent away
// with a disconnect, and the disconnects that do not fit the send queue are dropped. The
// link stays up, and what is typed once the modem reads again reaches it.
TEST_F(AgwLine, ConnectsFromAModemThatDoesNotReadAreAnsweredWithinABound) {
    constexpr std::size_t CONNECTS = 100000; // 3.6 MB of frames, as many answers
    open();
    read_until("cmd:");
    type("MYCALL JA1AAA\rC JA1XYZ\r");
    modem.send(frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED With Station JA1XYZ\r"));
    read_until("CONNECTED to JA1XYZ\r\n");
    modem.reading = false;
    std::atomic<bool> sent{false};
    std::thread flood([&] {
        const std::string one = agw_encode(frame('C', "JA2ZZZ", "JA1AAA", "*** CONNECTED\r"));
        std::string burst;
        for (int i = 0; i < 1000; ++i) burst += one;
        for (std::size_t n = 0; n < CONNECTS; n += 1000) {
            if (::send(modem.client, burst.data(), burst.size(), MSG_NOSIGNAL) !=
                ssize_t(burst.size()))
                break;
        }
        sent = true;
    });
    // The line is looked at as the main loop does, until the flood is all in.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS * 4);
    while (!sent && std::chrono::steady_clock::now() < deadline) {
        if (serial_rx_count(h) == 0) {
            pollfd p{serial_poll_fd(h), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }
    flood.join();
    ASSERT_TRUE(sent);
    while (serial_rx_count(h) > 0) serial_getc(h);
    EXPECT_FALSE(serial_gone(h));
    modem.reading = true;
    // What was kept arrives as the line sends on; then nothing more.
    std::size_t seen = 0;
    for (int same = 0; same < 20;) {
        serial_wait_tx(h, 10);
        ::poll(nullptr, 0, 10);
        std::size_t now = modem.count('d');
        same = now == seen ? same + 1 : 0;
        seen = now;
    }
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, CONNECTS / 4) << "every connect was answered";
    ASSERT_TRUE(put_text(h, "still here\r"));
    AgwFrame f;
    ASSERT_TRUE(modem.wait_frame('D', f));
    EXPECT_EQ(f.to, "JA1XYZ");
    EXPECT_EQ(f.data, "still here\r");
}

TEST_F(AgwLine, AModemThatGoesAwayIsALineThatWent) {
    open();
    read_until("cmd:");
    // Its last words are shown before the line goes.
    modem.send(frame('C', "JA1XYZ", "JA1AAA", "*** CONNECTED To Station JA1XYZ\r"));
    modem.hang_up();
    ::poll(nullptr, 0, 100); // the frame and the end are taken in one look
    EXPECT_EQ(read_until("never"), "\r\n*** CONNECTED to JA1XYZ\r\n");
    EXPECT_TRUE(serial_gone(h));
    EXPECT_STREQ(serial_gone_reason(h), "closed by the peer");
    EXPECT_TRUE(serial_take_gone_notice(h));
    EXPECT_FALSE(serial_take_gone_notice(h)); // told once
    EXPECT_EQ(serial_poll_fd(h), -1);         // nothing to wait on: no spinning
    EXPECT_EQ(serial_try_putc(h, 'x'), SerialTx::Gone);
    EXPECT_EQ(serial_rx_count(h), 0);
}

// A channel the modem does not have, a name for nothing and a modem that cannot be had
// are each a port that cannot be opened, with its reason.
TEST_F(AgwLine, AModemThatCannotBeHadIsAPortThatCannotBeOpened) {
    modem.channels = 1;
    modem.run();
    EXPECT_LT(serial_open(modem.name(":1").c_str(), SerialLine{}), 0);
    EXPECT_STREQ(serial_last_error(), "the modem has no such channel");
    EXPECT_LT(serial_open(modem.name(":x").c_str(), SerialLine{}), 0);
    EXPECT_STREQ(serial_last_error(), "bad channel number");
    modem.hang_up();
    ::close(modem.listen_fd);
    modem.listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_LT(serial_open(modem.name().c_str(), SerialLine{}), 0);
    EXPECT_STREQ(serial_last_error(), "connection refused");
}

// Something that takes the connection and closes it before it tells its channels.
TEST_F(AgwLine, AServerThatClosesBeforeItAnswersIsAPortThatCannotBeOpened) {
    std::thread closer([this] {
        pollfd p{modem.listen_fd, POLLIN, 0};
        if (::poll(&p, 1, WAIT_MS) != 1) return;
        int fd = ::accept4(modem.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        read_fd(fd, 36, 1000); // the question, read: a close over it would be a reset
        ::close(fd);
    });
    EXPECT_LT(serial_open(modem.name().c_str(), SerialLine{}), 0);
    closer.join();
    EXPECT_STREQ(serial_last_error(), "closed by the peer");
}

} // namespace
