// The decoder program's loop: the link's bytes into the decoder, and the decoder's picture
// out to the window, the sixel terminal and the folder, as the operator chose.
#include "naplps/app.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "naplps/folder.h"
#include "naplps/naplps.h"
#include "naplps/options.h"
#include "naplps/png.h"
#include "naplps/server.h"
#include "naplps/sixel.h"
#include "naplps/window.h"

namespace {

// No bytes for this long: the stream has paused and the picture counts complete.
constexpr long long QUIET_MS = 1000;
// At most two sixel images a second: a terminal takes long to draw one.
constexpr long long SIXEL_EVERY_MS = 500;
// The bytes since the last reset kept for the quiet second's copy of the picture.
constexpr size_t REPLAY_CAP = 1 << 20;

struct App {
    int width = 0, height = 0;
    nap_decoder *decoder = nullptr;
    long long last_data_ms = 0;
    bool unfinished = false; // bytes came since the stream was last finished
    // The pixels of the current picture's last file; a file is never written again.
    std::vector<uint32_t> written;
    uint64_t sixel_shown = ~uint64_t{0};
    long long sixel_ms = 0;
    int status = 0;
    // A pause may fall inside a command, which the next bytes go on with: the quiet
    // second finishes a copy, made by decoding again what came since the last reset,
    // and shows that copy until the picture changes.
    std::vector<uint8_t> since_reset;
    bool replayable = true; // since_reset holds every byte since the reset
    nap_decoder *finished = nullptr;
    uint64_t finished_at = 0; // nap_changes of the picture that the copy finished
    uint64_t copies = 0;      // copies made, so that each new one is shown
    // What was shown last: its count for the front-ends, and what it was.
    uint64_t serial = 0;
    uint64_t serial_changes = ~uint64_t{0};
    uint64_t serial_copy = 0; // the copy's number, 0 for the live picture
};
App app;

int stop_pipe[2] = {-1, -1};

void on_signal(int) {
    char c = 1;
    ssize_t r = ::write(stop_pipe[1], &c, 1); // full already: the loop ends anyway
    (void)r;
}

long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void say(const std::string &s) {
    std::fprintf(stderr, "kestram-naplps: %s\n", s.c_str());
}

// The picture into the folder as a file of its own, unless the last file holds it.
void to_folder(const nap_picture &p) {
    if (!folder_is_open() || p.pixels == app.written) return;
    app.written = p.pixels; // a failed write is tried again only for a changed picture
    std::string path, error;
    if (folder_write(p, path, error) != 0) {
        say(error);
        app.status = 1;
        return;
    }
    say("wrote " + path);
}

// A completed picture goes to the folder unless it is the drawing that the quiet second
// finished and wrote: a changed colour map alone recolours what is there (the next
// picture may begin so, before its clear), and makes no picture of its own.
void to_folder_complete(const nap_picture &p) {
    if (!nap_has_drawing(app.decoder)) return;
    if (app.finished && nap_same_drawing(app.decoder, app.finished)) return;
    to_folder(p);
}

void on_complete(const nap_picture &p, void *) {
    to_folder_complete(p);
    app.written.clear(); // the next picture has a file of its own, even if it looks the same
}

// A command ends only at the next one: the last of a stream is drawn when the stream is
// finished, so that the completed picture is the whole of what was sent.
void finish() {
    nap_finish(app.decoder);
    app.unfinished = false;
}

void drop_finished() {
    if (app.finished) nap_free(app.finished);
    app.finished = nullptr;
}

void on_reset(void *) {
    finish();
    nap_reset(app.decoder);
    drop_finished();
    app.since_reset.clear();
    app.replayable = true;
}

void on_data(const uint8_t *bytes, size_t n, void *) {
    nap_feed(app.decoder, bytes, n);
    app.last_data_ms = now_ms();
    app.unfinished = true;
    if (app.replayable && app.since_reset.size() + n > REPLAY_CAP) {
        app.replayable = false;
        app.since_reset.clear();
        app.since_reset.shrink_to_fit();
    }
    if (app.replayable) app.since_reset.insert(app.since_reset.end(), bytes, bytes + n);
}

// The quiet second: the picture with the stream's last command drawn, into the folder.
void quiet() {
    app.unfinished = false;
    drop_finished();
    if (!app.replayable) {
        // Too long to decode again: the live picture is finished, the command cut.
        finish();
        if (nap_has_drawing(app.decoder)) to_folder(nap_picture_of(app.decoder));
        return;
    }
    app.finished = nap_new(app.width, app.height);
    ++app.copies;
    nap_feed(app.finished, app.since_reset.data(), app.since_reset.size());
    nap_finish(app.finished);
    app.finished_at = nap_changes(app.decoder);
    if (nap_has_drawing(app.finished)) to_folder(nap_picture_of(app.finished));
}

// What the window and the sixel terminal show, and a count that moves when it changes.
const nap_picture &shown(uint64_t &serial) {
    uint64_t changes = nap_changes(app.decoder);
    uint64_t copy = app.finished && changes == app.finished_at ? app.copies : 0;
    if (changes != app.serial_changes || copy != app.serial_copy) {
        ++app.serial;
        app.serial_changes = changes;
        app.serial_copy = copy;
    }
    serial = app.serial;
    return copy ? nap_picture_of(app.finished) : nap_picture_of(app.decoder);
}

bool has_display() {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

void end_on_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// Opens the front-ends the options name, or the default one. 0, or 1 with a message.
int open_front_ends(NapOptions &o) {
    std::string error;
    bool chosen = o.window || !o.folder.empty() || !o.sixel.empty();
    if (!chosen && has_display()) {
        if (view_open(o.width, o.height, error) == 0) return 0;
        say(error + "; the pictures go to the current folder instead");
    }
    if (!chosen) o.folder = ".";
    if (o.window && view_open(o.width, o.height, error) != 0) {
        say(error);
        return 1;
    }
    if (!o.sixel.empty() && sixel_open(o.sixel, error) != 0) {
        say(error);
        return 1;
    }
    if (!o.folder.empty()) {
        if (folder_open(o.folder, error) != 0) {
            say(error);
            return 1;
        }
        say("pictures go to " + o.folder + ", the next as " + folder_path());
    }
    return 0;
}

void serve() {
    for (;;) {
        long long now = now_ms();
        long long wait = -1;
        if (app.unfinished) {
            long long due = app.last_data_ms + QUIET_MS - now;
            if (due <= 0) {
                quiet();
                continue;
            }
            wait = due;
        }
        uint64_t changes = 0;
        const nap_picture &pic = shown(changes);
        if (sixel_is_open() && changes != app.sixel_shown && sixel_idle()) {
            long long due = app.sixel_ms + SIXEL_EVERY_MS - now;
            if (due <= 0) {
                app.sixel_shown = changes;
                app.sixel_ms = now;
                if (!sixel_show(pic)) say("the sixel terminal is gone");
                continue;
            }
            wait = wait < 0 ? due : std::min(wait, due);
        }
        if (view_is_open()) {
            if (view_step(pic, changes, now) != 0) return;
            wait = wait < 0 ? 1000 / VIEW_FPS : std::min<long long>(wait, 1000 / VIEW_FPS);
        }
        if (link_serve(static_cast<int>(wait), stop_pipe[0], sixel_fd_waiting()) != 0) return;
        if (sixel_fd_waiting() >= 0 && !sixel_pump()) say("the sixel terminal is gone");
    }
}

// FILE's bytes: as they are, or as hex text, each two hex digits a byte, whatever lies
// between them skipped, as the terminal pairs them.
int read_input(const NapOptions &o, std::vector<uint8_t> &bytes, std::string &error) {
    std::FILE *f = std::fopen(o.input.c_str(), "rb");
    if (!f) {
        error = o.input + ": " + std::strerror(errno);
        return 1;
    }
    int high = -1;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (!o.hex) {
            bytes.push_back(static_cast<uint8_t>(c));
            continue;
        }
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = o.input + ": could not be read";
        return 1;
    }
    return 0;
}

// Waits up to ms (-1: for good) for a signal to end the program, or for room on fd when
// it is not -1. False once a signal came.
bool wait_for(int fd, int ms) {
    pollfd p[2] = {{stop_pipe[0], POLLIN, 0}, {fd, POLLOUT, 0}};
    int r = ::poll(p, fd >= 0 ? 2 : 1, ms);
    return !(r > 0 && (p[0].revents & POLLIN) != 0);
}

// FILE into the outputs, whole: the folder's files (the stream's own clears complete
// pictures as they come), the PNG file, a sixel image, and a window until it is closed.
void show_file(const NapOptions &o, const std::vector<uint8_t> &bytes) {
    nap_feed(app.decoder, bytes.data(), bytes.size());
    finish();
    to_folder_complete(nap_picture_of(app.decoder));
    const nap_picture &pic = nap_picture_of(app.decoder);
    std::string error;
    if (o.png && !nap_write_png(o.png_out.c_str(), pic, error)) {
        say(error);
        app.status = 1;
    }
    if (sixel_is_open()) {
        if (!sixel_show(pic)) say("the sixel terminal is gone");
        while (sixel_fd_waiting() >= 0 && wait_for(sixel_fd_waiting(), -1))
            if (!sixel_pump()) say("the sixel terminal is gone");
    }
    while (view_is_open() && view_step(pic, nap_changes(app.decoder), now_ms()) == 0 &&
           wait_for(-1, 1000 / VIEW_FPS)) {
    }
}

} // namespace

