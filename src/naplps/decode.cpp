// The NAPLPS decoder: the code-extension layer (C0, C1, the G sets and the shifts), the
// picture description instructions, text in the primary, supplementary and mosaic sets,
// macros, and the drawing state they work on.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "naplps/font.h"
#include "naplps/naplps.h"
#include "naplps/raster.h"

namespace {

// The unit screen is 1 wide; the part of its height shown on the picture (0 up to the
// top) is a little more than the nominal 0.75, as on the terminals the pictures were
// drawn on, and 200/256 on the PC drawing programs' screens.
constexpr double k_screen_top = 0.8;
constexpr double k_pc_screen_top = 0.78125;

enum class code_set : uint8_t { primary, pdi, supplementary, mosaic, macro, drcs, kanji };

// What the bytes between a DEF control and END are being collected for.
enum class define_kind : uint8_t { none, macro, macro_run, texture, drcs, transmit };

enum class esc_state : uint8_t { none, start, g94, g96, multi, multi_g, c1_set, other };

// The picture description instructions, by their code in the PDI set.
enum pdi_op : uint8_t {
    op_reset = 0x20,
    op_domain = 0x21,
    op_text = 0x22,
    op_texture = 0x23,
    op_point_set_abs = 0x24,
    op_point_set_rel = 0x25,
    op_point_abs = 0x26,
    op_point_rel = 0x27,
    op_line_abs = 0x28,
    op_line_rel = 0x29,
    op_set_line_abs = 0x2a,
    op_set_line_rel = 0x2b,
    op_arc_outlined = 0x2c,
    op_arc_filled = 0x2d,
    op_set_arc_outlined = 0x2e,
    op_set_arc_filled = 0x2f,
    op_rect_outlined = 0x30,
    op_rect_filled = 0x31,
    op_set_rect_outlined = 0x32,
    op_set_rect_filled = 0x33,
    op_poly_outlined = 0x34,
    op_poly_filled = 0x35,
    op_set_poly_outlined = 0x36,
    op_set_poly_filled = 0x37,
    op_field = 0x38,
    op_incr_point = 0x39,
    op_incr_line = 0x3a,
    op_incr_poly_filled = 0x3b,
    op_set_color = 0x3c,
    op_wait = 0x3d,
    op_select_color = 0x3e,
    op_blink = 0x3f,
};

constexpr double pi = 3.14159265358979323846;
constexpr size_t k_max_operands = 1 << 18;
constexpr size_t k_max_macro = 1 << 16;
constexpr int k_max_macro_depth = 8;
// The drawing allowance, in the raster's units of work (about a nanosecond each, what
// painting a pixel takes at most): a picture starts with k_work_start pictures' worth
// of pixels, every byte of the stream adds 1 / k_work_byte_share of one, and what is
// left is kept up to the start's amount. Macros, rows, edges, pen steps and character
// cells all draw on it; once it is spent drawing stops (the stream is still taken in),
// so that any stream decodes in time proportional to its length. The heaviest sample
// picture needs a third of the start; the samples one after another, nearly all that
// their bytes add (bench/naplps_decode_bench measures the speed this keeps).
constexpr long long k_work_start = 64;
constexpr long long k_work_byte_share = 1024;
constexpr long long k_work_byte_min = 64; // the least a byte adds, for small pictures
// What the steps that paint no pixel of their own cost, and a character's pixel.
constexpr long long k_work_macro_byte = 20;
constexpr long long k_work_arc_point = 48;
constexpr long long k_work_line = 48;
constexpr long long k_work_pel = 32; // of an incremental point
constexpr long long k_work_char = 32;
constexpr long long k_work_cell = 64;
constexpr long long k_work_cell_pixel = 2;
constexpr long long k_work_turned_pixel = 4; // of a rotated character
// A texture mask is drawn at this size, the unit screen mapped onto it.
constexpr int k_mask_w = 64;
constexpr int k_mask_h = 50;

struct vec2 {
    double x = 0;
    double y = 0;
};

// Pixel columns begin to end of a character cell that fall in one column of its grid.
struct cell_run {
    int begin = 0;
    int end = 0;
    int col = 0;
};

// The colour map a decoder starts with and a reset loads: a grey scale in the first
// half, hues evenly spaced in the second.
constexpr std::array<uint32_t, 16> k_default_map = {
    0x000000, 0x242424, 0x484848, 0x6d6d6d, 0x919191, 0xb6b6b6, 0xdadada, 0xffffff,
    0x0000ff, 0xb600ff, 0xff0091, 0xff4800, 0xffff00, 0x48ff00, 0x00ff91, 0x00b6ff,
};

// The PC drawing programs' map: the pictures that open with an 8-bit DOMAIN came from
// them and were drawn for it.
constexpr std::array<uint32_t, 16> k_pc_map = {
    0x000000, 0xaa0000, 0x555555, 0x0000aa, 0xaaaaaa, 0xaa5500, 0x00aa00, 0xffffff,
    0x5555ff, 0xaa00aa, 0xff55ff, 0xff5555, 0xffff55, 0x55ff55, 0x55ffff, 0x00aaaa,
};

} // namespace

struct nap_decoder {
    nap_picture pic;
    // The colour-map entry each pixel was painted with (-1: a colour given directly),
    // so that a changed entry changes what was drawn with it, as on a terminal whose
    // map is its display's palette; dirty marks the entries changed since.
    std::vector<int8_t> plane;
    uint16_t dirty = 0;
    uint64_t changes = 0;
    bool drawn = false;
    nap_complete_fn on_complete = nullptr;
    void *complete_context = nullptr;

    // Code extension.
    std::array<code_set, 4> g{};
    int gl = 0;
    int gr = 1;
    int single_shift = -1;
    esc_state esc = esc_state::none;
    int esc_target = 0;
    bool esc_space = false;
    int kanji_first = -1;

    // Controls waiting for their parameter bytes.
    int aps_bytes = -1; // APS: row then column
    int aps_row = 0;
    int nsr_bytes = -1; // NSR: optional row and column
    bool repeat_wait = false;
    bool def_name_wait = false;
    define_kind def_pending = define_kind::none;
    int last_char = -1;
    code_set last_set = code_set::primary;

    // A definition being collected.
    define_kind defining = define_kind::none;
    int def_name = 0;
    std::vector<uint8_t> def_bytes;
    bool def_esc = false;
    // Shared, so that a running macro keeps its bytes when it redefines itself without
    // each call copying them.
    std::array<std::shared_ptr<const std::vector<uint8_t>>, 96> macros;
    const std::array<std::shared_ptr<const std::vector<uint8_t>>, 96> *outer_macros = nullptr;
    // Masks A to D: defined, and whether the definition painted anything.
    std::array<bool, 4> mask_defined{};
    std::array<bool, 4> mask_painted{};
    int macro_depth = 0;
    bool drawing_mask = false;

    // The drawing allowance (k_work_start): what is left, the most it holds, what each
    // byte of the stream adds (none in a mask's decoder, which spends its stream's).
    long long work = 0;
    long long work_cap = 0;
    long long work_byte = 0;
    uint64_t cut = 0; // drawings skipped or cut short for want of it
    // A clear is kept as its colour until something draws, so that clears one after
    // another cost nothing. The stream pays for it when it draws on it (owed), whether
    // or not a look at the picture has painted it meanwhile.
    bool clear_pending = false;
    bool clear_owed = false;
    uint32_t clear_colour = 0;
    int8_t clear_index = -1;
    std::vector<cell_run> cell_runs; // a character cell's pixel columns by grid column

