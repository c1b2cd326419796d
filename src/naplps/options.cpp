// The command line of kestram-naplps: the modes, where the link listens, the picture size.
#include "naplps/options.h"

#include <getopt.h>

#include <charconv>
#include <string_view>
#include <vector>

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
    enum : int { PNG = 256, HEX, SOCKET, FOLDER, SIXEL, WINDOW, SIZE, VERSION };
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, VERSION},
        {"png", required_argument, nullptr, PNG},
        {"hex", no_argument, nullptr, HEX},
        {"socket", required_argument, nullptr, SOCKET},
        {"folder", required_argument, nullptr, FOLDER},
        {"sixel", required_argument, nullptr, SIXEL},
        {"window", no_argument, nullptr, WINDOW},
        {"size", required_argument, nullptr, SIZE},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long reorders what it is given, the FILE behind the options: a copy, so the
    // caller's arguments stay as they were.
    std::vector<std::string> text(argv, argv + argc);
    std::vector<char *> args;
    for (std::string &t : text) args.push_back(t.data());
    args.push_back(nullptr);
    optind = 0; // a fresh scan each call
    opterr = 0;
    bool size_given = false;
    for (int c; (c = getopt_long(argc, args.data(), ":h", long_options, nullptr)) != -1;) {
        const std::string name = args[std::size_t(optind - 1)];
        switch (c) {
        case 'h': o.help = true; break;
        case VERSION: o.version = true; break;
        case PNG:
            o.png = true;
            o.png_out = optarg;
            break;
        case HEX: o.hex = true; break;
        case SOCKET: o.socket = optarg; break;
        case FOLDER: o.folder = optarg; break;
        case SIXEL: o.sixel = optarg; break;
        case WINDOW: o.window = true; break;
        case SIZE:
            if (!parse_size(optarg, o.width, o.height, error)) return 1;
            size_given = true;
            break;
        case ':': error = name + " needs a value"; return 1;
        default:
            // An unknown short option is named by optopt; a long one is the argument.
            error = "unknown option " +
                    (optopt > 0 && optopt < 256 ? std::string("-") + char(optopt) : name);
            return 1;
        }
    }
    for (int i = optind; i < argc; i++) {
        const std::string a = args[std::size_t(i)];
        if (a.empty() || a == "-") {
            error = "unknown option " + a;
            return 1;
        }
        if (!o.input.empty()) {
            error = "one FILE at a time, not " + o.input + " and " + a;
            return 1;
        }
        o.input = a;
    }
    if (o.help || o.version) return 0;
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

const char *napopt_version() {
    return "kestram-naplps " KST_VERSION "r" KST_RELEASE "\n";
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
  --version      the version.

Long options may be cut short while they stay unique (--fold), and a value may
follow after "=" (--size=640x480). See kestram-naplps(1).
)";
}
