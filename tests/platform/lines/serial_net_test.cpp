// Network lines against socket servers of the test's own on the loopback: the names,
// the connect, bytes both ways, a far end that closes, resets or stops reading, the
// telnet layer, and the COM-PORT option with its settings, breaks and flow control.
#include "platform/lines/serial_net.h"
#include "platform/lines/serial_telnet.h"
#include "platform/lines/serial_test_util.h"
#include "platform/terminal/session.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace serial_test;

namespace {

using Clock = std::chrono::steady_clock;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int c : list) s.push_back(static_cast<char>(c));
    return s;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
              BRK = 243;

// A listening socket on the loopback, on a port the kernel chose.
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(int family = AF_INET, int backlog = 8) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (family == AF_INET6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        if (::bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || ::listen(fd, backlog) != 0) {
            close();
            return;
        }
        len = sizeof ss;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
        port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                        : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // The next connection, non-blocking; -1 when none came within the bound.
    int accept_one(int ms = WAIT_MS) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
};

bool write_all(int fd, const std::string &s, int ms = WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t r = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (r > 0) {
            done += std::size_t(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
        int left = ms_left(deadline);
        if (left == 0) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, left);
    }
    return true;
}

// Sends s on the line whole, waiting while it is held.
bool line_send(int h, const std::string &s, int ms = WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    int done = 0;
    while (done < int(s.size())) {
        int taken = 0;
        SerialTx r = serial_write(h, reinterpret_cast<const uint8_t *>(s.data()) + done,
                                  int(s.size()) - done, taken);
        done += taken;
        if (r == SerialTx::Gone) return false;
        if (taken == 0) {
            int left = ms_left(deadline);
            if (left == 0) return false;
            serial_wait_tx(h, std::min(left, 100));
        }
    }
    return serial_wait_tx(h, ms_left(deadline)) == SerialTx::Ok;
}

// Waits on the line's poll fd until it has something or is gone.
bool line_wait(int h, int ms = WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (serial_rx_count(h) == 0 && !serial_gone(h)) {
        int left = ms_left(deadline);
        int fd = serial_poll_fd(h);
        if (left == 0 || fd < 0) return false;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, std::min(left, 50));
    }
    return true;
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

std::string name_of(const char *kind, int port, const char *host = "127.0.0.1") {
    return std::string(kind) + ":" + host + ":" + std::to_string(port);
}

class SerialNet : public SerialTest {
  protected:
    Listener server;
    int peer = -1;
    void SetUp() override { ASSERT_GT(server.port, 0) << "no loopback listener"; }
    void TearDown() override {
        if (peer >= 0) ::close(peer);
        SerialTest::TearDown();
    }
    // Opens kind:127.0.0.1:port and takes the server's end.
    int open_line(const char *kind, SerialLine line = SerialLine{0x4E, 8}) {
        int h = serial_open(name_of(kind, server.port).c_str(), line);
        if (h >= 0) peer = server.accept_one();
        return h;
    }
};

// ---- names ----

struct NameCase {
    const char *name;
    const char *kind;
    bool rest;
    const char *key; // null: malformed
};

void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.name;
}

class NetNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetNames, TakenApart) {
    const NameCase &c = GetParam();
    ASSERT_TRUE(net_name_is(c.name, c.kind));
    std::string key;
    EXPECT_TRUE(net_claims(c.name, c.kind, c.rest, key));
    if (c.key == nullptr) {
        EXPECT_EQ(key, "");
        EXPECT_STRNE(serial_last_error(), "");
        return;
    }
    EXPECT_EQ(key, c.key);
    // The key names the same line again.
    NetName again;
    ASSERT_TRUE(net_parse_key(key, again));
    EXPECT_EQ(net_key(again), key);
}

