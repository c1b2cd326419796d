// The NAPLPS decoder's speed on the inputs that cost it most: the slow pictures (nested
// macros, each clearing or arcing over the whole picture), random bytes, and streams
// that repeat one costly drawing instruction, at the program's picture size. The bound
// on drawing work keeps every one of them at no less than 1 MB/s, and a slow picture
// within a second.
// Usage: naplps_decode_bench [SLOW_DIR] [bytes] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "naplps/naplps.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr int W = 1024, H = 768;

// A point as a three-byte operand of the default domain, in 256ths of the unit screen.
bytes point(int x, int y) {
    x &= 0x1ff;
    y &= 0x1ff;
    bytes b;
    for (int s = 6; s >= 0; s -= 3) b.push_back(uint8_t(0x40 | (x >> s & 7) << 3 | (y >> s & 7)));
    return b;
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// head, then unit over and over up to n bytes.
bytes repeated(const bytes &head, const bytes &unit, size_t n) {
    bytes s = head;
    while (s.size() < n) s.insert(s.end(), unit.begin(), unit.end());
    return s;
}

struct Run {
    double seconds = 0;
    uint64_t cut = 0;
};

Run decode(const bytes &b) {
    auto start = std::chrono::steady_clock::now();
    nap_decoder *d = nap_new(W, H);
    nap_feed(d, b.data(), b.size());
    nap_finish(d);
    volatile uint32_t sink = nap_picture_of(d).pixels[0];
    (void)sink;
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cut = nap_cut(d);
    nap_free(d);
    return r;
}

// The median of runs decodes.
Run measure(const bytes &b, int runs) {
    std::vector<Run> all;
    for (int i = 0; i < runs; ++i) all.push_back(decode(b));
    std::sort(all.begin(), all.end(),
              [](const Run &x, const Run &y) { return x.seconds < y.seconds; });
    return all[all.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    fs::path slow_dir = argc > 1 ? argv[1] : "tests/fixtures/naplps/slow";
    size_t n = argc > 2 ? size_t(std::strtoull(argv[2], nullptr, 10)) : 3000000;
    int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    std::vector<fs::path> slow;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(slow_dir, ec))
        if (e.path().extension() == ".nap") slow.push_back(e.path());
    std::sort(slow.begin(), slow.end());
    if (slow.empty()) {
        std::fprintf(stderr, "naplps_decode_bench: no pictures in %s\n", slow_dir.c_str());
        return 1;
    }
    for (const fs::path &p : slow) {
        std::ifstream in(p, std::ios::binary);
        bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Run r = measure(b, runs);
        std::printf("NAPLPS decoder, %s (%zu bytes): %.3f s, %llu drawings cut (target < 1 s)\n",
                    p.filename().c_str(), b.size(), r.seconds, (unsigned long long)r.cut);
    }

    // SO (the drawing set in GL) and a reset that clears the screen.
    const bytes start = {0x0e, 0x20, 0x7f, 0x4f};
    bytes random(n);
    std::mt19937 g(1);
    for (uint8_t &b : random) b = uint8_t(g());
    struct Case {
        const char *what;
        bytes stream;
    };
    const Case cases[] = {
        {"random bytes", random},
        {"lines across the picture",
         repeated(start, cat({{0x2a}, point(0, 0), point(255, 200)}), n)},
        {"filled circles", repeated(start, cat({{0x2f}, point(0, 0), point(200, 150)}), n)},
        {"polygons of 30 edges", repeated(
                                     start,
                                     [] {
                                         bytes u = cat({{0x37}, point(0, 0)});
                                         for (int i = 0; i < 30; ++i)
                                             u = cat({u, point(i % 2 ? 200 : -200, 6)});
                                         return u;
                                     }(),
                                     n)},
        {"wide dashed lines", repeated(cat({start, {0x21, 0x48, 0x40, 0x41, 0x40, 0x23, 0x41}}),
                                       cat({{0x2a}, point(0, 0), point(255, 200)}), n)},
        {"rectangles over the picture",
         repeated(start, cat({{0x33}, point(0, 0), point(255, 200)}), n)},
        {"text", repeated({}, {'N', 'A', 'P', 'L', 'P', 'S', ' ', 0x1e}, n)},
        {"a character repeated 63 times", repeated({'A'}, {0x86, 0x7f, 0x1e}, n)},
        {"a map change, a clear and a point",
         repeated(cat({start, {0x3e, 0x44}}), {0x3c, 0x41, 0x0c, 0x26, 0x40, 0x40, 0x40}, n)},
        {"macro calls", repeated(cat({{0x1b, 0x40, '!', 0xb3, 0xc0, 0xc0, 0xc0, 0xff, 0xff, 0xff,
                                       0x1b, 0x45, 0x1b, 0x2f, 0x7a}}),
                                 {0x1d, '!'}, n)},
    };
    double slowest = 1e9;
    for (const Case &c : cases) {
        Run r = measure(c.stream, runs);
        double rate = double(c.stream.size()) / r.seconds / 1e6;
        slowest = std::min(slowest, rate);
        std::printf("NAPLPS decoder, %s: %zu bytes, median of %d: %.2f MB/s, %llu drawings cut%s\n",
                    c.what, c.stream.size(), runs, rate, (unsigned long long)r.cut,
                    &c == &cases[0] ? " (target >= 1 MB/s)" : "");
    }
    std::printf("NAPLPS decoder, slowest of these: %.2f MB/s (target >= 1 MB/s)\n", slowest);
    return 0;
}
