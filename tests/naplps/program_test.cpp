// kestram-naplps itself: started as the operator starts it, fed over its socket by a test
// client as the terminal feeds it, and its pictures compared with the --png decode of the
// same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "naplps/png.h"
#include "naplps/sixel.h"
#include "naplps/unix_client.h"
#include "support/file_util.h"
#include "support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool wait_for(const std::function<bool()> &pred, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A NAPLPS picture of two filled rectangles (G1, the drawing set, shifted in; SET & RECT
// FILLED with a point and a size of three bytes each; SELECT COLOR between them).
const std::string SAMPLE = std::string("\x0E") + "\x33\x49\x40\x40\x51\x40\x40" + "\x3E\x44" +
                           "\x33\x52\x40\x40\x49\x40\x40";

std::string msg(char type, const std::string &payload) {
    std::string m = {type, static_cast<char>(payload.size() >> 8),
                     static_cast<char>(payload.size() & 255)};
    return m + payload;
}

const std::string ANSWER = std::string("M\x00\x09\x01\x41\x5E", 6) + "naplps";

struct Child {
    pid_t pid = -1;
    int status = -1;
};

// The program with args, its standard error into err, env added to its environment.
Child start(const std::vector<std::string> &args, const std::string &err,
            const std::vector<std::string> &env = {}, const std::string &cwd = "") {
    Child r;
    r.pid = fork();
    if (r.pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER"); // the window tests of this program set it for themselves
        for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(NAPLPS_BIN));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(NAPLPS_BIN, argv.data());
        _exit(127);
    }
    return r;
}

// A display named that nobody answers on, for the program's environment, or none for
// "". SDL looking for it starts libdbus, which keeps memory of its own to the end: the
// leak check of a sanitizer build is told to leave that library's alone.
std::vector<std::string> display_env(const TempDir &dir, const char *display) {
    if (!*display) return {};
    return {display, "LSAN_OPTIONS=print_suppressions=0:suppressions=" +
                         dir.write("lsan.supp", "leak:libdbus-1.so\n")};
}

bool wait_exit(Child &r, int timeout_ms) {
    return wait_for(
        [&] {
            if (r.pid < 0) return true;
            if (waitpid(r.pid, &r.status, WNOHANG) == r.pid) r.pid = -1;
            return r.pid < 0;
        },
        timeout_ms);
}

