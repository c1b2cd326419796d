// The fuzzer's bytes read as a script: one byte at a time (0 once they run out), or a run
// of up to so many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct Input {
    const uint8_t *p;
    std::size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::string_view bytes(std::size_t want) {
        std::size_t k = want < n ? want : n;
        std::string_view s(reinterpret_cast<const char *>(p), k);
        p += k;
        n -= k;
        return s;
    }
};
