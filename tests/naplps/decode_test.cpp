// The decoder against hand-built streams: each drawing instruction paints the pixels it
// names and no others, the colour map, text, macros, and the stream's own clears.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "naplps/naplps.h"

namespace {

constexpr int W = 256, H = 192;
constexpr double k_top = 0.8; // the shown height of the unit screen

using bytes = std::vector<uint8_t>;

// A point as a three-byte multi-value operand (the default domain): nine bits of
// two's complement fraction each for x and y, three of each in every byte.
bytes point(double x, double y) {
    int xi = int(std::lround(x * 256)) & 0x1ff, yi = int(std::lround(y * 256)) & 0x1ff;
    bytes b;
    for (int shift = 6; shift >= 0; shift -= 3)
        b.push_back(uint8_t(0x40 | (xi >> shift & 7) << 3 | (yi >> shift & 7)));
    return b;
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 7-bit: SO puts the PDI set in GL; the reset clears to black and resets everything.
const bytes k_start = {0x0e, 0x20, 0x7f, 0x4f};
const bytes k_select_yellow = {0x3e, 0x70, 0x40}; // foreground 12, background 0

struct decoded {
    nap_decoder *d = nap_new(W, H);
    ~decoded() { nap_free(d); }
    void feed(const bytes &b) {
        nap_feed(d, b.data(), b.size());
        nap_finish(d);
    }
    // The pixel at unit-screen (x, y).
    uint32_t at(double x, double y) const {
        const nap_picture &p = nap_picture_of(d);
        int px = int(x * W), py = int((k_top - y) * H / k_top);
        return p.pixels[size_t(py) * W + size_t(px)];
    }
    long count(uint32_t colour) const {
        long n = 0;
        for (uint32_t c : nap_picture_of(d).pixels) n += c == colour;
        return n;
    }
};

TEST(NaplpsDecode, FilledRectanglePaintsItsAreaOnly) {
    decoded t;
    t.feed(cat({k_start, k_select_yellow, {0x24}, point(0.25, 0.25), {0x31}, point(0.25, 0.25)}));
    EXPECT_EQ(t.at(0.375, 0.375), 0xffff00u);
    EXPECT_EQ(t.at(0.26, 0.49), 0xffff00u);
    EXPECT_EQ(t.at(0.2, 0.375), 0u);
    EXPECT_EQ(t.at(0.55, 0.375), 0u);
    EXPECT_EQ(t.at(0.375, 0.2), 0u);
    EXPECT_EQ(t.at(0.375, 0.55), 0u);
    // A quarter by a quarter of the unit screen, in pixels.
    double expect = 0.25 * W * 0.25 * H / k_top;
    EXPECT_NEAR(double(t.count(0xffff00)), expect, expect * 0.05);
    EXPECT_TRUE(nap_has_drawing(t.d));
}

TEST(NaplpsDecode, RectanglesChainCornerToCorner) {
    // Two rectangles from one set point: the second starts at the first's far corner.
    decoded t;
    t.feed(cat({k_start,
                k_select_yellow,
                {0x33},
                point(0.1, 0.1),
                point(0.2, 0.1),
                {0x31},
                point(0.2, 0.2)}));
    EXPECT_EQ(t.at(0.2, 0.15), 0xffff00u);
    EXPECT_EQ(t.at(0.4, 0.3), 0xffff00u);
    EXPECT_EQ(t.at(0.2, 0.3), 0u);
    EXPECT_EQ(t.at(0.4, 0.15), 0u);
}

TEST(NaplpsDecode, LineJoinsItsEndsAndNothingElse) {
    decoded t;
    t.feed(cat({k_start, {0x2a}, point(0.1, 0.4), point(0.9, 0.4)}));
    for (double x : {0.11, 0.3, 0.5, 0.7, 0.89}) EXPECT_EQ(t.at(x, 0.4), 0xffffffu) << x;
    EXPECT_EQ(t.at(0.05, 0.4), 0u);
    EXPECT_EQ(t.at(0.95, 0.4), 0u);
    EXPECT_EQ(t.at(0.5, 0.45), 0u);
    EXPECT_EQ(t.at(0.5, 0.35), 0u);
    // One pixel thick with the default pel, about as long as the line.
    EXPECT_NEAR(double(t.count(0xffffff)), 0.8 * W, 0.1 * W);
}

TEST(NaplpsDecode, RelativeLinesFollowOnFromEachOther) {
    decoded t;
    // From (0.2, 0.2) right by 0.4 then up by 0.3.
    t.feed(cat({k_start, {0x24}, point(0.2, 0.2), {0x29}, point(0.4, 0), point(0, 0.3)}));
    EXPECT_EQ(t.at(0.4, 0.2), 0xffffffu);
    EXPECT_EQ(t.at(0.6, 0.35), 0xffffffu);
    EXPECT_EQ(t.at(0.4, 0.35), 0u);
}

TEST(NaplpsDecode, FilledPolygonCoversItsInside) {
    decoded t;
    // A triangle (0.2,0.1) (0.6,0.1) (0.2,0.5), its vertices after the first relative.
    t.feed(
        cat({k_start, k_select_yellow, {0x37}, point(0.2, 0.1), point(0.4, 0), point(-0.4, 0.4)}));
    EXPECT_EQ(t.at(0.3, 0.2), 0xffff00u);
    EXPECT_EQ(t.at(0.22, 0.45), 0xffff00u);
    EXPECT_EQ(t.at(0.5, 0.4), 0u); // beyond the hypotenuse
    EXPECT_EQ(t.at(0.1, 0.2), 0u);
    double expect = 0.5 * 0.4 * W * 0.4 * H / k_top;
    EXPECT_NEAR(double(t.count(0xffff00)), expect, expect * 0.08);
}

TEST(NaplpsDecode, ArcThroughThreePointsBulgesTheRightWay) {
    decoded t;
    // A filled half disc: from (0.3, 0.4) through (0.5, 0.6) to (0.7, 0.4).
    t.feed(cat(
        {k_start, k_select_yellow, {0x2f}, point(0.3, 0.4), point(0.2, 0.2), point(0.2, -0.2)}));
    EXPECT_EQ(t.at(0.5, 0.55), 0xffff00u);
    EXPECT_EQ(t.at(0.35, 0.45), 0xffff00u);
    EXPECT_EQ(t.at(0.5, 0.35), 0u); // below the chord
    EXPECT_EQ(t.at(0.5, 0.62), 0u);
}

TEST(NaplpsDecode, ArcBackToItsStartIsACircle) {
    // Through (0.5, 0.6) and back to (0.5, 0.2): the disc on that diameter.
    decoded t;
    t.feed(cat({k_start, k_select_yellow, {0x2f}, point(0.5, 0.2), point(0, 0.4), point(0, -0.4)}));
    for (double x : {0.35, 0.5, 0.65}) EXPECT_EQ(t.at(x, 0.4), 0xffff00u) << x;
    EXPECT_EQ(t.at(0.5, 0.25), 0xffff00u);
    EXPECT_EQ(t.at(0.25, 0.4), 0u);
    EXPECT_EQ(t.at(0.36, 0.25), 0u); // outside the circle's lower left
}

TEST(NaplpsDecode, SetColorRedefinesTheSelectedMapEntry) {
    decoded t;
    // Select entry 3 alone (one operand: the map's mode), make it pure red, fill.
    t.feed(cat({k_start,
                {0x3e, 0x4c, 0x3c, 0x52, 0x52, 0x52, 0x24},
                point(0.1, 0.1),
                {0x31},
                point(0.1, 0.1)}));
    EXPECT_EQ(t.at(0.15, 0.15), 0xff0000u);
}

TEST(NaplpsDecode, ChangedMapEntryRecoloursWhatWasDrawnWithIt) {
    decoded t;
    // Entry 3 made red, a rectangle in it, then a direct-colour one in blue; entry 3
    // made green afterwards turns the first green and leaves the second.
    t.feed(cat({k_start,
                {0x3e, 0x4c, 0x3c, 0x52, 0x52, 0x52, 0x24},
                point(0.1, 0.1),
                {0x31},
                point(0.1, 0.1),
                {0x3e, 0x3c, 0x49, 0x49, 0x49, 0x24},
                point(0.5, 0.1),
                {0x31},
                point(0.1, 0.1)}));
    EXPECT_EQ(t.at(0.15, 0.15), 0xff0000u);
    EXPECT_EQ(t.at(0.55, 0.15), 0x0000ffu);
    t.feed({0x3e, 0x4c, 0x3c, 0x64, 0x64, 0x64});
    EXPECT_EQ(t.at(0.15, 0.15), 0x00ff00u);
    EXPECT_EQ(t.at(0.55, 0.15), 0x0000ffu);
}

TEST(NaplpsDecode, AClearInAMapEntryTakesItsLaterChanges) {
    // Entry 3 made red, the screen cleared to it by a reset, then entry 3 made green:
    // the clear turns green, whether or not something is drawn on it before it is shown.
    const bytes cleared = {0x3e, 0x4c, 0x3c, 0x52, 0x52, 0x52, 0x20,
                           0x50, 0x40, 0x3c, 0x64, 0x64, 0x64};
    const bytes blue_rect =
        cat({{0x3e, 0x3c, 0x49, 0x49, 0x49, 0x24}, point(0.1, 0.1), {0x31}, point(0.1, 0.1)});
    for (bool drawn : {false, true}) {
        SCOPED_TRACE(drawn ? "a rectangle on it" : "nothing on it");
        decoded t;
        t.feed(cat({k_start, cleared, drawn ? blue_rect : bytes{}}));
        EXPECT_EQ(t.at(0.5, 0.4), 0x00ff00u);
        EXPECT_EQ(t.at(0.15, 0.15), drawn ? 0x0000ffu : 0x00ff00u);
    }
}

TEST(NaplpsDecode, TheSameDrawingWhateverColoursTheMapGivesIt) {
    // A rectangle in entry 3, then more or nothing: a changed entry recolours it and
    // leaves the drawing as it was; anything drawn makes another.
    const bytes base = cat({k_start,
                            {0x3e, 0x4c, 0x3c, 0x52, 0x52, 0x52, 0x24},
                            point(0.1, 0.1),
                            {0x31},
                            point(0.1, 0.1)});
    struct row {
        const char *what;
        bytes more;
        bool same;
    };
    const row rows[] = {
        {"nothing more", {}, true},
        {"the entry recoloured", {0x3c, 0x64, 0x64, 0x64}, true},
        {"another rectangle", cat({{0x24}, point(0.5, 0.1), {0x31}, point(0.1, 0.1)}), false},
        {"the same one in a direct colour",
         cat({{0x3e, 0x3c, 0x52, 0x52, 0x52, 0x24}, point(0.1, 0.1), {0x31}, point(0.1, 0.1)}),
         false},
    };
    decoded first;
    first.feed(base);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        decoded then;
        then.feed(cat({base, r.more}));
        EXPECT_EQ(nap_same_drawing(first.d, then.d), r.same);
    }
}

TEST(NaplpsDecode, SetColorInDirectModeSetsTheDrawingColour) {
    decoded t;
    // No SELECT COLOR: the colour itself, six bits of each primary over three bytes.
    t.feed(
        cat({k_start, {0x3c, 0x49, 0x49, 0x49, 0x24}, point(0.1, 0.1), {0x31}, point(0.1, 0.1)}));
    EXPECT_EQ(t.at(0.15, 0.15), 0x0000ffu);
}

TEST(NaplpsDecode, TextDrawsInItsCellAndAdvances) {
    decoded t;
    // The default field is 1/40 by 5/128; "II" at (0.5, 0.4).
    t.feed(cat({k_start, {0x24}, point(0.5, 0.4), {0x0f, 'I', 'I'}}));
    long lit = t.count(0xffffff);
    EXPECT_GT(lit, 4);
    const nap_picture &p = nap_picture_of(t.d);
    int x0 = int(0.5 * W), x1 = int((0.5 + 2.0 / 40) * W) + 1;
    int y1 = int((k_top - 0.4) * H / k_top) + 1, y0 = int((k_top - 0.4 - 5.0 / 128) * H / k_top);
    long inside = 0, left = 0, right = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            bool on = p.pixels[size_t(y) * W + size_t(x)] == 0xffffff;
            inside += on;
            (x < (x0 + x1) / 2 ? left : right) += on;
        }
    EXPECT_EQ(inside, lit);
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
}

