// Filling and stroking on the picture, in pixel coordinates (x right, y down), clipped to
// it. No state of their own: the decoder says what to paint with.
#pragma once

#include <cstdint>
#include <vector>

#include "naplps/naplps.h"

// What a fill or a stroke paints: a colour, through a pattern of cells when one is set.
// none paints nothing: a mask the decoder cannot draw leaves what is under it.
enum class raster_pattern : uint8_t { solid, vertical, horizontal, cross, none };

struct raster_paint {
    uint32_t colour = 0xffffff;
    raster_pattern pattern = raster_pattern::solid;
    int line_w = 1; // a hatch's lines, as wide as the gaps between them
    int line_h = 1;
    bool back = false; // the gaps painted in back_colour, else left as they were
    uint32_t back_colour = 0;
    // The picture's plane of colour-map entries (one a pixel, -1 for a colour given
    // directly) and the entries painted into it, when the colour comes from the map.
    int8_t *plane = nullptr;
    int8_t index = -1;
    int8_t back_index = -1;
    // The drawing allowance, when there is one: every row looked at, pixel painted, edge
    // crossed and pen step takes a unit from it, and a drawing stops once it is spent.
    long long *work = nullptr;
};

// The work of drawing, in units of about a nanosecond, which painting a pixel takes at
// most: a run of pixels costs this besides its pixels, a polygon's row and each edge
// at each row it is looked at, a step of a thin pen and the sweep of a wide one.
constexpr long long RASTER_RUN_WORK = 4;
constexpr long long RASTER_ROW_WORK = 16;
constexpr long long RASTER_EDGE_WORK = 4;
constexpr long long RASTER_STEP_WORK = 32;
constexpr long long RASTER_SWEEP_WORK = 128;

struct raster_point {
    double x = 0;
    double y = 0;
};

// Fills [x0, x1) x [y0, y1), the corners in either order. Returns the pixels painted.
long raster_rect(nap_picture &pic, double x0, double y0, double x1, double y1,
                 const raster_paint &paint);

// Fills the polygon by the even-odd rule, sampling at pixel centres.
long raster_polygon(nap_picture &pic, const std::vector<raster_point> &points,
                    const raster_paint &paint);

// Strokes from a to b with a pen of pen_w x pen_h pixels hanging right and up from the
// path (at least one pixel each way). dash is a bit mask of 16 steps along the line
// (0xffff solid), stepping every dash_len pixels.
long raster_line(nap_picture &pic, raster_point a, raster_point b, double pen_w, double pen_h,
                 const raster_paint &paint, uint16_t dash, double dash_len);
