// Draws the screen model onto the host terminal: frames are captured from the model and
// diffed against the one last written, in the terminal's top-left corner and on its
// normal screen (what is left there at the end stays visible). Writes never block: what
// a terminal that stopped reading did not take waits (one frame's diff at most) and goes
// first when it reads again; only then is the next frame diffed, against what was really
// sent.
//
// The schedule: a change is drawn at once when the last frame is FRAME_MS old, so the
// first bytes after a quiet spell are seen at once; while the line keeps writing, one
// frame each FRAME_MS (display_next_ms tells the idle wait when, and it takes the line
// then, all at once), and at once when the line goes quiet (the idle wait says so). A key
// breaks in: the next change is drawn at once and starts no interval, so that its echo
// is drawn at once too. A flush that writes nothing is no frame.
#include "platform/terminal/display.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/base/charset.h"
#include "platform/base/clock.h"
#include "platform/model/condev.h"
#include "platform/model/render.h"
#include "platform/terminal/term.h"

namespace {

constexpr uint64_t FRAME_MS = DISPLAY_FRAME_MS;
// How long the end of the session waits for a terminal that does not read.
constexpr int END_WAIT_MS = 1500;
constexpr const char *TOO_SMALL = "terminal too small: 80x25 needed";

int out_fd = 1;
int size_fd = 1;
bool given_fd = false; // a test chose where to draw
bool begun = false;
bool broken = false;    // the terminal refused a write: it is gone
bool have_last = false; // last is what the terminal shows once out is written
bool small_shown = false;
bool pending = false;    // a change may wait for the frame interval, or for out to be written
bool typed = false;      // a key was taken: the next change is drawn at once
bool quiet = false;      // the line went quiet: the next flush draws at once
bool size_known = false; // cols, rows hold the terminal's size, until it is resized
int size_cols = 0, size_rows = 0;
bool size_read = false;   // the size could be learnt
int bells = 0;            // asked for and not yet rung
uint64_t bell_due_ms = 0; // when the next may ring
uint64_t last_ms = 0;
volatile std::sig_atomic_t resized = 0;
const GlyphTable *glyphs = nullptr;
Frame last;
Frame cur;
std::string out;          // drawn but not yet taken by the terminal
std::size_t out_sent = 0; // of out

int write_fd() {
    return given_fd ? out_fd : term_stdout_fd();
}

void drop_output() {
    out.clear();
    out_sent = 0;
}

// Writes what the terminal takes now; true when nothing is left waiting.
bool drain() {
    while (!broken && out_sent < out.size()) {
        long w = term_write_now(write_fd(), out.data() + out_sent, out.size() - out_sent);
        if (w < 0) broken = true;
        if (w <= 0) break;
        out_sent += std::size_t(w);
    }
    if (broken || out_sent == out.size()) drop_output();
    return out.empty();
}

// Writes what is left, waiting for the terminal until the given time at most.
bool finish(uint64_t until) {
    if (drain()) return !broken;
    uint64_t now = host_monotonic_ms();
    int left = until > now ? int(until - now) : 0;
    bool done = term_write_all(write_fd(), out.data() + out_sent, out.size() - out_sent, left);
    drop_output();
    return done;
}

void take_bells(int n) {
    bells = std::min(BELLS_HELD, bells + n);
}

// The next bell, when its turn has come.
void ring(uint64_t now) {
    if (bells == 0 || now < bell_due_ms) return;
    out += '\a';
    bells--;
    bell_due_ms = now + BELL_GAP_MS;
}

// The size is asked for once, and again after a resize.
bool fits() {
    if (!size_known) {
        size_read = term_size(size_fd, size_cols, size_rows);
        size_known = true;
    }
    // A size we cannot learn (not a terminal) is taken as large enough.
    return !size_read || (size_cols >= TEXT_COLS && size_rows >= TEXT_ROWS);
}

void draw(uint64_t now) {
    if (!drain()) {
        pending = true; // the terminal has not taken the last frame yet
        return;
    }
    if (resized) {
        resized = 0;
        have_last = false; // the terminal may have reflowed or cleared what it showed
        small_shown = false;
        size_known = false;
    }
    take_bells(condev_take_bells());
    const std::size_t before = out.size();
    if (!fits()) {
        if (!small_shown) {
            out += "\x1b[m\x1b[H\x1b[2J";
            out += TOO_SMALL;
            small_shown = true;
            have_last = false; // redraw fully when it grows back
        }
    } else {
        small_shown = false;
        frame_capture(cur);
        render_diff(have_last ? &last : nullptr, cur, *glyphs, out);
        last = cur;
        have_last = true;
    }
    ring(now);
    if (out.size() != before) {
        // A frame for a key starts no interval: its echo may follow at once.
        if (!typed) last_ms = now;
        typed = false;
    }
    quiet = false;
    drain();
    pending = false;
}

} // namespace