TEST(NaplpsDecode, TwoColourTextPaintsTheCellBackground) {
    decoded t;
    // Foreground 7, background 12: a space is a yellow cell.
    t.feed(cat({k_start, {0x3e, 0x5c, 0x70, 0x24}, point(0.5, 0.4), {0x0f, ' '}}));
    EXPECT_EQ(t.at(0.5 + 1.0 / 80, 0.4 + 5.0 / 256), 0xffff00u);
    EXPECT_EQ(t.at(0.5 + 3.0 / 80, 0.4 + 5.0 / 256), 0u);
}

TEST(NaplpsDecode, RotatedTextTurnsItsCell) {
    // A quarter turn: the cell stands to the left of the drawing point and up from it.
    decoded t;
    t.feed(cat({k_start, {0x22, 0x41}, {0x24}, point(0.5, 0.4), {0x0f, 'H'}}));
    const nap_picture &p = nap_picture_of(t.d);
    long left = 0, right = 0, below = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (p.pixels[size_t(y) * W + size_t(x)] != 0xffffff) continue;
            (x < int(0.5 * W) ? left : right) += 1;
            below += (k_top - (y + 0.5) * k_top / H) < 0.4;
        }
    EXPECT_GT(left, 4);
    EXPECT_EQ(right, 0);
    EXPECT_EQ(below, 0);
}

