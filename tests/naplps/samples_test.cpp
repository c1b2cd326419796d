// The sample pictures against their reference renderings: each decodes, draws where
// the reference draws, none comes near the bound on drawing work, and the medians of
// the scores hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "naplps/naplps.h"
#include "naplps/png.h"
#include "naplps/score.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> samples() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(NAPLPS_SAMPLES, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".nap") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

TEST(NaplpsSamples, EachDecodesAndMediansHoldAtLeast95And86) {
    std::vector<fs::path> files = samples();
    ASSERT_EQ(files.size(), 67u) << "the samples in " << NAPLPS_SAMPLES;
    std::vector<double> all, drawn;
    for (const fs::path &f : files) {
        SCOPED_TRACE(f.filename().string());
        nap_picture ref;
        std::string error;
        ASSERT_TRUE(nap_read_png((f.string() + ".png").c_str(), ref, error)) << error;
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        nap_decoder *d = nap_new(ref.width, ref.height);
        nap_feed(d, bytes.data(), bytes.size());
        nap_finish(d);
        const nap_picture &pic = nap_picture_of(d);
        nap_score s = nap_compare(pic, ref);
        if (s.drawn_pixels > 0) {
            long lit = 0;
            for (uint32_t c : pic.pixels) lit += c != 0;
            EXPECT_GT(lit, 0) << "blank where the reference draws";
            EXPECT_TRUE(nap_has_drawing(d) || lit > 0);
        }
        EXPECT_EQ(nap_cut(d), 0u) << "cut short by the bound on drawing work";
        all.push_back(s.all);
        drawn.push_back(s.drawn);
        nap_free(d);
    }
    EXPECT_GE(median(all), 95.0);
    EXPECT_GE(median(drawn), 86.0);
}

TEST(NaplpsSamples, OneAfterAnotherWithoutAResetNoneIsCut) {
    // As on the air with online decoding left on: the allowance that each byte brings
    // keeps up with the pictures, so the decoder never cuts one short however long it
    // runs. Twice through, so that the second round starts from what the first left.
    nap_decoder *d = nap_new(1024, 768);
    for (int round = 0; round < 2; ++round)
        for (const fs::path &f : samples()) {
            SCOPED_TRACE(f.filename().string());
            std::ifstream in(f, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            nap_feed(d, bytes.data(), bytes.size());
            ASSERT_EQ(nap_cut(d), 0u);
        }
    nap_free(d);
}

} // namespace