    // The PDI being collected.
    int op = -1;
    std::vector<uint8_t> operands;

    // Domain.
    int single_len = 1;
    int multi_len = 3;
    bool three_d = false;
    vec2 pel;

    // Drawing point and the active field.
    vec2 pos;
    vec2 field_origin;
    vec2 field_size{1.0, k_screen_top};
    double top = k_screen_top;

    // Colour.
    int color_mode = 0;
    uint32_t draw_color = 0xffffff;
    int fg_index = 7;
    int bg_index = 0;
    std::array<uint32_t, 16> map = k_default_map;
    bool first_byte = true;

    // Texture.
    int fill_pattern = 0;
    int line_texture = 0;
    bool highlight = false;
    vec2 mask{1.0 / 40, 5.0 / 128};

    // Text.
    vec2 cfield{1.0 / 40, 5.0 / 128};
    int rotation = 0;
    int path = 0;
    int char_spacing = 0;
    int row_spacing = 0;
    bool reverse = false;
    bool underline = false;

    // Incremental point.
};

namespace {

void take(nap_decoder *d, uint8_t b);

// ---- The picture ----

double px_x(const nap_decoder *d, double x) {
    return x * d->pic.width;
}
double px_y(const nap_decoder *d, double y) {
    return (d->top - y) * d->pic.height / d->top;
}
double px_w(const nap_decoder *d, double w) {
    return w * d->pic.width;
}
double px_h(const nap_decoder *d, double h) {
    return h * d->pic.height / d->top;
}

void note_drawn(nap_decoder *d, long pixels) {
    if (d->work <= 0) ++d->cut; // it may have stopped short
    if (pixels <= 0) return;
    d->drawn = true;
    ++d->changes;
}

long long area(const nap_decoder *d) {
    return static_cast<long long>(d->pic.pixels.size());
}

// The clear kept back, painted now.
void paint_clear(nap_decoder *d) {
    if (!d->clear_pending) return;
    d->clear_pending = false;
    std::fill(d->pic.pixels.begin(), d->pic.pixels.end(), d->clear_colour);
    std::fill(d->plane.begin(), d->plane.end(), d->clear_index);
}

// Whether what is left of the allowance lets one more drawing start; the picture is
// made ready for it. A drawing that finds it spent is counted and skipped.
bool may_draw(nap_decoder *d) {
    if (d->work <= 0) {
        ++d->cut;
        return false;
    }
    if (d->clear_owed) {
        d->clear_owed = false;
        d->work -= area(d);
    }
    paint_clear(d);
    return true;
}

// Repaints the pixels of the map entries changed since the last time; the stream pays
// for it (charge), a look at the picture does not, so that what is drawn never depends
// on when the picture was looked at.
void resolve(nap_decoder *d, bool charge) {
    if (!d->dirty) return;
    if (d->clear_pending) {
        // Nothing is drawn on the clear: only its own colour can have changed.
        if (d->clear_index >= 0) d->clear_colour = d->map[size_t(d->clear_index)];
        d->dirty = 0;
        ++d->changes;
        return;
    }
    for (size_t i = 0; i < d->plane.size(); ++i) {
        int8_t e = d->plane[i];
        if (e >= 0 && (d->dirty >> e & 1)) d->pic.pixels[i] = d->map[size_t(e)];
    }
    if (charge) d->work -= area(d); // owed, when it is spent: a recolouring is never skipped
    d->dirty = 0;
    ++d->changes;
}

void clear_picture(nap_decoder *d, uint32_t color, int8_t index = -1) {
    if (d->drawn && d->on_complete) {
        resolve(d, true);
        d->on_complete(d->pic, d->complete_context);
    }
    // Every pixel takes the clear's colour as it now is: no earlier change of the map
    // is left to show.
    d->dirty = 0;
    d->clear_pending = true;
    d->clear_owed = true;
    d->clear_colour = color;
    d->clear_index = index;
    d->drawn = false;
    ++d->changes;
}

uint32_t fg_color(const nap_decoder *d) {
    return d->color_mode == 0 ? d->draw_color : d->map[size_t(d->fg_index) & 15];
}

int8_t fg_entry(const nap_decoder *d) {
    return d->color_mode == 0 ? int8_t(-1) : int8_t(d->fg_index & 15);
}

// Paints with the drawing colour, through the map when it comes from it.
raster_paint plain_paint(nap_decoder *d) {
    raster_paint p;
    p.colour = fg_color(d);
    p.plane = d->plane.data();
    p.index = fg_entry(d);
    p.work = &d->work;
    return p;
}

// Masks drawn by a definition fill throughout, as the terminals these pictures were
// made for did; an undefined one, or one whose definition drew nothing, leaves the
// area as it was.
raster_paint fill_paint(nap_decoder *d) {
    raster_paint p = plain_paint(d);
    int pattern = d->fill_pattern & 7;
    if (pattern >= 4) {
        size_t slot = size_t(pattern - 4);
        pattern = d->mask_defined[slot] && d->mask_painted[slot] ? 0 : -1;
    }
    switch (pattern) {
    case -1: p.pattern = raster_pattern::none; break;
    case 1: p.pattern = raster_pattern::vertical; break;
    case 2: p.pattern = raster_pattern::horizontal; break;
    case 3: p.pattern = raster_pattern::cross; break;
    default: p.pattern = raster_pattern::solid; break;
    }
    // Hatch lines a pel wide, a pel apart.
    p.line_w = std::max(1, int(std::lround(std::min(px_w(d, std::fabs(d->pel.x)), 4096.0))));
    p.line_h = std::max(1, int(std::lround(std::min(px_h(d, std::fabs(d->pel.y)), 4096.0))));
    if (d->color_mode == 2) {
        p.back = true;
        p.back_colour = d->map[size_t(d->bg_index) & 15];
        p.back_index = int8_t(d->bg_index & 15);
    }
    return p;
}

raster_paint line_paint(nap_decoder *d) {
    return plain_paint(d);
}

uint16_t line_dash(const nap_decoder *d) {
    switch (d->line_texture) {
    case 1: return 0xcccc; // dotted
    case 2: return 0xff00; // dashed
    case 3: return 0xff18; // dot-dash
    default: return 0xffff;
    }
}

raster_point to_px(const nap_decoder *d, vec2 p) {
    return {px_x(d, p.x), px_y(d, p.y)};
}

void draw_line(nap_decoder *d, vec2 a, vec2 b) {
    if (!may_draw(d)) return;
    d->work -= k_work_line;
    long n = raster_line(d->pic, to_px(d, a), to_px(d, b), px_w(d, std::fabs(d->pel.x)),
                         px_h(d, std::fabs(d->pel.y)), line_paint(d), line_dash(d),
                         std::max(2.0, d->pic.width / 256.0));
    note_drawn(d, n);
}

void draw_point(nap_decoder *d, vec2 p) {
    if (!may_draw(d)) return;
    double w = std::max(1.0, px_w(d, std::fabs(d->pel.x)));
    double h = std::max(1.0, px_h(d, std::fabs(d->pel.y)));
    raster_point q = to_px(d, p);
    note_drawn(d, raster_rect(d->pic, q.x, q.y - h + 1, q.x + w, q.y + 1, line_paint(d)));
}

void draw_polygon(nap_decoder *d, const std::vector<vec2> &pts, bool filled) {
    if (pts.empty()) return;
    if (!may_draw(d)) return;
    if (filled && pts.size() >= 3) {
        std::vector<raster_point> px;
        px.reserve(pts.size());
        for (vec2 p : pts) px.push_back(to_px(d, p));
        note_drawn(d, raster_polygon(d->pic, px, fill_paint(d)));
        if (d->fill_pattern != 0) return;
    }
    if (pts.size() == 1) {
        draw_point(d, pts[0]);
        return;
    }
    uint16_t dash = d->line_texture;
    if (filled) d->line_texture = 0;
    for (size_t i = 0; i < pts.size(); ++i) draw_line(d, pts[i], pts[(i + 1) % pts.size()]);
    d->line_texture = dash;
}

void draw_rect(nap_decoder *d, vec2 at, vec2 size, bool filled) {
    vec2 c{at.x + size.x, at.y + size.y};
    if (filled) {
        if (!may_draw(d)) return;
        raster_point a = to_px(d, at), b = to_px(d, c);
        note_drawn(d, raster_rect(d->pic, a.x, a.y, b.x, b.y, fill_paint(d)));
        return;
    }
    draw_polygon(d, {at, {c.x, at.y}, c, {at.x, c.y}}, false);
}

// ---- Operands ----

// Bits of the data bytes from `from`, count bytes wide, padded with zero bytes when the
// stream gave fewer.
struct operand_reader {
    const std::vector<uint8_t> &bytes;
    size_t at = 0;

