// A flood that arrives while a command holds the screen: 12 MB sent while the help window
// stays open for 8 s, on a pseudo-terminal (the TNC simulator), a tcp: line and an agw:
// line (a modem of the test's own that floods data frames on a connected link). While the
// terminal takes nothing its line's own flow control holds the sender; afterwards a
// BINARY capture holds every byte, in order, and no loss is told.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/proc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t FLOOD = 12'000'000;
const std::string LOSS = "受信があふれ";

// Byte i of every flood: 20h + i mod 95, printable, so that the command layer of an agw:
// line passes it as it came (it gives a received CR its LF).
std::string printable_flood(std::size_t from, std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i++) s[i] = char(0x20 + (from + i) % 95);
    return s;
}

// An AGW frame as a modem sends it: the 36-byte header, then the data.
std::string agw_frame(char kind, const std::string &from, const std::string &to,
                      const std::string &data = {}) {
    std::string f(36, '\0');
    f[4] = kind;
    if (kind == 'D') f[6] = char(0xF0);
    std::memcpy(&f[8], from.data(), std::min<std::size_t>(from.size(), 9));
    std::memcpy(&f[18], to.data(), std::min<std::size_t>(to.size(), 9));
    for (int b = 0; b < 4; b++) f[std::size_t(28 + b)] = char((data.size() >> (8 * b)) & 0xFF);
    return f + data;
}

// The far end of a network line on 127.0.0.1: one connection; raw bytes, or an AGW modem
// with one channel whose station JA1XYZ is connected to the terminal and sends data
// frames. Once told, it sends the flood as fast as the connection takes it.
class FloodPeer {
  public:
    bool agw = false;
    int port = 0;
    std::atomic<bool> go{false};
    std::atomic<long long> sent{0}; // flood bytes the kernel has taken from it

    explicit FloodPeer(bool is_agw) : agw(is_agw) {
        port = free_port();
        lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (port == 0 || ::bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(lfd, 1) != 0)
            port = 0;
        thread = std::thread([this] { run(); });
    }
    ~FloodPeer() {
        done = true;
        thread.join();
        if (fd >= 0) ::close(fd);
        ::close(lfd);
    }
    std::string name() const {
        return std::string(agw ? "agw" : "tcp") + ":127.0.0.1:" + std::to_string(port);
    }

  private:
    int lfd = -1;
    int fd = -1;
    std::atomic<bool> done{false};
    std::thread thread;

    // Waits for room in the connection's send buffer; false once the test ends.
    bool writable() {
        for (;;) {
            if (done) return false;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) == 1) return true;
        }
    }
    bool send_all(const std::string &s) {
        for (std::size_t at = 0; at < s.size();) {
            if (!writable()) return false;
            ssize_t r = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (r > 0) at += std::size_t(r);
        }
        return true;
    }
    // The modem's side of the open: the terminal asks for the channels.
    bool answer_channels() {
        std::string got;
        while (!done && got.size() < 36) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            char buf[512];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            got.append(buf, std::size_t(n));
        }
        if (done || got[4] != 'G') return false;
        return send_all(agw_frame('G', "", "", std::string("1;Port1 test;\0", 14))) &&
               send_all(agw_frame('C', "JA1XYZ", "JA1KST", "*** CONNECTED With JA1XYZ\r"));
    }
    void run() {
        pollfd p{lfd, POLLIN, 0};
        while (!done && ::poll(&p, 1, 50) != 1) {
        }
        if (done) return;
        fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        // A small send buffer, so that what the terminal's side took is what was sent.
        int small = 65536;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        if (agw && !answer_channels()) return;
        while (!done && !go) ::usleep(10000);
        // AGW frames carry 256 bytes of the flood each, a raw line takes 64 KiB sends.
        const std::size_t piece = agw ? 256 : 65536;
        for (std::size_t at = 0; at < FLOOD && !done; at += piece) {
            std::string data = printable_flood(at, std::min(piece, FLOOD - at));
            if (!send_all(agw ? agw_frame('D', "JA1XYZ", "JA1KST", data) : data)) return;
            sent += (long long)data.size();
        }
        while (!done) ::usleep(10000); // the line stays up until the test ends
    }
};

enum class Line { Pty, Tcp, Agw };

std::string line_name(const ::testing::TestParamInfo<Line> &p) {
    switch (p.param) {
    case Line::Pty: return "Pty";
    case Line::Tcp: return "Tcp";
    case Line::Agw: return "Agw";
    }
    return "";
}