void display_begin() {
    begun = true;
    broken = false;
    drop_output();
    // At the start and after a child: the modes the drawing relies on, and none that a
    // child left on, before the first frame.
    out.append(TERM_SCREEN_MODES_OFF);
    out.append(TERM_KEY_MODES_OFF);
    have_last = false;
    small_shown = false;
    size_known = false;
    pending = true;
    typed = false;
    quiet = false;
    last_ms = 0;
    bells = 0;
    bell_due_ms = 0;
    condev_take_bells(); // bells rung before the session are not rung now
    if (glyphs == nullptr) glyphs = &charset_glyphs(charset_detect());
}

void display_flush(bool force) {
    if (!begun) return;
    uint64_t now = host_monotonic_ms();
    if (!drain()) {
        pending = true; // drawn once the terminal takes what waits
        return;
    }
    if (force || resized || typed || quiet || now >= last_ms + FRAME_MS) {
        draw(now);
        return;
    }
    // Too soon for another frame: one is due at the interval's end, whatever changed
    // (a frame of nothing writes nothing), and until then the idle wait leaves the line
    // alone. A bell whose turn has come goes now, on its own.
    take_bells(condev_take_bells());
    if (bells > 0 && now >= bell_due_ms) {
        ring(now);
        drain();
    }
    pending = true;
}

void display_end() {
    if (!begun) return;
    // A terminal that stopped reading is given a moment, then the run ends without it.
    uint64_t until = host_monotonic_ms() + END_WAIT_MS;
    if (finish(until)) draw(host_monotonic_ms());
    // Whatever has them on now, the shell (or the child the terminal goes to) gets the
    // terminal's usual modes.
    out.append(TERM_SCREEN_MODES_OFF);
    out.append(TERM_KEY_MODES_OFF);
    // The function-key line belongs to the running program: it goes with it, so that what
    // is printed after the run does not mix with its labels.
    out += "\x1b[m\x1b[25;1H\x1b[2K\x1b[?25h";
    // The host cursor goes to the start of the line after the console cursor's row; the
    // line feed scrolls when that row is the terminal's last.
    if (have_last) {
        // A cursor at the start of a line is already where the next output belongs.
        char seq[24];
        std::snprintf(seq, sizeof seq, last.cursor_col == 0 ? "\x1b[%d;1H" : "\x1b[%d;1H\r\n",
                      last.cursor_row + 1);
        out += seq;
    } else {
        out += "\r\n";
    }
    finish(until);
    begun = false;
}

int display_next_ms() {
    if (!begun) return -1;
    if (!out.empty()) return -1; // the wait watches display_wait_fd instead
    if (resized) return 0;
    if (!pending) return -1;
    if (typed || quiet) return 0;
    uint64_t now = host_monotonic_ms();
    return now >= last_ms + FRAME_MS ? 0 : int(last_ms + FRAME_MS - now);
}

int display_wait_fd() {
    return begun && !out.empty() ? write_fd() : -1;
}

void display_ring(int n) {
    if (begun) take_bells(n);
}

int display_bell_ms() {
    if (!begun || bells == 0 || !out.empty()) return -1;
    uint64_t now = host_monotonic_ms();
    return now >= bell_due_ms ? 0 : int(bell_due_ms - now);
}

void display_note_resize() {
    resized = 1;
}

void display_typed() {
    typed = true;
}

void display_line_quiet() {
    quiet = true;
}

void display_set_fd(int fd, int size) {
    given_fd = fd >= 0;
    out_fd = given_fd ? fd : 1;
    size_fd = size < 0 ? out_fd : size;
}
