// The NAPLPS decoder on any bytes at all: a small picture, the stream fed in two
// pieces split where the first byte says, then finished and reset.
#include <cstddef>
#include <cstdint>

#include "naplps/naplps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nap_decoder *d = nap_new(64, 48);
    size_t split = size ? data[0] % (size + 1) : 0;
    nap_feed(d, data, split);
    nap_feed(d, data + split, size - split);
    nap_finish(d);
    volatile uint32_t sink = nap_picture_of(d).pixels[0];
    (void)sink;
    nap_reset(d);
    nap_free(d);
    return 0;
}
