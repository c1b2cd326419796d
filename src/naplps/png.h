// PNG files of decoded pictures: written for the --png mode and the front-ends, read back
// by the score tool and the tests.
#pragma once

#include <string>

#include "naplps/naplps.h"

// Writes the picture as an 8-bit RGB PNG. False with a message in error on failure.
bool nap_write_png(const char *path, const nap_picture &picture, std::string &error);

// Reads a PNG of any colour type into picture (alpha dropped). False with a message in
// error on failure.
bool nap_read_png(const char *path, nap_picture &picture, std::string &error);

// Decodes the NAPLPS file in to a width x height picture and writes it to out as PNG.
// Returns 0, or 1 with a message in error.
int nap_file_to_png(const char *in, const char *out, int width, int height, std::string &error);
