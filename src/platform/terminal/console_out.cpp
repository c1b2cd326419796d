// Standard output: into the console device during the session, else converted for the
// host terminal or written as it is to a file or pipe.
#include "platform/terminal/console_out.h"

#include <unistd.h>

#include <cstdio>

#include "platform/base/charset.h"
#include "platform/model/attr.h"
#include "platform/model/condev.h"
#include "platform/terminal/session.h"
#include "platform/terminal/term.h"

namespace {

// How long text for the terminal on standard output waits for it to read.
constexpr int STDOUT_WAIT_MS = 1500;

bool assume_console = false;
std::string captured;
int stdout_colour = 7; // what host_stdout_colour set last

// The SGR sequence that sets colour n (0-7) on the terminal; white is its own default.
std::string sgr(int n) {
    static const int ansi[8] = {30, 34, 31, 35, 32, 36, 33, 37};
    char seq[16];
    int len = std::snprintf(seq, sizeof seq, "\x1b[%dm", n == 7 ? 0 : ansi[n & 7]);
    return std::string(seq, std::size_t(len));
}

// DOS text mode wrote each LF as CR LF; a CR LF already there stays as it is.
std::string with_crlf(std::string_view s) {
    std::string r;
    r.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) r += '\r';
        r += s[i];
    }
    return r;
}

} // namespace

std::string host_terminal_text(std::string_view sjis) {
    std::string text(sjis);
    switch (charset_detect()) {
    case HostCharset::Utf8: text = utf8_from_sjis(text); break;
    case HostCharset::ShiftJis: break;
    case HostCharset::Ascii:
        for (char &c : text)
            if (uint8_t(c) >= 0x80) c = '?';
        break;
    }
    return text;
}

void host_stdout_write(std::string_view sjis) {
    if (host_terminal_active()) {
        for (char c : with_crlf(sjis)) condev_putc(uint8_t(c));
        return;
    }
    if (host_test_mode()) {
        captured.append(sjis); // what the program wrote, before the CR LF of text mode
        return;
    }
    std::string text = host_terminal_text(with_crlf(sjis));
    // A terminal that does not read (a stalled connection) must not hold the end of the
    // run; a file or a pipe gets everything.
    if (::isatty(1) == 1)
        term_write_all(term_stdout_fd(), text.data(), text.size(), STDOUT_WAIT_MS);
    else
        term_write_all(1, text.data(), text.size());
}

void host_stdout_visible(std::string_view sjis) {
    if (host_terminal_active()) {
        const uint8_t own = condev_attr();
        for (char c : sjis) {
            const VisibleByte v = visible_byte(uint8_t(c));
            condev_set_attr(v.colour < 0 ? own
                                         : uint8_t((own & ~ATTR_COLOUR) | attr_colour(v.colour)));
            condev_putc(v.ch);
        }
        condev_set_attr(own);
        return;
    }
    const bool colours = host_stdout_is_console();
    std::string text;
    int shown = -1; // the colour of the stand-ins written last; -1 the text's own
    for (char c : sjis) {
        const VisibleByte v = visible_byte(uint8_t(c));
        if (colours && v.colour != shown) text += sgr(v.colour < 0 ? stdout_colour : v.colour);
        shown = v.colour;
        text += char(v.ch);
    }
    if (colours && shown >= 0) text += sgr(stdout_colour);
    host_stdout_write(text);
}

void host_stdout_text(std::string_view sjis) {
    if (host_test_mode()) {
        captured.append(sjis);
        return;
    }
    const std::string text = host_terminal_text(sjis);
    term_write_all(1, text.data(), text.size());
}

std::string host_take_stdout() {
    std::string r;
    r.swap(captured);
    return r;
}

void host_stdout_assume_console(bool on) {
    assume_console = on;
}

bool host_stdout_is_console() {
    return assume_console || ::isatty(1) == 1;
}

void host_stdout_colour(int n) {
    if (host_terminal_active() || ::isatty(1) != 1) return;
    stdout_colour = n & 7;
    host_stdout_write(sgr(stdout_colour));
}
