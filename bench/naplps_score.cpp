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
#include "naplps/score.h"

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    fs::path dir = argc > 1 ? argv[1] : "tests/fixtures/naplps";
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
        nap_score score = nap_compare(pic, ref);
        double a = score.all, f = score.drawn;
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
