// ESC N from end to end: the terminal, the simulator's station sending a stored picture
// over the air, and the decoder on its socket: the real decoder program writing one PNG a
// picture into a folder when it is built, else the stand-in that records what it got.
// A picture decoded online (BIN, HEX) comes out as the local decode of the same file; a
// decoder that dies has its picture's bytes told, and one started again gets the next.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/fake_naplps.h"

namespace {

// Two of the NAPLPS sample pictures (github.com/FoxCouncil/NAPLPS, MIT License): a
// rectangle, and the colour bars with their names.
const std::string RECT("\x18\x1B\x22\x46\x1B\x45\x1F\x40\x40\x0E\x20\x7F\x4F\x3E\x70\x40\x31\x52"
                       "\x40\x40\x52\x40\x40");
const std::string COLORBAR =
    "\xA1\xC8\xC0\xC0\xC9\xA2\xC0\xC0\xC0\xC1\xF2\xB8\xC0\xC0\xC0\xE3\xC1\xC0\xA4\xC2\xC7\xC6\xBE"
    "\xDC"
    "\xC0\x0F\x43\x59\x41\x4E\xBE\xDC\xFC\x20\x86\xE5\x0D\x0A\xBE\xDC\xC0\x4C\x49\x47\x48\x54\x20"
    "\x43"
    "\x59\x41\x4E\xBE\xC0\xF8\x20\x86\xDF\x0D\x0A\xBE\xDC\xC0\x4C\x49\x47\x48\x54\x20\x47\x52\x45"
    "\x45"
    "\x4E\xBE\xC0\xF4\x20\x86\xDE\x0D\x0A\xBE\xDC\xC0\x59\x45\x4C\x4C\x4F\x57\xBE\xC0\xF0\x20\x86"
    "\xE3"
    "\x0D\x0A\xBE\xDC\xC0\x4C\x49\x47\x48\x54\x20\x52\x45\x44\xBE\xC0\xEC\x20\x86\xE0\x0D\x0A\xBE"
    "\xDC"
    "\xC0\x4C\x49\x47\x48\x54\x20\x4D\x41\x47\x45\x4E\x54\x41\xBE\xC0\xE8\x20\x86\xDC\x0D\x0A\xBE"
    "\xDC"
    "\xC0\x4D\x41\x47\x45\x4E\x54\x41\xBE\xC0\xE4\x20\x86\xE2\x0D\x0A\xBE\xDC\xC0\x4C\x49\x47\x48"
    "\x54"
    "\x20\x42\x4C\x55\x45\xBE\xC0\xE0\x20\x86\xDF\x0D\x0A\xBE\xDC\xC0\x57\x48\x49\x54\x45\xBE\xC0"
    "\xDC"
    "\x20\x86\xE4\x0D\x0A\xBE\xDC\xC0\x47\x52\x45\x45\x4E\xBE\xC0\xD8\x20\x86\xE4\x0D\x0A\xBE\xDC"
    "\xC0"
    "\x42\x52\x4F\x57\x4E\xBE\xC0\xD4\x20\x86\xE4\x0D\x0A\xBE\xDC\xC0\x4C\x49\x47\x48\x54\x20\x47"
    "\x52"
    "\x45\x59\xBE\xC0\xD0\x20\x86\xDF\x0D\x0A\xBE\xDC\xC0\x42\x4C\x55\x45\xBE\xC0\xCC\x20\x86\xE5"
    "\x0D"
    "\x0A\xBE\xDC\xC0\x47\x52\x45\x59\xBE\xC0\xC8\x20\x86\xE5\x0D\x0A\xBE\xDC\xC0\x52\x45\x44\xBE"
    "\xC0"
    "\xC4\x20\x86\xE5\xBE\xDC\xC4\x20\x0D\x0A\xBE\xDC\xC0\x42\x4C\x41\x43\x4B\x20\x86\xE3\x0D\x0A"
    "\xBE"
    "\xDC\xC4\x41\x44\x4A\x55\x53\x54\x20\x59\x4F\x55\x52\x20\x4D\x4F\x4E\x49\x54\x4F\x52\x2E\x20"
    "\x20"
    "\x54\x4F\x20\x43\x4F\x4E\x54\x49\x4E\x55\x45\x20\x5B\x20\x4D\x45\x4E\x55\x20\x5D\xA5";

class NaplpsE2E : public E2ETest {
  protected:
    std::string sock, pics;
    pid_t decoder_pid = -1;
    int starts = 0;
    std::unique_ptr<FakeDecoder> fake;

    void SetUp() override {
        E2ETest::SetUp();
        sock = dir + "/decoder.sock";
        pics = dir + "/pictures";
        std::filesystem::create_directory(pics);
    }
    void TearDown() override {
        term_stop(term); // before the decoder, which it may be writing to
        stop_decoder(SIGTERM);
        E2ETest::TearDown();
    }