TEST(NaplpsDecode, FillPatternsHatchUndefinedMasksLeaveAlone) {
    // Horizontal hatch in two colours: pel-high rows of yellow and of the background
    // entry in turn. The pel is 1/64 high here.
    decoded t;
    t.feed(cat({k_start,
                {0x21, 0x48},
                point(1.0 / 64, 1.0 / 64),
                {0x3e, 0x70, 0x44},
                {0x23, 0x50, 0x24},
                point(0.25, 0.25),
                {0x31},
                point(0.25, 0.25)}));
    long yellow = t.count(0xffff00), grey = t.count(0x242424);
    EXPECT_GT(yellow, 0);
    EXPECT_NEAR(double(yellow), double(grey), 0.2 * double(yellow));
    // Mask A before any definition paints nothing; once a definition draws into it,
    // it fills.
    decoded m;
    bytes rect = cat({{0x24}, point(0.1, 0.1), {0x31}, point(0.1, 0.1)});
    m.feed(cat({k_start, k_select_yellow, {0x23, 0x60}, rect}));
    EXPECT_EQ(m.count(0xffff00), 0);
    m.feed(cat({{0x1b, 0x44, 'A', 0x33}, point(0, 0), point(0.5, 0.5), {0x1b, 0x45, 0x0e}, rect}));
    EXPECT_EQ(m.at(0.15, 0.15), 0xffff00u);
}

