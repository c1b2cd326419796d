// Network lines from end to end: the terminal on rfc2217: to ser2net serving the TNC
// simulator's pseudo-terminal (prompt, the station's Japanese greeting, ESC T, the line
// settings, today's speeds, RTS/CTS and the break on the remote port), on telnet: to a
// server of the test's own that negotiates and sends Shift-JIS and 0xFF, and on tcp: to
// servers that refuse (the run ends, saying why), answer late (a window says the line
// connects) or never (ESC gives up), close mid-flood or stop reading.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, NOP = 241;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int c : list) s.push_back(static_cast<char>(c));
    return s;
}

// Whether something listens on 127.0.0.1:port, from the kernel's table: no connection
// is made, which ser2net would answer by opening its device.
bool listening(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state;
        fields >> sl >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
            return true;
    }
    return false;
}

// A child process, killed with the test if the test dies.
pid_t spawn(const std::vector<std::string> &args, const std::string &out) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

bool wait_child(pid_t pid, int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
        ::usleep(10000);
    }
    return false;
}

constexpr const char *SER2NET = "/usr/sbin/ser2net";
constexpr const char *STRACE = "/usr/bin/strace";

// strace can follow a child here (it needs ptrace, which a container may refuse).
bool strace_works() {
    if (::access(STRACE, X_OK) != 0) return false;
    pid_t pid = spawn({STRACE, "-qq", "-e", "trace=none", "/bin/true"}, "/dev/null");
    int st = 0;
    return ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// ser2net in front of a device, on 127.0.0.1 with RFC 2217; under strace, when it
// works here, to see what it does to the device: its settings and its breaks.
struct Ser2net {
    pid_t pid = -1; // strace's when traced, else ser2net's
    int port = 0;
    std::string dir, trace;
    bool traced = false;

    bool start(const std::string &device, bool with_trace) {
        dir = temp_dir();
        port = free_port();
        traced = with_trace;
        trace = dir + "/ioctl";
        std::ofstream(dir + "/ser2net.yaml")
            << "connection: &tnc\n"
               "  accepter: telnet(rfc2217),tcp,127.0.0.1,"
            << port << "\n  connector: serialdev," << device << ",9600n81,local\n";
        std::vector<std::string> args{SER2NET, "-n",        "-c", dir + "/ser2net.yaml",
                                      "-P",    dir + "/pid"};
        if (traced)
            args.insert(args.begin(), {STRACE, "-f", "-qq", "-e", "trace=ioctl", "-o", trace});
        pid = spawn(args, dir + "/log");
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!listening(port) && Clock::now() < deadline) ::usleep(20000);
        return listening(port);
    }
    std::string ioctls() const { return file_bytes(trace); }
    void stop() {
        if (pid < 0) return;
        // Under strace, ser2net itself is told to end; strace then ends with it.
        std::string own = file_bytes(dir + "/pid");
        pid_t server = traced ? pid_t(std::atoi(own.c_str())) : pid;
        if (server > 0) ::kill(server, SIGTERM);
        if (!wait_child(pid, 5000)) {
            if (server > 0) ::kill(server, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// A server of the test's own on 127.0.0.1: it takes one connection and runs the test's
// script on it in a thread; a script looks at done to end early.
class Server {
  public:
    int port = 0;
    std::atomic<bool> done{false};
    std::mutex m;
    std::string got; // everything the terminal sent, raw

    Server() {
        lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096; // inherited by the connection: a stopped reader holds soon
        ::setsockopt(lfd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(free_port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (a.sin_port != 0 && ::bind(lfd, reinterpret_cast<sockaddr *>(&a), len) == 0 &&
            ::listen(lfd, 4) == 0)
            port = ntohs(a.sin_port);
    }
    ~Server() { stop(); }
    // Accepts the next connection and runs script on it; a second run waits for the first
    // to end and takes the connection after it.
    void run(std::function<void(Server &, int)> script) {
        if (thread.joinable()) thread.join();
        close_now();
        thread = std::thread([this, script] {
            pollfd p{lfd, POLLIN, 0};
            while (!done && ::poll(&p, 1, 50) == 0) {
            }
            if (done) return;
            fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) script(*this, fd);
        });
    }
    void stop() {
        done = true;
        if (thread.joinable()) thread.join();
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (lfd >= 0) ::close(lfd);
        lfd = -1;
    }
    // Reads what comes within ms into got; false at the end of the connection.
    bool read_some(int sock, int ms) {
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return true;
        char buf[65536];
        ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (n > 0) {
            std::lock_guard<std::mutex> lock(m);
            got.append(buf, std::size_t(n));
        }
        return true;
    }
    // Reads until got holds text, or done.
    bool read_until(int sock, const std::string &text) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (got.find(text) != std::string::npos) return true;
            }
            if (done || !read_some(sock, 50)) return false;
        }
    }
    std::string received() {
        std::lock_guard<std::mutex> lock(m);
        return got;
    }
    void close_now() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

  private:
    int lfd = -1;
    int fd = -1;
    std::thread thread;
};

bool send_all(int fd, const std::string &s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t r = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return false;
        done += std::size_t(r);
    }
    return true;
}

// The processor time a process has used, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> f; ++i) {
        if (i == 14) utime = std::atol(f.c_str());
        if (i == 15) stime = std::atol(f.c_str());
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

std::size_t count_of(const std::string &hay, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos;
         at = hay.find(needle, at + needle.size()))
        ++n;
    return n;
}

