// The TNC simulator tool, run as its own process on a pseudo-terminal: command mode and
// its prompts, connecting to the scripted station, the flood, and its records of what
// it received.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/charset.h"
#include "platform/lines/serial_test_util.h"
#include "support/file_util.h"

using namespace serial_test;

namespace {

// The simulator with the slave of its pseudo-terminal opened, as a terminal would.
struct SimProcess {
    pid_t pid = -1;
    int out = -1; // its standard output
    int line = -1;
    std::string slave;
    TempDir dir;

    explicit SimProcess(std::vector<std::string> args) {
        int p[2];
        if (::pipe(p) != 0) return;
        args.insert(args.begin(), TNCSIM_BIN);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(p[1], 1);
            std::vector<char *> argv;
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(p[1]);
        out = p[0];
        ::fcntl(out, F_SETFL, O_NONBLOCK);
        std::string first;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (first.find('\n') == std::string::npos && ms_left(deadline) > 0)
            first += read_fd(out, 1, ms_left(deadline));
        if (first.find('\n') == std::string::npos) return;
        slave = first.substr(0, first.find('\n'));
        open_line();
    }
    void open_line() {
        line = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        if (line >= 0 && ::tcgetattr(line, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(line, TCSANOW, &t);
        }
    }
    void close_line() {
        if (line >= 0) ::close(line);
        line = -1;
    }
    int stop() {
        int status = -1;
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        return status;
    }
    ~SimProcess() {
        close_line();
        stop();
        if (out >= 0) ::close(out);
    }

    void send(const std::string &bytes) const {
        ASSERT_EQ(::write(line, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything that arrives until want has been seen (or the deadline passed).
    std::string until(const std::string &want, int timeout_ms = WAIT_MS) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string got;
        while (got.find(want) == std::string::npos) {
            char buf[4096];
            ssize_t r = ::read(line, buf, sizeof buf);
            if (r > 0) {
                got.append(buf, static_cast<std::size_t>(r));
                continue;
            }
            int left = ms_left(deadline);
            if (left == 0) break;
            pollfd p{line, POLLIN, 0};
            ::poll(&p, 1, left);
        }
        return got;
    }
};

// "こんにちは、JA1KSTさん。こちらは JA1XYZ です。" in Shift-JIS.
const std::string GREETING = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x41"
                             "JA1KST"
                             "\x82\xb3\x82\xf1\x81\x42\x82\xb1\x82\xbf\x82\xe7\x82\xcd"
                             " JA1XYZ "
                             "\x82\xc5\x82\xb7\x81\x42\r\n";

TEST(TncSim, ConnectsTalksAndDisconnects) {
    SimProcess sim({"--quiet", "--call", "ja1kst"});
    ASSERT_GE(sim.line, 0) << "no slave from the simulator";
    sim.send("C JA1XYZ\r");
    EXPECT_EQ(sim.until(GREETING), "C JA1XYZ\r\n*** CONNECTED to JA1XYZ\r\n" + GREETING);

    // Converse mode: no echo, the station answers each line and quotes it.
    sim.send("\x82\xa0hello\r");
    std::string reply = sim.until("\r\n");
    EXPECT_EQ(reply.rfind("JA1XYZ", 0), 0u) << reply;
    EXPECT_NE(reply.find("\x82\xa0hello"), std::string::npos) << reply;

    sim.send("\x03");
    EXPECT_EQ(sim.until("cmd:"), "\r\ncmd:");
    sim.send("D\r");
    EXPECT_EQ(sim.until("cmd:"), "D\r\n*** DISCONNECTED\r\ncmd:");
    sim.send("d\r");
    EXPECT_EQ(sim.until("cmd:"), "d\r\n*** Not connected\r\ncmd:");

    sim.send("connect ja2abc via ja1dig, ja3dig\r");
    std::string via = sim.until(" JA2ABC \x82\xc5\x82\xb7\x81\x42\r\n");
    EXPECT_NE(via.find("\r\n*** CONNECTED to JA2ABC VIA JA1DIG,JA3DIG\r\n"), std::string::npos)
        << via;
    // Three Ctrl-C, as a break for a PAX unit is sent: one prompt.
    sim.send("\x03\x03\x03\r");
    EXPECT_EQ(sim.until("cmd:\r\ncmd:"), "\r\ncmd:\r\ncmd:"); // the CR: an empty line
}

struct CommandCase {
    const char *typed;
    const char *answer; // what follows the echo and its CR LF, up to the prompt
};

TEST(TncSim, CommandLinesAreEchoedAndEachEndsWithAPrompt) {
    SimProcess sim({"--quiet"});
    ASSERT_GE(sim.line, 0);
    const CommandCase cases[] = {
        // Lines of a TNC parameter file: taken, answered by the prompt alone.
        {"MYCALL JA1ABC", ""},
        {"ECHO ON", ""},
        {"monitor on", ""},
        {"TXDELAY 30", ""},
        {"DAYTIME 940507130509", ""},
        {"", ""},
        {"MYCALL", "MYCALL JA1ABC\r\n"},
        {"C", "Link state is: DISCONNECTED\r\n"},
        {"DAYTIME 941305070000", "?bad parameter\r\n"},
        {"DAYTIME 940230000000", "?bad parameter\r\n"},
        {"DAYTIME 9405", "?bad parameter\r\n"},
        {"C JA1XYZ VIA", "?bad parameter\r\n"},
        {"C JA1XYZ OVER JA2ABC", "?bad parameter\r\n"},
        {"FLOOD many", "?bad parameter\r\n"},
        {"1200", "?EH\r\n"},
        {"%$#", "?EH\r\n"},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.typed);
        sim.send(std::string(c.typed) + "\r");
        EXPECT_EQ(sim.until("cmd:"), std::string(c.typed) + "\r\n" + c.answer + "cmd:");
    }
    sim.send("DAYTIME\r");
    std::string clock = sim.until("cmd:");
    EXPECT_EQ(clock.rfind("DAYTIME\r\n94/05/07 13:05:", 0), 0u) << clock;

    // BS erases what was typed, on the screen and in the line.
    sim.send("XC\x08\x08\x08"
             "1x\x08\x7f"
             "ECHO ON\r");
    EXPECT_EQ(sim.until("cmd:"), "XC\b \b\b \b1x\b \b\b \bECHO ON\r\ncmd:");

    // ECHO OFF: typed characters are no longer echoed, answers still come.
    sim.send("ECHO OFF\r");
    EXPECT_EQ(sim.until("cmd:"), "ECHO OFF\r\ncmd:");
    sim.send("MYCALL\r");
    EXPECT_EQ(sim.until("cmd:"), "MYCALL JA1ABC\r\ncmd:");
    sim.send("ECHO\r");
    EXPECT_EQ(sim.until("cmd:"), "ECHO OFF\r\ncmd:");
}

// run.sh starts it with --echo off, so that the terminal's local echo is the only one on
// a new user's first screen; ECHO ON brings a TNC-2's default back.
TEST(TncSim, EchoOffFromTheStart) {
    SimProcess sim({"--quiet", "--call", "ja1kst", "--echo", "off"});
    ASSERT_GE(sim.line, 0);
    sim.send("ECHO\r");
    EXPECT_EQ(sim.until("cmd:"), "ECHO OFF\r\ncmd:");
    sim.send("C JA1XYZ\r");
    EXPECT_EQ(sim.until(GREETING), "*** CONNECTED to JA1XYZ\r\n" + GREETING);
    sim.send("\x03");
    EXPECT_EQ(sim.until("cmd:"), "\r\ncmd:");
    sim.send("ECHO ON\r");
    EXPECT_EQ(sim.until("cmd:"), "cmd:");
    sim.send("MYCALL\r");
    EXPECT_EQ(sim.until("cmd:"), "MYCALL\r\nMYCALL JA1KST\r\ncmd:");
    // Only "on" and "off": anything else is a bad command line.
    const std::string bad = std::string(TNCSIM_BIN) + " --echo maybe 2>/dev/null";
    const int status = std::system(bad.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

TEST(TncSim, FloodSendsExactlyTheBytesAskedForThenItsEnd) {
    SimProcess sim({"--quiet"});
    ASSERT_GE(sim.line, 0);
    for (int bytes : {1000, 61, 1}) {
        SCOPED_TRACE(bytes);
        std::string cmd = "FLOOD " + std::to_string(bytes) + "\r";
        sim.send(cmd);
        std::string got = sim.until("*** FLOOD END\r\ncmd:");
        std::string head = "FLOOD " + std::to_string(bytes) + "\r\n";
        ASSERT_EQ(got.rfind(head, 0), 0u);
        std::size_t end = got.find("*** FLOOD END\r\ncmd:");
        ASSERT_NE(end, std::string::npos);
        std::string body = got.substr(head.size(), end - head.size());
        if (body.size() != static_cast<std::size_t>(bytes)) {
            // A cut last line gets its own CR LF before the end line.
            ASSERT_EQ(body.size(), static_cast<std::size_t>(bytes) + 2);
            EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
            body.resize(static_cast<std::size_t>(bytes));
        }
        bool pairs_whole = true, has_sjis = false;
        std::size_t longest = 0, col = 0;
        for (std::size_t i = 0; i < body.size(); ++i) {
            auto c = static_cast<uint8_t>(body[i]);
            if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
                has_sjis = true;
                auto t = i + 1 < body.size() ? static_cast<uint8_t>(body[i + 1]) : 0;
                pairs_whole = pairs_whole && t >= 0x40 && t <= 0xFC && t != 0x7F;
                ++i;
                col += 2;
            } else if (c == '\n') {
                longest = std::max(longest, col);
                col = 0;
            } else {
                ++col;
            }
        }
        EXPECT_TRUE(pairs_whole);
        EXPECT_TRUE(has_sjis || bytes < 61);
        EXPECT_LE(longest, 62u);
    }
}

TEST(TncSim, FloodOptionStartsAtTheFirstClient) {
    SimProcess sim({"--quiet", "--flood", "5000"});
    ASSERT_GE(sim.line, 0);
    std::string got = sim.until("*** FLOOD END\r\n");
    ASSERT_NE(got.find("*** FLOOD END\r\n"), std::string::npos);
    EXPECT_GE(got.size(), 5000u + 15u);
    EXPECT_EQ(got.find("cmd:"), std::string::npos);
}

TEST(TncSim, RecordsEveryReceivedByte) {
    TempDir dir;
    std::string log = dir / "log", times = dir / "times";
    SimProcess sim({"--quiet", "--log", log, "--times", times});
    ASSERT_GE(sim.line, 0);
    static constexpr char raw[] = "K\r\x11\x13\n\x82\xa0\0\xff\r\x03";
    const std::string sent(raw, sizeof raw - 1);
    sim.send(sent.substr(0, 10));
    sim.send(sent.substr(10));
    sim.until("cmd:");
    EXPECT_EQ(read_file(log), sent);
    std::istringstream lines(read_file(times));
    std::string hex;
    long long ns = 0, last = 0;
    std::string seen;
    while (lines >> ns >> hex) {
        EXPECT_GE(ns, last);
        last = ns;
        seen.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
    }
    EXPECT_EQ(seen, sent);
}

TEST(TncSim, OutlivesItsClientsAndStopsOnSignal) {
    TempDir dir;
    std::string link = dir / "tnc";
    SimProcess sim({"--quiet", "--link", link});
    ASSERT_GE(sim.line, 0);
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.slave, target);

    sim.send("MYCALL JA1ABC\r");
    sim.until("cmd:");
    sim.close_line();
    sim.open_line(); // a new client finds the TNC as it was left
    ASSERT_GE(sim.line, 0);
    sim.send("MYCALL\r");
    EXPECT_EQ(sim.until("cmd:"), "MYCALL\r\nMYCALL JA1ABC\r\ncmd:");

    sim.close_line();
    int status = sim.stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// --hold-on: the text received, XOFF goes out and nothing is read until XON, the given
// seconds later; what was sent meanwhile is read then, nothing lost.
TEST(TncSim, HoldOnTextHoldsTheLineWithXoffUntilXon) {
    TempDir dir;
    std::string log = dir / "log";
    SimProcess sim({"--quiet", "--log", log, "--hold-on", "DAYTIME:1"});
    ASSERT_GE(sim.line, 0);
    sim.send("ECHO OFF\r");
    sim.until("cmd:");
    auto start = std::chrono::steady_clock::now();
    sim.send("DAYTIME 940507130509\r");
    ASSERT_NE(sim.until("\x13").find('\x13'), std::string::npos);
    sim.send("MYCALL JA1KST\r"); // sent while held
    ::poll(nullptr, 0, 300);
    EXPECT_EQ(read_file(log), "ECHO OFF\rDAYTIME 940507130509\r") << "nothing read while held";
    ASSERT_NE(sim.until("\x11", 3000).find('\x11'), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (read_file(log).find("JA1KST\r") == std::string::npos && ms_left(deadline) > 0)
        ::poll(nullptr, 0, 10);
    EXPECT_EQ(read_file(log), "ECHO OFF\rDAYTIME 940507130509\rMYCALL JA1KST\r");
}

// FLOOD with a delay starts that many milliseconds later.
TEST(TncSim, FloodWithADelayStartsLater) {
    SimProcess sim({"--quiet"});
    ASSERT_GE(sim.line, 0);
    auto start = std::chrono::steady_clock::now();
    sim.send("FLOOD 500 300\r");
    std::string got = sim.until("*** FLOOD END\r\ncmd:");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(got.rfind("FLOOD 500 300\r\n000000 FLOOD", 0), 0u) << got.substr(0, 80);
    EXPECT_NE(got.find("*** FLOOD END\r\ncmd:"), std::string::npos);
}

// STREAM paces its text at the line's rate: the bytes a second of 9600 bit/s carries, to
// the end of the line being sent, then its end; mixed text in whole lines.
TEST(TncSim, StreamIsPacedAtTheLinesRate) {
    SimProcess sim({"--quiet"});
    ASSERT_GE(sim.line, 0);
    auto start = std::chrono::steady_clock::now();
    sim.send("STREAM 1 9600\r");
    std::string got = sim.until("*** STREAM END\r\ncmd:");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    const std::string head = "STREAM 1 9600\r\n", tail = "*** STREAM END\r\ncmd:";
    ASSERT_EQ(got.rfind(head, 0), 0u) << got.substr(0, 80);
    ASSERT_EQ(got.size() - got.rfind(tail), tail.size());
    std::string text = got.substr(head.size(), got.size() - head.size() - tail.size());
    EXPECT_GE(text.size(), 960u);
    EXPECT_LE(text.size(), 960u + 81u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_NE(text.find('\x82'), std::string::npos); // Japanese among the ASCII
    sim.send("STREAM 0\r");
    EXPECT_EQ(sim.until("cmd:"), "STREAM 0\r\n?bad parameter\r\ncmd:");
}

// --overrun-ms: a line that takes nothing for that long loses what the TNC sends, as a
// serial line without flow control does; one that keeps reading loses nothing.
TEST(TncSim, OverrunLosesWhatALineThatStoppedReadingDidNotTake) {
    for (bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "reading" : "stopped");
        SimProcess sim({"--quiet", "--overrun-ms", "200"});
        ASSERT_GE(sim.line, 0);
        sim.send("ECHO OFF\r");
        sim.until("cmd:");
        sim.send("FLOOD 300000\r");
        if (!reading) ::poll(nullptr, 0, 1000);
        std::string got = sim.until("*** FLOOD END\r\n", reading ? WAIT_MS : 1000);
        if (reading)
            EXPECT_GE(got.size(), 300000u);
        else
            EXPECT_LT(got.size(), 300000u);
        EXPECT_EQ(got.rfind("000000 FLOOD", 0), 0u);
    }
}

// Transparent mode, as an upload uses it with a PAX: three Ctrl-C are a break, "T" enters
// transparent mode, where every byte goes to the connected station (two Ctrl-C, LF, XON
// and XOFF too), a break leaves it with the prompt alone, and back in converse mode the
// station says how much it got. The trace tells each run of bytes by its mode.
TEST(TncSim, TransparentModeUntilABreakAndTheStationGetsTheFile) {
    TempDir dir;
    const std::string trace = dir / "trace", received = dir / "received";
    SimProcess sim({"--quiet", "--call", "ja1kst", "--trace", trace, "--received", received});
    ASSERT_GE(sim.line, 0);
    sim.send("C JA1XYZ\r");
    sim.until(GREETING);
    sim.send("\x03\x03\x03");
    EXPECT_EQ(sim.until("cmd:"), "\r\ncmd:"); // converse mode's Ctrl-C, as before
    sim.send("T\r");
    EXPECT_EQ(sim.until("T\r\n"), "T\r\n");
    static constexpr char raw[] = "ab\r\n\x03\x03x\x11\x13\0\xff\\\x03y";
    const std::string data(raw, sizeof raw - 1);
    sim.send(data);
    sim.send("\x03\x03");
    sim.send("\x03");
    EXPECT_EQ(sim.until("cmd:"), "cmd:"); // the four characters an upload drops
    sim.send("K\r");
    const std::string said =
        "JA1XYZ" + sjis_from_utf8(" です。ファイル 14 バイトを受信しました。") + "\r\n";
    EXPECT_EQ(sim.until(said), "K\r\n" + said);
    // Converse mode again: lines reach the station as before.
    sim.send("ok\r");
    EXPECT_EQ(sim.until("\r\n").rfind("JA1XYZ", 0), 0u);
    EXPECT_EQ(sim.stop() & 0x7f, 0);

    EXPECT_EQ(read_file(received), data + "ok\r");
    EXPECT_EQ(read_file(trace), "command: C JA1XYZ\\r\n"
                                "break\n"
                                "command: T\\r\n"
                                "transparent: ab\\r\\n\\x03\\x03x\\x11\\x13\\x00\\xFF\\\\\\x03y\n"
                                "break\n"
                                "command: K\\r\n"
                                "converse: ok\\r\n");
}

// Not connected, transparent mode takes the bytes for no one; a run of fewer than three
// Ctrl-C in command mode is no break.
TEST(TncSim, BreakOnlyForThreeCtrlCInARow) {
    TempDir dir;
    const std::string trace = dir / "trace", received = dir / "received";
    SimProcess sim({"--quiet", "--trace", trace, "--received", received});
    ASSERT_GE(sim.line, 0);
    sim.send("\x03\x03x\r");
    EXPECT_EQ(sim.until("cmd:"), "x\r\ncmd:");
    sim.send("TRANS\r");
    sim.until("TRANS\r\n");
    sim.send("data\r\x03\x03\x03");
    EXPECT_EQ(sim.until("cmd:"), "cmd:");
    sim.send("K\r\x03"); // no station answers K: its echo, then converse mode's Ctrl-C
    EXPECT_EQ(sim.until("cmd:"), "K\r\n\r\ncmd:");
    sim.stop();
    EXPECT_EQ(read_file(received), "");
    EXPECT_EQ(read_file(trace), "command: \\x03\\x03x\\rTRANS\\r\n"
                                "transparent: data\\r\n"
                                "break\n"
                                "command: K\\r\n"
                                "converse: \\x03\n");
}

} // namespace