int napapp_main(int argc, char **argv) {
    // A closed standard descriptor would be taken by a socket, and the messages for
    // standard error would go to a client.
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
    NapOptions o;
    std::string error;
    if (napopt_parse(argc, argv, o, error) != 0) {
        say(error + " (--help tells the options)");
        return 2;
    }
    if (o.help || o.version) {
        std::fputs(o.help ? napopt_usage() : napopt_version(), stdout);
        return 0;
    }
    std::vector<uint8_t> input;
    if (!o.input.empty() && read_input(o, input, error) != 0) {
        say(error);
        return 1;
    }
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        say("no pipe for the signals");
        return 1;
    }
    end_on_signals();
    // --png alone is all the output a FILE needs.
    if (!(o.png && !o.window && o.folder.empty() && o.sixel.empty()) && open_front_ends(o) != 0)
        return 1;
    app.width = o.width;
    app.height = o.height;
    app.decoder = nap_new(o.width, o.height);
    nap_on_complete(app.decoder, on_complete, nullptr);
    if (!o.input.empty()) {
        show_file(o, input);
        view_close();
        sixel_close();
        folder_close();
        nap_free(app.decoder);
        return app.status;
    }
    LinkHandlers h;
    h.reset = on_reset;
    h.data = on_data;
    std::string path = o.socket.empty() ? link_default_path() : o.socket;
    if (link_open(path, h, error) != 0) {
        say(error);
        view_close();
        sixel_close();
        nap_free(app.decoder);
        return 1;
    }
    say("listening on " + path);
    serve();
    link_close();
    // What is on the picture when the program ends is complete too.
    finish();
    to_folder_complete(nap_picture_of(app.decoder));
    view_close();
    sixel_close();
    folder_close();
    drop_finished();
    nap_free(app.decoder);
    return app.status;
}
