#include "naplps/raster.h"

#include <algorithm>
#include <cmath>

namespace {

bool pattern_on(const raster_paint &paint, int x, int y) {
    int lw = std::max(1, paint.line_w), lh = std::max(1, paint.line_h);
    bool v = ((x % (2 * lw)) + 2 * lw) % (2 * lw) < lw;
    bool h = ((y % (2 * lh)) + 2 * lh) % (2 * lh) < lh;
    switch (paint.pattern) {
    case raster_pattern::solid: return true;
    case raster_pattern::vertical: return v;
    case raster_pattern::horizontal: return h;
    case raster_pattern::cross: return v || h;
    case raster_pattern::none: return false;
    }
    return true;
}

// Clamps a double to the int range used for pixel indices, so that huge or NaN
// coordinates never overflow a conversion.
int to_pixel(double v) {
    if (!(v > -1e6)) return -1000000;
    if (v > 1e6) return 1000000;
    return int(std::floor(v));
}

long span(nap_picture &pic, int y, int x0, int x1, const raster_paint &paint) {
    if (y < 0 || y >= pic.height) return 0;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, pic.width);
    if (x0 >= x1) return 0;
    uint32_t *row = &pic.pixels[size_t(y) * size_t(pic.width)];
    long n = 0;
    for (int x = x0; x < x1; ++x)
        if (pattern_on(paint, x, y)) {
            row[x] = paint.colour;
            ++n;
        } else if (paint.back && paint.pattern != raster_pattern::none) {
            row[x] = paint.back_colour;
            ++n;
        }
    return n;
}

} // namespace

long raster_rect(nap_picture &pic, double x0, double y0, double x1, double y1,
                 const raster_paint &paint) {
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    int ix0 = to_pixel(x0 + 0.5), ix1 = to_pixel(x1 + 0.5);
    int iy0 = to_pixel(y0 + 0.5), iy1 = to_pixel(y1 + 0.5);
    iy0 = std::max(iy0, 0);
    iy1 = std::min(iy1, pic.height);
    long n = 0;
    for (int y = iy0; y < iy1; ++y) n += span(pic, y, ix0, ix1, paint);
    return n;
}

long raster_polygon(nap_picture &pic, const std::vector<raster_point> &points,
                    const raster_paint &paint) {
    size_t n = points.size();
    if (n < 3) return 0;
    double ymin = points[0].y, ymax = points[0].y;
    for (const raster_point &p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    int y0 = std::max(0, to_pixel(ymin)), y1 = std::min(pic.height - 1, to_pixel(ymax) + 1);
    std::vector<double> xs;
    long painted = 0;
    for (int y = y0; y <= y1; ++y) {
        double cy = y + 0.5;
        xs.clear();
        for (size_t i = 0; i < n; ++i) {
            const raster_point &a = points[i], &b = points[(i + 1) % n];
            if ((a.y <= cy) == (b.y <= cy)) continue;
            xs.push_back(a.x + (cy - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            painted += span(pic, y, to_pixel(xs[i] + 0.5), to_pixel(xs[i + 1] + 0.5), paint);
    }
    return painted;
}

long raster_line(nap_picture &pic, raster_point a, raster_point b, double pen_w, double pen_h,
                 const raster_paint &paint, uint16_t dash, double dash_len) {
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
        return 0;
    pen_w = std::max(1.0, std::min(pen_w, double(pic.width)));
    pen_h = std::max(1.0, std::min(pen_h, double(pic.height)));
    double dx = b.x - a.x, dy = b.y - a.y;
    double len = std::max(std::fabs(dx), std::fabs(dy));
    // Lines far off the picture cost nothing: clip the step count to what can show.
    int steps = int(std::min(len, 8.0 * (pic.width + pic.height)));
    dash_len = std::max(1.0, dash_len);
    long n = 0;
    for (int i = 0; i <= steps; ++i) {
        double t = steps ? double(i) / steps : 0;
        double x = a.x + dx * t, y = a.y + dy * t;
        if (dash != 0xffff) {
            int step = int(i * (len / std::max(1, steps)) / dash_len) & 15;
            if (!(dash >> (15 - step) & 1)) continue;
        }
        n += raster_rect(pic, x, y - pen_h + 1, x + pen_w, y + 1, paint);
    }
    return n;
}
