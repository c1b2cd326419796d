// The window: one streaming texture of the picture's size, which the renderer scales to
// the window with bars that keep it 4:3.
#include "naplps/window.h"

#include <SDL.h>
#include <strings.h>

#include <cstdlib>

namespace {

struct View {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    int width = 0;
    int height = 0;
    uint64_t shown = ~uint64_t{0}; // nap_changes of the frame on screen
    long long last_ms = 0;
    bool dirty = true; // the window was exposed or resized
    long frames = 0;
};
View view;

// SDL falls back on a driver that draws into memory when no display answers: a window
// there is never seen. Only asked for by name (SDL_VIDEODRIVER, as the tests do) is it
// taken.
bool unseen(const char *driver) {
    if (driver == nullptr) return true;
    if (strcasecmp(driver, "offscreen") != 0 && strcasecmp(driver, "dummy") != 0) return false;
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    return asked == nullptr || strcasecmp(asked, driver) != 0;
}

std::string display_name() {
    for (const char *name : {"WAYLAND_DISPLAY", "DISPLAY"})
        if (const char *v = std::getenv(name); v != nullptr && *v != '\0')
            return std::string("$") + name + " (" + v + ")";
    return "";
}

} // namespace

int view_open(int width, int height, std::string &error) {
    view_close();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0 || unseen(SDL_GetCurrentVideoDriver())) {
        std::string shown = display_name();
        error = "no display to show a window on (" +
                (shown.empty() ? std::string("neither $DISPLAY nor $WAYLAND_DISPLAY is set")
                               : shown + " cannot be reached") +
                "): --folder DIR writes a PNG file a picture, --png OUT FILE decodes a file "
                "to one";
        SDL_Quit();
        return 1;
    }
    view.width = width;
    view.height = height;
    view.window =
        SDL_CreateWindow("kestram-naplps", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                         height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (view.window) view.renderer = SDL_CreateRenderer(view.window, -1, 0);
    // Without an accelerated one, the software renderer into the window's surface.
    if (view.window && !view.renderer)
        view.renderer = SDL_CreateRenderer(view.window, -1, SDL_RENDERER_SOFTWARE);
    if (view.renderer) {
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        SDL_RenderSetLogicalSize(view.renderer, width, height);
        view.texture = SDL_CreateTexture(view.renderer, SDL_PIXELFORMAT_RGB888,
                                         SDL_TEXTUREACCESS_STREAMING, width, height);
    }
    if (!view.texture) {
        error = std::string("no window: ") + SDL_GetError();
        view_close();
        return 1;
    }
    return 0;
}

bool view_is_open() {
    return view.texture != nullptr;
}

int view_step(const nap_picture &p, uint64_t changes, long long now_ms) {
    if (!view.texture) return 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) return 1;
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) return 1;
        if (e.type == SDL_KEYDOWN &&
            (e.key.keysym.sym == SDLK_ESCAPE || e.key.keysym.sym == SDLK_q))
            return 1;
        if (e.type == SDL_WINDOWEVENT) view.dirty = true;
    }
    bool changed = changes != view.shown;
    if (!changed && !view.dirty) return 0;
    if (changed && now_ms - view.last_ms < 1000 / VIEW_FPS) return 0;
    if (p.width == view.width && p.height == view.height &&
        p.pixels.size() == static_cast<size_t>(p.width) * p.height)
        SDL_UpdateTexture(view.texture, nullptr, p.pixels.data(), p.width * 4);
    SDL_SetRenderDrawColor(view.renderer, 0, 0, 0, 255);
    SDL_RenderClear(view.renderer);
    SDL_RenderCopy(view.renderer, view.texture, nullptr, nullptr);
    SDL_RenderPresent(view.renderer);
    view.shown = changes;
    view.last_ms = now_ms;
    view.dirty = false;
    ++view.frames;
    return 0;
}

long view_frames() {
    return view.frames;
}

SDL_Window *view_sdl_window() {
    return view.window;
}

void view_close() {
    if (view.texture) SDL_DestroyTexture(view.texture);
    if (view.renderer) SDL_DestroyRenderer(view.renderer);
    if (view.window) SDL_DestroyWindow(view.window);
    bool was = view.window != nullptr || view.width != 0;
    view = View{};
    if (was) SDL_Quit();
}
