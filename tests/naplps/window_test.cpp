// The window, under SDL's dummy video driver (no display needed): it draws when the
// picture changes, no faster than its frame rate, and ends on ESC, q and the close button.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "naplps/window.h"

namespace {

class Window : public ::testing::Test {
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

TEST_F(Window, RedrawsOnChangesAtMostThirtyTimesASecond) {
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

TEST_F(Window, EndsOnEscQAndTheCloseButton) {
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
