// The window, under SDL's dummy video driver (no display needed): it draws when the
// picture changes, no faster than its frame rate, and ends on ESC, q and the close button.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "naplps/window.h"

namespace {

class NaplpsWindow : public ::testing::Test {
  protected:
    nap_picture pic;
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        pic.width = 64;
        pic.height = 48;
        pic.pixels.assign(64 * 48, 0x336699);
        std::string error;
        ASSERT_EQ(view_open(64, 48, error), 0) << error;
    }
    void TearDown() override { view_close(); }
};

TEST_F(NaplpsWindow, RedrawsOnChangesAtMostThirtyTimesASecond) {
    ASSERT_TRUE(view_is_open());
    long long t = 1000000;
    EXPECT_EQ(view_step(pic, 1, t), 0);
    long first = view_frames();
    EXPECT_GE(first, 1);
    EXPECT_EQ(view_step(pic, 1, t + 100), 0);
    EXPECT_EQ(view_frames(), first) << "no change, no frame";
    EXPECT_EQ(view_step(pic, 2, t + 110), 0);
    EXPECT_EQ(view_frames(), first + 1);
    EXPECT_EQ(view_step(pic, 3, t + 115), 0);
    EXPECT_EQ(view_frames(), first + 1) << "too soon after the last frame";
    EXPECT_EQ(view_step(pic, 3, t + 110 + 1000 / VIEW_FPS), 0);
    EXPECT_EQ(view_frames(), first + 2) << "the change is drawn once its time comes";
}

// The colour of the window's frame at (x, y).
uint32_t shown_at(int x, int y) {
    SDL_Surface *s = SDL_GetWindowSurface(view_sdl_window());
    if (!s || x >= s->w || y >= s->h) return 0xDEADBEEF;
    uint32_t pixel = 0;
    SDL_LockSurface(s);
    std::memcpy(&pixel, static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * 4, 4);
    SDL_UnlockSurface(s);
    uint8_t r, g, b;
    SDL_GetRGB(pixel, s->format, &r, &g, &b);
    return static_cast<uint32_t>(r) << 16 | g << 8 | b;
}

TEST_F(NaplpsWindow, ThePictureFillsTheWindowAtFourToThreeWithBarsBeside) {
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) pic.pixels[y * 64 + x] = x < 32 ? 0xFF0000 : 0x0000FF;
    // Wider than 4:3: the picture is 128 x 96 in the middle, black bars of 16 beside it.
    SDL_SetWindowSize(view_sdl_window(), 160, 96);
    ASSERT_EQ(view_step(pic, 1, 1000), 0);
    ASSERT_GE(view_frames(), 1);
    EXPECT_EQ(shown_at(4, 48), 0x000000u) << "the bar on the left";
    EXPECT_EQ(shown_at(20, 10), 0xFF0000u);
    EXPECT_EQ(shown_at(70, 90), 0xFF0000u);
    EXPECT_EQ(shown_at(90, 10), 0x0000FFu);
    EXPECT_EQ(shown_at(140, 90), 0x0000FFu);
    EXPECT_EQ(shown_at(155, 48), 0x000000u) << "the bar on the right";
}

TEST_F(NaplpsWindow, EndsOnEscQAndTheCloseButton) {
    struct Case {
        const char *what;
        SDL_Event e;
    } cases[3] = {};
    cases[0].what = "ESC";
    cases[0].e.type = SDL_KEYDOWN;
    cases[0].e.key.keysym.sym = SDLK_ESCAPE;
    cases[1].what = "q";
    cases[1].e.type = SDL_KEYDOWN;
    cases[1].e.key.keysym.sym = SDLK_q;
    cases[2].what = "the close button";
    cases[2].e.type = SDL_QUIT;
    for (Case &c : cases) {
        SDL_Event other{};
        other.type = SDL_KEYDOWN;
        other.key.keysym.sym = SDLK_a;
        ASSERT_EQ(SDL_PushEvent(&other), 1);
        EXPECT_EQ(view_step(pic, 1, 0), 0) << "another key goes on";
        ASSERT_EQ(SDL_PushEvent(&c.e), 1);
        EXPECT_EQ(view_step(pic, 1, 0), 1) << c.what;
    }
}

} // namespace