const NameCase NAME_CASES[] = {
    {"tcp:127.0.0.1:8001", "tcp", false, "tcp:127.0.0.1:8001"},
    {"TCP:Radio.Example.ORG:23", "tcp", false, "tcp:radio.example.org:23"},
    {"telnet:[::1]:2323", "telnet", false, "telnet:[::1]:2323"},
    {"rfc2217:[FE80::1]:0099", "rfc2217", false, "rfc2217:[fe80::1]:99"},
    {"agw:localhost:8000:2", "agw", true, "agw:localhost:8000:2"},
    {"agw:[::1]:8000", "agw", true, "agw:[::1]:8000"},
    {"tcp:host", "tcp", false, nullptr},
    {"tcp:host:", "tcp", false, nullptr},
    {"tcp::8001", "tcp", false, nullptr},
    {"tcp:", "tcp", false, nullptr},
    {"tcp:host:0", "tcp", false, nullptr},
    {"tcp:host:65536", "tcp", false, nullptr},
    {"tcp:host:1234567", "tcp", false, nullptr},
    {"tcp:host:telnet", "tcp", false, nullptr},
    {"tcp:host:-1", "tcp", false, nullptr},
    {"tcp:host:23:1", "tcp", false, nullptr},
    {"agw:host:8000:", "agw", true, nullptr},
    {"tcp:[::1:8001", "tcp", false, nullptr},
    {"tcp:[::1]8001", "tcp", false, nullptr},
    {"tcp:[::1]", "tcp", false, nullptr},
    {"tcp:::1:8001", "tcp", false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Names, NetNames, ::testing::ValuesIn(NAME_CASES));

TEST(NetNamesKinds, OnlyTheKindAndItsColon) {
    EXPECT_TRUE(net_name_is("Telnet:h:1", "telnet"));
    EXPECT_FALSE(net_name_is("telnet", "telnet"));
    EXPECT_FALSE(net_name_is("tcpx:h:1", "tcp"));
    EXPECT_FALSE(net_name_is("/dev/ttyS0", "tcp"));
    for (const char *n : {"tcp:h:1", "TELNET:h:1", "rfc2217:h:1", "agw:h:1", "agw:"})
        EXPECT_TRUE(net_name_reserved(n)) << n;
    for (const char *n : {"/dev/tcp:1", "tcp", "kst19", "./agw:h:1", "telnets:h:1"})
        EXPECT_FALSE(net_name_reserved(n)) << n;
}

// ---- the connect ----

// A listener that accepts nothing and whose queue is full: the kernel drops the SYN of
// a connect to it, which then hangs until the queue has room. hanging is false when the
// kernel answered every connect all the same.
struct FullListener {
    Listener l{AF_INET, 0};
    std::deque<UniqueFd> fillers; // never moved
    bool hanging = false;
    FullListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(l.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 32 && !hanging && l.port > 0; ++i) {
            fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(fillers.back().fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            pollfd p{fillers.back().fd, POLLOUT, 0};
            hanging = ::poll(&p, 1, 200) == 0;
        }
    }
};

// Why a connect fails, in the operator's words, within its bound.
enum class Target { Refused, NoSuchHost, NoAnswer };
struct ReasonCase {
    const char *what;
    Target target;
    int bound_ms;
    const char *reason;
    int min_ms, max_ms; // how long it takes
};

void PrintTo(const ReasonCase &c, std::ostream *os) {
    *os << c.what;
}

class ConnectReasons : public ::testing::TestWithParam<ReasonCase> {
  protected:
    void TearDown() override { serial_memory_reset(); }
};

TEST_P(ConnectReasons, SaidAsTheOperatorReadsThem) {
    const ReasonCase &c = GetParam();
    NetName n{"tcp", "127.0.0.1", "", ""};
    std::unique_ptr<FullListener> full;
    switch (c.target) {
    case Target::Refused: {
        Listener closed;
        ASSERT_GT(closed.port, 0);
        n.port = std::to_string(closed.port);
        break; // closed here: nothing listens there any more
    }
    case Target::NoSuchHost: {
        n = NetName{"tcp", "kestram-test.invalid", "1", ""};
        // The host's resolver decides; one that cannot say "no such name" has no case.
        addrinfo hints{}, *found = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        int rc = ::getaddrinfo(n.host.c_str(), "1", &hints, &found);
        if (rc == 0) ::freeaddrinfo(found);
        if (rc != EAI_NONAME) GTEST_SKIP() << "this resolver says " << ::gai_strerror(rc);
        break;
    }
    case Target::NoAnswer:
        full = std::make_unique<FullListener>();
        ASSERT_GT(full->l.port, 0);
        if (!full->hanging) GTEST_SKIP() << "the kernel answered every connect";
        n.port = std::to_string(full->l.port);
        break;
    }
    auto t0 = Clock::now();
    EXPECT_EQ(net_connect(n, c.bound_ms), -1);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_STREQ(serial_last_error(), c.reason);
    EXPECT_GE(took, c.min_ms);
    EXPECT_LT(took, c.max_ms);
    // A line of that name is a port that cannot be opened, with the reason (not a line
    // that is gone).
    if (c.target != Target::NoAnswer) {
        EXPECT_EQ(serial_open(("tcp:" + n.host + ":" + n.port).c_str(), SerialLine{}), -1);
        EXPECT_STREQ(serial_last_error(), c.reason);
    }
}

const ReasonCase REASON_CASES[] = {
    {"refused", Target::Refused, NET_CONNECT_MS, "connection refused", 0, 2000},
    {"no such host", Target::NoSuchHost, NET_CONNECT_MS, "no such host", 0, 5000},
    {"no answer", Target::NoAnswer, 1000, "no answer in 1 s", 900, 3000},
    {"no answer, a bound under a second", Target::NoAnswer, 300, "no answer in 0.3 s", 250, 2000},
};

INSTANTIATE_TEST_SUITE_P(Connect, ConnectReasons, ::testing::ValuesIn(REASON_CASES));

TEST(NetNamesMalformed, AreAPortThatCannotBeOpenedWithItsReason) {
    EXPECT_EQ(serial_open("telnet:127.0.0.1:99999", SerialLine{}), -1);
    EXPECT_NE(std::string(serial_last_error()).find("port"), std::string::npos);
    serial_memory_reset();
}

// The operator's watch while a line opens: shown what it connects to once the connect
// has taken a step, and its word gives the connect up at once.
std::vector<std::string> watched;
int watch_calls_to_give_up = 3;
bool watch_until(const char *target) {
    watched.emplace_back(target);
    return int(watched.size()) >= watch_calls_to_give_up;
}

class ConnectWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        watched.clear();
        serial_set_connect_watch(watch_until);
    }
    void TearDown() override {
        serial_set_connect_watch(nullptr);
        serial_memory_reset();
        host_set_test_mode(false);
    }
};

TEST_F(ConnectWatch, GivesUpAConnectThatHangs) {
    FullListener full;
    ASSERT_GT(full.l.port, 0);
    if (!full.hanging) GTEST_SKIP() << "the kernel answered every connect";
    watch_calls_to_give_up = 3;
    auto t0 = Clock::now();
    EXPECT_EQ(serial_open(name_of("tcp", full.l.port).c_str(), SerialLine{}), -1);
    auto took = Clock::now() - t0;
    EXPECT_STREQ(serial_last_error(), "given up");
    ASSERT_EQ(watched.size(), 3u);
    EXPECT_EQ(watched[0], "127.0.0.1:" + std::to_string(full.l.port));
    // The first look comes a step into the wait, the third gives it up.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(2));
    // A quit asked for meanwhile ends it too, before the watch is asked.
    watched.clear();
    host_set_test_mode(true);
    host_request_quit();
    t0 = Clock::now();
    EXPECT_EQ(net_connect(NetName{"tcp", "127.0.0.1", std::to_string(full.l.port), ""}, 10000), -1);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_STREQ(serial_last_error(), "given up");
    EXPECT_TRUE(watched.empty());
}

