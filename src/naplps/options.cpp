// The command line of kestram-naplps: the modes, where the link listens, the picture size.
#include "naplps/options.h"

#include <charconv>
#include <string_view>

namespace {

// "WxH", 4:3, within the bounds.
bool parse_size(std::string_view s, int &w, int &h, std::string &error) {
    size_t x = s.find('x');
    int a = 0, b = 0;
    bool ok = x != std::string_view::npos;
    if (ok) {
        auto r1 = std::from_chars(s.data(), s.data() + x, a);
        auto r2 = std::from_chars(s.data() + x + 1, s.data() + s.size(), b);
        ok = r1.ec == std::errc() && r1.ptr == s.data() + x && r2.ec == std::errc() &&
             r2.ptr == s.data() + s.size();
    }
    if (!ok) {
        error = "--size wants WIDTHxHEIGHT, such as 1024x768, not " + std::string(s);
        return false;
    }
    if (a < NAP_MIN_WIDTH || a > NAP_MAX_WIDTH || a * 3 != b * 4) {
        error = "--size must be 4:3 and " + std::to_string(NAP_MIN_WIDTH) + " to " +
                std::to_string(NAP_MAX_WIDTH) + " wide, not " + std::string(s);
        return false;
    }
    w = a;
    h = b;
    return true;
}

} // namespace

int napopt_parse(int argc, const char *const *argv, NapOptions &o, std::string &error) {
    o = NapOptions{};
    bool size_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&](int count) {
            if (i + count < argc) return true;
            error = std::string(a) + " needs " + (count == 1 ? "a value" : "two values");
            return false;
        };
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--png") {
            if (!value(1)) return 1;
            o.png = true;
            o.png_out = argv[++i];
        } else if (a == "--hex") {
            o.hex = true;
        } else if (a == "--socket") {
            if (!value(1)) return 1;
            o.socket = argv[++i];
        } else if (a == "--folder") {
            if (!value(1)) return 1;
            o.folder = argv[++i];
        } else if (a == "--sixel") {
            if (!value(1)) return 1;
            o.sixel = argv[++i];
        } else if (a == "--window") {
            o.window = true;
        } else if (a == "--size") {
            if (!value(1)) return 1;
            if (!parse_size(argv[++i], o.width, o.height, error)) return 1;
            size_given = true;
        } else if (!a.empty() && a[0] != '-') {
            if (!o.input.empty()) {
                error = "one FILE at a time, not " + o.input + " and " + std::string(a);
                return 1;
            }
            o.input = a;
        } else {
            error = "unknown option " + std::string(a);
            return 1;
        }
    }
    if (o.help) return 0;
    if (o.hex && o.input.empty()) {
        error = "--hex is for an input FILE";
        return 1;
    }
    if (!o.input.empty() && !o.socket.empty()) {
        error = "a FILE is decoded without the link: --socket is for the terminal's";
        return 1;
    }
    if (o.png) {
        if (o.input.empty()) {
            error = "--png needs the input FILE: --png OUT FILE";
            return 1;
        }
        if (o.png_out.empty()) {
            error = "--png needs the output file";
            return 1;
        }
        if (size_given && o.width < NAP_PNG_MIN_WIDTH) {
            error = "--png pictures are at least " + std::to_string(NAP_PNG_MIN_WIDTH) + "x" +
                    std::to_string(NAP_PNG_MIN_WIDTH * 3 / 4);
            return 1;
        }
    }
    return 0;
}

const char *napopt_usage() {
    return R"(Usage: kestram-naplps [MODE...] [--socket PATH] [--size WxH]
       kestram-naplps [MODE...] [--png OUT] [--hex] [--size WxH] FILE

Decodes the NAPLPS pictures that kestram hands over while online decoding is on
(ESC N in the terminal). Start it before the terminal asks for it; it runs until
it is ended (Ctrl-C, SIGTERM, or closing its window). Given a FILE, it decodes
that instead, into the modes and --png, and ends (a window once it is closed).

Modes (any of them together):
  --window       a window that shows the picture as it is drawn; ESC, q or the
                 close button end the program. The default when $DISPLAY or
                 $WAYLAND_DISPLAY is set; refused when no display answers.
  --folder DIR   one PNG file a picture in DIR: naplps-0001.png, -0002, ...,
                 numbered on after the highest already there, so no earlier
                 file is overwritten. Without a display and without a mode, the
                 pictures go to the current folder.
  --sixel TTY    sixel images of the picture as it is drawn, on the terminal
                 device TTY (as `tty` names it in that terminal), at most two a
                 second, each drawn from the terminal's top left corner.

A picture is complete when the terminal resets the decoder, when the stream
clears the screen for a new picture, and after a quiet second: one second with
no bytes. Then the stream's last command is drawn (a command is drawn only when
the next begins) and the picture so far goes to a file in the folder. Bytes
after the pause go on with the same picture, even inside a command that the
pause cut; what they change goes to the next file at the next quiet second or
when the picture completes. A file once written is never written again.
Ending the program completes the picture on it.

Options:
  --png OUT      FILE's picture into the PNG file OUT; at least 1024x768.
  --hex          FILE is hex text, as the terminal's HEX modes send it: two
                 digits a byte, anything else between them skipped.
  --socket PATH  listen on PATH (default: $KESTRAM_NAPLPS, else
                 $XDG_RUNTIME_DIR/kestram-naplps.sock, else
                 /tmp/kestram-naplps-UID.sock); only the same user may connect.
  --size WxH     the picture's size in pixels, 4:3 (default 1024x768).
  -h, --help     this text.
)";
}