TEST(NaplpsDecode, MacroRunsWhenItsCodeArrives) {
    decoded t;
    // DEF MACRO '!' holding a rectangle, END; nothing drawn until G3 holds the macros
    // and SS3 '!' calls it.
    bytes rect = cat({k_select_yellow, {0x24}, point(0.1, 0.1), {0x31}, point(0.1, 0.1)});
    t.feed(cat({k_start, {0x1b, 0x40, '!'}, rect, {0x1b, 0x45}}));
    EXPECT_EQ(t.count(0xffff00), 0);
    t.feed({0x1b, 0x2f, 0x7a, 0x1d, '!'});
    EXPECT_EQ(t.at(0.15, 0.15), 0xffff00u);
}

TEST(NaplpsDecode, MacroCallingItselfEnds) {
    decoded t;
    bytes body = cat({{0x1b, 0x2f, 0x7a, 0x1d, '!', 0x0e},
                      k_select_yellow,
                      {0x24},
                      point(0.1, 0.1),
                      {0x31},
                      point(0.1, 0.1)});
    t.feed(cat({k_start, {0x1b, 0x40, '!'}, body, {0x1b, 0x45, 0x1b, 0x2f, 0x7a, 0x1d, '!'}}));
    EXPECT_EQ(t.at(0.15, 0.15), 0xffff00u);
}