    bool more() const { return at < bytes.size(); }
    int fixed() { return at < bytes.size() ? bytes[at++] & 0x3f : 0; }
};

uint32_t read_single(nap_decoder *d, operand_reader &r, int &bits) {
    uint32_t v = 0;
    for (int i = 0; i < d->single_len; ++i) v = v << 6 | uint32_t(r.fixed());
    bits = 6 * d->single_len;
    return v;
}

vec2 read_point(nap_decoder *d, operand_reader &r) {
    int64_t x = 0, y = 0;
    int bits;
    if (!d->three_d) {
        for (int i = 0; i < d->multi_len; ++i) {
            int b = r.fixed();
            x = x << 3 | (b >> 3 & 7);
            y = y << 3 | (b & 7);
        }
        bits = 3 * d->multi_len;
    } else {
        for (int i = 0; i < d->multi_len; ++i) {
            int b = r.fixed();
            x = x << 2 | (b >> 4 & 3);
            y = y << 2 | (b >> 2 & 3);
        }
        bits = 2 * d->multi_len;
    }
    int64_t half = int64_t(1) << (bits - 1);
    if (x >= half) x -= 2 * half;
    if (y >= half) y -= 2 * half;
    return {double(x) / double(half), double(y) / double(half)};
}

uint32_t read_color(nap_decoder *d, operand_reader &r) {
    uint32_t g = 0, red = 0, b = 0;
    // A colour given in fewer bytes than a multi-value spans the whole range in those.
    int n = int(std::min(size_t(d->multi_len), r.bytes.size() - std::min(r.at, r.bytes.size())));
    if (n == 0) n = 1;
    for (int i = 0; i < n; ++i) {
        int v = r.fixed();
        g = g << 2 | (v >> 4 & 2) | (v >> 2 & 1);
        red = red << 2 | (v >> 3 & 2) | (v >> 1 & 1);
        b = b << 2 | (v >> 2 & 2) | (v & 1);
    }
    uint32_t max = (uint32_t(1) << (2 * n)) - 1;
    auto scale = [max](uint32_t c) { return uint32_t((uint64_t(c) * 255 + max / 2) / max); };
    return scale(red) << 16 | scale(g) << 8 | scale(b);
}

int color_index(uint32_t value, int bits) {
    return int(value >> (bits - 4)) & 15;
}

// ---- The PDIs ----

void reset_domain(nap_decoder *d) {
    d->single_len = 1;
    d->multi_len = 3;
    d->three_d = false;
    d->pel = {};
}

void reset_text(nap_decoder *d) {
    d->cfield = {1.0 / 40, 5.0 / 128};
    d->rotation = d->path = d->char_spacing = d->row_spacing = 0;
    d->reverse = d->underline = false;
}

void reset_texture(nap_decoder *d) {
    d->fill_pattern = d->line_texture = 0;
    d->highlight = false;
    d->mask = {1.0 / 40, 5.0 / 128};
}

void reset_field(nap_decoder *d) {
    d->field_origin = {};
    d->field_size = {1.0, d->top};
}

void home(nap_decoder *d) {
    d->pos = {d->field_origin.x, d->field_origin.y + d->field_size.y - d->cfield.y};
}

// The first byte: the domain (bit 0), the colour mode and map (bits 1-2) and the screen
// (bits 3-5: cleared when any is set, to black with bit 3, else to the drawing
// colour); the second: text (bit 0), blink (1), field (2) and texture (3).
void pdi_reset(nap_decoder *d, operand_reader &r) {
    int a = r.fixed(), b = r.fixed();
    if (a & 1) reset_domain(d);
    int clear = a >> 3 & 7;
    if (clear & 1)
        clear_picture(d, 0);
    else if (clear)
        clear_picture(d, fg_color(d), fg_entry(d));
    if (a & 0x06) {
        d->map = k_default_map;
        d->dirty = 0xffff;
        d->color_mode = 0;
        d->draw_color = 0xffffff;
        d->fg_index = 7;
        d->bg_index = 0;
    }
    if (b & 1) reset_text(d);
    if (b & 4) reset_field(d);
    if (b & 8) reset_texture(d);
    if (clear) d->pos = {0, 0.75};
}

void pdi_domain(nap_decoder *d, operand_reader &r) {
    if (!r.more()) return;
    int a = r.fixed();
    d->three_d = a & 0x20;
    d->multi_len = (a >> 2 & 7) + 1;
    d->single_len = (a & 3) + 1;
    if (r.more()) d->pel = read_point(d, r);
}

void pdi_text(nap_decoder *d, operand_reader &r) {
    if (r.more()) {
        int a = r.fixed();
        d->char_spacing = a >> 4 & 3;
        d->rotation = a & 3;
        d->path = a >> 2 & 3;
    }
    if (r.more()) {
        int b = r.fixed();
        d->row_spacing = b >> 4 & 3;
    }
    if (r.more()) {
        vec2 f = read_point(d, r);
        if (f.x != 0 || f.y != 0) d->cfield = {std::fabs(f.x), std::fabs(f.y)};
    }
}

void pdi_texture(nap_decoder *d, operand_reader &r) {
    if (r.more()) {
        int a = r.fixed();
        d->fill_pattern = a >> 3 & 7;
        d->highlight = a & 4;
        d->line_texture = a & 3;
    }
    if (r.more()) d->mask = read_point(d, r);
}

void pdi_points(nap_decoder *d, operand_reader &r, bool relative, bool draw) {
    while (r.more()) {
        vec2 p = read_point(d, r);
        if (relative) p = {d->pos.x + p.x, d->pos.y + p.y};
        d->pos = p;
        if (draw) draw_point(d, p);
    }
}

void pdi_lines(nap_decoder *d, operand_reader &r, bool set_first, bool relative) {
    if (set_first && r.more()) {
        vec2 p = read_point(d, r);
        d->pos = relative ? vec2{d->pos.x + p.x, d->pos.y + p.y} : p;
        if (!r.more()) draw_point(d, d->pos);
    }
    while (r.more()) {
        vec2 p = read_point(d, r);
        if (relative) p = {d->pos.x + p.x, d->pos.y + p.y};
        draw_line(d, d->pos, p);
        d->pos = p;
    }
}

void pdi_rects(nap_decoder *d, operand_reader &r, bool set_first, bool filled) {
    while (r.more()) {
        if (set_first) {
            d->pos = read_point(d, r);
            if (!r.more()) return;
        }
        vec2 size = read_point(d, r);
        draw_rect(d, d->pos, size, filled);
        d->pos.x += size.x;
        d->pos.y += size.y;
    }
}

void pdi_poly(nap_decoder *d, operand_reader &r, bool set_first, bool filled) {
    if (set_first) {
        if (!r.more()) return;
        d->pos = read_point(d, r);
    }
    std::vector<vec2> pts{d->pos};
    vec2 at = d->pos;
    while (r.more()) {
        vec2 p = read_point(d, r);
        at = {at.x + p.x, at.y + p.y};
        pts.push_back(at);
    }
    draw_polygon(d, pts, filled);
}

// The arc from the drawing point through a middle point to an end point (each given
// from the one before); one point alone is the far end of a circle's diameter.
void pdi_arc(nap_decoder *d, operand_reader &r, bool set_first, bool filled) {
    if (set_first) {
        if (!r.more()) return;
        d->pos = read_point(d, r);
    }
    vec2 p0 = d->pos;
    if (!r.more()) {
        draw_point(d, p0);
        return;
    }
    vec2 m = read_point(d, r);
    vec2 p1{p0.x + m.x, p0.y + m.y};
    std::vector<vec2> pts;
    // An arc that ends where it began is the circle on the diameter to its middle point.
    bool circle = !r.more();
    vec2 e;
    if (!circle) {
        e = read_point(d, r);
        circle = std::hypot(m.x + e.x, m.y + e.y) <= 1e-3 * std::hypot(m.x, m.y);
    }
    // Its points cost their reckoning, drawn or not.
    if (!may_draw(d)) {
        if (!circle) d->pos = {p1.x + e.x, p1.y + e.y};
        return;
    }
    if (circle) {
        d->work -= 181 * k_work_arc_point;
        vec2 c{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2};
        double rad = std::hypot(p1.x - p0.x, p1.y - p0.y) / 2;
        double a0 = std::atan2(p0.y - c.y, p0.x - c.x);
        for (int i = 0; i <= 180; ++i) {
            double a = a0 + 2 * pi * i / 180;
            pts.push_back({c.x + rad * std::cos(a), c.y + rad * std::sin(a)});
        }
        draw_polygon(d, pts, filled);
        return;
    }
    vec2 p2{p1.x + e.x, p1.y + e.y};
    // The circle through the three points.
    double ax = p0.x, ay = p0.y, bx = p1.x, by = p1.y, cx = p2.x, cy = p2.y;
    double den = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    if (std::fabs(den) < 1e-12) {
        pts = {p0, p1, p2};
        if (filled)
            draw_polygon(d, pts, true);
        else {
            draw_line(d, p0, p1);
            draw_line(d, p1, p2);
        }
        d->pos = p2;
        return;
    }
    double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    vec2 c{(a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / den,
           (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / den};
    double rad = std::hypot(ax - c.x, ay - c.y);
    double t0 = std::atan2(ay - c.y, ax - c.x);
    double t1 = std::atan2(by - c.y, bx - c.x);
    double t2 = std::atan2(cy - c.y, cx - c.x);
    auto norm = [](double t) {
        while (t < 0) t += 2 * pi;
        while (t >= 2 * pi) t -= 2 * pi;
        return t;
    };
    // Counter-clockwise from p0: does it meet p1 before p2?
    double s1 = norm(t1 - t0), s2 = norm(t2 - t0);
    double sweep = s1 < s2 ? s2 : s2 - 2 * pi;
    int steps = std::clamp(int(std::fabs(sweep) * 40), 8, 360);
    d->work -= (steps + 1) * k_work_arc_point;
    for (int i = 0; i <= steps; ++i) {
        double a = t0 + sweep * i / steps;
        pts.push_back({c.x + rad * std::cos(a), c.y + rad * std::sin(a)});
    }
    if (filled)
        draw_polygon(d, pts, true);
    else
        for (size_t i = 0; i + 1 < pts.size(); ++i) draw_line(d, pts[i], pts[i + 1]);
    d->pos = p2;
}

void pdi_field(nap_decoder *d, operand_reader &r) {
    if (!r.more()) {
        reset_field(d);
    } else {
        d->field_origin = read_point(d, r);
        if (r.more()) {
            vec2 s = read_point(d, r);
            // The most negative size stands for the whole width or height.
            if (s.x <= -1) s.x = 1;
            if (s.y <= -1) s.y = 1;
            if (s.x < 0) {
                d->field_origin.x += s.x;
                s.x = -s.x;
            }
            if (s.y < 0) {
                d->field_origin.y += s.y;
                s.y = -s.y;
            }
            d->field_size = s;
        }
    }
    d->pos = {d->field_origin.x, d->field_origin.y + d->field_size.y};
}

// Pels of the field, left to right and top down, each a colour index of as many bits
// as the first byte says.
void pdi_incr_point(nap_decoder *d, operand_reader &r) {
    if (!r.more()) return;
    int bits = r.fixed();
    if (bits < 1 || bits > 24) bits = 4;
    double pw = d->pel.x != 0 ? std::fabs(d->pel.x) : 1.0 / d->pic.width;
    double ph = d->pel.y != 0 ? std::fabs(d->pel.y) : d->top / d->pic.height;
    vec2 at = {d->field_origin.x, d->field_origin.y + d->field_size.y - ph};
    double right = d->field_origin.x + d->field_size.x - pw / 2;
    uint32_t acc = 0;
    int have = 0;
    while (r.more() || have >= bits) {
        while (have < bits && r.more()) {
            acc = (acc << 6 | uint32_t(r.fixed())) & 0xffffff;
            have += 6;
        }
        if (have < bits) break;
        uint32_t v = acc >> (have - bits) & ((1u << bits) - 1);
        have -= bits;
        int index = bits >= 4 ? int(v >> (bits - 4)) : int(v << (4 - bits));
        if (may_draw(d)) {
            d->work -= k_work_pel;
            raster_paint p;
            p.colour = d->map[size_t(index) & 15];
            p.plane = d->plane.data();
            p.index = int8_t(index & 15);
            p.work = &d->work;
            raster_point a = to_px(d, at), b = to_px(d, {at.x + pw, at.y + ph});
            note_drawn(d, raster_rect(d->pic, a.x, a.y, b.x, b.y, p));
        }
        at.x += pw;
        if (at.x >= right) {
            at.x = d->field_origin.x;
            at.y -= ph;
            if (at.y < d->field_origin.y - ph / 2) break;
        }
    }
}

// A step size, then each byte carries moves of that step: (b5 b4) (b3 b2) (b1 b0) pairs
// of x and y direction bits.
void pdi_incr_line(nap_decoder *d, operand_reader &r, bool filled) {
    if (!r.more()) return;
    vec2 step = read_point(d, r);
    std::vector<vec2> pts{d->pos};
    while (r.more()) {
        int b = r.fixed();
        for (int k = 2; k >= 0; --k) {
            int m = b >> (2 * k) & 3;
            vec2 q = pts.back();
            switch (m) {
            case 0: q.x += step.x; break;
            case 1: q.y += step.y; break;
            case 2: q.x -= step.x; break;
            case 3: q.y -= step.y; break;
            }
            pts.push_back(q);
        }
    }
    if (filled) {
        draw_polygon(d, pts, true);
    } else {
        for (size_t i = 0; i + 1 < pts.size(); ++i) draw_line(d, pts[i], pts[i + 1]);
    }
    d->pos = pts.back();
}

void pdi_set_color(nap_decoder *d, operand_reader &r) {
    if (!r.more()) return;
    if (d->color_mode == 0) {
        d->draw_color = read_color(d, r);
        return;
    }
    int index = d->fg_index;
    while (r.more()) {
        d->map[size_t(index) & 15] = read_color(d, r);
        d->dirty |= uint16_t(1u << (index & 15));
        index = (index + 1) & 15;
    }
}

void pdi_select_color(nap_decoder *d, operand_reader &r) {
    if (!r.more()) {
        d->color_mode = 0;
        return;
    }
    int bits;
    uint32_t v = read_single(d, r, bits);
    d->fg_index = color_index(v, bits);
    if (r.more()) {
        uint32_t w = read_single(d, r, bits);
        d->bg_index = color_index(w, bits);
        d->color_mode = 2;
    } else {
        d->color_mode = 1;
    }
}

void run_pdi(nap_decoder *d) {
    if (d->op < 0) return;
    int op = d->op;
    d->op = -1;
    operand_reader r{d->operands};
    switch (op) {
    case op_reset: pdi_reset(d, r); break;
    case op_domain: pdi_domain(d, r); break;
    case op_text: pdi_text(d, r); break;
    case op_texture: pdi_texture(d, r); break;
    case op_point_set_abs: pdi_points(d, r, false, false); break;
    case op_point_set_rel: pdi_points(d, r, true, false); break;
    case op_point_abs: pdi_points(d, r, false, true); break;
    case op_point_rel: pdi_points(d, r, true, true); break;
    case op_line_abs: pdi_lines(d, r, false, false); break;
    case op_line_rel: pdi_lines(d, r, false, true); break;
    case op_set_line_abs: pdi_lines(d, r, true, false); break;
    case op_set_line_rel: pdi_lines(d, r, true, true); break;
    case op_arc_outlined: pdi_arc(d, r, false, false); break;
    case op_arc_filled: pdi_arc(d, r, false, true); break;
    case op_set_arc_outlined: pdi_arc(d, r, true, false); break;
    case op_set_arc_filled: pdi_arc(d, r, true, true); break;
    case op_rect_outlined: pdi_rects(d, r, false, false); break;
    case op_rect_filled: pdi_rects(d, r, false, true); break;
    case op_set_rect_outlined: pdi_rects(d, r, true, false); break;
    case op_set_rect_filled: pdi_rects(d, r, true, true); break;
    case op_poly_outlined: pdi_poly(d, r, false, false); break;
    case op_poly_filled: pdi_poly(d, r, false, true); break;
    case op_set_poly_outlined: pdi_poly(d, r, true, false); break;
    case op_set_poly_filled: pdi_poly(d, r, true, true); break;
    case op_field: pdi_field(d, r); break;
    case op_incr_point:
        // Pels in a mask definition leave it undefined: the terminals these pictures
        // were made on filled such masks with nothing.
        if (!d->drawing_mask) pdi_incr_point(d, r);
        break;
    case op_incr_line: pdi_incr_line(d, r, false); break;
    case op_incr_poly_filled: pdi_incr_line(d, r, true); break;
    case op_set_color: pdi_set_color(d, r); break;
    case op_select_color: pdi_select_color(d, r); break;
    default: break; // wait and blink change nothing in a still picture
    }
    d->operands.clear();
}

// ---- Text ----

// Text rotates by quarter turns: a vector of the character's own frame (x along its
// baseline, y up its cell) in the unit screen's.
vec2 rotated(const nap_decoder *d, vec2 v) {
    switch (d->rotation & 3) {
    case 1: return {-v.y, v.x};
    case 2: return {-v.x, -v.y};
    case 3: return {v.y, -v.x};
    default: return v;
    }
}

vec2 char_advance(const nap_decoder *d) {
    static constexpr double spacing[4] = {1.0, 1.25, 1.5, 1.0};
    double w = d->cfield.x * spacing[d->char_spacing & 3];
    double h = d->cfield.y;
    // The path is the screen's direction, a cell's width across and its height up or
    // down, whatever the characters' rotation.
    switch (d->path & 3) {
    case 1: return {-w, 0};
    case 2: return {0, h};
    case 3: return {0, -h};
    default: return {w, 0};
    }
}

double row_advance(const nap_decoder *d) {
    static constexpr double spacing[4] = {1.0, 1.25, 1.5, 2.0};
    return d->cfield.y * spacing[d->row_spacing & 3];
}

// Back to the field's edge where the rotated rows start.
void carriage_return(nap_decoder *d) {
    switch (d->rotation & 3) {
    case 1: d->pos.y = d->field_origin.y; break;
    case 2: d->pos.x = d->field_origin.x + d->field_size.x; break;
    case 3: d->pos.y = d->field_origin.y + d->field_size.y; break;
    default: d->pos.x = d->field_origin.x; break;
    }
}

void line_down(nap_decoder *d) {
    vec2 v = rotated(d, {0, -row_advance(d)});
    d->pos.x += v.x;
    d->pos.y += v.y;
}

// Paints one character cell at the drawing point: the cell's background in the
// two-colour mode, then the dots that on(col, row) sets on a grid of cols x rows, the
// top row first, all turned with the text's rotation.
template <typename Dots> void paint_cell(nap_decoder *d, int cols, int rows, Dots on) {
    double w = d->cfield.x, h = d->cfield.y;
    if (!(px_w(d, w) > 0.5) || !(px_h(d, h) > 0.5)) return;
    if (cols < 1 || rows < 1 || cols * rows > 256) return;
    const bool turned = (d->rotation & 3) != 0;
    // The pixels to look at: the cell's, or the bounds of the rotated cell's corners.
    double x0 = px_x(d, d->pos.x), x1 = px_x(d, d->pos.x + w);
    double y1 = px_y(d, d->pos.y), y0 = px_y(d, d->pos.y + h);
    vec2 eu = rotated(d, {1, 0}), ev = rotated(d, {0, 1});
    double lo_x = x0, hi_x = x1, lo_y = y0, hi_y = y1;
    if (turned) {
        lo_x = lo_y = 1e9;
        hi_x = hi_y = -1e9;
        for (vec2 c : {vec2{0, 0}, vec2{w, 0}, vec2{0, h}, vec2{w, h}}) {
            double ux = d->pos.x + c.x * eu.x + c.y * ev.x, uy = d->pos.y + c.x * eu.y + c.y * ev.y;
            lo_x = std::min(lo_x, px_x(d, ux));
            hi_x = std::max(hi_x, px_x(d, ux));
            lo_y = std::min(lo_y, px_y(d, uy));
            hi_y = std::max(hi_y, px_y(d, uy));
        }
    }
    int ix0 = std::max(0, int(std::floor(std::max(lo_x, -1.0) + 0.5))),
        ix1 = std::min(d->pic.width, int(std::floor(std::min(hi_x, 1e6) + 0.5)));
    int iy0 = std::max(0, int(std::floor(std::max(lo_y, -1.0) + 0.5))),
        iy1 = std::min(d->pic.height, int(std::floor(std::min(hi_y, 1e6) + 0.5)));
    if (ix0 >= ix1 || iy0 >= iy1) return; // off the picture
    if (!may_draw(d)) return;
    d->work -= k_work_cell + (turned ? k_work_turned_pixel : k_work_cell_pixel) *
                                 static_cast<long long>(ix1 - ix0) * (iy1 - iy0);
    uint32_t fg = fg_color(d), bg = d->map[size_t(d->bg_index) & 15];
    int8_t fe = fg_entry(d), be = int8_t(d->bg_index & 15);
    if (d->reverse) {
        std::swap(fg, bg);
        std::swap(fe, be);
    }
    bool opaque = d->color_mode == 2 || d->reverse;
    // The grid's dots once, rather than the glyph's at every pixel.
    std::array<bool, 256> grid{};
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            grid[size_t(row * cols + col)] = on(col, row) || (d->underline && row == rows - 1);
    auto dot_at = [&](int col, int row) {
        return col >= 0 && col < cols && row >= 0 && row < rows
                   ? grid[size_t(row * cols + col)]
                   : on(col, row) || (d->underline && row == rows - 1);
    };
    long n = 0;
    uint32_t *pixels = d->pic.pixels.data();
    int8_t *plane = d->plane.data();
    const size_t width = size_t(d->pic.width);
    if (!turned) {
        // The pixel columns in runs of one grid column each, so that a row of the cell
        // is a few fills.
        d->cell_runs.clear();
        for (int x = ix0; x < ix1; ++x) {
            int col = int((x + 0.5 - x0) * cols / (x1 - x0));
            if (d->cell_runs.empty() || d->cell_runs.back().col != col)
                d->cell_runs.push_back({x, x, col});
            ++d->cell_runs.back().end;
        }
        for (int y = iy0; y < iy1; ++y) {
            int row = int((y + 0.5 - y0) * rows / (y1 - y0));
            uint32_t *prow = pixels + size_t(y) * width;
            int8_t *plrow = plane + size_t(y) * width;
            for (const cell_run &r : d->cell_runs) {
                bool dot = dot_at(r.col, row);
                if (!dot && !opaque) continue;
                std::fill(prow + r.begin, prow + r.end, dot ? fg : bg);
                std::fill(plrow + r.begin, plrow + r.end, dot ? fe : be);
                n += r.end - r.begin;
            }
        }
        note_drawn(d, n);
        return;
    }
    double sx = 1.0 / d->pic.width, sy = d->top / d->pic.height;
    for (int y = iy0; y < iy1; ++y) {
        double uy = d->top - (y + 0.5) * sy - d->pos.y;
        for (int x = ix0; x < ix1; ++x) {
            double ux = (x + 0.5) * sx - d->pos.x;
            double u = ux * eu.x + uy * eu.y, v = ux * ev.x + uy * ev.y;
            if (u < 0 || u >= w || v < 0 || v >= h) continue;
            bool dot = dot_at(int(u / w * cols), int((h - v) / h * rows));
            if (!dot && !opaque) continue;
            size_t at = size_t(y) * width + size_t(x);
            pixels[at] = dot ? fg : bg;
            plane[at] = dot ? fe : be;
            ++n;
        }
    }
    note_drawn(d, n);
}

void advance(nap_decoder *d) {
    vec2 a = char_advance(d);
    d->pos.x += a.x;
    d->pos.y += a.y;
}

// A character that would cross the field's right edge starts the next row instead.
void wrap_if_full(nap_decoder *d) {
    if ((d->path & 3) == 0 && (d->rotation & 3) == 0 &&
        d->pos.x + d->cfield.x > d->field_origin.x + d->field_size.x + 1e-9) {
        carriage_return(d);
        line_down(d);
    }
}

void draw_primary(nap_decoder *d, uint8_t c) {
    const std::array<uint8_t, 9> *glyph = font_primary(c);
    // Five dots across in a cell eight wide, nine rows below one blank one.
    paint_cell(d, 8, 10, [glyph](int col, int row) {
        if (!glyph || col < 1 || col > 6 || row < 1 || row > 9) return false;
        int gc = (col - 1) * 5 / 6;
        return ((*glyph)[size_t(row - 1)] >> (4 - gc) & 1) != 0;
    });
}

// Block mosaics: six cells, two across and three down.
void draw_mosaic(nap_decoder *d, uint8_t c) {
    if (c >= 0x40 && c < 0x60) {
        draw_primary(d, c);
        return;
    }
    int bits = (c & 0x1f) | ((c & 0x40) ? 0x20 : 0);
    paint_cell(d, 2, 3, [bits](int col, int row) {
        if (col < 0 || col > 1 || row < 0 || row > 2) return false;
        return (bits >> (row * 2 + col) & 1) != 0;
    });
}

void draw_char(nap_decoder *d, code_set set, uint8_t c) {
    if (c == 0x7f) return;
    d->work -= k_work_char; // the repeats stop once it is spent, on the picture or off
    d->last_char = c;
    d->last_set = set;
    wrap_if_full(d);
    switch (set) {
    case code_set::primary: draw_primary(d, c); break;
    case code_set::mosaic: draw_mosaic(d, c); break;
    case code_set::supplementary:
        // Accents (non-spacing) combine with the next character and are not drawn;
        // the symbols below them stand in as the primary set's of the same code, and
        // the rest as blank cells: the font has no glyphs of its own for them.
        if (c >= 0x41 && c <= 0x4f) return;
        draw_primary(d, c < 0x40 ? c : 0x20);
        break;
    default: paint_cell(d, 1, 1, [](int, int) { return false; }); break;
    }
    advance(d);
}

// ---- Macros and definitions ----

// Runs a macro's bytes. Macros calling macros are cut off by depth, and by the drawing
// allowance that each byte run takes from, since a macro calling itself a few times over
// would otherwise run for ever.
void run_bytes(nap_decoder *d, std::shared_ptr<const std::vector<uint8_t>> bytes) {
    if (!bytes || d->macro_depth >= k_max_macro_depth) return;
    ++d->macro_depth;
    for (uint8_t b : *bytes) { // held here: a macro may redefine itself while it runs
        if (d->work <= 0) {
            ++d->cut;
            break;
        }
        d->work -= k_work_macro_byte;
        take(d, b);
    }
    --d->macro_depth;
}

// Draws a texture definition as the unit screen at mask size, in a decoder of its own
// that starts from this one's code and domain state: whether it paints anything
// decides how the mask fills.
void define_mask(nap_decoder *d, int name, const std::vector<uint8_t> &bytes) {
    if (name < 0x41 || name > 0x44 || d->macro_depth >= k_max_macro_depth) return;
    if (d->work <= 0) {
        ++d->cut;
        return;
    }
    nap_decoder *m = nap_new(k_mask_w, k_mask_h);
    m->first_byte = false;
    m->g = d->g;
    m->gl = d->gl;
    m->gr = d->gr;
    m->single_len = d->single_len;
    m->multi_len = d->multi_len;
    m->three_d = d->three_d;
    m->pel = d->pel;
    m->macro_depth = d->macro_depth + 1;
    m->work = d->work - area(m) - static_cast<long long>(bytes.size()) * k_work_macro_byte;
    m->work_byte = 0;
    m->drawing_mask = true;
    m->outer_macros = &d->macros;
    nap_feed(m, bytes.data(), bytes.size());
    nap_finish(m);
    d->work = m->work;
    d->cut += m->cut;
    size_t slot = size_t(name - 0x41);
    d->mask_defined[slot] = true;
    const nap_picture &mp = nap_picture_of(m);
    d->mask_painted[slot] =
        std::any_of(mp.pixels.begin(), mp.pixels.end(), [](uint32_t c) { return c != 0; });
    nap_free(m);
}

void end_definition(nap_decoder *d) {
    define_kind kind = d->defining;
    d->defining = define_kind::none;
    if (kind == define_kind::texture) define_mask(d, d->def_name, d->def_bytes);
    if (kind == define_kind::macro || kind == define_kind::macro_run ||
        kind == define_kind::transmit) {
        size_t slot = size_t(d->def_name - 0x20) % 96;
        d->macros[slot] = std::make_shared<const std::vector<uint8_t>>(d->def_bytes);
        if (kind == define_kind::macro_run) run_bytes(d, d->macros[slot]);
    }
    d->def_bytes.clear();
}

void start_definition(nap_decoder *d, define_kind kind) {
    run_pdi(d);
    d->def_pending = kind;
    d->def_name_wait = true;
}

// ---- Controls ----

// The drawing attributes both resets put back: domain, text, texture, field and colours.
void reset_attributes(nap_decoder *d) {
    reset_domain(d);
    reset_text(d);
    reset_texture(d);
    reset_field(d);
    d->color_mode = 0;
    d->draw_color = 0xffffff;
    d->fg_index = 7;
    d->bg_index = 0;
}

void non_selective_reset(nap_decoder *d) {
    run_pdi(d);
    d->g = {code_set::primary, code_set::pdi, code_set::supplementary, code_set::mosaic};
    d->gl = 0;
    d->gr = 1;
    d->single_shift = -1;
    reset_attributes(d);
    clear_picture(d, 0);
    home(d);
}

void do_c1(nap_decoder *d, uint8_t c) {
    switch (c) {
    case 0x80: start_definition(d, define_kind::macro); break;
    case 0x81: start_definition(d, define_kind::macro_run); break;
    case 0x82: start_definition(d, define_kind::transmit); break;
    case 0x83: start_definition(d, define_kind::drcs); break;
    case 0x84: start_definition(d, define_kind::texture); break;
    case 0x85: break; // END outside a definition
    case 0x86: d->repeat_wait = true; break;
    case 0x87: {
        run_pdi(d);
        if (d->last_char < 0) break;
        double right = d->field_origin.x + d->field_size.x;
        double y = d->pos.y;
        for (int i = 0;
             i < 256 && d->work > 0 && d->pos.x + d->cfield.x <= right + 1e-9 && d->pos.y == y; ++i)
            draw_char(d, d->last_set, uint8_t(d->last_char));
        break;
    }
    case 0x88: d->reverse = true; break;
    case 0x89: d->reverse = false; break;
    case 0x8a: d->cfield = {1.0 / 80, 5.0 / 128}; break;
    case 0x8b: d->cfield = {1.0 / 64, 5.0 / 128}; break;
    case 0x8c: d->cfield = {1.0 / 40, 5.0 / 128}; break;
    case 0x8d: d->cfield = {1.0 / 40, 10.0 / 128}; break;
    case 0x8f: d->cfield = {2.0 / 40, 10.0 / 128}; break;
    case 0x99: d->underline = true; break;
    case 0x9a: d->underline = false; break;
    default: break; // blink, protection, cursor and scroll modes change no still picture
    }
}

void do_c0(nap_decoder *d, uint8_t c) {
    if (c != 0x00) // every control but NUL ends the PDI before it
        run_pdi(d);
    switch (c) {
    case 0x08: { // APB
        vec2 a = char_advance(d);
        d->pos.x -= a.x;
        d->pos.y -= a.y;
        break;
    }
    case 0x09: { // APF
        vec2 a = char_advance(d);
        d->pos.x += a.x;
        d->pos.y += a.y;
        break;
    }
    case 0x0a: // APD: down a row; the PC programs' pictures expect the start of it too
        if (d->top == k_pc_screen_top) carriage_return(d);
        line_down(d);
        break;
    case 0x0b: d->pos.y += row_advance(d); break; // APU
    case 0x0c:                                    // CS
        if (d->color_mode == 2)
            clear_picture(d, d->map[size_t(d->bg_index) & 15], int8_t(d->bg_index & 15));
        else
            clear_picture(d, 0);
        home(d);
        break;
    case 0x0d: carriage_return(d); break;   // APR
    case 0x0e: d->gl = 1; break;            // SO
    case 0x0f: d->gl = 0; break;            // SI
    case 0x18: d->single_shift = -1; break; // CAN
    case 0x19: d->single_shift = 2; break;  // SS2
    case 0x1b: d->esc = esc_state::start; break;
    case 0x1c: d->aps_bytes = 0; break;    // APS
    case 0x1d: d->single_shift = 3; break; // SS3
    case 0x1e: home(d); break;             // APH
    case 0x1f:                             // NSR
        non_selective_reset(d);
        d->nsr_bytes = 0;
        break;
    default: break;
    }
}

code_set final_set(uint8_t f, bool space) {
    if (space) return f == 0x41 ? code_set::macro : code_set::drcs;
    switch (f) {
    case 0x57: return code_set::pdi;
    case 0x7c: return code_set::supplementary;
    case 0x7d: return code_set::mosaic;
    case 0x7a: return code_set::macro;
    case 0x7b: return code_set::drcs;
    default: return code_set::primary;
    }
}

// One byte after ESC. Returns true when the byte was used.
bool do_esc(nap_decoder *d, uint8_t b) {
    if (b < 0x20) { // a control cuts the sequence short and acts itself
        d->esc = esc_state::none;
        return false;
    }
    b &= 0x7f;
    switch (d->esc) {
    case esc_state::start:
        d->esc = esc_state::none;
        d->esc_space = false;
        if (b >= 0x40 && b <= 0x5f) {
            do_c1(d, uint8_t(b + 0x40));
        } else if (b >= 0x28 && b <= 0x2b) {
            d->esc = esc_state::g94;
            d->esc_target = b - 0x28;
        } else if (b >= 0x2c && b <= 0x2f) {
            d->esc = esc_state::g96;
            d->esc_target = b - 0x2c;
        } else if (b == 0x24) {
            d->esc = esc_state::multi;
        } else if (b == 0x22) {
            d->esc = esc_state::c1_set;
        } else if (b == 0x6e) {
            d->gl = 2;
        } else if (b == 0x6f) {
            d->gl = 3;
        } else if (b == 0x7e) {
            d->gr = 1;
        } else if (b == 0x7d) {
            d->gr = 2;
        } else if (b == 0x7c) {
            d->gr = 3;
        } else if (b >= 0x20 && b <= 0x2f) {
            d->esc = esc_state::other;
        }
        return true;
    case esc_state::g94:
    case esc_state::g96:
        if (b == 0x20) {
            d->esc_space = true;
            return true;
        }
        d->g[size_t(d->esc_target) & 3] = final_set(b, d->esc_space);
        d->esc = esc_state::none;
        return true;
    case esc_state::multi:
        if (b >= 0x28 && b <= 0x2f) {
            d->esc_target = (b - 0x28) & 3;
            d->esc = esc_state::multi_g;
        } else {
            d->g[0] = code_set::kanji; // ESC $ F designates G0
            d->esc = esc_state::none;
        }
        return true;
    case esc_state::multi_g:
        d->g[size_t(d->esc_target)] = code_set::kanji;
        d->esc = esc_state::none;
        return true;
    case esc_state::c1_set: d->esc = esc_state::none; return true;
    case esc_state::other:
        if (b >= 0x30) d->esc = esc_state::none;
        return true;
    case esc_state::none: break;
    }
    return false;
}

void do_graphic(nap_decoder *d, uint8_t b) {
    code_set set;
    if (b >= 0xa0) {
        set = d->g[size_t(d->gr) & 3];
    } else if (d->single_shift >= 0) {
        set = d->g[size_t(d->single_shift) & 3];
        if (set != code_set::kanji || d->kanji_first >= 0) d->single_shift = -1;
    } else {
        set = d->g[size_t(d->gl) & 3];
    }
    uint8_t c = b & 0x7f;
    switch (set) {
    case code_set::pdi:
        if (c < 0x40) {
            run_pdi(d);
            d->op = c;
            d->operands.clear();
        } else if (d->op >= 0 && d->operands.size() < k_max_operands) {
            d->operands.push_back(c);
        }
        return;
    case code_set::macro:
        run_pdi(d);
        if (c >= 0x20) {
            size_t slot = size_t(c - 0x20) % 96;
            // A mask's decoder runs its own macros, else those of the stream it is in.
            if ((!d->macros[slot] || d->macros[slot]->empty()) && d->outer_macros)
                run_bytes(d, (*d->outer_macros)[slot]);
            else
                run_bytes(d, d->macros[slot]);
        }
        return;
    case code_set::kanji:
        run_pdi(d);
        if (d->kanji_first < 0) {
            d->kanji_first = c;
            return;
        }
        {
            int first = d->kanji_first;
            d->kanji_first = -1;
            // Row 3 holds the full-width letters and digits, drawn as the primary set's;
            // the rest have no glyphs here and keep their place as blank cells.
            if (first == 0x23)
                draw_char(d, code_set::primary, c);
            else
                draw_char(d, code_set::drcs, 0x20);
        }
        return;
    default:
        run_pdi(d);
        draw_char(d, set, c);
        return;
    }
}

void take(nap_decoder *d, uint8_t b) {
    // A definition collects everything up to its END or the next definition.
    if (d->defining != define_kind::none) {
        if (d->def_esc) {
            d->def_esc = false;
            if (b == 0x45) {
                end_definition(d);
                return;
            }
            if (b >= 0x40 && b <= 0x44) {
                end_definition(d);
                do_c1(d, uint8_t(b + 0x40));
                return;
            }
            if (d->def_bytes.size() < k_max_macro) d->def_bytes.push_back(0x1b);
        } else if (b == 0x1b) {
            d->def_esc = true;
            return;
        }
        if (b == 0x85) {
            end_definition(d);
            return;
        }
        if (b >= 0x80 && b <= 0x84) {
            end_definition(d);
            do_c1(d, b);
            return;
        }
        if (d->def_bytes.size() < k_max_macro) d->def_bytes.push_back(b);
        return;
    }
    if (d->def_name_wait) {
        if (b == 0x1b) // an escape sequence between DEF and its name is not one
            return;
        d->def_name_wait = false;
        d->defining = d->def_pending;
        d->def_name = (b & 0x7f) < 0x20 ? 0x20 : (b & 0x7f);
        d->def_bytes.clear();
        d->def_esc = false;
        return;
    }
    if (d->esc != esc_state::none && do_esc(d, b)) return;
    if (d->repeat_wait) {
        d->repeat_wait = false;
        if ((b & 0x7f) >= 0x40) {
            run_pdi(d);
            int count = b & 0x3f;
            if (d->last_char >= 0)
                for (int i = 0; i < count && d->work > 0; ++i)
                    draw_char(d, d->last_set, uint8_t(d->last_char));
            return;
        }
    }
    if (d->aps_bytes >= 0) {
        if ((b & 0x7f) >= 0x40) {
            if (d->aps_bytes == 0) {
                d->aps_row = b & 0x3f;
                d->aps_bytes = 1;
            } else {
                d->aps_bytes = -1;
                int col = b & 0x3f;
                d->pos = {d->field_origin.x + col * d->cfield.x,
                          d->field_origin.y + d->field_size.y - (d->aps_row + 1) * d->cfield.y};
            }
            return;
        }
        d->aps_bytes = -1;
    }
    if (d->nsr_bytes >= 0) {
        if ((b & 0x7f) >= 0x40 && b < 0x80 && d->nsr_bytes < 2) {
            if (++d->nsr_bytes == 2) d->nsr_bytes = -1;
            return;
        }
        d->nsr_bytes = -1;
    }
    if (b < 0x20) {
        do_c0(d, b);
    } else if (b >= 0x80 && b < 0xa0) {
        run_pdi(d);
        do_c1(d, b);
    } else if (b == 0x20 && d->g[size_t(d->gl) & 3] != code_set::pdi && d->single_shift < 0) {
        run_pdi(d);
        draw_char(d, code_set::primary, 0x20);
    } else {
        do_graphic(d, b);
    }
}

void reset_all(nap_decoder *d) {
    d->g = {code_set::primary, code_set::pdi, code_set::supplementary, code_set::mosaic};
    d->gl = 0;
    d->gr = 1;
    d->single_shift = -1;
    d->esc = esc_state::none;
    d->kanji_first = -1;
    d->aps_bytes = d->nsr_bytes = -1;
    d->repeat_wait = d->def_name_wait = false;
    d->last_char = -1;
    d->defining = define_kind::none;
    d->def_bytes.clear();
    for (auto &m : d->macros) m.reset();
    d->mask_defined = {};
    d->mask_painted = {};
    d->op = -1;
    d->operands.clear();
    d->top = k_screen_top;
    reset_attributes(d);
    d->map = k_default_map;
    d->first_byte = true;
    home(d);
}

} // namespace

nap_decoder *nap_new(int width, int height) {
    auto *d = new nap_decoder;
    d->pic.width = std::max(1, width);
    d->pic.height = std::max(1, height);
    d->pic.pixels.assign(size_t(d->pic.width) * size_t(d->pic.height), 0);
    d->plane.assign(d->pic.pixels.size(), -1);
    d->work_cap = k_work_start * area(d);
    d->work_byte = std::max(k_work_byte_min, area(d) / k_work_byte_share);
    d->work = d->work_cap;
    reset_all(d);
    return d;
}

void nap_free(nap_decoder *d) {
    delete d;
}

void nap_reset(nap_decoder *d) {
    clear_picture(d, 0);
    reset_all(d);
    d->work = d->work_cap;
}

void nap_feed(nap_decoder *d, const uint8_t *bytes, size_t n) {
    if (n > 0 && d->first_byte) {
        d->first_byte = false;
        if (bytes[0] == 0x80 + op_domain) {
            d->map = k_pc_map;
            d->top = k_pc_screen_top;
            reset_field(d);
            home(d);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (d->work < d->work_cap) d->work = std::min(d->work_cap, d->work + d->work_byte);
        take(d, bytes[i]);
    }
}

void nap_finish(nap_decoder *d) {
    run_pdi(d);
    if (d->defining != define_kind::none) end_definition(d);
    resolve(d, false);
}

const nap_picture &nap_picture_of(const nap_decoder *d) {
    // The decoder is never const itself: recolouring what a map change left is part
    // of handing the picture over.
    auto *w = const_cast<nap_decoder *>(d);
    paint_clear(w);
    resolve(w, false);
    return d->pic;
}

uint64_t nap_changes(const nap_decoder *d) {
    return d->changes;
}

bool nap_has_drawing(const nap_decoder *d) {
    return d->drawn;
}

bool nap_same_drawing(const nap_decoder *a, const nap_decoder *b) {
    if (a->pic.width != b->pic.width || a->pic.height != b->pic.height) return false;
    paint_clear(const_cast<nap_decoder *>(a));
    paint_clear(const_cast<nap_decoder *>(b));
    for (size_t i = 0; i < a->plane.size(); ++i) {
        if (a->plane[i] != b->plane[i]) return false;
        if (a->plane[i] < 0 && a->pic.pixels[i] != b->pic.pixels[i]) return false;
    }
    return true;
}

uint64_t nap_cut(const nap_decoder *d) {
    return d->cut;
}

void nap_on_complete(nap_decoder *d, nap_complete_fn fn, void *context) {
    d->on_complete = fn;
    d->complete_context = context;
}
