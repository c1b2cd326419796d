// The window (SDL2): the picture as it is drawn, scaled to the window at 4:3.
#pragma once

#include <string>

#include "naplps/naplps.h"

// At most this many frames a second are drawn.
constexpr int VIEW_FPS = 30;

// Opens a resizable window for pictures of width x height. 0 on success, else 1 with
// SDL's reason in error.
int view_open(int width, int height, std::string &error);
bool view_is_open();

// Handles the window's events and redraws it when the picture changed (changes is
// nap_changes), at most VIEW_FPS times a second, or when the window needs it. now_ms
// is a monotonic clock. 1 when the operator closed the window (its close button, ESC or
// q), else 0.
int view_step(const nap_picture &p, uint64_t changes, long long now_ms);

// Frames drawn so far.
long view_frames();
// The SDL window, or null.
struct SDL_Window *view_sdl_window();
void view_close();
