// Sixel images of the picture, for an operator with only a terminal: the encoder, and the
// terminal device they are written to without ever blocking the program.
#pragma once

#include <string>

#include "naplps/naplps.h"

// The whole picture as one sixel image: ESC P 0;1;0 q, its size, up to 256 colour
// registers, the bands, ESC \. Pictures of more than 256 colours are cut to 3-3-2 bits.
std::string sixel_encode(const nap_picture &p);

// Opens the terminal device at path for the images. 0 on success, else 1 with the reason.
int sixel_open(const std::string &path, std::string &error);
bool sixel_is_open();
// True when no image is being written: the next one may start.
bool sixel_idle();
// Starts writing p: the cursor home, then its image. Only when idle; false otherwise.
bool sixel_show(const nap_picture &p);
// Writes what the device takes now of the image in progress. False when the device is
// gone (it is closed then).
bool sixel_pump();
// The descriptor to poll for room while an image is in progress, else -1.
int sixel_fd_waiting();
void sixel_close();