// A connect answered at once asks nothing of the watch: no notice flashes.
TEST_F(ConnectWatch, IsNotAskedOfAConnectAnsweredAtOnce) {
    Listener server;
    ASSERT_GT(server.port, 0);
    watch_calls_to_give_up = 1;
    int h = serial_open(name_of("tcp", server.port).c_str(), SerialLine{});
    EXPECT_GE(h, 0) << serial_last_error();
    EXPECT_TRUE(watched.empty());
}

TEST_F(SerialNet, EveryAddressOfANameIsTried) {
    // localhost may come as ::1 first, where nothing listens: the next address serves.
    int h = serial_open(name_of("tcp", server.port, "localhost").c_str(), SerialLine{});
    ASSERT_GE(h, 0) << serial_last_error();
    peer = server.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(write_all(peer, "hello"));
    EXPECT_EQ(take_line(h, 5), "hello");
}

TEST(SerialNetIpv6, BracketedAddress) {
    Listener v6(AF_INET6);
    if (v6.port == 0) GTEST_SKIP() << "no IPv6 loopback here";
    int h = serial_open(("tcp:[::1]:" + std::to_string(v6.port)).c_str(), SerialLine{});
    ASSERT_GE(h, 0) << serial_last_error();
    int peer = v6.accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(line_send(h, "v6"));
    EXPECT_EQ(read_fd(peer, 2), "v6");
    ::close(peer);
    serial_memory_reset();
}

// ---- tcp ----

TEST_F(SerialNet, TcpCarriesEveryByteBothWaysAsItIs) {
    int h = open_line("tcp");
    ASSERT_GE(h, 0) << serial_last_error();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(serial_is_tty(h)); // whole bursts, like a tty
    char driver[8];
    serial_driver_name(h, driver, sizeof driver);
    EXPECT_STREQ(driver, "CCD");
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    all += bytes({IAC, IAC, '\r', 0, IAC, DO, 1});
    ASSERT_TRUE(write_all(peer, all));
    EXPECT_EQ(take_line(h, all.size()), all);
    EXPECT_TRUE(line_send(h, all));
    EXPECT_EQ(read_fd(peer, all.size()), all);
    // A break has no form on a byte stream: nothing goes out.
    serial_driver_break(h);
    serial_break(h, true);
    serial_break(h, false);
    EXPECT_EQ(read_fd(peer, 1, 100), "");
}

TEST_F(SerialNet, TwoNamesOfOneLineShareIt) {
    int h = open_line("tcp");
    ASSERT_GE(h, 0);
    int h2 = serial_open(("TCP:127.0.0.1:0" + std::to_string(server.port)).c_str(), SerialLine{});
    EXPECT_EQ(h2, h);
    EXPECT_EQ(server.accept_one(200), -1); // no second connection
    serial_close(h2);
    EXPECT_TRUE(line_send(h, "still"));
    EXPECT_EQ(read_fd(peer, 5), "still");
}

// A far end that sends a flood and closes: everything it sent is taken, then the line
// is gone, said once, and nothing waits on it any more.
TEST_F(SerialNet, FarEndClosingMidFloodLosesNothingThenTheLineIsGone) {
    int h = open_line("tcp");
    ASSERT_GE(h, 0);
    const std::string flood = pattern(1 << 20);
    std::thread sender([&] {
        write_all(peer, flood, 10000);
        ::close(peer);
    });
    std::string got = take_line(h, flood.size(), 10000);
    sender.join();
    peer = -1;
    EXPECT_EQ(got.size(), flood.size());
    EXPECT_TRUE(got == flood);
    EXPECT_TRUE(line_wait(h));
    EXPECT_TRUE(serial_gone(h));
    EXPECT_TRUE(serial_take_gone_notice(h));
    EXPECT_FALSE(serial_take_gone_notice(h));
    EXPECT_EQ(serial_poll_fd(h), -1); // no spinning on it
    EXPECT_EQ(serial_rx_count(h), 0);
    EXPECT_TRUE(serial_tx_ready(h));
    int taken = 1;
    EXPECT_EQ(serial_write(h, reinterpret_cast<const uint8_t *>("x"), 1, taken), SerialTx::Gone);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(serial_wait_tx(h, 100), SerialTx::Gone);
}

TEST_F(SerialNet, FarEndResetIsAGoneLineAfterWhatCameBefore) {
    int h = open_line("tcp");
    ASSERT_GE(h, 0);
    ASSERT_TRUE(write_all(peer, "last words"));
    EXPECT_EQ(take_line(h, 10), "last words");
    linger lg{1, 0}; // close with a reset
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(peer);
    peer = -1;
    EXPECT_TRUE(line_wait(h));
    EXPECT_TRUE(serial_gone(h));
    // A send on it is dropped, never waited for.
    EXPECT_EQ(serial_try_putc(h, 'x'), SerialTx::Gone);
}

// Why a line went away, as the gone notice says it: the far end closed it, or reset it.
struct GoneCase {
    const char *kind;
    bool reset;
    const char *reason;
};

void PrintTo(const GoneCase &c, std::ostream *os) {
    *os << c.kind << (c.reset ? ", reset" : ", closed");
}

