// Sixel images: decoded back, they give the picture; written to a pseudo-terminal, they
// arrive whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "naplps/sixel.h"

namespace {

// A sixel reader as a terminal is one, for what the encoder writes: the registers in
// percent, each pixel's register, the raster size.
struct Decoded {
    int width = 0, height = 0;
    std::map<int, std::array<int, 3>> registers;
    std::vector<int> pixels; // register, -1 where nothing was drawn
    std::string error;
};

int number(const std::string &s, size_t &i) {
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    return v;
}

Decoded sixel_decode(const std::string &s) {
    Decoded d;
    const std::string head = "\x1bP0;1;0q";
    if (s.compare(0, head.size(), head) != 0) {
        d.error = "no DCS q at the start";
        return d;
    }
    if (s.size() < 2 || s.compare(s.size() - 2, 2, "\x1b\\") != 0) {
        d.error = "no ST at the end";
        return d;
    }
    size_t i = head.size();
    if (s[i] != '"') {
        d.error = "no raster attributes";
        return d;
    }
    ++i;
    number(s, i), ++i, number(s, i), ++i;
    d.width = number(s, i), ++i;
    d.height = number(s, i);
    d.pixels.assign(static_cast<size_t>(d.width) * d.height, -1);
    int x = 0, band = 0, colour = 0;
    while (i < s.size() - 2) {
        char c = s[i];
        if (c == '#') {
            ++i;
            colour = number(s, i);
            if (i < s.size() && s[i] == ';') {
                ++i;
                number(s, i); // the colour system: 2, RGB
                std::array<int, 3> rgb{};
                for (int &v : rgb) ++i, v = number(s, i);
                d.registers[colour] = rgb;
            }
        } else if (c == '!' || (c >= 63 && c <= 126)) {
            int run = 1;
            if (c == '!') {
                ++i;
                run = number(s, i);
                c = s[i];
            }
            ++i;
            for (int k = 0; k < run; ++k, ++x) {
                for (int r = 0; r < 6; ++r) {
                    if (!((c - 63) >> r & 1)) continue;
                    int y = band * 6 + r;
                    if (x >= d.width || y >= d.height) {
                        d.error = "a sixel outside the raster";
                        return d;
                    }
                    d.pixels[static_cast<size_t>(y) * d.width + x] = colour;
                }
            }
        } else if (c == '$') {
            x = 0, ++i;
        } else if (c == '-') {
            x = 0, ++band, ++i;
        } else {
            d.error = "unexpected byte " + std::to_string(static_cast<unsigned char>(c));
            return d;
        }
    }
    return d;
}

int pct(uint32_t v) {
    return static_cast<int>((v * 100 + 127) / 255);
}

nap_picture picture(int w, int h, uint32_t (*colour)(int x, int y)) {
    nap_picture p;
    p.width = w;
    p.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.pixels.push_back(colour(x, y));
    return p;
}

// Every pixel decoded has the colour of the picture's, in the sixel's percent.
void expect_same(const nap_picture &p, const Decoded &d, int tolerance) {
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.width, p.width);
    ASSERT_EQ(d.height, p.height);
    int wrong = 0;
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        int reg = d.pixels[i];
        if (reg < 0 || !d.registers.count(reg)) {
            ++wrong;
            continue;
        }
        const auto &rgb = d.registers.at(reg);
        uint32_t c = p.pixels[i];
        if (std::abs(rgb[0] - pct(c >> 16 & 255)) > tolerance ||
            std::abs(rgb[1] - pct(c >> 8 & 255)) > tolerance ||
            std::abs(rgb[2] - pct(c & 255)) > tolerance)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(SixelEncode, DecodesBackToThePicture) {
    struct Case {
        const char *what;
        nap_picture p;
    } cases[] = {
        {"one colour, a height of whole bands",
         picture(12, 12, [](int, int) -> uint32_t { return 0x0000FF; })},
        {"stripes and runs, a last band of two rows",
         picture(64, 50,
                 [](int x, int y) {
                     static const uint32_t c[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x123456};
                     return c[(x / 7 + y / 3) % 5];
                 })},
        {"a single pixel of colour at the far corner",
         picture(9, 7, [](int x, int y) { return x == 8 && y == 6 ? 0xFFFF00u : 0x000000u; })},
        {"256 colours exactly, each its own register",
         picture(32, 8,
                 [](int x, int y) {
                     return static_cast<uint32_t>((y * 32 + x) * 0x010101 % 0x1000000) ^ (x << 16);
                 })},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_same(c.p, sixel_decode(sixel_encode(c.p)), 0);
    }
}

TEST(SixelEncode, MoreThan256ColoursAreCutToThreeThreeTwoBits) {
    nap_picture p = picture(64, 64, [](int x, int y) {
        return static_cast<uint32_t>(x * 4 << 16 | y * 4 << 8 | (x ^ y) * 4);
    });
    Decoded d = sixel_decode(sixel_encode(p));
    EXPECT_LE(d.registers.size(), 256u);
    // The nearest level: blue has 2 bits, a step of a third, so at most a sixth off.
    expect_same(p, d, 18);
}

TEST(SixelEncode, ABrokenPictureGivesAnEmptyImage) {
    nap_picture p;
    p.width = 10;
    p.height = 10; // and no pixels
    EXPECT_EQ(sixel_encode(p), "\x1bP0;1;0q\x1b\\");
}

TEST(SixelTerminal, AnImageReachesAPseudoTerminalWhole) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);

    std::string error;
    EXPECT_EQ(sixel_open("/dev/null", error), 1) << "not a terminal";
    ASSERT_EQ(sixel_open(slave, error), 0) << error;
    // Larger than a pseudo-terminal buffers, so that it goes out in pieces.
    nap_picture p = picture(256, 192, [](int x, int y) {
        return static_cast<uint32_t>((x * 7 + y * 13) % 16 * 0x0F0F0F);
    });
    std::string want = "\x1b[H" + sixel_encode(p);
    ASSERT_GT(want.size(), 8192u);
    ASSERT_TRUE(sixel_show(p));
    EXPECT_FALSE(sixel_show(p)) << "no second image while the first is going out";

    std::string got;
    for (int round = 0; round < 2000 && got.size() < want.size(); ++round) {
        pollfd pf{master, POLLIN, 0};
        if (poll(&pf, 1, 5) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        ASSERT_TRUE(sixel_pump());
    }
    EXPECT_TRUE(sixel_idle());
    EXPECT_EQ(sixel_fd_waiting(), -1);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(0, 3), "\x1b[H");
    EXPECT_EQ(got.substr(3, 3), "\x1bP0");
    EXPECT_EQ(got.substr(got.size() - 2), "\x1b\\");
    expect_same(p, sixel_decode(got.substr(3)), 0);
    sixel_close();
    close(master);
}

} // namespace