TEST(NaplpsDecode, MacroCallingItselfManyTimesEnds) {
    // Forty calls of itself a level, eight levels deep: cut off by its budget.
    decoded t;
    bytes body = {0x1b, 0x2f, 0x7a};
    for (int i = 0; i < 40; ++i) body.insert(body.end(), {0x1d, '!'});
    body = cat({body, {0x0e}, k_select_yellow, {0x24}, point(0.1, 0.1), {0x31}, point(0.1, 0.1)});
    t.feed(cat({k_start, {0x1b, 0x40, '!'}, body, {0x1b, 0x45, 0x1b, 0x2f, 0x7a, 0x1d, '!'}}));
    EXPECT_EQ(t.at(0.15, 0.15), 0xffff00u);
}

TEST(NaplpsDecode, WidePelDrawsLinesAsWideBands) {
    decoded t;
    // A domain of the default lengths with a pel 1/8 wide and high: a line along
    // y = 0.4 paints from there up by the pel, and right by it past its end.
    t.feed(cat(
        {k_start, {0x21, 0x48}, point(0.125, 0.125), {0x2a}, point(0.2, 0.4), point(0.6, 0.4)}));
    EXPECT_EQ(t.at(0.4, 0.41), 0xffffffu);
    EXPECT_EQ(t.at(0.4, 0.51), 0xffffffu);
    EXPECT_EQ(t.at(0.7, 0.45), 0xffffffu);
    EXPECT_EQ(t.at(0.4, 0.55), 0u);
    EXPECT_EQ(t.at(0.4, 0.35), 0u);
    EXPECT_EQ(t.at(0.75, 0.45), 0u);
}

void keep(const nap_picture &picture, void *context) {
    static_cast<std::vector<nap_picture> *>(context)->push_back(picture);
}

TEST(NaplpsDecode, ClearHandsOverTheFinishedPictureFirst) {
    decoded t;
    std::vector<nap_picture> done;
    nap_on_complete(t.d, keep, &done);
    t.feed(cat({k_start, k_select_yellow, {0x24}, point(0.1, 0.1), {0x31}, point(0.1, 0.1)}));
    EXPECT_TRUE(done.empty()); // the first reset came before any drawing
    uint64_t changes = nap_changes(t.d);
    t.feed({0x0c}); // CS
    ASSERT_EQ(done.size(), 1u);
    EXPECT_GT(nap_changes(t.d), changes);
    EXPECT_FALSE(nap_has_drawing(t.d));
    EXPECT_EQ(t.count(0xffff00), 0);
    long yellow = 0;
    for (uint32_t c : done[0].pixels) yellow += c == 0xffff00;
    EXPECT_GT(yellow, 0);
    // A clear of an empty picture hands nothing over.
    t.feed({0x0c});
    EXPECT_EQ(done.size(), 1u);
}