class GoneReasons : public SerialNet, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(GoneReasons, AreTold) {
    const GoneCase &c = GetParam();
    int h = open_line(c.kind);
    ASSERT_GE(h, 0) << serial_last_error();
    ASSERT_GE(peer, 0);
    EXPECT_STREQ(serial_gone_reason(h), ""); // not while it is there
    ASSERT_TRUE(write_all(peer, "bye"));
    EXPECT_EQ(take_line(h, 3), "bye");
    // What the line sent (a telnet line's offers) is read: a close over unread bytes
    // would be a reset.
    read_fd(peer, 1 << 16, 100);
    if (c.reset) {
        linger lg{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    ::close(peer);
    peer = -1;
    EXPECT_TRUE(line_wait(h));
    ASSERT_TRUE(serial_gone(h));
    EXPECT_STREQ(serial_gone_reason(h), c.reason);
}

const GoneCase GONE_CASES[] = {
    {"tcp", false, "closed by the peer"},
    {"tcp", true, "reset by the peer"},
    {"telnet", false, "closed by the peer"},
    {"telnet", true, "reset by the peer"},
};

INSTANTIATE_TEST_SUITE_P(Drops, GoneReasons, ::testing::ValuesIn(GONE_CASES));

// A far end that stops reading holds the line within a bounded amount; once it reads
// again every byte the line took arrives, in order.
TEST_F(SerialNet, FarEndThatStopsReadingHoldsTheLineAndLosesNothing) {
    int h = open_line("tcp");
    ASSERT_GE(h, 0);
    int rcv = 4096;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    const std::string big = pattern(64 << 20);
    std::size_t sent = 0;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    bool held = false;
    while (!held && sent < big.size() && Clock::now() < deadline) {
        int taken = 0;
        SerialTx r = serial_write(h, reinterpret_cast<const uint8_t *>(big.data()) + sent,
                                  int(std::min<std::size_t>(4096, big.size() - sent)), taken);
        ASSERT_NE(r, SerialTx::Gone);
        sent += std::size_t(taken);
        // The kernel may still move some: held is a write that takes nothing, then a
        // wait that finds no room.
        held = r == SerialTx::Held && serial_wait_tx(h, 200) == SerialTx::Held;
    }
    ASSERT_TRUE(held) << "the line never held after " << sent << " bytes";
    EXPECT_LT(sent, std::size_t(8) << 20);
    EXPECT_FALSE(serial_tx_ready(h));
    std::string got = read_fd(peer, sent, 10000);
    EXPECT_EQ(got.size(), sent);
    EXPECT_TRUE(got == big.substr(0, sent));
    EXPECT_EQ(serial_wait_tx(h, WAIT_MS), SerialTx::Ok);
    EXPECT_TRUE(serial_tx_ready(h));
}

// ---- telnet ----

const std::string CLIENT_OFFERS = bytes({IAC, WILL, 0, IAC, WILL, 3, IAC, DO, 0, IAC, DO, 3});

TEST_F(SerialNet, TelnetOffersBinaryAndAnswersEachOptionOnce) {
    int h = open_line("telnet");
    ASSERT_GE(h, 0) << serial_last_error();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(read_fd(peer, CLIENT_OFFERS.size()), CLIENT_OFFERS);
    // The answers to our offers, then options the terminal does not do, the far end's
    // echo, and the same again, which is answered no more.
    const std::string neg =
        bytes({IAC, DO,  0,    IAC, WILL, 0,    IAC, DO,  3,  IAC, WILL, 3,    IAC, DO,
               24,  IAC, WILL, 1,   IAC,  WILL, 5,   IAC, DO, 1,   IAC,  WILL, 1});
    // Data with a doubled IAC, Shift-JIS, a NOP and a GA inside it, and a CR NUL that
    // binary mode leaves alone.
    const std::string data = "a" + bytes({IAC, IAC}) + "b\x82\xa0\x88\x9f" +
                             bytes({IAC, 241, IAC, 249}) + "c\r" + bytes({0}) + "d";
    ASSERT_TRUE(write_all(peer, neg + data));
    const std::string want = "a\xff"
                             "b\x82\xa0\x88\x9f"
                             "c\r" +
                             bytes({0}) + "d";
    EXPECT_EQ(take_line(h, want.size()), want);
    const std::string answers = bytes({IAC, WONT, 24, IAC, DO, 1, IAC, DONT, 5, IAC, WONT, 1});
    EXPECT_EQ(read_fd(peer, answers.size()), answers);
    EXPECT_EQ(read_fd(peer, 1, 100), ""); // nothing more
    // Sent: IAC doubled, CR as it is in binary mode.
    EXPECT_TRUE(line_send(h, "x\xffy\r\x82\xa0"));
    EXPECT_EQ(read_fd(peer, 7), "x\xff\xffy\r\x82\xa0");
}

// What one end of this codec queued, taken.
std::vector<uint8_t> take_out(NetLine &t) {
    std::vector<uint8_t> out(t.sock.out.begin() + long(t.sock.out_head), t.sock.out.end());
    t.sock.out.clear();
    t.sock.out_head = 0;
    return out;
}

// Two ends of this codec that open at the same time, each offering and asking for the
// same options, take each other's offers as the answers to their own: binary and
// suppress-go-ahead in force both ways, and nothing said after the offers.
TEST(TelnetDecode, TwoEndsThatOpenAtOnceAgreeWithoutAWordMore) {
    NetLine a, b;
    ASSERT_TRUE(telnet_start(a, TelnetProto::Telnet, TelnetPortSettings{}));
    ASSERT_TRUE(telnet_start(b, TelnetProto::Telnet, TelnetPortSettings{}));
    std::vector<uint8_t> to_b = take_out(a), to_a = take_out(b), data(64);
    EXPECT_EQ(telnet_decode(a, to_a.data(), to_a.size(), data.data()), 0u);
    EXPECT_EQ(telnet_decode(b, to_b.data(), to_b.size(), data.data()), 0u);
    EXPECT_TRUE(take_out(a).empty());
    EXPECT_TRUE(take_out(b).empty());
    for (NetLine *t : {&a, &b})
        for (int opt : {0, 3}) {
            EXPECT_TRUE(t->local[std::size_t(opt)]) << opt;
            EXPECT_TRUE(t->remote[std::size_t(opt)]) << opt;
        }
}

// A far end that answers every command it gets with its own acknowledgement (DO with
// WILL, WILL with DO, and so on, whether or not the option is already so) is answered
// only where something changes: the exchange ends at once.
TEST(TelnetDecode, AFarEndThatAnswersEveryAnswerIsNotAnsweredAgain) {
    NetLine t;
    ASSERT_TRUE(telnet_start(t, TelnetProto::Telnet, TelnetPortSettings{}));
    std::vector<uint8_t> to_far = take_out(t), data(256);
    // Its own opening: it echoes, and asks for our terminal type.
    std::vector<uint8_t> to_near{IAC, WILL, 1, IAC, DO, 24};
    int rounds = 0;
    for (; rounds < 20 && (!to_far.empty() || !to_near.empty()); ++rounds) {
        for (std::size_t i = 0; i + 2 < to_far.size(); i += 3) {
            const uint8_t verb = to_far[i + 1];
            const uint8_t ack = verb == DO ? WILL : verb == WILL ? DO : verb == DONT ? WONT : DONT;
            to_near.insert(to_near.end(), {uint8_t(IAC), ack, to_far[i + 2]});
        }
        telnet_decode(t, to_near.data(), to_near.size(), data.data());
        to_near.clear();
        to_far = take_out(t);
    }
    EXPECT_LT(rounds, 4) << "still answering";
    EXPECT_TRUE(t.local[0] && t.remote[0] && t.local[3] && t.remote[3]);
    EXPECT_TRUE(t.remote[1]);  // its echo, taken
    EXPECT_FALSE(t.local[24]); // our terminal type, refused
}

TEST_F(SerialNet, TelnetWithoutBinaryHasCrNulBothWays) {
    int h = open_line("telnet");
    ASSERT_GE(h, 0);
    EXPECT_EQ(read_fd(peer, CLIENT_OFFERS.size()), CLIENT_OFFERS);
    ASSERT_TRUE(write_all(peer, bytes({IAC, DONT, 0, IAC, WONT, 0, IAC, DO, 3, IAC, WILL, 3}) +
                                    "A\r" + bytes({0}) + "B\r\nC\r"));
    EXPECT_EQ(take_line(h, 7), "A\rB\r\nC\r");
    // The NUL of the last CR comes in a later segment.
    ASSERT_TRUE(write_all(peer, bytes({0}) + "D"));
    EXPECT_EQ(take_line(h, 1), "D");
    EXPECT_TRUE(line_send(h, "E\rF"));
    EXPECT_EQ(read_fd(peer, 4), "E\r" + bytes({0}) + "F");
    EXPECT_EQ(read_fd(peer, 1, 100), ""); // refusals of our offers are not answered
}

// Data that the line took into its queue while the kernel was full goes on from the idle
// wait alone: its poll fd wakes once the far end reads again, and the turn that looks at
// the line sends the rest, though the far end sends nothing.
TEST_F(SerialNet, TelnetDataQueuedBehindAFullKernelGoesOnFromTheIdleWait) {
    int h = open_line("telnet");
    ASSERT_GE(h, 0);
    EXPECT_EQ(read_fd(peer, CLIENT_OFFERS.size()), CLIENT_OFFERS);
    const std::string run(4096, 'q'); // nothing to double, binary or not
    std::size_t taken_all = 0;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        int taken = 0;
        SerialTx r =
            serial_write(h, reinterpret_cast<const uint8_t *>(run.data()), int(run.size()), taken);
        ASSERT_NE(r, SerialTx::Gone);
        taken_all += std::size_t(taken);
        if (r == SerialTx::Held) break;
        ASSERT_LT(Clock::now(), deadline) << "the line never held";
    }
    // The far end reads all it is sent; the line is not written to again.
    std::string got;
    deadline = Clock::now() + std::chrono::seconds(10);
    while (got.size() < taken_all && Clock::now() < deadline) {
        got += read_fd(peer, taken_all - got.size(), 1);
        pollfd idle{serial_poll_fd(h), POLLIN, 0};
        if (::poll(&idle, 1, 10) == 1) serial_rx_count(h); // the turn after the wait
    }
    EXPECT_EQ(got.size(), taken_all) << "of " << taken_all;
    EXPECT_EQ(got.find_first_not_of('q'), std::string::npos);
}

TEST_F(SerialNet, TelnetSequencesSplitAcrossSegments) {
    int h = open_line("telnet");
    ASSERT_GE(h, 0);
    EXPECT_EQ(read_fd(peer, CLIENT_OFFERS.size()), CLIENT_OFFERS);
    const std::string stream = "1" + bytes({IAC, IAC}) + "2" + bytes({IAC, DO, 24}) + "3" +
                               bytes({IAC, SB, 24, 1, IAC, IAC, IAC, SE}) + "4";
    std::string got;
    for (char c : stream) {
        ASSERT_TRUE(write_all(peer, std::string(1, c)));
        // Each byte is taken before the next comes.
        pollfd p{serial_poll_fd(h), POLLIN, 0};
        ::poll(&p, 1, 20);
        got += take_line(h, 1, 20);
    }
    got += take_line(h, 5 - got.size());
    EXPECT_EQ(got, "1\xff"
                   "234");
    EXPECT_EQ(read_fd(peer, 3), bytes({IAC, WONT, 24}));
}

// A far end that starts compressing (MCCP2) without being asked cannot be followed: what
// it sent before is shown, then the line is gone and says why.
TEST_F(SerialNet, TelnetCompressionNotAskedForEndsTheLine) {
    int h = open_line("telnet");
    ASSERT_GE(h, 0);
    EXPECT_EQ(read_fd(peer, CLIENT_OFFERS.size()), CLIENT_OFFERS);
    ASSERT_TRUE(write_all(peer, "before" + bytes({IAC, SB, 86, IAC, SE}) + "\x78\x9c after"));
    EXPECT_EQ(take_line(h, 6), "before");
    EXPECT_TRUE(line_wait(h));
    EXPECT_EQ(take_line(h, 1, 100), "");
    EXPECT_TRUE(serial_gone(h));
    EXPECT_STREQ(serial_gone_reason(h), "the far end compressed its stream unasked");
    EXPECT_EQ(serial_try_putc(h, 'x'), SerialTx::Gone);
}

TEST_F(SerialNet, TelnetBreakIsTheBreakCommand) {
    int h = open_line("telnet");
    ASSERT_GE(h, 0);
    EXPECT_EQ(read_fd(peer, CLIENT_OFFERS.size()), CLIENT_OFFERS);
    serial_driver_break(h);
    EXPECT_EQ(read_fd(peer, 2), bytes({IAC, BRK}));
    serial_break(h, true);
    serial_break(h, false);
    EXPECT_EQ(read_fd(peer, 2), bytes({IAC, BRK}));
    EXPECT_EQ(read_fd(peer, 1, 100), "");
}

// ---- rfc2217 ----

// A remote serial port: it answers the COM-PORT offer and each setting (with the value
// the test chose for it), records every subnegotiation and the data, and sends what
// the test gives it. Runs in a thread, as the line's open waits for its answers.
class ComPortPeer {
  public:
    struct Sub {
        uint8_t code;
        std::string data;
        Clock::time_point at;
    };
    bool accept_comport = true;
    uint32_t answer_baud = 0; // 0: the speed asked
    int answer_flow = 0;      // 0: the outbound flow control asked

