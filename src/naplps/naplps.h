// The NAPLPS decoder's core: bytes in, a picture in memory. No host calls, so the
// program's front-ends (PNG, sixel, window, the link's socket) and the tests and the
// fuzz target all drive the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The picture, top row first, one 0x00RRGGBB word a pixel. x from 0 to 1 of the unit
// screen spans its width and y from 0 to 0.8 its height (0 to 200/256 for the PC drawing
// programs' pictures), as the pictures of the time were shown on a 4:3 display.
struct nap_picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

struct nap_decoder;

// A decoder drawing into a width x height picture, in its reset state.
nap_decoder *nap_new(int width, int height);
void nap_free(nap_decoder *d);

// The "initialise" call: every state and the picture back to their start.
void nap_reset(nap_decoder *d);

// Takes n bytes of the stream into the picture. Any bytes at all: nothing is undefined.
void nap_feed(nap_decoder *d, const uint8_t *bytes, size_t n);

// Ends the stream: draws what its last command still held (a command ends only at the
// next one, so the last would otherwise wait for bytes that never come).
void nap_finish(nap_decoder *d);

const nap_picture &nap_picture_of(const nap_decoder *d);

// Counts every change to the picture, so that a front-end redraws only after one.
uint64_t nap_changes(const nap_decoder *d);
// Whether two decoders hold the same drawing: at every pixel the same colour-map entry,
// or the same colour given directly, whatever colours their maps now give the entries.
// A changed map alone (as the next picture may begin, before its clear) leaves a
// drawing the same.
bool nap_same_drawing(const nap_decoder *a, const nap_decoder *b);

// True once anything was drawn since the picture was last cleared.
bool nap_has_drawing(const nap_decoder *d);

// The drawing work is bounded: a picture (nap_new, nap_reset) starts with an allowance
// of a few dozen full-picture fills, and every byte fed adds a share of one, so that any
// stream decodes in time proportional to its length. Once it is spent, drawings are
// skipped (the stream is still taken in) until more bytes come. This counts the drawings
// skipped or cut short for want of it; no ordinary picture comes near.
uint64_t nap_cut(const nap_decoder *d);

// Called with the finished picture just before it is cleared, by a reset or by the
// stream's own clear: a front-end keeps one picture per call.
using nap_complete_fn = void (*)(const nap_picture &picture, void *context);
void nap_on_complete(nap_decoder *d, nap_complete_fn fn, void *context);
