#include "naplps/score.h"

#include <algorithm>
#include <vector>

namespace {

bool close_colour(uint32_t a, uint32_t b, int distance) {
    for (int s = 0; s < 24; s += 8) {
        int d = int(a >> s & 0xff) - int(b >> s & 0xff);
        if (d > distance || d < -distance) return false;
    }
    return true;
}

uint32_t most_common(const std::vector<uint32_t> &pixels) {
    std::vector<uint32_t> v(pixels);
    std::sort(v.begin(), v.end());
    uint32_t best = 0;
    size_t best_n = 0;
    for (size_t i = 0; i < v.size();) {
        size_t j = i;
        while (j < v.size() && v[j] == v[i]) ++j;
        if (j - i > best_n) {
            best_n = j - i;
            best = v[i];
        }
        i = j;
    }
    return best;
}

} // namespace

nap_score nap_compare(const nap_picture &picture, const nap_picture &reference, int distance) {
    nap_score s;
    if (picture.width != reference.width || picture.height != reference.height ||
        picture.pixels.size() != reference.pixels.size() || reference.pixels.empty())
        return s;
    uint32_t bg = most_common(reference.pixels);
    size_t same = 0, fg = 0, fg_same = 0;
    for (size_t i = 0; i < reference.pixels.size(); ++i) {
        bool c = close_colour(picture.pixels[i], reference.pixels[i], distance);
        same += c;
        if (reference.pixels[i] != bg) {
            ++fg;
            fg_same += c;
        }
    }
    s.all = 100.0 * double(same) / double(reference.pixels.size());
    s.drawn = fg ? 100.0 * double(fg_same) / double(fg) : 100.0;
    s.drawn_pixels = long(fg);
    return s;
}
