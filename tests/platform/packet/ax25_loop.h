// Two AX.25 links joined by an in-memory channel, one queue each way, with seeded loss,
// duplication and a delay that keeps the order of frames (as a radio channel does). The
// clock is simulated: each step jumps to the next frame due or the next deadline of
// either link. Used by the loopback tests and the frame count benchmark.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "platform/packet/ax25_link.h"

struct LoopAir {
    struct Frame {
        uint64_t due;
        std::string bytes;
    };
    std::deque<Frame> frames;
    uint64_t last_due = 0;
};

struct Loop {
    Ax25Link a, b;
    LoopAir to_b, to_a;
    uint64_t now = 1000;
    uint64_t seed = 1;
    int loss_pct = 0;   // of the frames put on the air, lost
    int dup_pct = 0;    // of those that arrive, arriving twice
    int delay_ms = 50;  // TXDELAY and the like
    int byte_us = 1000; // air time of a byte (about 9600 bd)
    long frames = 0;    // put on the air, both ways
    long lost = 0, doubled = 0;
    std::string got_a, got_b; // data each side was given
    bool a_up = false, b_up = false;
    long a_resets = 0, b_resets = 0, a_downs = 0, b_downs = 0;
};

inline uint32_t loop_random(Loop &p) {
    p.seed ^= p.seed << 13;
    p.seed ^= p.seed >> 7;
    p.seed ^= p.seed << 17;
    return uint32_t(p.seed >> 11);
}

inline void loop_carry(Loop &p, Ax25Link &from, LoopAir &air) {
    for (std::string &bytes : from.out) {
        ++p.frames;
        if (int(loop_random(p) % 100) < p.loss_pct) {
            ++p.lost;
            continue;
        }
        uint64_t due = p.now + uint64_t(p.delay_ms) + bytes.size() * uint64_t(p.byte_us) / 1000;
        due = std::max(due, air.last_due);
        air.last_due = due;
        bool twice = int(loop_random(p) % 100) < p.dup_pct;
        air.frames.push_back({due, bytes});
        if (twice) {
            ++p.doubled;
            air.frames.push_back({due, bytes});
        }
    }
    from.out.clear();
}

inline void loop_events(Ax25Link &l, std::string &got, bool &up, long &resets, long &downs) {
    for (Ax25Event &e : l.events) {
        switch (e.kind) {
        case Ax25EventKind::Data: got += e.data; break;
        case Ax25EventKind::Connected: up = true; break;
        case Ax25EventKind::Disconnected:
            up = false;
            ++downs;
            break;
        case Ax25EventKind::Reset: ++resets; break;
        case Ax25EventKind::Heard: break;
        }
    }
    l.events.clear();
}

inline void loop_settle(Loop &p) {
    loop_carry(p, p.a, p.to_b);
    loop_carry(p, p.b, p.to_a);
    loop_events(p.a, p.got_a, p.a_up, p.a_resets, p.a_downs);
    loop_events(p.b, p.got_b, p.b_up, p.b_resets, p.b_downs);
}

// One step of the clock: to whatever is next, and all that is due then. False when
// nothing is left to happen.
inline bool loop_step(Loop &p) {
    uint64_t next = 0;
    auto consider = [&](uint64_t t) {
        if (next == 0 || t < next) next = t;
    };
    for (const Ax25Link *l : {&p.a, &p.b}) {
        int ms = ax25_next_ms(*l, p.now);
        if (ms >= 0) consider(p.now + uint64_t(ms));
    }
    for (const LoopAir *air : {&p.to_b, &p.to_a})
        if (!air->frames.empty()) consider(air->frames.front().due);
    if (next == 0) return false;
    p.now = std::max(p.now, next);
    for (auto [air, to] : {std::pair{&p.to_b, &p.b}, std::pair{&p.to_a, &p.a}}) {
        while (!air->frames.empty() && air->frames.front().due <= p.now) {
            ax25_input(*to, air->frames.front().bytes, p.now);
            air->frames.pop_front();
        }
    }
    ax25_tick(p.a, p.now);
    ax25_tick(p.b, p.now);
    loop_settle(p);
    return true;
}

// A connects to B; both links set up with the same parameters.
inline bool loop_open(Loop &p, const Ax25Params &params) {
    p.a.params = p.b.params = params;
    if (!ax25_start(p.a, "JA1AAA") || !ax25_start(p.b, "JA1XYZ-7")) return false;
    if (!ax25_connect(p.a, "JA1XYZ-7", {}, p.now)) return false;
    loop_settle(p);
    for (int i = 0; i < 10000 && !(p.a_up && p.b_up); ++i)
        if (!loop_step(p)) return false;
    return p.a_up && p.b_up;
}

// Both sides give all their data, then the clock runs until each has been given the
// other's or the simulated time runs out.
inline void loop_transfer(Loop &p, const std::string &from_a, const std::string &from_b,
                          uint64_t for_ms) {
    std::size_t at_a = 0, at_b = 0;
    const uint64_t until = p.now + for_ms;
    while (p.now < until) {
        at_a += ax25_send(p.a, std::string_view(from_a).substr(at_a), p.now);
        at_b += ax25_send(p.b, std::string_view(from_b).substr(at_b), p.now);
        loop_settle(p);
        if (at_a == from_a.size() && at_b == from_b.size() && p.got_b.size() >= from_a.size() &&
            p.got_a.size() >= from_b.size() && ax25_queued(p.a) == 0 && ax25_queued(p.b) == 0)
            return;
        if (!loop_step(p)) return;
    }
}
