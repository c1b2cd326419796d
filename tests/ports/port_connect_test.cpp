// A network port as start-up and ESC A open it, against sockets of the test's own on the
// loopback: the window that says the connect waits and that ESC gives it up, and the
// notice of a line that went away with the reason on its next line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

#include "console/console.h"
#include "kestram/receive.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "ports/port_io.h"
#include "ports/ports.h"
#include "support/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// A listening socket on the loopback, on a port the kernel chose; with backlog 0 and
// fill() its queue is full, and a connect to it hangs (the kernel drops its SYN).
struct Listener {
    int fd = -1;
    int port = 0;
    std::deque<int> fillers;
    explicit Listener(int backlog = 4) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 && ::listen(fd, backlog) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() {
        for (int f : fillers) ::close(f);
        ::close(fd);
    }
    // True when a connect now hangs.
    bool fill() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 32; ++i) {
            fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(fillers.back(), reinterpret_cast<sockaddr *>(&a), sizeof a);
            pollfd p{fillers.back(), POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) return true;
        }
        return false;
    }
    int accept_one() const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 5000) == 1 ? ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
};

const std::string CONNECTING = "接続中… ";
const std::string GIVE_UP = "　ESC)中止";

class PortConnectTest : public KstTest {
  protected:
    void name(int p, const std::string &n) {
        std::snprintf(port_table[p].device_name.data(), DEVICE_NAME_SIZE, "%s", n.c_str());
    }
};

// The window names what the line connects to, cut to the screen when it is long, and
// leaves the screen as it was once the open is over.
TEST_F(PortConnectTest, TheWindowNamesTheTargetAndGoesAway) {
    con_goto(0, 2);
    con_puts("underneath");
    EXPECT_FALSE(port_connect_watch("127.0.0.1:5000"));
    EXPECT_EQ(screen_row(2).find(CONNECTING + "127.0.0.1:5000" + GIVE_UP), 6u) << screen_dump();
    EXPECT_FALSE(port_connect_watch("127.0.0.1:5000")); // drawn once, asked again
    port_connect_end();
    EXPECT_EQ(screen_row(2), "underneath");
    const std::string host(120, 'h');
    EXPECT_FALSE(port_connect_watch((host + ":1").c_str()));
    const std::string row = screen_row(2);
    EXPECT_NE(row.find(CONNECTING + "<"), std::string::npos) << row;
    EXPECT_NE(row.find("hhh:1" + GIVE_UP), std::string::npos) << row;
    port_connect_end();
    EXPECT_EQ(screen_row(2), "underneath");
}

// ESC while a start port connects gives the connect up at once: the port cannot be
// opened, and the window is gone.
TEST_F(PortConnectTest, EscGivesUpAConnectThatHangs) {
    Listener full(0);
    ASSERT_GT(full.port, 0);
    if (!full.fill()) GTEST_SKIP() << "the kernel answered every connect";
    name(0, "tcp:127.0.0.1:" + std::to_string(full.port));
    key_script_bytes("\x1b");
    auto t0 = Clock::now();
    EXPECT_EQ(ports_open(), 1);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_STREQ(serial_last_error(), "given up");
    EXPECT_EQ(port_table[0].kind, PORT_NONE);
    EXPECT_EQ(screen_dump().find(CONNECTING), std::string::npos) << screen_dump();
    const std::string out = host_take_stdout();
    EXPECT_NE(out.find("[tcp:127.0.0.1:" + std::to_string(full.port) + "]"), std::string::npos)
        << out;
}

// A connection the far end closes is told once, with why on the next line.
TEST_F(PortConnectTest, ALineThePeerClosedSaysSo) {
    Listener server;
    ASSERT_GT(server.port, 0);
    const std::string device = "tcp:127.0.0.1:" + std::to_string(server.port);
    name(0, device);
    ASSERT_EQ(ports_open(), 0) << serial_last_error();
    cur_port = 0;
    int peer = server.accept_one();
    ASSERT_GE(peer, 0);
    ::close(peer);
    con_goto(0, 5);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (screen_dump().find("回線が切れました") == std::string::npos && Clock::now() < deadline) {
        receive_poll();
        ::poll(nullptr, 0, 10);
    }
    EXPECT_EQ(screen_row(6), "*** 回線が切れました: " + device) << screen_dump();
    EXPECT_EQ(screen_row(7), "    closed by the peer") << screen_dump();
    receive_poll();
    EXPECT_EQ(screen_row(9), "") << "told once: " << screen_dump();
}

} // namespace