    explicit ComPortPeer(const Listener &l) : listener(l) {}
    ~ComPortPeer() { stop(); }
    void start() {
        thread = std::thread([this] { run(); });
    }
    void stop() {
        done = true;
        if (thread.joinable()) thread.join();
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void send(const std::string &s) {
        std::lock_guard<std::mutex> lock(m);
        out += s;
    }
    std::vector<Sub> subs() {
        std::lock_guard<std::mutex> lock(m);
        return subs_;
    }
    std::string data() {
        std::lock_guard<std::mutex> lock(m);
        return data_;
    }
    bool sent_all() { return unsent() == 0; }
    std::size_t unsent() {
        std::lock_guard<std::mutex> lock(m);
        return out.size() - out_at;
    }
    // Waits until pred holds of the peer's record.
    template <class Pred> bool wait_for(Pred pred, int ms = WAIT_MS) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            if (pred(*this)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred(*this);
    }
    static std::string sub(uint8_t code, std::initializer_list<int> data) {
        return bytes({IAC, SB, 44, code}) + bytes(data) + bytes({IAC, SE});
    }

  private:
    const Listener &listener;
    std::thread thread;
    std::atomic<bool> done{false};
    int fd = -1;
    std::mutex m;
    std::string out, data_;
    std::size_t out_at = 0; // of out, taken by the kernel
    std::vector<Sub> subs_;
    // The client's stream as it is parsed.
    enum { Data, Iac, Opt, InSub, SubIac } state = Data;
    std::string sb;

    void answer(const std::string &sbody) {
        if (sbody.size() < 2 || uint8_t(sbody[0]) != 44) return;
        const uint8_t code = uint8_t(sbody[1]);
        std::string d = sbody.substr(2);
        subs_.push_back({code, d, Clock::now()});
        if (code == 1 && answer_baud != 0 && d.size() == 4) {
            d = bytes({int(answer_baud >> 24), int((answer_baud >> 16) & 0xFF),
                       int((answer_baud >> 8) & 0xFF), int(answer_baud & 0xFF)});
        }
        if (code == 5 && answer_flow != 0 && d.size() == 1 && d[0] >= 1 && d[0] <= 3)
            d = bytes({answer_flow});
        std::string r = bytes({IAC, SB, 44, code + 100});
        for (char c : d) {
            r.push_back(c);
            if (uint8_t(c) == IAC) r.push_back(c);
        }
        out += r + bytes({IAC, SE});
    }
    void parse(uint8_t c) {
        switch (state) {
        case Data:
            if (c == IAC)
                state = Iac;
            else
                data_.push_back(char(c));
            break;
        case Iac:
            if (c == IAC) {
                data_.push_back(char(c));
                state = Data;
            } else if (c == SB) {
                sb.clear();
                state = InSub;
            } else if (c >= WILL && c <= DONT) {
                state = Opt;
            } else {
                state = Data;
            }
            break;
        case Opt: state = Data; break;
        case InSub:
            if (c == IAC)
                state = SubIac;
            else
                sb.push_back(char(c));
            break;
        case SubIac:
            if (c == SE) {
                answer(sb);
                state = Data;
            } else {
                sb.push_back(char(c));
                state = InSub;
            }
            break;
        }
    }
    void run() {
        fd = listener.accept_one();
        if (fd < 0) return;
        {
            std::lock_guard<std::mutex> lock(m);
            out = bytes({IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, DO, 0, IAC, WILL, 0}) +
                  bytes({IAC, accept_comport ? DO : DONT, 44});
        }
        // A small send buffer: a line that holds it holds it soon.
        int small = 65536;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        while (!done) {
            {
                std::lock_guard<std::mutex> lock(m);
                ssize_t r = out_at < out.size()
                                ? ::send(fd, out.data() + out_at, out.size() - out_at,
                                         MSG_NOSIGNAL | MSG_DONTWAIT)
                                : 0;
                if (r > 0) out_at += std::size_t(r);
                if (out_at == out.size()) {
                    out.clear();
                    out_at = 0;
                }
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5) != 1) continue;
            char buf[4096];
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r <= 0) {
                if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                break;
            }
            std::lock_guard<std::mutex> lock(m);
            for (ssize_t i = 0; i < r; ++i) parse(uint8_t(buf[i]));
        }
    }
};

