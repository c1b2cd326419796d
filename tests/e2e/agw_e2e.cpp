// agw: lines to a real Dire Wolf on 127.0.0.1, with no sound hardware: each modem hears
// UDP and plays into a FIFO, and the test carries one modem's audio to the other's
// input at the pace of a sound card (silence when it plays nothing, or its carrier
// detect would never drop). The terminal talks to modem A through the command layer;
// the test is the station JA1XYZ on modem B, through B's AGW port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using Clock = std::chrono::steady_clock;
const char DIREWOLF[] = "/usr/bin/direwolf";
constexpr int SAMPLE_RATE = 44100;
constexpr int AUDIO_TICK_MS = 10;
constexpr std::size_t AUDIO_TICK_BYTES = SAMPLE_RATE / 100 * 2; // 16-bit mono
// Every test ends within this, whatever the modems do.
constexpr auto AUDIO_LIMIT = std::chrono::seconds(90);

int tcp_connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

struct Modem {
    pid_t pid = -1;
    int agw_port = 0;
    int udp_port = 0;
    std::string fifo;
    std::string log;
};

// One modem, its configuration of its own in dir; ready once its AGW port answers.
Modem modem_start(const std::string &dir, const std::string &name, bool audio_out,
                  const std::string &extra_config) {
    Modem m;
    m.agw_port = free_port();
    m.udp_port = free_port();
    m.fifo = dir + "/" + name + ".audio";
    m.log = dir + "/" + name + ".log";
    std::string out = "null";
    if (audio_out) {
        ::mkfifo(m.fifo.c_str(), 0600);
        // ALSA's file plugin over its null device; the modem keeps only a short device
        // name, so the FIFO is named from the modem's own folder.
        out = "file:'" + name + ".audio',raw";
    }
    const std::string conf = dir + "/" + name + ".conf";
    std::ofstream(conf) << "ADEVICE udp:" << m.udp_port << " " << out << "\n"
                        << "ACHANNELS 1\nARATE " << SAMPLE_RATE << "\nCHANNEL 0\n"
                        << "MYCALL N0CALL\nMODEM 1200\nAGWPORT " << m.agw_port
                        << "\nKISSPORT 0\nTXDELAY 10\nPERSIST 255\nSLOTTIME 1\n"
                        << extra_config;
    m.pid = ::fork();
    if (m.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        int fd = ::open(m.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(DIREWOLF, DIREWOLF, "-c", conf.c_str(), "-t", "0", "-q", "hd",
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return m;
}

bool modem_ready(Modem &m) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (::waitpid(m.pid, nullptr, WNOHANG) == m.pid) { // it gave up
            m.pid = -1;
            return false;
        }
        int fd = tcp_connect(m.agw_port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        ::poll(nullptr, 0, 20);
    }
    return false;
}

void modem_stop(Modem &m) {
    if (m.pid <= 0) return;
    ::kill(m.pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m.pid, nullptr, WNOHANG) == m.pid) {
            m.pid = -1;
            return;
        }
        ::poll(nullptr, 0, 20);
    }
    ::kill(m.pid, SIGKILL);
    ::waitpid(m.pid, nullptr, 0);
    m.pid = -1;
}

// Carries what one modem plays to the other's input, a tick of audio every 10 ms,
// silence when it plays nothing; at half the level, which a modem's input prefers.
struct AudioLink {
    std::atomic<bool> stop{false};
    std::thread thread;
    void start(const std::vector<std::pair<std::string, int>> &routes) {
        std::vector<std::pair<int, int>> ends; // fifo fd, UDP port
        for (const auto &[fifo, port] : routes)
            ends.emplace_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), port);
        thread = std::thread([this, ends] {
            int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            std::array<uint8_t, AUDIO_TICK_BYTES> buf{};
            auto next = Clock::now();
            const auto end = Clock::now() + AUDIO_LIMIT;
            while (!stop && Clock::now() < end) {
                for (const auto &[fd, port] : ends) {
                    ssize_t n = fd >= 0 ? ::read(fd, buf.data(), buf.size()) : 0;
                    std::size_t got = n > 0 ? std::size_t(n) : 0;
                    if (got % 2 != 0 && ::read(fd, buf.data() + got, 1) == 1) ++got;
                    std::memset(buf.data() + got, 0, buf.size() - got);
                    for (std::size_t i = 0; i + 1 < got; i += 2) {
                        int16_t s = int16_t(buf[i] | (buf[i + 1] << 8));
                        s = int16_t(s / 2);
                        buf[i] = uint8_t(s & 0xFF);
                        buf[i + 1] = uint8_t((s >> 8) & 0xFF);
                    }
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(uint16_t(port));
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    ::sendto(udp, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&a),
                             sizeof a);
                }
                next += std::chrono::milliseconds(AUDIO_TICK_MS);
                std::this_thread::sleep_until(next);
            }
            ::close(udp);
            for (const auto &e : ends)
                if (e.first >= 0) ::close(e.first);
        });
    }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

