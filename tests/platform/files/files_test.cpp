// Files on the host by the names the program gives: a read opens the file a DOS name
// maps to, a write or an append maps its folders and makes or finds the file, and a host
// path written as it is keeps working.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/dosname.h"
#include "platform/files/files.h"
#include "platform/lines/serial_test_util.h"
#include "platform/terminal/session.h"
#include "support/env.h"
#include "support/file_util.h"
#include "support/tempdir.h"

namespace {

using serial_test::run_bounded;
namespace fs = std::filesystem;

std::string read_all(HostFile f) {
    std::string got;
    for (int c; (c = host_file_getc(f)) >= 0;) got += char(c);
    return got;
}

class HostFiles : public testing::Test {
  protected:
    TempDir dir;
    std::string root;
    std::optional<EnvSetting> drives_env;
    fs::path before = fs::current_path();

    void SetUp() override {
        root = fs::canonical(dir.root()).string();
        fs::create_directory(dir / "SUB");
        dir.write("SUB/PARAM.KST", "ECHO OFF\r\n");
        dir.write("Log.TXT", "old\n");
        // C: is the folder; the program starts in SUB.
        std::string table = "C=" + root;
        drives_env.emplace("KESTRAM_DRIVES", table.c_str());
        fs::current_path(root + "/SUB");
        ASSERT_TRUE(dos_drives_load());
    }
    void TearDown() override {
        std::error_code ec;
        fs::current_path(before, ec);
        drives_env.reset();
        dos_drives_load(); // the default table again for the tests after
    }
};

TEST_F(HostFiles, ReadsOpenTheFileTheNameMapsTo) {
    for (const std::string &name : std::initializer_list<std::string>{
             "C:\\SUB\\PARAM.KST", "c:/sub/param.kst", "param.kst", "\\sub\\Param.Kst",
             root + "/SUB/PARAM.KST", "./PARAM.KST", "../SUB/PARAM.KST"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(host_file_exists(name.c_str()));
        EXPECT_TRUE(host_file_readable(name.c_str()));
        EXPECT_EQ(read_all(host_file_open(name.c_str(), "rb")), "ECHO OFF\r\n");
    }
    for (const char *name : {"C:\\nothere.kst", "D:\\SUB\\PARAM.KST", "nothere.kst", "", "C:\\"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(host_file_open(name, "rb"));
        EXPECT_FALSE(host_file_readable(name));
    }
    EXPECT_TRUE(host_file_exists("C:\\")) << "a folder exists, though it is no file to read";
    EXPECT_FALSE(host_file_exists("C:\\nothere.kst"));
    EXPECT_FALSE(host_file_readable(nullptr));
    EXPECT_FALSE(host_file_exists(nullptr));
}

TEST_F(HostFiles, WritesMapTheFoldersAndMakeOrFindTheFile) {
    struct Case {
        std::string name, mode, bytes;
        std::string host; // the file below root that holds the bytes; "" when refused
        std::string after;
    };
    for (const Case &c : {
             Case{"C:\\sub\\NEW.TXT", "wb", "new", "SUB/NEW.TXT", "new"},
             Case{"C:\\LOG.txt", "ab", "more\n", "Log.TXT", "old\nmore\n"}, // no twin made
             Case{"capture.txt", "ab", "cap", "SUB/capture.txt", "cap"},    // in SUB
             Case{"../made.txt", "wb", "m", "made.txt", "m"},
             Case{root + "/SUB/abs.txt", "wb", "a", "SUB/abs.txt", "a"},
             Case{"C:\\nodir\\x.txt", "wb", "x", "", ""},
             Case{"Z:\\x.txt", "wb", "x", "", ""},
         }) {
        SCOPED_TRACE(c.name + " " + c.mode);
        HostFile f = host_file_open(c.name.c_str(), c.mode.c_str());
        if (c.host.empty()) {
            EXPECT_FALSE(f);
            continue;
        }
        ASSERT_TRUE(f);
        EXPECT_TRUE(host_file_write(f, c.bytes.data(), c.bytes.size()));
        f.reset();
        EXPECT_EQ(read_file(root + "/" + c.host), c.after);
    }
    EXPECT_FALSE(fs::exists(root + "/LOG.txt"));
    EXPECT_FALSE(fs::exists(root + "/nodir"));
}

// A FIFO opened for writing: with no reader it cannot be opened, rather than the open
// waiting for one; with a reader that reads nothing a write waits for room and a quit
// still ends the run from there; with one that reads, every byte arrives in order. The
// first two run in a process of their own with a bound, as a call that waits for good
// never returns.
TEST_F(HostFiles, AFifoNeverHoldsTheRunOnOpenOrWrite) {
    const std::string fifo = root + "/SUB/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char *mode : {"wb", "ab"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(run_bounded([&] { return host_file_open("C:\\SUB\\FIFO", mode) ? 1 : 0; }, 3000),
                  0)
            << "-1: the open waited for a reader; 1: it opened";
    }

    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string big(std::size_t(1) << 20, 'k');
    int st = run_bounded(
        [&] {
            host_set_test_mode(true);
            HostFile f = host_file_open("fifo", "ab");
            if (!f) return 1;
            host_request_quit();
            host_set_quit_handler([] { ::_exit(7); });
            host_file_write(f, big.data(), big.size());
            return 2;
        },
        3000);
    EXPECT_EQ(st, 7) << "-1: the write waited past the quit; 1: no open; 2: no quit";
    ::close(reader); // with the last of its ends what it held is gone

    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    HostFile f = host_file_open("fifo", "wb");
    ASSERT_TRUE(f);
    FifoDrain read_all(reader);
    std::string pattern;
    for (int i = 0; pattern.size() < big.size(); i++) pattern += std::to_string(i) + ',';
    EXPECT_TRUE(host_file_write(f, pattern.data(), pattern.size()));
    f.reset();
    const std::string got = read_all.join();
    ::close(reader);
    EXPECT_TRUE(got == pattern) << got.size() << " of " << pattern.size();
}

} // namespace