class SerialComPort : public SerialTest {
  protected:
    Listener server;
    ComPortPeer port{server};
    void SetUp() override { ASSERT_GT(server.port, 0); }
    void TearDown() override {
        port.stop();
        SerialTest::TearDown();
    }
    int open_line(SerialLine line = SerialLine{0x4E, 8}) {
        port.start();
        return serial_open(name_of("rfc2217", server.port).c_str(), line);
    }
};

struct ComPortCase {
    uint8_t mode, speed;
    uint32_t baud;
    int datasize, parity, stopsize, flow, inflow;
    bool rtscts = false;
};

void PrintTo(const ComPortCase &c, std::ostream *os) {
    char text[48];
    std::snprintf(text, sizeof text, "mode %02Xh, speed %02Xh%s", c.mode, c.speed,
                  c.rtscts ? ", RTS/CTS" : "");
    *os << text;
}

class ComPortSettings : public SerialComPort, public ::testing::WithParamInterface<ComPortCase> {};

TEST_P(ComPortSettings, SetOnTheRemotePortAtOpen) {
    const ComPortCase &c = GetParam();
    int h = open_line(SerialLine{c.mode, c.speed, c.rtscts});
    ASSERT_GE(h, 0) << serial_last_error();
    EXPECT_EQ(serial_refused(h), 0u);
    EXPECT_EQ(serial_take_settings_note(h), "");
    std::vector<ComPortPeer::Sub> s = port.subs();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0].code, 1);
    EXPECT_EQ(s[0].data, bytes({int(c.baud >> 24), int((c.baud >> 16) & 0xFF),
                                int((c.baud >> 8) & 0xFF), int(c.baud & 0xFF)}));
    EXPECT_EQ(s[1].code, 2);
    EXPECT_EQ(s[1].data, bytes({c.datasize}));
    EXPECT_EQ(s[2].code, 3);
    EXPECT_EQ(s[2].data, bytes({c.parity}));
    EXPECT_EQ(s[3].code, 4);
    EXPECT_EQ(s[3].data, bytes({c.stopsize}));
    EXPECT_EQ(s[4].code, 5);
    EXPECT_EQ(s[4].data, bytes({c.flow}));
    EXPECT_EQ(s[5].code, 5);
    EXPECT_EQ(s[5].data, bytes({c.inflow}));
}

