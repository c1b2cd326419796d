// PNG files: what is written reads back the same, failures are told, and the --png
// path turns a stream file into a picture of the size asked for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "naplps/png.h"
#include "support/tempdir.h"

namespace {

TEST(NaplpsPng, WrittenPictureReadsBackTheSame) {
    TempDir dir;
    ASSERT_FALSE(dir.root().empty());
    nap_picture p;
    p.width = 7;
    p.height = 3;
    for (int i = 0; i < 21; ++i) p.pixels.push_back(uint32_t(i * 0x0b1d2f) & 0xffffff);
    std::string file = dir / "a.png", error;
    ASSERT_TRUE(nap_write_png(file.c_str(), p, error)) << error;
    nap_picture q;
    ASSERT_TRUE(nap_read_png(file.c_str(), q, error)) << error;
    EXPECT_EQ(q.width, 7);
    EXPECT_EQ(q.height, 3);
    EXPECT_EQ(q.pixels, p.pixels);
}

TEST(NaplpsPng, FailuresAreTold) {
    TempDir dir;
    std::string error;
    nap_picture p;
    EXPECT_FALSE(nap_read_png((dir / "missing.png").c_str(), p, error));
    EXPECT_NE(error.find("missing.png"), std::string::npos);
    std::string junk = dir / "junk.png";
    std::ofstream(junk) << "not a picture at all";
    error.clear();
    EXPECT_FALSE(nap_read_png(junk.c_str(), p, error));
    EXPECT_FALSE(error.empty());
    nap_picture empty;
    error.clear();
    EXPECT_FALSE(nap_write_png((dir / "e.png").c_str(), empty, error));
    EXPECT_FALSE(error.empty());
    nap_picture one{1, 1, {0}};
    error.clear();
    EXPECT_FALSE(nap_write_png((dir / "no/such/x.png").c_str(), one, error));
    EXPECT_FALSE(error.empty());
}

TEST(NaplpsPng, FileToPngDecodesAtTheSizeAsked) {
    TempDir dir;
    std::string in = dir / "rect.nap", out = dir / "rect.png";
    // Select yellow, a rectangle from the top left corner half the screen wide.
    const char stream[] = "\x0e\x20\x7f\x4f\x3e\x70\x40\x31\x52\x40\x40";
    std::ofstream(in, std::ios::binary).write(stream, sizeof stream - 1);
    std::string error;
    ASSERT_EQ(nap_file_to_png(in.c_str(), out.c_str(), 1024, 768, error), 0) << error;
    nap_picture p;
    ASSERT_TRUE(nap_read_png(out.c_str(), p, error)) << error;
    EXPECT_EQ(p.width, 1024);
    EXPECT_EQ(p.height, 768);
    EXPECT_EQ(p.pixels[10 * 1024 + 100], 0xffff00u);
    EXPECT_EQ(p.pixels[10 * 1024 + 900], 0u);
    EXPECT_EQ(p.pixels[700 * 1024 + 100], 0u);
    EXPECT_NE(nap_file_to_png((dir / "none.nap").c_str(), out.c_str(), 1024, 768, error), 0);
    EXPECT_NE(error.find("none.nap"), std::string::npos);
    EXPECT_NE(nap_file_to_png(in.c_str(), out.c_str(), 0, 768, error), 0);
}

} // namespace
