// Files on the host by the names the program gives: a read opens the file a DOS name
// maps to, a write or an append maps its folders and makes or finds the file, and a host
// path written as it is keeps working.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/dosname.h"
#include "platform/files/files.h"
#include "support/env.h"
#include "support/file_util.h"
#include "support/tempdir.h"

namespace {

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

} // namespace