const ComPortCase COMPORT_CASES[] = {
    {0x4E, 0x08, 9600, 8, 1, 1, 1, 14},  // 8N1
    {0x7A, 0x09, 19200, 7, 3, 1, 1, 14}, // 7E1
    {0x5B, 0x01, 75, 7, 2, 1, 2, 15},    // 7O1, X-flow
    {0xC1, 0x05, 1200, 5, 1, 2, 2, 15},  // 5N2, X-flow
    {0x86, 0x02, 150, 6, 1, 2, 1, 14},   // 1.5 stop bits go as 2, as on a tty
    {0x4E, 0x0F, 9600, 8, 1, 1, 1, 14},  // no speed for the code: 9600
    // Today's speeds, which the remote port takes as they are.
    {0x4E, 0x0A, 38400, 8, 1, 1, 1, 14},
    {0x4E, 0x0B, 57600, 8, 1, 1, 1, 14},
    {0x4E, 0x0C, 115200, 8, 1, 1, 1, 14},
    {0x4E, 0x0D, 230400, 8, 1, 1, 1, 14},
    // Hardware flow control both ways.
    {0x4E, 0x0C, 115200, 8, 1, 1, 3, 16, true},
};

INSTANTIATE_TEST_SUITE_P(Modes, ComPortSettings, ::testing::ValuesIn(COMPORT_CASES));

TEST_F(SerialComPort, ASpeedTheRemotePortRefusesIsTold) {
    port.answer_baud = 9600;
    int h = open_line(SerialLine{0x4E, 0x09});
    ASSERT_GE(h, 0);
    EXPECT_EQ(serial_refused(h), unsigned(SERIAL_REFUSED_SPEED));
    EXPECT_EQ(serial_take_settings_note(h), "19200 bit/s");
    EXPECT_EQ(serial_take_settings_note(h), "");
}

// A speed that no code has (-b1000) runs at its code's, 19200 bit/s, as a tty's does, and
// is told as one the line does not take.
TEST_F(SerialComPort, ASpeedNoCodeHasRunsAtItsCodesAndIsTold) {
    int h = open_line(SerialLine{0x4E, 0x09, false, 1000});
    ASSERT_GE(h, 0);
    std::vector<ComPortPeer::Sub> s = port.subs();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].data, bytes({0, 0, 0x4B, 0x00})); // 19200
    EXPECT_EQ(serial_take_settings_note(h), "1000 bit/s");
}

// Asked for hardware flow control, a remote port that answers with another is told; so
// is X-flow asked beside it, which the remote port's one setting cannot also take.
TEST_F(SerialComPort, FlowControlTheRemotePortDoesNotTakeIsTold) {
    port.answer_flow = 1;
    int h = open_line(SerialLine{0x4E, 0x08, true});
    ASSERT_GE(h, 0);
    EXPECT_EQ(serial_refused(h), unsigned(SERIAL_REFUSED_RTSCTS));
    EXPECT_EQ(serial_take_settings_note(h), "RTS/CTS");
    serial_close(h);
    port.stop();
    ComPortPeer again(server);
    again.start();
    h = serial_open(name_of("rfc2217", server.port).c_str(), SerialLine{0x4F, 0x08, true});
    ASSERT_GE(h, 0);
    std::vector<ComPortPeer::Sub> s = again.subs();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[4].data, bytes({3})); // hardware, not X-flow
    EXPECT_EQ(serial_take_settings_note(h), "X-flow");
    serial_close(h);
    again.stop();
}