// Keys of ESC D's menu: to the open choice, to the format BINARY, start.
const std::string CAPTURE_BINARY = "\x18 \x18 \r";

class HoldE2E : public E2ETest, public ::testing::WithParamInterface<Line> {
  protected:
    std::unique_ptr<FloodPeer> peer;
    long long sim_base = 0;

    void SetUp() override { dir = temp_dir(); }
    void TearDown() override {
        term_stop(term);
        peer.reset();
        E2ETest::TearDown();
    }
    // The terminal on the line, -a0K so that each command's last message waits for a key.
    void start_line() {
        if (GetParam() == Line::Pty) {
            sim = sim_start();
            E2ETest::start("-a0K");
            return;
        }
        peer = std::make_unique<FloodPeer>(GetParam() == Line::Agw);
        ASSERT_GT(peer->port, 0);
        term = term_start("cd " + dir + " && exec " + KESTRAM_BIN + " -a0K",
                          {"KESTRAM_KST19=" + peer->name()});
        ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]", 8000)) << term_screen(term);
        if (GetParam() == Line::Agw) {
            ASSERT_TRUE(term_wait_text(term, "*** CONNECTED to JA1XYZ")) << term_screen(term);
        }
    }
    // The flood, to start once the help window is open: the simulator's after a second
    // (the command cannot be typed into the window), a peer's when it is told.
    void ask_flood() {
        if (peer) return;
        term_send(term, "BYTES " + std::to_string(FLOOD) + " 1000 0 PRINTABLE\r");
        ASSERT_TRUE(sim_got("PRINTABLE\r")) << sim_received(sim);
        sim_base = process_written(sim.pid);
    }
    void start_flood() {
        if (peer) peer->go = true;
    }
    // Flood bytes the far end has handed to its line so far.
    long long sent() { return peer ? peer->sent.load() : process_written(sim.pid) - sim_base; }
    std::string capture() { return file_bytes(dir + "/dnld.doc"); }
};

TEST_P(HoldE2E, TwelveMegabytesBehindTheHelpWindowHoldTheSenderAndAreAllCaptured) {
    start_line();
    command("D");
    ASSERT_TRUE(term_wait_text(term, "ダウンロードメニュー")) << term_screen(term);
    term_send(term, CAPTURE_BINARY);
    ASSERT_TRUE(term_wait_text(term, "何かキーを押して下さい")) << term_screen(term);
    term_send(term, " ");
    ASSERT_TRUE(term_wait(term, [&] {
        return term_row(term, 24).find("DN on") != std::string::npos;
    })) << term_screen(term);

    ask_flood();
    command("H");
    ASSERT_TRUE(term_wait_text(term, "エスケープコマンド")) << term_screen(term);
    start_flood();
    pause(5000);
    const long long mid = sent();
    pause(3000);
    const long long end = sent();
    // A terminal that takes nothing takes a few MiB and no more: the sender waits.
    EXPECT_LT(end, (long long)FLOOD) << "the sender was not held";
    EXPECT_LE(end - mid, 65536) << "the line moved while nothing was taken";
    term_send(term, " ");

    const std::string path = dir + "/dnld.doc";
    auto until = Clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while ((std::filesystem::file_size(path, ec) < FLOOD || ec) && Clock::now() < until) pause(200);
    pause(300); // nothing more comes after it
    command("D");
    ASSERT_TRUE(term_wait_text(term, "ダウンロード終了")) << term_screen(term);
    term_send(term, " ");
    const std::string got = capture();
    ASSERT_GE(got.size(), FLOOD) << "bytes lost: " << FLOOD - std::min(got.size(), FLOOD);
    // The echo of the simulator's command comes before the flood; nothing after it.
    const std::string want = printable_flood(0, FLOOD);
    const std::size_t from = got.size() - FLOOD;
    EXPECT_LT(from, 256u);
    auto diff = std::mismatch(want.begin(), want.end(), got.begin() + long(from));
    EXPECT_TRUE(diff.first == want.end())
        << "first difference at flood byte " << (diff.first - want.begin());
    EXPECT_EQ(term_screen(term).find(LOSS), std::string::npos) << term_screen(term);
    EXPECT_EQ(term_screen(term).find("回線が切れました"), std::string::npos) << term_screen(term);
    EXPECT_EQ(term.raw.find(LOSS), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, HoldE2E, ::testing::Values(Line::Pty, Line::Tcp, Line::Agw),
                         line_name);

} // namespace
