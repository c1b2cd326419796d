#include "naplps/raster.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Clamps a double to the int range used for pixel indices, so that huge or NaN
// coordinates never overflow a conversion.
int to_pixel(double v) {
    if (!(v > -1e6)) return -1000000;
    if (v > 1e6) return 1000000;
    return int(std::floor(v));
}

// Where x stands in a hatch of lines w wide with gaps as wide: on a line, and how many
// pixels from x on stay as they are.
struct Phase {
    bool on;
    int run;
};
Phase hatch_phase(int x, int w) {
    int p = ((x % (2 * w)) + 2 * w) % (2 * w);
    return p < w ? Phase{true, w - p} : Phase{false, 2 * w - p};
}

// One row from x0 to x1, a run of pixels at a time: a large fill costs a fill, not a
// pattern test per pixel. It takes a unit of work a pixel and a few more a run.
long span(nap_picture &pic, int y, int x0, int x1, const raster_paint &paint) {
    if (y < 0 || y >= pic.height) return 0;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, pic.width);
    if (paint.work) *paint.work -= RASTER_RUN_WORK + std::max(0, x1 - x0);
    if (x0 >= x1 || paint.pattern == raster_pattern::none) return 0;
    size_t at = size_t(y) * size_t(pic.width);
    uint32_t *row = &pic.pixels[at];
    int8_t *plane = paint.plane ? paint.plane + at : nullptr;
    auto fill = [&](int a, int b, bool fore) {
        if (!fore && !paint.back) return 0;
        std::fill(row + a, row + b, fore ? paint.colour : paint.back_colour);
        if (plane) std::fill(plane + a, plane + b, fore ? paint.index : paint.back_index);
        return b - a;
    };
    switch (paint.pattern) {
    case raster_pattern::horizontal:
        return fill(x0, x1, hatch_phase(y, std::max(1, paint.line_h)).on);
    case raster_pattern::cross:
        if (hatch_phase(y, std::max(1, paint.line_h)).on) return fill(x0, x1, true);
        break;
    case raster_pattern::vertical: break;
    default: return fill(x0, x1, true);
    }
    // Vertical lines: after the first run, lines and gaps alternate a width each.
    const int lw = std::max(1, paint.line_w);
    Phase v = hatch_phase(x0, lw);
    if (paint.work) *paint.work -= RASTER_RUN_WORK * ((x1 - x0) / lw + 1);
    long n = 0;
    for (int x = x0; x < x1;) {
        int end = int(std::min<long>(x1, long(x) + v.run));
        n += fill(x, end, v.on);
        x = end;
        v = {!v.on, lw};
    }
    return n;
}

bool spent(const raster_paint &paint) {
    return paint.work && *paint.work <= 0;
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
    for (int y = iy0; y < iy1 && !spent(paint); ++y) n += span(pic, y, ix0, ix1, paint);
    return n;
}

namespace {

long polygon(nap_picture &pic, const raster_point *points, size_t n, const raster_paint &paint) {
    if (n < 3) return 0;
    double ymin = points[0].y, ymax = points[0].y;
    for (size_t i = 0; i < n; ++i) {
        const raster_point &p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    int y0 = std::max(0, to_pixel(ymin)), y1 = std::min(pic.height - 1, to_pixel(ymax) + 1);
    thread_local std::vector<double> xs; // kept: a wide pen fills a polygon at every dash
    long painted = 0;
    for (int y = y0; y <= y1 && !spent(paint); ++y) {
        if (paint.work)
            *paint.work -= RASTER_ROW_WORK + RASTER_EDGE_WORK * static_cast<long long>(n);
        double cy = y + 0.5;
        xs.clear();
        // Each edge from the point before to this one; the crossings are sorted anyway.
        for (size_t j = n - 1, i = 0; i < n; j = i++) {
            const raster_point &a = points[j], &b = points[i];
            if ((a.y <= cy) == (b.y <= cy)) continue;
            xs.push_back(a.x + (cy - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            painted += span(pic, y, to_pixel(xs[i] + 0.5), to_pixel(xs[i + 1] + 0.5), paint);
    }
    return painted;
}

} // namespace

long raster_polygon(nap_picture &pic, const std::vector<raster_point> &points,
                    const raster_paint &paint) {
    return polygon(pic, points.data(), points.size(), paint);
}

// The pen swept from a to b: the convex hull of its corners at both ends, filled
// once, so that a wide pen costs its area and not its area at every step.
long sweep(nap_picture &pic, raster_point a, raster_point b, double pen_w, double pen_h,
           const raster_paint &paint) {
    if (paint.work) *paint.work -= RASTER_SWEEP_WORK;
    std::array<raster_point, 8> pts;
    size_t k = 0;
    for (raster_point p : {a, b})
        for (double ox : {0.0, pen_w})
            for (double oy : {-pen_h + 1, 1.0}) pts[k++] = {p.x + ox, p.y + oy};
    std::sort(pts.begin(), pts.end(), [](raster_point l, raster_point r) {
        return l.x < r.x || (l.x == r.x && l.y < r.y);
    });
    auto cross = [](raster_point o, raster_point p, raster_point q) {
        return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
    };
    std::array<raster_point, 2 * 8> hull;
    size_t size = 0;
    for (int pass = 0; pass < 2; ++pass) {
        size_t start = size;
        for (size_t i = 0; i < pts.size(); ++i) {
            raster_point p = pass ? pts[pts.size() - 1 - i] : pts[i];
            while (size >= start + 2 && cross(hull[size - 2], hull[size - 1], p) <= 0) --size;
            hull[size++] = p;
        }
        --size;
    }
    return polygon(pic, hull.data(), size, paint);
}

long raster_line(nap_picture &pic, raster_point a, raster_point b, double pen_w, double pen_h,
                 const raster_paint &paint, uint16_t dash, double dash_len) {
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
        return 0;
    pen_w = std::max(1.0, std::min(pen_w, double(pic.width)));
    pen_h = std::max(1.0, std::min(pen_h, double(pic.height)));
    double dx = b.x - a.x, dy = b.y - a.y;
    double len = std::max(std::fabs(dx), std::fabs(dy));
    bool wide = pen_w * pen_h > 9;
    if (dash == 0xffff && wide) return sweep(pic, a, b, pen_w, pen_h, paint);
    // Lines far off the picture cost nothing: clip the step count to what can show.
    int steps = int(std::min(len, 8.0 * (pic.width + pic.height)));
    dash_len = std::max(1.0, dash_len);
    double step_len = len / std::max(1, steps);
    long n = 0;
    int i = 0;
    while (i <= steps && !spent(paint)) {
        if (paint.work) *paint.work -= RASTER_STEP_WORK;
        double t = steps ? double(i) / steps : 0;
        raster_point p{a.x + dx * t, a.y + dy * t};
        int phase = int(i * step_len / dash_len) & 15;
        bool on = dash >> (15 - phase) & 1;
        if (!wide) {
            if (on) n += raster_rect(pic, p.x, p.y - pen_h + 1, p.x + pen_w, p.y + 1, paint);
            ++i;
            continue;
        }
        // A wide pen sweeps each dash whole.
        int j = i;
        while (j < steps && (int((j + 1) * step_len / dash_len) & 15) == phase) ++j;
        double u = steps ? double(j) / steps : 0;
        if (on) n += sweep(pic, p, {a.x + dx * u, a.y + dy * u}, pen_w, pen_h, paint);
        i = j + 1;
    }
    return n;
}
