// The key decoder: host terminal bytes to logical keys. Escape sequences of xterm, VT220,
// rxvt, tmux/screen and the Linux console are recognised; whatever else begins with ESC [
// or ESC O is swallowed whole, so that no sequence is ever typed as text.
//
// Host key                                  -> PC-98 key
//   F1-F10                                  -> f1-f10
//   Shift+F1-F10                            -> SHIFT+f1-f10 (on the Linux console and rxvt,
//                                              Shift+F1/F2 arrive as F11/F12)
//   Page Down / Page Up                     -> ROLL UP / ROLL DOWN
//   Insert / Delete                         -> INS / DEL
//   arrows (any modifier)                   -> the arrows
//   Home / Shift+Home                       -> HOME/CLR / SHIFT+HOME/CLR
//   End                                     -> HELP
//   F11                                     -> SHIFT held / released (a toggle)
//   F12                                     -> GRPH pressed
//   Backspace (7F)                          -> BS (08); the PC-98 BS key
//   ESC alone (nothing within ESC_TIMEOUT_MS) -> ESC; ESC + key (Alt+key) -> ESC, key
//   UTF-8 text                              -> its characters; malformed -> Invalid
//   (a Shift-JIS terminal: bytes 80h-FFh    -> Byte, typed as they are)
//
// What a terminal sends of its own accord is no key and is swallowed: mouse reports
// (X10 ESC [ M and three bytes of any value, SGR ESC [ < ... M/m, urxvt ESC [ n;n;n M),
// focus events, device reports, and the strings it answers queries with (OSC ESC ],
// DCS ESC P, APC ESC _, up to BEL or ESC \). Once begun, such a report or string must go
// on within REPLY_TIMEOUT_MS of its last byte; one that does not is over. ESC ], ESC P and ESC _
// followed by nothing, or by a control byte, are still Alt+key.
#include "platform/model/keydecode.h"

#include <array>
#include <string_view>

#include "platform/model/utf8.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t DEL = 0x7F;
constexpr uint8_t BS = 0x08;

void emit(std::vector<KeyEvent> &out, HostKey k, char32_t code = 0) {
    out.push_back(KeyEvent{k, code});
}

void push(KeyDecoder &d, uint8_t b) {
    // A sequence longer than the buffer is still followed to its end, just not kept.
    if (d.len < sizeof d.buf) d.buf[d.len++] = b;
}

// b begins a UTF-8 sequence of more than one byte.
bool utf8_starts(uint8_t b) {
    const char c = char(b);
    return utf8_decode(std::string_view(&c, 1)).kind == Utf8::Cut;
}

// The UTF-8 sequence pending in d, with b after it.
Utf8Char utf8_with(const KeyDecoder &d, uint8_t b) {
    std::array<char, 4> seq{};
    std::size_t n = 0;
    for (; n < d.len && n + 1 < seq.size(); n++) seq[n] = char(d.buf[n]);
    seq[n++] = char(b);
    return utf8_decode(std::string_view(seq.data(), n));
}

// A byte with nothing pending.
void start(KeyDecoder &d, uint8_t b, uint64_t now, std::vector<KeyEvent> &out) {
    if (d.sjis_input && b >= 0x80) {
        emit(out, HostKey::Byte, b);
    } else if (b == ESC || utf8_starts(b)) {
        d.buf[0] = b;
        d.len = 1;
        d.since_ms = now;
    } else if (b < 0x80) {
        emit(out, HostKey::Char, b == DEL ? BS : b);
    } else {
        emit(out, HostKey::Invalid);
    }
}

void utf8_byte(KeyDecoder &d, uint8_t b, uint64_t now, std::vector<KeyEvent> &out) {
    const Utf8Char c = utf8_with(d, b);
    if (c.kind == Utf8::Bad) {
        d.len = 0;
        emit(out, HostKey::Invalid);
        start(d, b, now, out);
        return;
    }
    push(d, b);
    if (c.kind == Utf8::Cut) return;
    d.len = 0;
    emit(out, HostKey::Char, c.cp);
}

// Parameters of a sequence: up to two numbers separated by ';'. False when something
// else is there (private markers, intermediates): such a sequence is no key of ours.
struct Params {
    int n[2] = {0, 0};
    int count = 0;
};

bool parse_params(const uint8_t *p, std::size_t len, Params &out) {
    for (std::size_t i = 0; i < len; i++) {
        uint8_t c = p[i];
        if (c >= '0' && c <= '9') {
            if (out.count == 0) out.count = 1;
            int &v = out.n[out.count - 1];
            if (v < 10000) v = v * 10 + (c - '0');
        } else if (c == ';' && out.count < 2) {
            out.count = out.count == 0 ? 2 : out.count + 1;
        } else {
            return false;
        }
    }
    return true;
}

