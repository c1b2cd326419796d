// The decoder program's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "naplps/options.h"

namespace {

int parse(std::vector<const char *> args, NapOptions &o, std::string &error) {
    args.insert(args.begin(), "kestram-naplps");
    return napopt_parse(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(NapOptions, ModesAndSizes) {
    NapOptions o;
    std::string error;
    ASSERT_EQ(parse({}, o, error), 0);
    EXPECT_EQ(o.width, 1024);
    EXPECT_EQ(o.height, 768);
    EXPECT_FALSE(o.window);

    ASSERT_EQ(parse({"--png", "out.png", "in.nap"}, o, error), 0) << error;
    EXPECT_TRUE(o.png);
    EXPECT_EQ(o.png_out, "out.png");
    EXPECT_EQ(o.input, "in.nap");
    EXPECT_FALSE(o.hex);

    // A hex FILE for every output, the options in any order.
    const std::vector<std::vector<const char *>> hex_lines = {
        {"--png", "out.png", "--hex", "in.hex"},
        {"--hex", "--png", "out.png", "in.hex"},
        {"in.hex", "--png", "out.png", "--hex"},
        {"--window", "--hex", "in.hex"},
        {"--folder", "pics", "--hex", "in.hex"},
        {"--sixel", "/dev/pts/3", "in.hex", "--hex"},
        {"--hex", "in.hex"},
        {"--png", "out.png", "--window", "--folder", "pics", "--hex", "in.hex"},
    };
    for (const auto &line : hex_lines) {
        ASSERT_EQ(parse(line, o, error), 0) << line[0] << "...: " << error;
        EXPECT_TRUE(o.hex);
        EXPECT_EQ(o.input, "in.hex");
    }

    ASSERT_EQ(parse({"--window", "--folder", "pics", "--sixel", "/dev/pts/3", "--socket", "/tmp/s",
                     "--size", "640x480"},
                    o, error),
              0)
        << error;
    EXPECT_TRUE(o.window);
    EXPECT_EQ(o.folder, "pics");
    EXPECT_EQ(o.sixel, "/dev/pts/3");
    EXPECT_EQ(o.socket, "/tmp/s");
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);

    ASSERT_EQ(parse({"--png", "o.png", "i", "--size", "2048x1536", "--hex"}, o, error), 0) << error;
    EXPECT_EQ(o.width, 2048);
    EXPECT_TRUE(o.hex);
    ASSERT_EQ(parse({"--help"}, o, error), 0);
    EXPECT_TRUE(o.help);
    ASSERT_EQ(parse({"-h"}, o, error), 0);
    EXPECT_TRUE(o.help);
    ASSERT_EQ(parse({"--version"}, o, error), 0);
    EXPECT_TRUE(o.version);
    EXPECT_FALSE(o.help);
}

// The conventions of getopt_long: a value after "=", a long option cut short while it
// stays unique; each parse starts afresh.
TEST(NapOptions, LongOptionsAsGetoptTakesThem) {
    NapOptions o;
    std::string error;
    ASSERT_EQ(parse({"--folder=pics", "--size=640x480", "--win", "--sock", "/tmp/s"}, o, error), 0)
        << error;
    EXPECT_EQ(o.folder, "pics");
    EXPECT_EQ(o.width, 640);
    EXPECT_TRUE(o.window);
    EXPECT_EQ(o.socket, "/tmp/s");
    ASSERT_EQ(parse({"--png=o.png", "in.nap", "--hex"}, o, error), 0) << error;
    EXPECT_EQ(o.png_out, "o.png");
    EXPECT_EQ(o.input, "in.nap");
    EXPECT_TRUE(o.hex);
    ASSERT_EQ(parse({"--folder", "--window"}, o, error), 0) << error; // a value, as given
    EXPECT_EQ(o.folder, "--window");
    EXPECT_FALSE(o.window);
}

TEST(NapOptions, VersionNamesTheProgramAndTheTerminalsVersion) {
    EXPECT_STREQ(napopt_version(), "kestram-naplps 4.2Fr1\n");
}

TEST(NapOptions, BadCommandLinesAreRefusedWithAReason) {
    struct Case {
        std::vector<const char *> args;
        const char *reason; // a part of the message
    } cases[] = {
        {{"--size", "1024x700"}, "4:3"},
        {{"--size", "32x24"}, "4:3 and 64"},
        {{"--size", "8192x6144"}, "4096"},
        {{"--size", "1024"}, "WIDTHxHEIGHT"},
        {{"--size", "1024x768x"}, "WIDTHxHEIGHT"},
        {{"--size", "-4x-3"}, "4:3"},
        {{"--size"}, "needs a value"},
        {{"--png"}, "needs a value"},
        {{"--png", "out.png"}, "needs the input FILE"},
        {{"--png", "out.png", "--window"}, "needs the input FILE"},
        {{"--png", "o.png", "i", "--size", "640x480"}, "at least 1024x768"},
        {{"--png", "", "i"}, "needs the output file"},
        {{"--folder"}, "needs a value"},
        {{"--hex", "--folder", "pics"}, "--hex is for an input FILE"},
        {{"a.nap", "b.nap"}, "one FILE at a time"},
        {{"--socket", "/tmp/s", "a.nap"}, "without the link"},
        {{"--colour"}, "unknown option --colour"},
        {{"-x"}, "unknown option -x"},
        {{"--s", "x"}, "unknown option --s"}, // --size, --sixel or --socket
        {{"--window", "-"}, "unknown option -"},
        {{"--window=yes"}, "unknown option --window=yes"},
    };
    for (const Case &c : cases) {
        NapOptions o;
        std::string error;
        EXPECT_EQ(parse(c.args, o, error), 1) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(NapOptions, TheHelpNamesEveryOption) {
    std::string help = napopt_usage();
    for (const char *opt : {"--png OUT", "--hex", "FILE", "--socket", "--folder", "--sixel",
                            "--window", "--size", "quiet second", "never written again"})
        EXPECT_NE(help.find(opt), std::string::npos) << opt;
}

} // namespace