const std::string GONE = "*** 回線が切れました: kst19";
const std::string CLOSED = "    closed by the peer"; // under GONE
const std::string HOLD_NOTICE = "回線が止まっています";
// The download menu's keys: to the open choice, to the format, change, start.
const std::string NEXT = "\x18", CHANGE = " ", START = "\r";

class NetE2E : public E2ETest {
  protected:
    Ser2net ser;
    void TearDown() override {
        term_stop(term);
        ser.stop();
        E2ETest::TearDown();
    }
    // The terminal with port 0 on the network line name.
    void start_on(const std::string &name, const std::string &args = "") {
        term = term_start("cd " + dir + " && exec " + KESTRAM_BIN + " " + args,
                          {"KESTRAM_KST19=" + name});
        ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]", 8000)) << term_screen(term);
    }
    // A binary capture into dnld.doc, as capture_e2e starts it (-a0K).
    void capture_binary() {
        command("D");
        ASSERT_TRUE(term_wait_text(term, "ダウンロードメニュー")) << term_screen(term);
        term_send(term, NEXT + CHANGE + NEXT + CHANGE + START);
        ASSERT_TRUE(term_wait_text(term, "何かキーを押して下さい")) << term_screen(term);
        term_send(term, " ");
        ASSERT_TRUE(term_wait(term, [&] {
            return term_row(term, 24).find("DN on") != std::string::npos;
        })) << term_screen(term);
    }
    std::string capture_stop() {
        command("D");
        EXPECT_TRUE(term_wait_text(term, "ダウンロード終了")) << term_screen(term);
        term_send(term, " ");
        term_wait(term, [&] { return term_row(term, 24).find("DNoff") != std::string::npos; });
        return file_bytes(dir + "/dnld.doc");
    }
    // The terminal answers a command: alive.
    void expect_alive() {
        command("H");
        EXPECT_TRUE(term_wait_text(term, "エスケープコマンド", 3000)) << term_screen(term);
        term_send(term, "\x1b");
        pause(200);
        EXPECT_EQ(term.status, -1);
        EXPECT_EQ(::waitpid(term.pid, nullptr, WNOHANG), 0);
    }
    // An idle terminal uses next to no processor time: a gone line is not polled.
    void expect_idle() {
        pause(300);
        const double before = cpu_seconds(term.pid);
        pause(1000);
        EXPECT_LT(cpu_seconds(term.pid) - before, 0.2);
    }
};