TEST(NaplpsDecode, ResetClearsToTheDrawingColourOrBlack) {
    struct row {
        uint8_t first;
        uint32_t expect;
    };
    for (row r : {row{0x50, 0xffff00}, row{0x60, 0xffff00}, row{0x58, 0}, row{0x7f, 0}}) {
        decoded t;
        t.feed(cat({k_start, k_select_yellow, {0x20, r.first, 0x40}}));
        EXPECT_EQ(t.at(0.5, 0.4), r.expect) << std::hex << int(r.first);
    }
}

TEST(NaplpsDecode, BytesSplitAnywhereDrawTheSame) {
    bytes stream = cat({k_start,
                        k_select_yellow,
                        {0x37},
                        point(0.2, 0.1),
                        point(0.4, 0),
                        point(-0.4, 0.4),
                        {0x0f, 'A', 'B', 0x0d, 0x0a, 'C'}});
    decoded whole;
    whole.feed(stream);
    decoded split;
    for (uint8_t b : stream) nap_feed(split.d, &b, 1);
    nap_finish(split.d);
    EXPECT_EQ(nap_picture_of(split.d).pixels, nap_picture_of(whole.d).pixels);
}

bytes file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(NaplpsDecode, DrawingWorkIsBoundedAndComesBackWithMoreBytes) {
    // Nested macros, each clearing or arcing over the whole picture: without a bound on
    // the drawing they take tens of seconds.
    const bytes rect = cat(
        {{0x1f}, k_start, k_select_yellow, {0x24}, point(0.25, 0.25), {0x31}, point(0.25, 0.25)});
    for (const char *name : {"nested-macros-689.nap", "nested-macros-1246.nap"}) {
        SCOPED_TRACE(name);
        const bytes slow = file(std::string(NAPLPS_SAMPLES) + "/slow/" + name);
        ASSERT_FALSE(slow.empty());
        decoded t;
        t.feed(slow);
        const uint64_t cut = nap_cut(t.d);
        EXPECT_GT(cut, 0u);
        // The allowance grows a byte at a time, and a look at the picture takes nothing
        // from it: fed in any pieces, looked at after each, the same is drawn.
        decoded split;
        for (uint8_t b : slow) {
            nap_feed(split.d, &b, 1);
            (void)nap_picture_of(split.d);
        }
        nap_finish(split.d);
        EXPECT_EQ(nap_cut(split.d), cut);
        EXPECT_EQ(nap_picture_of(split.d).pixels, nap_picture_of(t.d).pixels);
        // More bytes (NULs, which do nothing) bring it back: a picture after them is drawn.
        t.feed(cat({bytes(1 << 16, 0x00), rect}));
        EXPECT_EQ(nap_cut(t.d), cut);
        EXPECT_EQ(t.at(0.375, 0.375), 0xffff00u);
        // So does a reset, at once.
        nap_reset(split.d);
        split.feed(rect);
        EXPECT_EQ(nap_cut(split.d), cut);
        EXPECT_EQ(split.at(0.375, 0.375), 0xffff00u);
    }
}

TEST(NaplpsDecode, HugeCoordinatesAndOperandsStayInside) {
    decoded t;
    // A domain of eight-byte values, a line to the far corner and a polygon with far
    // more vertices than anything draws.
    bytes s = cat({k_start, {0x21, 0x5f}});
    s.insert(s.end(), 16, 0x7f);
    s.push_back(0x28);
    s.insert(s.end(), 8, 0x5b);
    s.push_back(0x35);
    s.insert(s.end(), 300000, 0x5b);
    t.feed(s);
    EXPECT_EQ(nap_picture_of(t.d).pixels.size(), size_t(W) * H);
}

} // namespace