// xterm modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
bool shifted(int mod) {
    return mod >= 2 && ((mod - 1) & 1) != 0;
}

HostKey fkey(int i, bool shift) {
    return HostKey(int(shift ? HostKey::ShiftF1 : HostKey::F1) + i - 1);
}

constexpr HostKey NONE = HostKey::Invalid; // in the tables: a sequence that is no key

// Keys with the final letters common to CSI and SS3 forms.
HostKey letter_key(uint8_t f, bool shift) {
    switch (f) {
    case 'A': return HostKey::Up;
    case 'B': return HostKey::Down;
    case 'C': return HostKey::Right;
    case 'D': return HostKey::Left;
    case 'H': return shift ? HostKey::ShiftHome : HostKey::Home;
    case 'F': return HostKey::Help;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return fkey(f - 'P' + 1, shift);
    default: return NONE;
    }
}

// ESC [ n ~ (and rxvt's $ for shift, ^ for ctrl, @ for both).
HostKey tilde_key(int n, bool shift) {
    switch (n) {
    case 1:
    case 7: return shift ? HostKey::ShiftHome : HostKey::Home;
    case 2: return HostKey::Ins;
    case 3: return HostKey::Del;
    case 4:
    case 8: return HostKey::Help;
    case 5: return HostKey::RollDown;
    case 6: return HostKey::RollUp;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return fkey(n - 10, shift);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return fkey(n - 11, shift);
    case 23: return HostKey::ShiftToggle;
    case 24: return HostKey::Grph;
    // F13-F20: what the Linux console and rxvt send for Shift+F3 to Shift+F10.
    case 25:
    case 26: return fkey(n - 22, true);
    case 28:
    case 29: return fkey(n - 23, true);
    case 31:
    case 32:
    case 33:
    case 34: return fkey(n - 24, true);
    default: return NONE; // 200~ and 201~ (bracketed paste) among them
    }
}

void csi_final(const KeyDecoder &d, uint8_t f, std::vector<KeyEvent> &out) {
    Params p;
    std::size_t n = d.len < sizeof d.buf ? d.len : sizeof d.buf;
    if (n == sizeof d.buf || !parse_params(d.buf + 2, n - 2, p)) return;
    HostKey k = NONE;
    if (f == '~' || f == '$' || f == '^' || f == '@') {
        bool shift = f == '$' || f == '@' || (p.count >= 2 && shifted(p.n[1]));
        k = tilde_key(p.n[0], shift);
    } else if (f >= 'a' && f <= 'd') {
        k = letter_key(uint8_t(f - 'a' + 'A'), false); // rxvt: shifted arrows
    } else {
        k = letter_key(f, p.count >= 2 && shifted(p.n[1]));
    }
    if (k != NONE) emit(out, k);
}

void ss3_final(const KeyDecoder &d, uint8_t f, std::vector<KeyEvent> &out) {
    Params p;
    std::size_t n = d.len < sizeof d.buf ? d.len : sizeof d.buf;
    if (n == sizeof d.buf || !parse_params(d.buf + 2, n - 2, p)) return;
    int mod = p.count >= 2 ? p.n[1] : p.n[0];
    HostKey k = letter_key(f, shifted(mod));
    if (k != NONE) {
        emit(out, k);
        return;
    }
    // The keypad in application mode types what its keys show.
    static constexpr std::array<std::array<char, 2>, 18> keypad = {{
        {'M', '\r'},
        {'X', '='},
        {'j', '*'},
        {'k', '+'},
        {'l', ','},
        {'m', '-'},
        {'n', '.'},
        {'o', '/'},
        {'p', '0'},
        {'q', '1'},
        {'r', '2'},
        {'s', '3'},
        {'t', '4'},
        {'u', '5'},
        {'v', '6'},
        {'w', '7'},
        {'x', '8'},
        {'y', '9'},
    }};
    for (const auto &e : keypad)
        if (uint8_t(e[0]) == f) emit(out, HostKey::Char, char32_t(e[1]));
}

bool parameter_byte(uint8_t b) {
    return b >= 0x20 && b <= 0x3F && b != '$';
}
bool final_byte(uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}

// The openings of the strings a terminal answers with: OSC, DCS, APC.
bool string_intro(uint8_t b) {
    return b == ']' || b == 'P' || b == '_';
}

void swallow(KeyDecoder &d, KeySkip what, uint64_t now) {
    d.skip = what;
    d.since_ms = now; // the timeout counts from the last byte of what is swallowed
}

void skip_done(KeyDecoder &d) {
    d.skip = KeySkip::None;
    d.len = 0;
}

void esc_byte(KeyDecoder &d, uint8_t b, uint64_t now, std::vector<KeyEvent> &out);

