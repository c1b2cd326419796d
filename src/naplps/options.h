// The decoder program's command line.
#pragma once

#include <string>

struct NapOptions {
    bool help = false;
    bool version = false;
    // FILE: decoded into the outputs instead of the link's bytes, and the program ends.
    std::string input;
    bool hex = false; // FILE is hex text
    bool png = false;
    std::string png_out; // --png OUT: FILE's picture into the PNG file OUT
    std::string socket;  // empty: the link's default path
    std::string folder;  // one PNG per completed picture
    std::string sixel;   // a terminal device to draw sixel images on
    bool window = false;
    int width = 1024;
    int height = 768;
};

// The smallest picture of --png, and the bounds of --size.
constexpr int NAP_PNG_MIN_WIDTH = 1024;
constexpr int NAP_MIN_WIDTH = 64;
constexpr int NAP_MAX_WIDTH = 4096;

// Reads argv[1..] into o. 0 when they make sense, else 1 with the reason in error.
int napopt_parse(int argc, const char *const *argv, NapOptions &o, std::string &error);

// The --help text, and the --version line.
const char *napopt_usage();
const char *napopt_version();