const std::string PARAM = "MYCALL JA1KST\r\nMONITOR ON\r\n";
const std::string PARAM_SENT = "MYCALL JA1KST\rMONITOR ON\r";

TEST_F(NetE2E, Rfc2217ToSer2netInFrontOfTheSimulator) {
    std::error_code ec;
    const std::string device = std::filesystem::canonical(sim.link, ec).string();
    ASSERT_FALSE(ec) << sim.link;
    const bool traced = strace_works();
    ASSERT_TRUE(ser.start(device, traced)) << file_bytes(ser.dir + "/log");
    write_file("param.kst", PARAM);
    // 19200 bit/s, even parity, 7 bits, 1 stop bit, no X-flow.
    start_on("rfc2217:127.0.0.1:" + std::to_string(ser.port), "-b19200 -mE71N");
    // The remote port runs at the speed asked: the pseudo-terminal shows it (it keeps
    // no parity or length of its own; those are seen in what ser2net set, below).
    {
        int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::close(fd);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    }
    term_send(term, "\r");
    EXPECT_TRUE(term_wait_text(term, "cmd:")) << term_screen(term);
    command("T");
    ASSERT_TRUE(sim_got(PARAM_SENT, 8000)) << sim_received(sim);
    const std::string got = sim_received(sim);
    const std::size_t day = got.find("DAYTIME ");
    ASSERT_NE(day, std::string::npos) << got;
    EXPECT_EQ(got.substr(day + 21, PARAM_SENT.size()), PARAM_SENT) << got;
    term_send(term, "C JA1XYZ\r");
    EXPECT_TRUE(term_wait_text(term, "こんにちは、JA1KSTさん。こちらは JA1XYZ です。"))
        << term_screen(term);
    command("B");
    if (!traced) GTEST_SKIP() << "no strace here: the settings and the break go unseen";
    auto deadline = Clock::now() + std::chrono::seconds(5);
    // ser2net clears the break when it opens the device: the one asked for is a
    // TIOCSBRK and the TIOCCBRK after it.
    auto break_seen = [this] {
        const std::string io = ser.ioctls();
        const std::size_t on = io.find("TIOCSBRK");
        return on != std::string::npos && io.find("TIOCCBRK", on) != std::string::npos;
    };
    while (!break_seen() && Clock::now() < deadline) pause(50);
    const std::string io = ser.ioctls();
    bool settings_seen = false;
    std::istringstream lines(io);
    for (std::string line; std::getline(lines, line);)
        if (line.find("TCSETS") != std::string::npos && line.find("B19200") != std::string::npos &&
            line.find("CS7") != std::string::npos && line.find("PARENB") != std::string::npos &&
            line.find("PARODD") == std::string::npos && line.find("CSTOPB") == std::string::npos)
            settings_seen = true;
    EXPECT_TRUE(settings_seen) << io;
    const std::size_t on = io.find("TIOCSBRK");
    ASSERT_NE(on, std::string::npos) << io;
    EXPECT_NE(io.find("TIOCCBRK", on), std::string::npos) << io;
}

// Today's speeds and hardware flow control reach the remote port: ser2net sets them on
// the device it serves, as the device's own settings show.
TEST_F(NetE2E, Rfc2217TodaysSpeedAndRtsCtsReachTheRemotePort) {
    std::error_code ec;
    const std::string device = std::filesystem::canonical(sim.link, ec).string();
    ASSERT_FALSE(ec) << sim.link;
    ASSERT_TRUE(ser.start(device, false)) << file_bytes(ser.dir + "/log");
    start_on("rfc2217:127.0.0.1:" + std::to_string(ser.port), "-b115200 @RTSCTS=Y");
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    // Taken as asked: nothing is told in yellow.
    EXPECT_EQ(term_screen(term).find("受け付けない設定"), std::string::npos) << term_screen(term);
    term_send(term, "\r");
    EXPECT_TRUE(term_wait_text(term, "cmd:")) << term_screen(term);
}

