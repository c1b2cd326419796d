// How closely the decoder draws the sample pictures: each sample decoded at the
// reference's size and compared pixel by pixel with its reference rendering.
//   naplps_score [SAMPLES_DIR] [OUT_DIR]
// Prints per sample the share of pixels within a colour distance of the reference, the
// same share among the reference's non-background pixels, and the medians of both.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "naplps/naplps.h"
#include "naplps/png.h"

namespace fs = std::filesystem;

namespace {

constexpr int k_distance = 48;

bool close_colour(uint32_t a, uint32_t b) {
    for (int s = 0; s < 24; s += 8) {
        int d = int(a >> s & 0xff) - int(b >> s & 0xff);
        if (d > k_distance || d < -k_distance) return false;
    }
    return true;
}

uint32_t background_of(const nap_picture &p) {
    std::vector<uint32_t> v(p.pixels);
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

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    fs::path dir = argc > 1 ? argv[1] : "../shared/naplps/samples";
    const char *out_dir = argc > 2 ? argv[2] : nullptr;
    std::vector<fs::path> samples;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".nap") samples.push_back(e.path());
    }
    if (ec || samples.empty()) {
        std::fprintf(stderr, "naplps_score: no samples in %s\n", dir.c_str());
        return 1;
    }
    std::sort(samples.begin(), samples.end());
    std::vector<double> all, fore;
    int failed = 0;
    std::printf("%-28s %8s %8s\n", "sample", "all%", "drawn%");
    for (const fs::path &s : samples) {
        nap_picture ref;
        std::string error;
        std::string ref_path = s.string() + ".png";
        if (!nap_read_png(ref_path.c_str(), ref, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            ++failed;
            continue;
        }
        std::ifstream in(s, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        nap_decoder *d = nap_new(ref.width, ref.height);
        nap_feed(d, bytes.data(), bytes.size());
        nap_finish(d);
        const nap_picture &pic = nap_picture_of(d);
        uint32_t bg = background_of(ref);
        size_t same = 0, fg = 0, fg_same = 0;
        for (size_t i = 0; i < ref.pixels.size(); ++i) {
            bool c = close_colour(pic.pixels[i], ref.pixels[i]);
            same += c;
            if (ref.pixels[i] != bg) {
                ++fg;
                fg_same += c;
            }
        }
        double a = 100.0 * double(same) / double(ref.pixels.size());
        double f = fg ? 100.0 * double(fg_same) / double(fg) : 100.0;
        all.push_back(a);
        fore.push_back(f);
        std::printf("%-28s %8.2f %8.2f\n", s.filename().c_str(), a, f);
        if (out_dir) {
            std::string out = (fs::path(out_dir) / (s.filename().string() + ".png")).string();
            if (!nap_write_png(out.c_str(), pic, error))
                std::fprintf(stderr, "%s\n", error.c_str());
        }
        nap_free(d);
    }
    std::printf("%-28s %8.2f %8.2f\n", "median", median(all), median(fore));
    return failed ? 1 : 0;
}