// The station on modem B, as an AGW client of its own: the frames it was given, in order.
struct Station {
    int fd = -1;
    std::thread reader;
    std::mutex m;
    std::string bytes;
    bool open(int port) {
        fd = tcp_connect(port);
        if (fd < 0) return false;
        reader = std::thread([this] {
            std::array<char, 4096> buf;
            ssize_t n;
            while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) {
                std::lock_guard<std::mutex> lock(m);
                bytes.append(buf.data(), std::size_t(n));
            }
        });
        return true;
    }
    void send(char kind, const std::string &from, const std::string &to,
              const std::string &data = {}) {
        std::string f(36, '\0');
        f[4] = kind;
        f[6] = char(0xF0);
        std::memcpy(&f[8], from.data(), from.size());
        std::memcpy(&f[18], to.data(), to.size());
        for (int i = 0; i < 4; ++i) f[28 + std::size_t(i)] = char((data.size() >> (8 * i)) & 0xFF);
        f += data;
        ::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    }
    // Whether a frame of kind came whose data holds text, within the wait.
    bool got(char kind, const std::string &text, int timeout_ms = 15000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(m);
                std::size_t at = 0;
                while (at + 36 <= bytes.size()) {
                    uint32_t len = 0;
                    for (int i = 3; i >= 0; --i)
                        len = (len << 8) | uint8_t(bytes[at + 28 + std::size_t(i)]);
                    if (at + 36 + len > bytes.size()) break;
                    if (bytes[at + 4] == kind &&
                        bytes.substr(at + 36, len).find(text) != std::string::npos)
                        return true;
                    at += 36 + len;
                }
            }
            ::poll(nullptr, 0, 20);
        }
        return false;
    }
    // The data of every frame of kind so far, run together.
    std::string data_of(char kind) {
        std::lock_guard<std::mutex> lock(m);
        std::string all;
        for (std::size_t at = 0; at + 36 <= bytes.size();) {
            uint32_t len = 0;
            for (int i = 3; i >= 0; --i)
                len = (len << 8) | uint8_t(bytes[at + 28 + std::size_t(i)]);
            if (at + 36 + len > bytes.size()) break;
            if (bytes[at + 4] == kind) all += bytes.substr(at + 36, len);
            at += 36 + len;
        }
        return all;
    }
    void close() {
        if (fd < 0) return;
        ::shutdown(fd, SHUT_RDWR);
        reader.join();
        ::close(fd);
        fd = -1;
    }
};

class AgwE2E : public ::testing::Test {
  protected:
    std::string dir;
    Modem a, b;
    AudioLink audio;
    Station station;
    Term term;