// A byte of what is swallowed. A string ends at BEL or ESC \; an ESC before anything else
// ends it too, and begins a sequence of its own.
void skip_byte(KeyDecoder &d, uint8_t b, uint64_t now, std::vector<KeyEvent> &out) {
    switch (d.skip) {
    case KeySkip::Mouse:
        if (--d.mouse_left == 0)
            skip_done(d);
        else
            swallow(d, KeySkip::Mouse, now);
        return;
    case KeySkip::String:
        if (b == 0x07)
            skip_done(d);
        else
            swallow(d, b == ESC ? KeySkip::StringEsc : KeySkip::String, now);
        return;
    case KeySkip::StringEsc:
        skip_done(d);
        if (b == '\\') return;
        d.buf[0] = ESC;
        d.len = 1;
        d.since_ms = now;
        esc_byte(d, b, now, out);
        return;
    case KeySkip::None: return;
    }
}

// A byte after ESC, ESC [ or ESC O, or the opening of a string.
void esc_byte(KeyDecoder &d, uint8_t b, uint64_t now, std::vector<KeyEvent> &out) {
    if (d.len == 1) {
        if (b == '[' || b == 'O' || string_intro(b)) {
            push(d, b);
        } else if (b == ESC) {
            emit(out, HostKey::Char,
                 ESC); // ESC ESC: the first is the key, the second may begin a sequence
            d.since_ms = now;
        } else {
            d.len = 0;
            emit(out, HostKey::Char, ESC); // Alt+key
            start(d, b, now, out);
        }
        return;
    }
    if (string_intro(d.buf[1])) {
        if (b >= 0x20 && b != DEL) {
            swallow(d, KeySkip::String, now);
            return;
        }
        // Not a string: Alt+key, and this byte afresh.
        emit(out, HostKey::Char, ESC);
        emit(out, HostKey::Char, d.buf[1]);
        d.len = 0;
        start(d, b, now, out);
        return;
    }
    bool csi = d.buf[1] == '[';
    if (csi && d.len == 2 && b == 'M') { // an X10 mouse report: three bytes follow
        d.mouse_left = 3;
        swallow(d, KeySkip::Mouse, now);
        return;
    }
    if (csi && d.len == 2 && b == '[') { // Linux console: ESC [ [ A-E are F1-F5
        push(d, b);
        return;
    }
    if (csi && d.len == 3 && d.buf[2] == '[') {
        d.len = 0;
        if (b >= 'A' && b <= 'E')
            emit(out, fkey(b - 'A' + 1, false));
        else if (!final_byte(b))
            start(d, b, now, out);
        return;
    }
    if (parameter_byte(b)) {
        push(d, b);
    } else if (final_byte(b) || b == '$') {
        if (csi)
            csi_final(d, b, out);
        else
            ss3_final(d, b, out);
        d.len = 0;
    } else {
        // A control byte (another ESC, say) breaks the sequence off: what came is dropped.
        d.len = 0;
        start(d, b, now, out);
    }
}

int timeout_ms(const KeyDecoder &d) {
    return d.skip != KeySkip::None ? REPLY_TIMEOUT_MS : ESC_TIMEOUT_MS;
}

bool timed_out(const KeyDecoder &d, uint64_t now) {
    return d.len > 0 && now >= d.since_ms + timeout_ms(d);
}

} // namespace

void keydec_feed(KeyDecoder &d, const uint8_t *p, std::size_t n, uint64_t now_ms,
                 std::vector<KeyEvent> &out) {
    keydec_tick(d, now_ms, out); // what waited too long is no prefix of these bytes
    for (std::size_t i = 0; i < n; i++) {
        uint8_t b = p[i];
        if (d.len == 0)
            start(d, b, now_ms, out);
        else if (d.skip != KeySkip::None)
            skip_byte(d, b, now_ms, out);
        else if (d.buf[0] == ESC)
            esc_byte(d, b, now_ms, out);
        else
            utf8_byte(d, b, now_ms, out);
    }
}

void keydec_tick(KeyDecoder &d, uint64_t now_ms, std::vector<KeyEvent> &out) {
    if (!timed_out(d, now_ms)) return;
    if (d.skip != KeySkip::None) {
        d.skip = KeySkip::None; // a report or a string cut short: dropped
    } else if (d.buf[0] == ESC) {
        // ESC alone is the ESC key; ESC and one more byte alone are Alt and that key
        // (Alt+[, Alt+O, Alt+P, ...). A longer fragment is a sequence cut short: dropped.
        if (d.len <= 2) emit(out, HostKey::Char, ESC);
        if (d.len == 2) emit(out, HostKey::Char, d.buf[1]);
    } else {
        emit(out, HostKey::Invalid);
    }
    d.len = 0;
}

int keydec_wait_ms(const KeyDecoder &d, uint64_t now_ms) {
    if (d.len == 0) return -1;
    if (timed_out(d, now_ms)) return 0;
    return int(d.since_ms + timeout_ms(d) - now_ms);
}