// A telnet server that negotiates, puts commands between the two bytes of a kanji,
// doubles its 0xFF, and gets the terminal's 0xFF doubled.
TEST_F(NetE2E, TelnetServerWithIacSequencesShiftJisAndFF) {
    // Declared before the server, whose thread uses them until the server stops.
    const std::string welcome = sjis("ようこそ");
    const std::string data_ff = "A" + bytes({IAC, IAC}) + "B";
    Server server;
    ASSERT_GT(server.port, 0);
    server.run([&](Server &s, int fd) {
        send_all(fd, bytes({IAC, DO,  0,  IAC, WILL, 0,  IAC, WILL, 1,  IAC, WILL,
                            3,   IAC, DO, 3,   IAC,  DO, 24,  IAC,  DO, 31}));
        send_all(fd, welcome.substr(0, 1) + bytes({IAC, NOP}) + welcome.substr(1) + "\r\nnode>");
        if (!s.read_until(fd, "go\r")) return;
        send_all(fd, data_ff + "\r\nend of data\r\nnode>");
        while (!s.done && s.read_some(fd, 50)) {
        }
    });
    write_file("param.kst", "BTEXT \xff\xfe!\r\n");
    start_on("telnet:127.0.0.1:" + std::to_string(server.port), "-a0K @TXWAIT=0");
    EXPECT_TRUE(term_wait_text(term, "ようこそ")) << term_screen(term);
    EXPECT_TRUE(term_wait_text(term, "node>")) << term_screen(term);
    capture_binary();
    term_send(term, "go\r");
    EXPECT_TRUE(term_wait_text(term, "end of data")) << term_screen(term);
    pause(200);
    const std::string cap = capture_stop();
    EXPECT_NE(cap.find("A\xff"
                       "B\r\nend of data"),
              std::string::npos)
        << cap;
    command("T");
    auto deadline = Clock::now() + std::chrono::seconds(8);
    while (server.received().find("!\r") == std::string::npos && Clock::now() < deadline) pause(50);
    const std::string raw = server.received();
    EXPECT_NE(raw.find("BTEXT " + bytes({IAC, IAC}) + "\xfe!\r"), std::string::npos);
    // Each option answered: binary and SGA kept, the far end's echo taken, the
    // terminal's type and window size refused.
    EXPECT_NE(raw.find(bytes({IAC, DO, 1})), std::string::npos);
    EXPECT_NE(raw.find(bytes({IAC, WONT, 24})), std::string::npos);
    EXPECT_NE(raw.find(bytes({IAC, WONT, 31})), std::string::npos);
    EXPECT_EQ(raw.find(bytes({IAC, WONT, 0})), std::string::npos);
    EXPECT_EQ(raw.find(bytes({IAC, DONT, 0})), std::string::npos);
}

const std::string CANNOT_OPEN = "デバイス[kst19]がｏｐｅｎできません";
const std::string CONNECTING = "接続中…";

// The row under the one that holds text, or "" when no row does.
std::string row_under(Term &t, const std::string &text) {
    for (int row = 0; row < 24; row++)
        if (term_row(t, row).find(text) != std::string::npos) return term_row(t, row + 1);
    return {};
}

// The connect's window on its row: "接続中…", what it connects to, and that ESC gives up
// (the ellipsis a wide character of the PC-98, drawn in two columns).
bool connecting_shown(Term &t, const std::string &target) {
    const std::string row = term_row(t, 2);
    const std::size_t at = row.find(CONNECTING);
    return at != std::string::npos && row.find(target + "　ESC)中止", at) != std::string::npos;
}

bool exited_with(const Term &t, int code) {
    return t.status != -1 && WIFEXITED(t.status) && WEXITSTATUS(t.status) == code;
}