    void SetUp() override {
        if (::access(DIREWOLF, X_OK) != 0) GTEST_SKIP() << "direwolf is not installed";
        dir = temp_dir();
    }
    void TearDown() override {
        term_stop(term);
        station.close();
        modem_stop(a);
        modem_stop(b);
        audio.finish();
        if (HasFailure()) {
            std::printf("modem A:\n%s\nmodem B:\n%s\n", file_bytes(a.log).c_str(),
                        file_bytes(b.log).c_str());
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    // Modems A and B linked by their audio, JA1XYZ registered on B.
    void two_modems() {
        a = modem_start(dir, "a", true, "");
        b = modem_start(dir, "b", true, "");
        audio.start({{a.fifo, b.udp_port}, {b.fifo, a.udp_port}});
        ASSERT_TRUE(modem_ready(a) && modem_ready(b)) << file_bytes(a.log) << file_bytes(b.log);
        ASSERT_TRUE(station.open(b.agw_port));
        station.send('X', "JA1XYZ", "");
        station.send('m', "", "");
        ASSERT_TRUE(station.got('X', std::string(1, '\1'), 5000));
    }
    // The terminal with port 0 on modem A, at its prompt.
    void start_terminal(const std::string &args = "") {
        write_file("param.kst", "");
        term = term_start("cd " + dir + " && exec " + KESTRAM_BIN + " " + args,
                          {"KESTRAM_KST19=agw:127.0.0.1:" + std::to_string(a.agw_port)});
        ASSERT_TRUE(term_wait_text(term, "[ Current Port = 0 ]")) << term_screen(term);
        ASSERT_TRUE(term_wait_text(term, "cmd:")) << term_screen(term);
    }
    void write_file(const std::string &name, const std::string &bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    }
    void type(const std::string &s) {
        for (char c : s) {
            term_send(term, std::string(1, c));
            term_wait(
                term, [] { return false; }, 5);
        }
    }
    bool shows(const std::string &text, int timeout_ms = 15000) {
        return term_wait_text(term, text, timeout_ms);
    }
};

TEST_F(AgwE2E, ConnectsThroughTwoModemsTalksAndDisconnects) {
    two_modems();
    start_terminal();
    type("C JA1XYZ\r");
    ASSERT_TRUE(shows("?need MYCALL")) << term_screen(term);
    type("MYCALL JA1AAA\r");
    type("C JA1XYZ\r");
    ASSERT_TRUE(shows("*** CONNECTED to JA1XYZ")) << term_screen(term);
    ASSERT_TRUE(station.got('C', "JA1AAA"));
    type("hello from the terminal\r");
    EXPECT_TRUE(station.got('D', "hello from the terminal\r")) << term_screen(term);
    station.send('D', "JA1XYZ", "JA1AAA", "welcome to JA1XYZ\r");
    EXPECT_TRUE(shows("welcome to JA1XYZ")) << term_screen(term);
    type("\x03");
    type("D\r");
    ASSERT_TRUE(shows("*** DISCONNECTED")) << term_screen(term);
    EXPECT_TRUE(station.got('d', "JA1AAA"));
}

// ESC U of a text file: a break and "T" before it, a break and "CONV" after, as on a
// hardware TNC; the station gets the file and the EOF string, and nothing else.
TEST_F(AgwE2E, ATransparentUploadReachesTheStation) {
    two_modems();
    write_file("upld.doc", "ab\r\ncd\r\n");
    start_terminal();
    type("MYCALL JA1AAA\rC JA1XYZ\r");
    ASSERT_TRUE(shows("*** CONNECTED to JA1XYZ")) << term_screen(term);
    term_send(term, "\x1b");
    term_wait(
        term, [] { return false; }, 80);
    term_send(term, "U");
    ASSERT_TRUE(shows("アップロードメニュー", 5000)) << term_screen(term);
    term_send(term, "\r");
    ASSERT_TRUE(shows("STA-LED", 15000)) << term_screen(term);
    EXPECT_TRUE(shows("End upload. 6 Bytes. 2 lines.")) << term_screen(term);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (station.data_of('D') != "ab\rcd\r\r.\r" && Clock::now() < deadline)
        term_wait(
            term, [] { return false; }, 50);
    EXPECT_EQ(station.data_of('D'), "ab\rcd\r\r.\r");
    term_send(term, "x");
    // Back in converse mode, the layer having echoed the command: what is typed goes to
    // the station again.
    ASSERT_TRUE(shows("CONV", 10000)) << term_screen(term);
    type("after\r");
    EXPECT_TRUE(station.got('D', "after\r")) << term_screen(term);
    EXPECT_EQ(station.data_of('D'), "ab\rcd\r\r.\rafter\r");
}

// Dire Wolf counts what a connection still holds with 'Y' (its channel queue, 'y', is 0
// while kilobytes wait in the link): the upload is held on it, so that "End upload" comes
// when little is left to go, and D after it waits for the rest instead of having the
// modem drop it. Twelve lines of 60 bytes are a few seconds on the air at 1200 bd: the
// hold of eight packets shows, and the test stays short.
TEST_F(AgwE2E, AnUploadIsHeldOnTheModemsQueueAndDisconnectWaitsForIt) {
    two_modems();
    std::string file, sent;
    for (int i = 0; i < 12; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "%02d %s", i, std::string(57, char('a' + i)).c_str());
        file += std::string(line) + "\r\n";
        sent += std::string(line) + "\r";
    }
    write_file("upld.doc", file);
    start_terminal();
    type("MYCALL JA1AAA\rC JA1XYZ\r");
    ASSERT_TRUE(shows("*** CONNECTED to JA1XYZ")) << term_screen(term);
    term_send(term, "\x1b");
    term_wait(
        term, [] { return false; }, 80);
    term_send(term, "U");
    ASSERT_TRUE(shows("アップロードメニュー", 5000)) << term_screen(term);
    term_send(term, "\r");
    ASSERT_TRUE(shows("End upload.", 30000)) << term_screen(term);
    // The modem held fewer than eight packets when the terminal was let go: all but
    // those had reached the station.
    const std::size_t at_end = station.data_of('D').size();
    EXPECT_GE(at_end + 8 * 61, sent.size()) << at_end;
    ASSERT_TRUE(shows("STA-LED", 5000)) << term_screen(term);
    term_send(term, "x");
    // Back in converse mode after the upload's CONV, then Ctrl-C to the layer's prompt.
    // A key that comes as the command ends is taken by its wait: Ctrl-C again until the
    // prompt shows (more of them at the prompt do nothing).
    auto at_prompt = [&] {
        bool conv = false;
        for (int r = 0; r < 24; ++r) {
            const std::string row = term_row(term, r);
            if (row == "CONV") conv = true;
            if (conv && row.rfind("cmd:", 0) == 0) return true;
        }
        return false;
    };
    for (int i = 0; i < 30 && !at_prompt(); ++i) {
        term_send(term, "\x03");
        term_wait(term, at_prompt, 300);
    }
    ASSERT_TRUE(at_prompt()) << term_screen(term);
    type("D\r");
    ASSERT_TRUE(shows("*** DISCONNECTED", 30000)) << term_screen(term);
    EXPECT_TRUE(station.got('d', "JA1AAA"));
    EXPECT_EQ(station.data_of('D'), sent + "\r.\r");
}

// The prologue sets the layer up after its break, and the epilogue's text is on the air
// before the line closes at the end.
TEST_F(AgwE2E, PrologueAndEpilogueGoThroughTheLayer) {
    two_modems();
    write_file("pro.kst", "MYCALL JA1AAA\r\nUNPROTO BEACON\r\n");
    write_file("epi.kst", "CONV\r\nQRT from the epilogue\r\n");
    start_terminal("@PROLOGUE0=pro.kst @EPILOGUE0=epi.kst");
    ASSERT_TRUE(shows("cmd:UNPROTO BEACON")) << term_screen(term);
    type("K\rfrom the prologue's call\r");
    EXPECT_TRUE(station.got('U', "Fm JA1AAA To BEACON")) << station.data_of('U');
    term_send(term, "\x1b");
    term_wait(
        term, [] { return false; }, 80);
    term_send(term, "Q");
    EXPECT_TRUE(term_wait_exit(term, 10000)) << term_screen(term);
    EXPECT_TRUE(station.got('U', "QRT from the epilogue")) << station.data_of('U');
}

TEST_F(AgwE2E, UnprotoTextIsHeardByTheOtherSide) {
    two_modems();
    start_terminal();
    type("MYCALL JA1AAA\rUNPROTO BEACON\rK\r");
    type("hello unproto\r");
    EXPECT_TRUE(station.got('U', "hello unproto")) << term_screen(term);
    // And what B sends unconnected is shown with MONITOR on.
    type("\x03MONITOR ON\r");
    station.send('M', "JA1XYZ", "CQ", "heard from B");
    EXPECT_TRUE(shows("JA1XYZ>CQ:heard from B")) << term_screen(term);
}

// An operator's parameter file for a hardware TNC runs through the layer: each line is
// answered as a TNC-2 answers it, the link parameters the modem's configuration rules
// included, and nothing is "?EH".
TEST_F(AgwE2E, TncSetupIsAnsweredCommandByCommand) {
    a = modem_start(dir, "a", false, "");
    ASSERT_TRUE(modem_ready(a)) << file_bytes(a.log);
    start_terminal();
    write_file("param.kst",
               "MYCALL JA1AAA\r\nMYCALL\r\nDAYTIME\r\nTXDELAY 30\r\nFRACK 4\r\nCONOK OFF\r\n");
    term_send(term, "\x1b");
    term_wait(
        term, [] { return false; }, 80);
    term_send(term, "T");
    ASSERT_TRUE(shows("CONOK    was ON", 10000)) << term_screen(term);
    // Each line as the layer echoed it, the terminal's own echo of it, then the answer.
    std::vector<std::string> rows;
    for (int r = 0; r < 24; ++r) rows.push_back(term_row(term, r));
    auto answer_to = [&](const std::string &line) {
        for (std::size_t r = 0; r + 2 < rows.size(); ++r)
            if (rows[r] == "cmd:" + line && rows[r + 1] == line) return rows[r + 2];
        return std::string("(no such line)");
    };
    const std::string screen = term_screen(term);
    EXPECT_EQ(answer_to("MYCALL JA1AAA"), "MYCALL   was NOCALL") << screen;
    EXPECT_EQ(answer_to("MYCALL"), "MYCALL   JA1AAA") << screen;
    EXPECT_EQ(answer_to("TXDELAY 30"), "TXDELAY  was 30") << screen;
    EXPECT_EQ(answer_to("FRACK 4"), "FRACK    was 3") << screen;
    // The DAYTIME that ESC T sent first set the clock that the file's DAYTIME reads.
    time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    char date[40];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d  ", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100);
    EXPECT_EQ(answer_to("DAYTIME").rfind(date, 0), 0u) << screen;
    EXPECT_EQ(screen.find("?EH"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("?bad parameter"), std::string::npos) << screen;
}

TEST_F(AgwE2E, AConnectToAStationThatNeverAnswersRetriesAndEnds) {
    a = modem_start(dir, "a", false, "FRACK 1\nRETRY 2\n");
    ASSERT_TRUE(modem_ready(a)) << file_bytes(a.log);
    start_terminal();
    type("MYCALL JA1AAA\rC JA1QQQ\r");
    ASSERT_TRUE(shows("*** retry count exceeded", 30000)) << term_screen(term);
    EXPECT_TRUE(shows("*** DISCONNECTED")) << term_screen(term);
    // The modem tried more than once.
    std::string log = file_bytes(a.log);
    std::size_t tries = 0;
    for (std::size_t at = 0; (at = log.find("JA1AAA>JA1QQQ:(SABM", at)) != std::string::npos; ++at)
        ++tries;
    EXPECT_GE(tries, 2u) << log;
}

TEST_F(AgwE2E, AModemThatGoesAwayIsToldOnceAndTheTerminalGoesOn) {
    a = modem_start(dir, "a", false, "");
    ASSERT_TRUE(modem_ready(a)) << file_bytes(a.log);
    start_terminal();
    modem_stop(a);
    ASSERT_TRUE(shows("回線が切れました", 10000)) << term_screen(term);
    type("more keys\r");
    term_wait(
        term, [] { return false; }, 300);
    std::string screen = term_screen(term);
    std::size_t first = screen.find("回線が切れました");
    EXPECT_EQ(screen.find("回線が切れました", first + 1), std::string::npos) << screen;
    term_send(term, "\x1b");
    term_wait(
        term, [] { return false; }, 80);
    term_send(term, "Q");
    EXPECT_TRUE(term_wait_exit(term, 10000)) << term_screen(term);
}

// No modem at all: the terminal starts, says the line is gone once, and takes keys.
// A modem that is not there: the start port cannot be opened, says why under its
// message, and the run ends with status 1.
TEST_F(AgwE2E, AModemThatIsNotThereCannotBeOpened) {
    a.agw_port = free_port();
    write_file("param.kst", "");
    const std::string name = "agw:127.0.0.1:" + std::to_string(a.agw_port);
    term = term_start("cd " + dir + " && exec " + KESTRAM_BIN, {"KESTRAM_KST19=" + name});
    ASSERT_TRUE(term_wait_exit(term, 8000)) << "still running\n" << term_screen(term);
    EXPECT_TRUE(WIFEXITED(term.status) && WEXITSTATUS(term.status) == 1) << term.status;
    std::string under;
    for (int row = 0; row < 24; row++)
        if (term_row(term, row).find("デバイス[kst19]がｏｐｅｎできません") != std::string::npos)
            under = term_row(term, row + 1);
    EXPECT_EQ(under, "  " + name + ": connection refused") << term_screen(term);
}

} // namespace
