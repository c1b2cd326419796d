// The folder of pictures: a number once taken is final, also when another writer (a
// second kestram-naplps decoding a FILE into the same folder) takes the next one first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "naplps/folder.h"
#include "naplps/png.h"
#include "support/file_util.h"
#include "support/tempdir.h"

namespace {

nap_picture small_picture(uint32_t colour) {
    nap_picture p;
    p.width = 64;
    p.height = 48;
    p.pixels.assign(std::size_t(p.width * p.height), colour);
    return p;
}

std::string name_of(const std::string &path) {
    return std::filesystem::path(path).filename().string();
}

class NaplpsFolder : public ::testing::Test {
  protected:
    void TearDown() override { folder_close(); }
    TempDir dir;
};

TEST_F(NaplpsFolder, AFileAnotherWriterMadeMeanwhileIsNeverWrittenOver) {
    std::string error;
    ASSERT_EQ(folder_open(dir.root(), error), 0) << error;
    ASSERT_EQ(name_of(folder_path()), "naplps-0001.png");
    dir.write("naplps-0001.png", "the other decoder's picture");

    std::string written;
    ASSERT_EQ(folder_write(small_picture(0x123456), written, error), 0) << error;
    EXPECT_EQ(read_file(dir / "naplps-0001.png"), "the other decoder's picture");
    EXPECT_EQ(name_of(written), "naplps-0002.png");
    nap_picture back;
    ASSERT_TRUE(nap_read_png(written.c_str(), back, error)) << error;
    EXPECT_EQ(back.pixels, small_picture(0x123456).pixels);
    EXPECT_EQ(name_of(folder_path()), "naplps-0003.png");
    // Nothing but the pictures is left behind.
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.root())) {
        (void)e;
        files++;
    }
    EXPECT_EQ(files, 2);
}

// A name with a number no run reaches is no picture of a run: the numbers do not go on
// from it (past the largest number, one more would not be a number at all).
TEST_F(NaplpsFolder, ANumberPastAnyRunIsNotCountedOn) {
    for (const char *name : {"naplps-9223372036854775807.png", "naplps-99999999999999999999.png"}) {
        SCOPED_TRACE(name);
        dir.write(name, "not ours");
        dir.write("naplps-0004.png", "an earlier picture");
        std::string error, written;
        ASSERT_EQ(folder_open(dir.root(), error), 0) << error;
        EXPECT_EQ(name_of(folder_path()), "naplps-0005.png");
        ASSERT_EQ(folder_write(small_picture(0), written, error), 0) << error;
        EXPECT_EQ(name_of(written), "naplps-0005.png");
        EXPECT_EQ(read_file(dir / name), "not ours");
        std::filesystem::remove(dir / name);
        std::filesystem::remove(written);
    }
}

} // namespace