// A listener on 127.0.0.1 whose queue is full: the kernel drops the SYN of a connect to
// it, which waits (the client sends its SYN again after 1 s, then 3 s) until release()
// makes room.
struct FullListener {
    int lfd = -1, filler = -1, port = 0;
    FullListener() {
        port = free_port();
        lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (port == 0 || ::bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(lfd, 0) != 0) {
            port = 0;
            return;
        }
        // Backlog 0 takes one connection: this one, which fills the queue.
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) port = 0;
    }
    ~FullListener() {
        if (filler >= 0) ::close(filler);
        if (lfd >= 0) ::close(lfd);
    }
    // Takes the filler: the next SYN finds room.
    void release() {
        int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    // The connection that came once there was room; -1 when none within ms.
    int accept_next(int ms) {
        pollfd p{lfd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1 ? ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
};

// Refused: the port cannot be opened, and says why under its message; the run ends with
// status 1.
TEST_F(NetE2E, RefusedConnectionSaysWhyAndTheRunEnds) {
    const int port = free_port();
    term = term_start("cd " + dir + " && exec " + KESTRAM_BIN,
                      {"KESTRAM_KST19=tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(term_wait_exit(term, 8000)) << "still running\n" << term_screen(term);
    EXPECT_TRUE(exited_with(term, 1)) << term.status;
    EXPECT_EQ(row_under(term, CANNOT_OPEN),
              "  tcp:127.0.0.1:" + std::to_string(port) + ": connection refused")
        << term_screen(term);
}

// A server that answers the connect only after 3 s: meanwhile a window says that the
// line connects, and to what; then the line works as any other.
TEST_F(NetE2E, ASlowConnectShowsThatItConnects) {
    FullListener slow;
    ASSERT_GT(slow.port, 0);
    const std::string target = "127.0.0.1:" + std::to_string(slow.port);
    std::thread server([&] {
        ::usleep(3000 * 1000);
        slow.release();
        int fd = slow.accept_next(8000);
        if (fd < 0) return;
        send_all(fd, "welcome\r\n");
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 8000); // until the terminal ends
        ::close(fd);
    });
    const auto t0 = Clock::now();
    term = term_start("cd " + dir + " && exec " + KESTRAM_BIN, {"KESTRAM_KST19=tcp:" + target});
    const bool shown = term_wait(
        term, [&] { return connecting_shown(term, target); }, 2500);
    const std::string during = term_screen(term);
    const bool banner = term_wait_text(term, "[ Current Port = 0 ]", 10000);
    const auto took = Clock::now() - t0;
    const bool welcome = term_wait_text(term, "welcome");
    const std::string after = term_screen(term);
    term_stop(term);
    server.join();
    EXPECT_TRUE(shown) << during;
    ASSERT_TRUE(banner) << after;
    EXPECT_GE(took, std::chrono::seconds(2)) << "the connect did not wait";
    EXPECT_TRUE(welcome) << after;
    EXPECT_EQ(after.find(CONNECTING), std::string::npos) << after;
}

// ESC while the line connects gives the connect up: the port cannot be opened.
TEST_F(NetE2E, EscGivesUpAConnect) {
    FullListener never;
    ASSERT_GT(never.port, 0);
    const std::string target = "127.0.0.1:" + std::to_string(never.port);
    term = term_start("cd " + dir + " && exec " + KESTRAM_BIN, {"KESTRAM_KST19=tcp:" + target});
    ASSERT_TRUE(term_wait(
        term, [&] { return connecting_shown(term, target); }, 5000))
        << term_screen(term);
    const auto t0 = Clock::now();
    term_send(term, "\x1b");
    ASSERT_TRUE(term_wait_exit(term, 3000)) << "still running\n" << term_screen(term);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(exited_with(term, 1)) << term.status;
    EXPECT_EQ(row_under(term, CANNOT_OPEN), "  tcp:" + target + ": given up") << term_screen(term);
}

// ESC A to the port of a line that went away connects again: what the server sends the
// second time is shown, and what is typed reaches it.
TEST_F(NetE2E, PortChangeToAGoneLineConnectsAgain) {
    Server server;
    ASSERT_GT(server.port, 0);
    server.run([](Server &s, int fd) {
        send_all(fd, "first visit\r\n");
        s.close_now();
    });
    start_on("tcp:127.0.0.1:" + std::to_string(server.port));
    ASSERT_TRUE(term_wait_text(term, GONE)) << term_screen(term);
    server.run([](Server &s, int fd) {
        send_all(fd, "second visit\r\n");
        s.read_until(fd, "back\r");
    });
    EXPECT_EQ(row_under(term, GONE), CLOSED) << term_screen(term);
    command("A");
    ASSERT_TRUE(term_wait_text(term, "ポート番号")) << term_screen(term);
    term_send(term, "0");
    ASSERT_TRUE(term_wait_text(term, "second visit", 8000)) << term_screen(term);
    term_send(term, "back\r");
    EXPECT_TRUE(term_wait(term, [&] {
        return server.received().find("back\r") != std::string::npos;
    })) << server.received();
    EXPECT_EQ(count_of(term_screen(term), GONE), 1u) << term_screen(term);
}

// A flood that the server ends by closing: every byte it sent is captured, then the
// line is gone, told once, and the terminal runs on.
TEST_F(NetE2E, ServerClosingMidFloodLosesNothing) {
    std::string flood;
    for (int i = 0; flood.size() < 2'000'000; ++i)
        flood += "line " + std::to_string(i) + " " + std::string(40, char('a' + i % 26)) + "\r\n";
    Server server;
    ASSERT_GT(server.port, 0);
    server.run([&](Server &s, int fd) {
        if (!s.read_until(fd, "go\r")) return;
        send_all(fd, flood);
        s.close_now();
    });
    start_on("tcp:127.0.0.1:" + std::to_string(server.port), "-a0K");
    capture_binary();
    term_send(term, "go\r");
    ASSERT_TRUE(term_wait_text(term, GONE, 20000)) << term_screen(term);
    const std::string cap = capture_stop();
    EXPECT_NE(cap.find(flood), std::string::npos) << "captured " << cap.size() << " bytes";
    expect_alive();
    expect_idle();
    EXPECT_EQ(count_of(term_screen(term), GONE), 1u) << term_screen(term);
}

// A server that stops reading holds the line: the terminal says so and waits; once it
// reads again everything arrives, in order.
TEST_F(NetE2E, ServerThatStopsReadingHoldsTheLineAndLosesNothing) {
    std::atomic<bool> reading{false};
    Server server;
    ASSERT_GT(server.port, 0);
    server.run([&](Server &s, int fd) {
        while (!s.done && !reading) ::usleep(10000);
        while (!s.done && s.read_some(fd, 50)) {
        }
    });
    std::string file;
    for (int i = 0; file.size() < 300'000; ++i)
        file += "upload " + std::to_string(i) + std::string(50, '.') + "\r";
    write_file("upld.doc", file);
    start_on("tcp:127.0.0.1:" + std::to_string(server.port), "@TNC=M @ECHO=N @TXWAIT=0");
    // ESC U, the format BINARY, start.
    command("U");
    ASSERT_TRUE(term_wait_text(term, "アップロードメニュー")) << term_screen(term);
    term_send(term, "\x05\x05 \r");
    ASSERT_TRUE(term_wait_text(term, HOLD_NOTICE, 8000)) << term_screen(term);
    reading = true;
    ASSERT_TRUE(
        term_wait_text(term, "End upload. " + std::to_string(file.size()) + " Bytes.", 20000))
        << term_screen(term);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (server.received().size() < file.size() && Clock::now() < deadline) pause(50);
    EXPECT_TRUE(server.received() == file) << server.received().size() << " of " << file.size();
    EXPECT_EQ(term_screen(term).find(HOLD_NOTICE), std::string::npos) << term_screen(term);
    term_send(term, " "); // the report waits for a key
    EXPECT_TRUE(term_wait(term, [&] {
        return term_screen(term).find("End upload.") == std::string::npos;
    })) << term_screen(term);
    expect_alive();
}

// Whether this build runs under a sanitizer (the terminal is built as the tests are): its
// shadow memory and quarantine are resident, and a resident size says nothing then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// The resident size of a process, in kB, from /proc.
long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// A peer that asks for the COM-PORT signature without end (6 bytes a question, 13 an
// answer) and reads nothing: the answers that do not fit the send queue are dropped, so
// the terminal's resident size stays bounded; what the operator types meanwhile waits,
// held, and reaches the peer whole once it reads again, after the answers that were kept.
TEST_F(NetE2E, Rfc2217SignatureFloodOfAPeerThatDoesNotReadStaysBounded) {
    constexpr int FLOOD_MS = 8000;
    constexpr long long ASKS_MAX = 20'000'000; // a bound in bytes too: 120 MB
    std::atomic<bool> flooding{false}, flooded{false}, reading{false};
    std::atomic<long long> asks{0};
    Server server;
    ASSERT_GT(server.port, 0);
    server.run([&](Server &s, int fd) {
        // DO BINARY, SGA and COM-PORT; the settings it is sent are left unanswered.
        send_all(fd, bytes({IAC, DO, 0, IAC, DO, 3, IAC, DO, 44}));
        while (!s.done && !flooding) ::usleep(10000);
        std::string burst;
        for (int i = 0; i < 1000; i++) burst += bytes({IAC, 250, 44, 100, IAC, 240});
        std::size_t at = 0;
        const auto until = Clock::now() + std::chrono::milliseconds(FLOOD_MS);
        while (!s.done && Clock::now() < until && asks < ASKS_MAX) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            ssize_t r =
                ::send(fd, burst.data() + at, burst.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r <= 0) continue;
            at = (at + std::size_t(r)) % burst.size();
            asks += r / 6;
        }
        flooded = true;
        while (!s.done && !reading) ::usleep(10000);
        s.read_until(fd, "hello\r");
    });
    start_on("rfc2217:127.0.0.1:" + std::to_string(server.port));
    flooding = true;
    long rss_max = 0;
    bool typed = false;
    const auto from = Clock::now();
    while (!flooded && Clock::now() - from < std::chrono::milliseconds(FLOOD_MS + 5000)) {
        pause(200);
        rss_max = std::max(rss_max, rss_kb(term.pid));
        if (!typed && Clock::now() - from > std::chrono::seconds(1)) {
            term_send(term, "hello\r");
            typed = true;
        }
    }
    ASSERT_TRUE(flooded);
    // A flood that reached its bound in bytes within the second is over before the line
    // is typed: it is typed now, while the peer still reads nothing, and is held as well.
    if (!typed) term_send(term, "hello\r");
    EXPECT_GT(asks, 1'000'000) << "the flood was taken";
    if (!SANITIZED) {
        EXPECT_LT(rss_max, 16 * 1024) << "kB resident after " << asks << " questions";
    }
    EXPECT_EQ(server.received().find("hello"), std::string::npos);
    reading = true;
    ASSERT_TRUE(term_wait(
        term, [&] { return server.received().find("hello\r") != std::string::npos; }, 10000))
        << server.received().size() << " bytes read";
    const std::string got = server.received();
    // The typed line comes whole after whole answers, and nothing after it.
    const std::string answer = bytes({IAC, 250, 44, 0}) + "KESTRAM" + bytes({IAC, 240});
    ASSERT_GE(got.size(), answer.size() + 6);
    EXPECT_EQ(got.substr(got.size() - 6), "hello\r");
    EXPECT_EQ(got.substr(got.size() - 6 - answer.size(), answer.size()), answer);
    EXPECT_EQ(got.find("hello"), got.size() - 6);
    const std::string screen = term_screen(term);
    EXPECT_EQ(screen.find(GONE), std::string::npos) << screen;
    EXPECT_EQ(screen.find("受信があふれ"), std::string::npos) << screen;
    expect_alive();
}

} // namespace
