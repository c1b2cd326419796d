// The rasteriser's fills: every texture, with and without its gaps painted, at hatch widths
// and offsets where runs start and end mid-period and at the picture's edges, against the
// hatch's own definition pixel by pixel.
#include "naplps/raster.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int W = 23, H = 9;
constexpr uint32_t BEFORE = 0x123456, FORE = 0xff0000, BACK = 0x0000ff;

bool on_line(int v, int w) {
    return ((v % (2 * w)) + 2 * w) % (2 * w) < w;
}

// What the pixel at x, y must be after a fill of [x0, x1) x [y0, y1).
uint32_t expected(const raster_paint &p, int x, int y, int x0, int x1, int y0, int y1) {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return BEFORE;
    bool v = on_line(x, p.line_w), h = on_line(y, p.line_h);
    bool fore = false;
    switch (p.pattern) {
    case raster_pattern::solid: fore = true; break;
    case raster_pattern::vertical: fore = v; break;
    case raster_pattern::horizontal: fore = h; break;
    case raster_pattern::cross: fore = v || h; break;
    case raster_pattern::none: return BEFORE;
    }
    return fore ? FORE : p.back ? BACK : BEFORE;
}

TEST(Raster, FillsPaintEachTextureAsItsHatchSays) {
    const raster_pattern patterns[] = {raster_pattern::solid, raster_pattern::vertical,
                                       raster_pattern::horizontal, raster_pattern::cross,
                                       raster_pattern::none};
    struct Rect {
        int x0, y0, x1, y1;
    };
    // Inside, across each edge, wholly outside, and empty.
    const Rect rects[] = {
        {3, 2, 17, 7}, {-5, -3, 30, 20}, {20, 1, 40, 4}, {30, 0, 40, 5}, {5, 5, 5, 8}};
    for (raster_pattern pattern : patterns)
        for (int lw : {1, 2, 3})
            for (int lh : {1, 2})
                for (bool back : {false, true})
                    for (const Rect &r : rects) {
                        raster_paint p;
                        p.pattern = pattern;
                        p.line_w = lw;
                        p.line_h = lh;
                        p.back = back;
                        p.colour = FORE;
                        p.back_colour = BACK;
                        p.index = 3;
                        p.back_index = 5;
                        nap_picture pic{W, H, std::vector<uint32_t>(W * H, BEFORE)};
                        std::vector<int8_t> plane(W * H, -1);
                        p.plane = plane.data();
                        long n = raster_rect(pic, r.x0, r.y0, r.x1, r.y1, p);
                        SCOPED_TRACE(::testing::Message()
                                     << "pattern " << int(pattern) << " lw " << lw << " lh " << lh
                                     << " back " << back << " rect " << r.x0 << "," << r.y0 << "-"
                                     << r.x1 << "," << r.y1);
                        long painted = 0;
                        std::string wrong;
                        for (int y = 0; y < H; ++y)
                            for (int x = 0; x < W; ++x) {
                                uint32_t want = expected(p, x, y, r.x0, r.x1, r.y0, r.y1);
                                int8_t index = want == FORE ? 3 : want == BACK ? 5 : -1;
                                std::size_t at = std::size_t(y * W + x);
                                painted += want != BEFORE;
                                if (pic.pixels[at] != want || plane[at] != index)
                                    wrong += " " + std::to_string(x) + "," + std::to_string(y);
                            }
                        EXPECT_EQ(wrong, "");
                        EXPECT_EQ(n, painted);
                    }
}

} // namespace