    // The decoder ends: sig SIGTERM as the operator ends it, SIGKILL as it dies.
    void stop_decoder(int sig) {
        if (decoder_pid > 0) {
            ::kill(decoder_pid, sig);
            for (int i = 0; i < 300 && ::waitpid(decoder_pid, nullptr, WNOHANG) == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::waitpid(decoder_pid, nullptr, WNOHANG) == 0) {
                ::kill(decoder_pid, SIGKILL);
                ::waitpid(decoder_pid, nullptr, 0);
            }
            decoder_pid = -1;
        }
        fake.reset();
    }

    static bool real() {
#ifdef NAPLPS_BIN
        return true;
#else
        return false;
#endif
    }

    void start_decoder() {
#ifdef NAPLPS_BIN
        // Listening once it has said so (a socket left by one that died may be there).
        const std::string err = dir + "/decoder-" + std::to_string(++starts) + ".log";
        decoder_pid = ::fork();
        if (decoder_pid == 0) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            std::freopen("/dev/null", "w", stdout);
            std::freopen(err.c_str(), "w", stderr);
            ::execl(NAPLPS_BIN, NAPLPS_BIN, "--socket", sock.c_str(), "--folder", pics.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && file_bytes(err).find("listening on") == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(file_bytes(err).find("listening on"), std::string::npos) << file_bytes(err);
#else
        fake = std::make_unique<FakeDecoder>(sock);
        ASSERT_TRUE(fake->listening());
#endif
    }

    // The local decode of a file by the decoder program itself, as a PNG.
    std::string reference(const std::string &file) {
#ifdef NAPLPS_BIN
        std::string out = dir + "/reference.png";
        std::string cmd = std::string(NAPLPS_BIN) + " --png " + out + " " + file;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return file_bytes(out);
#else
        (void)file;
        return {};
#endif
    }

    std::string picture(int n) {
        char name[32];
        std::snprintf(name, sizeof name, "/naplps-%04d.png", n);
        return file_bytes(pics + name);
    }

    // The decoder shows that it has the file: the real one the picture as its n-th PNG,
    // the stand-in the bytes after those it had.
    bool decoded(const std::string &file, int n, std::size_t had) {
        std::string want = real() ? reference(file) : file_bytes(file);
        return term_wait(
            term,
            [&] {
                if (real()) return !want.empty() && picture(n) == want;
                return fake->data().size() >= had + want.size() && fake->data().substr(had) == want;
            },
            15000);
    }
    std::size_t had() const {
        return fake ? fake->data().size() : 0;
    }

    // A key ends each command; no local echo, so that what is typed never reaches the
    // decoder.
    void start_terminal() {
        start("-a0K @ECHO=N", {"KESTRAM_NAPLPS=" + sock});
    }

    // ESC N, the menu's keys, and the key that ends the command.
    void menu(const std::string &keys) {
        command("N");
        ASSERT_TRUE(term_wait_text(term, "ＮＡＰＬＰＳ　Ｍｅｎｕ")) << term_screen(term);
        term_send(term, keys);
        ASSERT_TRUE(term_wait_text(term, "何かキーを押して下さい")) << term_screen(term);
        term_send(term, " ");
        ASSERT_TRUE(term_wait(
            term, [&] { return term_row(term, 2).find("Ｍｅｎｕ") == std::string::npos; }));
    }

    // Connected, back in command mode with the echo off: from now on the air carries
    // nothing but what the station sends.
    void quiet_station() {
        term_send(term, "C JA1XYZ\r");
        ASSERT_TRUE(term_wait_text(term, "CONNECTED to JA1XYZ")) << term_screen(term);
        term_send(term, "\x03");
        ASSERT_TRUE(sim_got("\x03"));
        pause(200);
        term_send(term, "ECHO OFF\r");
        ASSERT_TRUE(sim_got("ECHO OFF\r"));
        pause(300); // its prompt
    }
    void station_sends(const std::string &file, bool hex) {
        std::string line = "SENDFILE " + file + (hex ? " HEX\r" : "\r");
        term_send(term, line);
        ASSERT_TRUE(sim_got(line));
    }
};

TEST_F(NaplpsE2E, WithoutTheDecoderTheMenuSaysSo) {
    start_terminal();
    command("N");
    ASSERT_TRUE(term_wait_text(term, "'PAVANE.EXE' がありません.")) << term_screen(term);
    EXPECT_EQ(term_row(term, 2).find("'PAVANE.EXE' がありません."), 5u);
    term_send(term, " ");
    ASSERT_TRUE(
        term_wait(term, [&] { return term_row(term, 2).find("PAVANE") == std::string::npos; }));
}

TEST_F(NaplpsE2E, MenuThenOnlineHexAsTheLocalDecode) {
    start_decoder();
    start_terminal();
    write_file("colorbar.nap", COLORBAR); // twelve lines of hex text
    const std::string file = dir + "/colorbar.nap";
    quiet_station();

    command("N");
    ASSERT_TRUE(term_wait_text(term, "6: Local decode  (HEX)")) << term_screen(term);
    const char *lines[] = {"1: Online decode (BIN)", "2: Online decode (HEX)",
                           "3: Online decode  OFF",  "4: Initialize PAVANE",
                           "5: Local decode  (BIN)", "6: Local decode  (HEX)"};
    for (int i = 0; i < 6; i++)
        EXPECT_NE(term_row(term, 3 + i).find(lines[i]), std::string::npos) << term_screen(term);
    // The bar marks the mode (off): row 5 is reversed, the others are not.
    for (int r = 3; r <= 8; r++)
        EXPECT_EQ(term_cell(term, 10, r).reverse, r == 5) << "row " << r << "\n"
                                                          << term_screen(term);
    term_send(term, "2\r");
    ASSERT_TRUE(term_wait_text(term, "何かキーを押して下さい")) << term_screen(term);
    term_send(term, " ");

    // The hex text arrives on the screen (its last line) and at the decoder as the
    // file's bytes.
    std::size_t before = had();
    station_sends(file, true);
    ASSERT_TRUE(term_wait_text(term, "4E55205DA5", 10000)) << term_screen(term);
    menu("3\r"); // off again
    menu("4\r"); // initialise: the picture is complete
    EXPECT_TRUE(decoded(file, 1, before)) << term_screen(term);
    if (fake) {
        EXPECT_EQ(fake->count('I'), 1);
    }

    // The same file decoded locally gives the same picture.
    before = had();
    command("N");
    ASSERT_TRUE(term_wait_text(term, "ＮＡＰＬＰＳ　Ｍｅｎｕ"));
    term_send(term, "5\r");
    ASSERT_TRUE(term_wait_text(term, "ファイル名の入力")) << term_screen(term);
    term_send(term, file + "\r");
    ASSERT_TRUE(term_wait_text(term, "何かキーを押して下さい")) << term_screen(term);
    term_send(term, " ");
    menu("4\r");
    EXPECT_TRUE(decoded(file, 2, before)) << term_screen(term);
}

TEST_F(NaplpsE2E, OnlineBinaryPicture) {
    start_decoder();
    start_terminal();
    write_file("rect.nap", RECT);
    const std::string file = dir + "/rect.nap";
    quiet_station();
    std::size_t before = had();
    menu("1\r");
    station_sends(file, false);
    EXPECT_TRUE(decoded(file, 1, before)) << term_screen(term);
    menu("3\r");
}

TEST_F(NaplpsE2E, ADeadDecodersPictureIsToldAndOneStartedAgainGetsTheNext) {
    start_decoder();
    start_terminal();
    write_file("rect.nap", RECT);
    const std::string file = dir + "/rect.nap";
    quiet_station();
    menu("1\r");
    station_sends(file, false);
    ASSERT_TRUE(decoded(file, 1, had())) << term_screen(term);

    // The decoder dies; the next picture is lost, and told, every byte of it, without a
    // key to make the terminal look.
    stop_decoder(SIGKILL);
    station_sends(file, false);
    ASSERT_TRUE(term_wait_text(term, "バイト捨てました", 10000)) << term_screen(term);
    EXPECT_NE(term_row(term, 2).find("、" + std::to_string(RECT.size()) + " バイト捨てました"),
              std::string::npos)
        << term_screen(term);
    term_send(term, " ");
    ASSERT_TRUE(
        term_wait(term, [&] { return term_row(term, 2).find("バイト") == std::string::npos; }));

    // Started again: ESC N finds it (ESC leaves the mode on), and the next picture shows.
    start_decoder();
    menu("\x1b");
    std::size_t before = had();
    station_sends(file, false);
    EXPECT_TRUE(decoded(file, 2, before)) << term_screen(term);
    menu("3\r");
}

TEST_F(NaplpsE2E, LocalDecodeOfAMissingFile) {
    start_decoder();
    // The two-second pause ends the command: a key's prompt would take the message's place.
    start("-a0T", {"KESTRAM_NAPLPS=" + sock});
    command("N");
    ASSERT_TRUE(term_wait_text(term, "ＮＡＰＬＰＳ　Ｍｅｎｕ"));
    term_send(term, "6\r");
    ASSERT_TRUE(term_wait_text(term, "ファイル名の入力")) << term_screen(term);
    term_send(term, "\x1b");
    ASSERT_TRUE(term_wait_text(term, "File not found.")) << term_screen(term);
    EXPECT_EQ(term_row(term, 9).substr(5, 15), "File not found.");
    EXPECT_TRUE(term_cell(term, 5, 9).reverse);
    ASSERT_TRUE(
        term_wait(term, [&] { return term_row(term, 9).find("File") == std::string::npos; }));
}

} // namespace