// Runs the program to its end; its exit code, -1 when it had to be killed.
int run(const std::vector<std::string> &args, const std::string &err) {
    Child r = start(args, err);
    if (!wait_exit(r, 10000)) {
        kill(r.pid, SIGKILL);
        waitpid(r.pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

bool send_all(int fd, const std::string &s) {
    return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

// The answer to a Q on fd, within 2 s.
std::string ask(int fd) {
    if (!send_all(fd, msg('Q', "\x01"))) return "";
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (got.size() < ANSWER.size() && poll(&p, 1, 2000) > 0) {
        char buf[64];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

class NaplpsProgram : public ::testing::Test {
  protected:
    TempDir dir;
    Child server;
    std::string sock, pics, err;
    int starts = 0;
    void SetUp() override {
        sock = dir / "n.sock";
        pics = dir / "pics";
        err = dir / "err.log";
    }
    void TearDown() override {
        if (server.pid > 0) {
            kill(server.pid, SIGKILL);
            waitpid(server.pid, nullptr, 0);
        }
    }
    // The decoder in folder mode, listening once its socket is there.
    void start_server(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--socket", sock, "--folder", pics};
        args.insert(args.end(), extra.begin(), extra.end());
        err = dir / ("err-" + std::to_string(++starts) + ".log"); // none left from the last
        server = start(args, err);
        ASSERT_TRUE(wait_for([&] { return listening(); }, 5000)) << read_file(err);
    }
    // It says so once its socket listens (a stale one may be there before).
    bool listening() { return read_file(err).find("listening on") != std::string::npos; }
    std::string pic(int n) {
        char name[32];
        snprintf(name, sizeof name, "/naplps-%04d.png", n);
        return pics + name;
    }
    // Ends the server as the operator does; its exit code.
    int stop_server(int sig = SIGTERM) {
        kill(server.pid, sig);
        if (!wait_exit(server, 5000)) return -1;
        return WIFEXITED(server.status) ? WEXITSTATUS(server.status) : -1;
    }
};

TEST_F(NaplpsProgram, HelpAndBadCommandLines) {
    EXPECT_EQ(run({"--help"}, err), 0);
    EXPECT_EQ(run({"--colour"}, err), 2);
    EXPECT_NE(read_file(err).find("--help"), std::string::npos) << read_file(err);
    EXPECT_EQ(run({"--png", dir / "o.png", dir / "missing.nap"}, err), 1);
    EXPECT_FALSE(exists(dir / "o.png"));
    EXPECT_NE(read_file(err).find("missing.nap"), std::string::npos) << read_file(err);
}

TEST_F(NaplpsProgram, PicturesOverTheSocketEqualTheLocalDecodeOfTheSameBytes) {
    std::string sample = dir.write("sample.nap", SAMPLE);
    ASSERT_EQ(run({"--png", dir / "local.png", sample}, err), 0) << read_file(err);
    std::string local = read_file(dir / "local.png");
    ASSERT_GT(local.size(), 8u);

    start_server();
    struct stat st {};
    ASSERT_EQ(lstat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int c = connect_to(sock);
    ASSERT_GE(c, 0);
    EXPECT_EQ(ask(c), ANSWER);

    // In pieces, as the terminal sends what each turn of its loop gathered; the reset
    // completes the picture.
    ASSERT_TRUE(send_all(c, msg('D', SAMPLE.substr(0, 5))));
    ASSERT_TRUE(send_all(c, msg('D', SAMPLE.substr(5)) + msg('I', "")));
    ASSERT_TRUE(wait_for([&] { return exists(pic(1)); }, 3000)) << read_file(err);
    EXPECT_EQ(read_file(pic(1)), local) << "the folder's picture is the local decode";

    // The same again without a reset: complete after a quiet second, not before.
    auto sent = Clock::now();
    ASSERT_TRUE(send_all(c, msg('D', SAMPLE)));
    std::this_thread::sleep_until(sent + std::chrono::milliseconds(600));
    EXPECT_FALSE(exists(pic(2))) << "written before a quiet second";
    ASSERT_TRUE(wait_for([&] { return exists(pic(2)); }, 3000)) << read_file(err);
    EXPECT_EQ(read_file(pic(2)), local);
    close(c);
    EXPECT_EQ(stop_server(), 0);
    EXPECT_FALSE(exists(sock)) << "the socket is removed at the end";
    EXPECT_FALSE(exists(pic(3))) << "no picture for nothing drawn";
}

TEST_F(NaplpsProgram, APauseInsideACommandLosesNothingOfIt) {
    std::string sample = dir.write("sample.nap", SAMPLE);
    ASSERT_EQ(run({"--png", dir / "local.png", sample}, err), 0) << read_file(err);
    start_server();
    int c = connect_to(sock);
    ASSERT_GE(c, 0);
    // The last rectangle's operands are cut by a pause longer than the quiet second, as
    // a radio link pauses between its frames.
    size_t cut = SAMPLE.size() - 4;
    ASSERT_TRUE(send_all(c, msg('D', SAMPLE.substr(0, cut))));
    ASSERT_TRUE(wait_for([&] { return exists(pic(1)); }, 3000)) << read_file(err);
    std::string during = read_file(pic(1));
    // The rest of it: the picture as a whole, in a file of its own at the next quiet
    // second; the first file stays as it was.
    ASSERT_TRUE(send_all(c, msg('D', SAMPLE.substr(cut))));
    ASSERT_TRUE(wait_for([&] { return exists(pic(2)); }, 3000)) << read_file(err);
    EXPECT_EQ(read_file(pic(2)), read_file(dir / "local.png"));
    // The reset completes it as it is: no other file.
    ASSERT_TRUE(send_all(c, msg('I', "")));
    EXPECT_EQ(ask(c), ANSWER);
    close(c);
    EXPECT_EQ(stop_server(), 0);
    EXPECT_EQ(read_file(pic(1)), during);
    EXPECT_EQ(read_file(pic(2)), read_file(dir / "local.png"));
    EXPECT_FALSE(exists(pic(3)));
}

TEST_F(NaplpsProgram, AFileOnceWrittenIsFinalThoughTheNextPictureRecoloursItsMap) {
    // The next picture changes the colour-map entry that the first one's second
    // rectangle is drawn in (SET COLOR, pure red) before its clear, then draws.
    const std::string next = std::string("\x3c\x52\x52\x52\x0c") + "\x33\x52\x40\x40\x49\x40\x40";
    std::string both = dir.write("both.nap", SAMPLE + next);
    ASSERT_EQ(run({"--png", dir / "both.png", both}, err), 0) << read_file(err);
    start_server();
    int c = connect_to(sock);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(send_all(c, msg('D', SAMPLE)));
    ASSERT_TRUE(wait_for([&] { return exists(pic(1)); }, 3000)) << read_file(err);
    const std::string first = read_file(pic(1));
    ASSERT_TRUE(send_all(c, msg('D', next)));
    ASSERT_TRUE(wait_for([&] { return exists(pic(2)); }, 3000)) << read_file(err);
    close(c);
    EXPECT_EQ(stop_server(), 0);
    EXPECT_EQ(read_file(pic(1)), first) << "the first picture's file was written again";
    EXPECT_EQ(read_file(pic(2)), read_file(dir / "both.png"));
    EXPECT_FALSE(exists(pic(3))) << "a file for the first picture recoloured";
}

TEST_F(NaplpsProgram, AClearInTheStreamCompletesThePictureBeforeIt) {
    std::string sample = dir.write("sample.nap", SAMPLE);
    ASSERT_EQ(run({"--png", dir / "local.png", sample}, err), 0) << read_file(err);
    start_server();
    int c = connect_to(sock);
    ASSERT_GE(c, 0);
    // RESET with its screen bits clears to black; one rectangle after it.
    std::string second = std::string("\x20\x48\x40") + "\x33\x40\x40\x40\x49\x40\x40";
    ASSERT_TRUE(send_all(c, msg('D', SAMPLE + second)));
    ASSERT_TRUE(wait_for([&] { return exists(pic(2)); }, 4000)) << read_file(err);
    EXPECT_EQ(read_file(pic(1)), read_file(dir / "local.png"));
    EXPECT_NE(read_file(pic(2)), read_file(pic(1)));
    close(c);
    EXPECT_EQ(stop_server(), 0);
    EXPECT_FALSE(exists(pic(3)));
}

TEST_F(NaplpsProgram, WithoutADisplayOrAModeThePicturesGoToTheCurrentFolder) {
    // No display at all, and one named that nobody answers on: SDL would draw the window
    // into memory, where no picture is ever seen.
    ASSERT_EQ(mkdir(pics.c_str(), 0700), 0);
    int n = 0;
    for (const char *display : {"", "DISPLAY=:97"}) {
        SCOPED_TRACE(display);
        err = dir / ("err-" + std::to_string(++starts) + ".log");
        server = start({"--socket", sock}, err, display_env(dir, display), pics);
        ASSERT_TRUE(wait_for([&] { return listening(); }, 5000)) << read_file(err);
        int c = connect_to(sock);
        ASSERT_GE(c, 0);
        ASSERT_TRUE(send_all(c, msg('D', SAMPLE) + msg('I', "")));
        ++n;
        EXPECT_TRUE(wait_for([&] { return exists(pic(n)); }, 3000)) << read_file(err);
        close(c);
        EXPECT_EQ(stop_server(), 0);
    }
}

TEST_F(NaplpsProgram, TheWindowModeIsRefusedWithoutADisplay) {
    for (const char *display : {"", "DISPLAY=:97"}) {
        SCOPED_TRACE(display);
        server = start({"--socket", sock, "--window"}, err, display_env(dir, display));
        ASSERT_TRUE(wait_exit(server, 10000));
        EXPECT_TRUE(WIFEXITED(server.status) && WEXITSTATUS(server.status) == 1);
        std::string said = read_file(err);
        EXPECT_NE(said.find("no display"), std::string::npos) << said;
        EXPECT_NE(said.find("--folder"), std::string::npos) << said;
        EXPECT_NE(said.find("--png"), std::string::npos) << said;
        EXPECT_FALSE(exists(sock));
    }
}

TEST_F(NaplpsProgram, AHexFileGoesToEveryOutputAsItsBytesDo) {
    ASSERT_EQ(run({"--png", dir / "raw.png", dir.write("s.nap", SAMPLE)}, err), 0);
    const std::string raw = read_file(dir / "raw.png");
    // Lower and upper case, blanks and line ends between and inside the pairs.
    std::string hex;
    const char *digits = "0123456789abcdef";
    for (size_t i = 0; i < SAMPLE.size(); ++i) {
        auto b = static_cast<unsigned char>(SAMPLE[i]);
        hex += digits[b >> 4];
        if (i % 3 == 0) hex += " ";
        hex += static_cast<char>(std::toupper(digits[b & 15]));
        hex += i % 4 == 0 ? "\r\n" : " ";
    }
    const std::string file = dir.write("s.hex", hex);
    const std::string out = dir / "hex.png", folder = pics + "/naplps-0001.png";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> made; // each the raw bytes' picture
    };
    const Case cases[] = {
        {{"--png", out, file, "--hex"}, {out}},
        {{"--png", out, "--hex", file}, {out}},
        {{"--hex", file, "--png", out}, {out}},
        {{"--folder", pics, "--hex", file}, {folder}},
        {{"--hex", "--png", out, "--folder", pics, file}, {out, folder}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        std::filesystem::remove_all(pics);
        std::filesystem::remove(out);
        ASSERT_EQ(run(c.args, err), 0) << read_file(err);
        for (const std::string &made : c.made) EXPECT_EQ(read_file(made), raw) << made;
        EXPECT_FALSE(exists(sock)) << "a FILE is decoded without the link";
    }

    // A sixel image of it, and a window that stays until the program is ended.
    nap_picture local;
    std::string error;
    ASSERT_TRUE(nap_read_png((dir / "raw.png").c_str(), local, error)) << error;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    Child shown = start({"--sixel", ptsname(master), "--hex", file}, err);
    std::string got;
    const std::string image = "\x1b[H" + sixel_encode(local);
    wait_for(
        [&] {
            char buf[4096];
            ssize_t n;
            while ((n = read(master, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
            return got.size() >= image.size();
        },
        5000);
    EXPECT_EQ(got, image);
    EXPECT_TRUE(wait_exit(shown, 5000));
    close(master);
    server = start({"--window", "--hex", file}, err, {"SDL_VIDEODRIVER=dummy"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(wait_exit(server, 0)) << "the window closed by itself: " << read_file(err);
    EXPECT_EQ(stop_server(), 0) << read_file(err);
}

TEST_F(NaplpsProgram, TheWindowModeRunsUnderTheDummyVideoDriver) {
    server = start({"--socket", sock, "--window"}, err, {"SDL_VIDEODRIVER=dummy"});
    ASSERT_TRUE(wait_for([&] { return listening(); }, 5000)) << read_file(err);
    int c = connect_to(sock);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(send_all(c, msg('D', SAMPLE)));
    EXPECT_EQ(ask(c), ANSWER);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a few frames
    close(c);
    EXPECT_EQ(stop_server(), 0) << read_file(err);
    EXPECT_FALSE(exists(sock));
}

TEST_F(NaplpsProgram, GarbageAndVanishingClientsLeaveItServing) {
    start_server();
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        int c = connect_to(sock);
        ASSERT_GE(c, 0);
        // Random messages and random bytes, then the client goes in the middle of it.
        std::string junk;
        for (int i = 0; i < 50; ++i) {
            std::string payload(rng() % 400, '\0');
            for (char &ch : payload) ch = static_cast<char>(rng());
            junk += msg(static_cast<char>(i % 3 ? 'D' : rng() % 256), payload);
            junk += static_cast<char>(rng()); // throws the lengths out of step
        }
        send_all(c, junk.substr(0, junk.size() - rng() % 100));
        close(c);
    }
    int c = connect_to(sock);
    ASSERT_GE(c, 0);
    EXPECT_EQ(ask(c), ANSWER) << read_file(err);
    close(c);
    // SIGINT ends it as cleanly as SIGTERM.
    EXPECT_EQ(stop_server(SIGINT), 0) << read_file(err);
    EXPECT_FALSE(exists(sock));
}

TEST_F(NaplpsProgram, ASecondDecoderOnTheSamePathIsRefusedAStaleSocketReplaced) {
    start_server();
    EXPECT_EQ(run({"--socket", sock, "--folder", pics}, dir / "second.log"), 1);
    EXPECT_NE(read_file(dir / "second.log").find("already"), std::string::npos);
    int c = connect_to(sock);
    ASSERT_GE(c, 0);
    EXPECT_EQ(ask(c), ANSWER) << "the first one still serves";
    close(c);

    // Killed, it leaves its socket behind; the next start replaces it.
    kill(server.pid, SIGKILL);
    ASSERT_TRUE(wait_exit(server, 5000));
    ASSERT_TRUE(exists(sock));
    start_server();
    c = connect_to(sock);
    ASSERT_GE(c, 0);
    EXPECT_EQ(ask(c), ANSWER);
    close(c);
}

TEST_F(NaplpsProgram, EndingTheProgramCompletesThePictureOnIt) {
    // Earlier pictures in the folder are kept: the numbers go on after them.
    ASSERT_EQ(mkdir(pics.c_str(), 0700), 0);
    std::ofstream(pic(7)) << "an earlier picture";
    start_server();
    int c = connect_to(sock);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(send_all(c, msg('D', SAMPLE)));
    EXPECT_EQ(ask(c), ANSWER); // the D was taken before the answer came
    EXPECT_EQ(stop_server(), 0);
    close(c);
    EXPECT_EQ(read_file(pic(7)), "an earlier picture");
    EXPECT_TRUE(exists(pic(8))) << read_file(err);
}

TEST_F(NaplpsProgram, SixelImagesShowThePictureAsItIsDrawnThenFinished) {
    std::string sample = dir.write("sample.nap", SAMPLE);
    ASSERT_EQ(run({"--png", dir / "local.png", sample}, err), 0) << read_file(err);
    nap_picture local;
    std::string error;
    ASSERT_TRUE(nap_read_png((dir / "local.png").c_str(), local, error)) << error;
    const std::string finished = "\x1b[H" + sixel_encode(local);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string tty = ptsname(master);
    server = start({"--socket", sock, "--sixel", tty}, err);
    ASSERT_TRUE(wait_for([&] { return listening(); }, 5000)) << read_file(err);
    int c = connect_to(sock);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(send_all(c, msg('D', SAMPLE)));
    // The first image at once, without the last rectangle (a command is drawn when the
    // next begins); after the quiet second the finished picture.
    std::string got;
    auto end = Clock::now() + std::chrono::seconds(6);
    while (Clock::now() < end && got.find(finished) == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
    }
    ASSERT_NE(got.find(finished), std::string::npos) << got.size() << " bytes";
    EXPECT_EQ(got.substr(0, 5), "\x1b[H\x1bP") << "each image from the top left corner";
    EXPECT_NE(got.find("\"1;1;1024;768"), std::string::npos);
    EXPECT_GT(got.find(finished), 0u) << "an image of the picture before it was finished";
    EXPECT_EQ(got.substr(got.size() - 2), "\x1b\\");
    close(c);
    EXPECT_EQ(stop_server(), 0);
    close(master);
}

} // namespace
