// Frames on the air per kilobyte of data for the AX.25 link, one way and both ways, at
// k=4 and PACLEN 128, over a clean channel and one that loses 10% of the frames; the
// lossy figure is the mean over several seeded runs. The channel is the in-memory one of
// the loopback tests: frames in order, 1 ms of air a byte, simulated time.
// Usage: ax25_bench [kilobytes]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/packet/ax25_loop.h"

namespace {

struct Figure {
    double frames = 0, i_frames = 0, resent = 0, rej = 0, polls = 0, seconds = 0;
    int runs = 0, failed = 0;
};

std::string data_of(std::size_t n, uint64_t seed) {
    std::string s(n, '\0');
    for (char &c : s) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        c = char(seed >> 56);
    }
    return s;
}

void run(Figure &fig, std::size_t bytes, bool both, int loss_pct, uint64_t seed) {
    Loop p;
    p.seed = seed;
    Ax25Params params; // k 4, PACLEN 128, the TNC-2 defaults
    if (!loop_open(p, params)) {
        ++fig.failed;
        return;
    }
    p.loss_pct = loss_pct;
    const long frames_before = p.frames;
    const uint64_t start = p.now;
    const std::string ab = data_of(bytes, seed), ba = both ? data_of(bytes, ~seed) : "";
    loop_transfer(p, ab, ba, 24 * 3600 * 1000ULL);
    if (p.got_b != ab || p.got_a != ba) {
        ++fig.failed;
        return;
    }
    double kb = double(ab.size() + ba.size()) / 1024.0;
    fig.frames += double(p.frames - frames_before) / kb;
    fig.i_frames += double(p.a.count.tx_i + p.b.count.tx_i) / kb;
    fig.resent += double(p.a.count.resent + p.b.count.resent) / kb;
    fig.rej += double(p.a.count.rej_sent + p.b.count.rej_sent) / kb;
    fig.polls += double(p.a.count.polls + p.b.count.polls) / kb;
    fig.seconds += double(p.now - start) / 1000.0;
    ++fig.runs;
}

void report(const char *what, const Figure &f) {
    if (f.runs == 0) {
        std::printf("%-28s no run completed\n", what);
        return;
    }
    double n = f.runs;
    std::printf("%-28s %6.2f frames/KB (I %.2f, of them resent %.2f; REJ %.2f, polls %.2f), "
                "%.0f s simulated, %d runs%s\n",
                what, f.frames / n, f.i_frames / n, f.resent / n, f.rej / n, f.polls / n,
                f.seconds / n, f.runs, f.failed ? ", SOME FAILED" : "");
}

} // namespace

int main(int argc, char **argv) {
    std::size_t kb = argc > 1 ? std::size_t(std::atol(argv[1])) : 64;
    const int seeds = 20;
    std::printf("ax25_bench: k=4, PACLEN 128, %zu KB a way\n", kb);
    for (bool both : {false, true}) {
        for (int loss : {0, 10}) {
            Figure f;
            for (int s = 1; s <= (loss ? seeds : 1); ++s)
                run(f, kb * 1024, both, loss, uint64_t(s) * 7919);
            std::string what = std::string(both ? "both ways" : "one way") + ", " +
                               std::to_string(loss) + "% lost:";
            report(what.c_str(), f);
            if (f.failed) return 1;
        }
    }
    return 0;
}