// The state machine takes a refusal of our COM-PORT offer quietly: the open waits out
// the answer bound, then runs without settings.
TEST_F(SerialComPort, AServerWithoutComPortTakesNoSettingsButCarriesTheLine) {
    port.accept_comport = false;
    auto t0 = Clock::now();
    int h = open_line(SerialLine{0x7A, 0x09});
    ASSERT_GE(h, 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(serial_take_settings_note(h),
              "19200 bit/s, 7 bits, even parity, 1 stop bit, no X-flow");
    EXPECT_TRUE(port.subs().empty());
    EXPECT_TRUE(line_send(h, "ok\xff"));
    EXPECT_TRUE(port.wait_for([](ComPortPeer &p) { return p.data() == "ok\xff"; }));
    // Its break is the telnet one.
    serial_driver_break(h);
    EXPECT_TRUE(port.subs().empty());
}

TEST_F(SerialComPort, BreakIsSetControlOnThenOffAfterTheDelay) {
    int h = open_line();
    ASSERT_GE(h, 0);
    const std::size_t before = port.subs().size();
    serial_driver_break(h);
    ASSERT_TRUE(port.wait_for([&](ComPortPeer &p) { return p.subs().size() >= before + 2; }));
    std::vector<ComPortPeer::Sub> s = port.subs();
    EXPECT_EQ(s[before].code, 5);
    EXPECT_EQ(s[before].data, bytes({5}));
    EXPECT_EQ(s[before + 1].code, 5);
    EXPECT_EQ(s[before + 1].data, bytes({6}));
    EXPECT_GE(s[before + 1].at - s[before].at, std::chrono::milliseconds(200));
    // The hardware break: on and off as the caller times them.
    serial_break(h, true);
    serial_break(h, false);
    ASSERT_TRUE(port.wait_for([&](ComPortPeer &p) { return p.subs().size() >= before + 4; }));
    s = port.subs();
    EXPECT_EQ(s[before + 2].data, bytes({5}));
    EXPECT_EQ(s[before + 3].data, bytes({6}));
}

// The remote port's FLOWCONTROL-SUSPEND holds the line until its RESUME, even while
// the program takes nothing of what arrives; what came around them is all kept, in order.
TEST_F(SerialComPort, RemoteFlowControlHoldsTheLine) {
    int h = open_line();
    ASSERT_GE(h, 0);
    port.send("before" + ComPortPeer::sub(108, {}) + "during");
    auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (serial_tx_ready(h) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(serial_tx_ready(h));
    int taken = 1;
    EXPECT_EQ(serial_write(h, reinterpret_cast<const uint8_t *>("x"), 1, taken), SerialTx::Held);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(serial_wait_tx(h, 100), SerialTx::Held);
    port.send(ComPortPeer::sub(109, {}) + "after");
    EXPECT_EQ(serial_wait_tx(h, WAIT_MS), SerialTx::Ok);
    EXPECT_TRUE(line_send(h, "sent"));
    EXPECT_TRUE(port.wait_for([](ComPortPeer &p) { return p.data() == "sent"; }));
    EXPECT_EQ(take_line(h, 17), "beforeduringafter");
}

// While the remote port holds the line, what it sends is decoded ahead to find its word
// to go on, as far as the receive area's limit, and the area fills behind it; then the
// peer waits, held by TCP's window, and nothing is lost.
TEST_F(SerialComPort, AFloodWhileHeldHoldsThePeerAndLosesNothing) {
    int h = open_line();
    ASSERT_GE(h, 0);
    // More than what is decoded ahead, the area and the kernel's buffers hold. No IAC in
    // it: the data is the flood itself.
    std::string flood = pattern(10 << 20);
    std::replace(flood.begin(), flood.end(), '\xff', 'A');
    port.send(ComPortPeer::sub(108, {}));
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (serial_tx_ready(h) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(serial_tx_ready(h));
    port.send(flood);
    // Held, the line looks for the word to go on until it has taken all it keeps; then
    // the peer's send stays where it is.
    std::size_t unsent = 0;
    for (int same = 0; Clock::now() < deadline && same < 6;) {
        EXPECT_EQ(serial_wait_tx(h, 50), SerialTx::Held);
        std::size_t now = port.unsent();
        same = now > 0 && now == unsent ? same + 1 : 0;
        unsent = now;
    }
    EXPECT_GT(unsent, 0u) << "the peer was not held";
    EXPECT_EQ(serial_rx_lost_total(h), 0);
    // As the receive path takes it.
    std::string got;
    std::vector<uint8_t> buf(65536);
    while (got.size() < flood.size() && Clock::now() < deadline) {
        int n = std::min(serial_rx_count(h), int(buf.size()));
        EXPECT_EQ(serial_take_rx_lost(h), 0);
        if (n == 0) {
            pollfd p{serial_poll_fd(h), POLLIN, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        ASSERT_EQ(serial_read(h, buf.data(), n), n);
        got.append(reinterpret_cast<const char *>(buf.data()), std::size_t(n));
    }
    ASSERT_EQ(got.size(), flood.size());
    EXPECT_TRUE(got == flood) << "in order";
    EXPECT_EQ(serial_rx_lost_total(h), 0);
}

TEST_F(SerialComPort, DataAndIacPassBothWays) {
    int h = open_line();
    ASSERT_GE(h, 0);
    port.send("cmd:" + bytes({IAC, IAC}) + "\x82\xa0" + ComPortPeer::sub(106, {0x60}) +
              ComPortPeer::sub(107, {0x30}) + "\r\n");
    EXPECT_EQ(take_line(h, 8), "cmd:\xff\x82\xa0\r\n");
    EXPECT_TRUE(line_send(h, "\xff\x01\r"));
    EXPECT_TRUE(port.wait_for([](ComPortPeer &p) { return p.data() == "\xff\x01\r"; }));
}

} // namespace
