// How closely one picture matches a reference rendering of the same size: the measure
// the score tool reports and the tests hold the decoder to.
#pragma once

#include "naplps/naplps.h"

struct nap_score {
    double all = 0;        // share of pixels within the distance, percent
    double drawn = 0;      // the same among the reference's pixels not of its background
    long drawn_pixels = 0; // the reference's pixels not of its background
};

// Pixels match when no channel differs by more than distance. The background is the
// reference's most common colour. Pictures of different sizes score zero.
nap_score nap_compare(const nap_picture &picture, const nap_picture &reference, int distance = 48);
