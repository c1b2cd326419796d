// Host keyboard bytes to logical keys: function keys, editing keys and characters
// (UTF-8 decoded to code points). Pure: time is passed in by the caller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum class HostKey : uint8_t {
    Char, // a character: code point in KeyEvent::code (ASCII and control bytes too)
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    ShiftF1,
    ShiftF2,
    ShiftF3,
    ShiftF4,
    ShiftF5,
    ShiftF6,
    ShiftF7,
    ShiftF8,
    ShiftF9,
    ShiftF10,
    RollUp,
    RollDown,
    Ins,
    Del,
    Up,
    Left,
    Right,
    Down,
    Home,
    Help,
    ShiftHome,
    ShiftToggle, // stands for holding or releasing SHIFT
    Grph,        // stands for pressing GRPH
    Invalid,     // malformed UTF-8: dropped with a bell
    Byte,        // a byte 80h-FFh from a Shift-JIS terminal, typed as it is (KeyEvent::code)
};

struct KeyEvent {
    HostKey key = HostKey::Char;
    char32_t code = 0;
};

// A lone ESC becomes the ESC key after this long; long enough for a sequence split
// across reads on a slow link.
constexpr int ESC_TIMEOUT_MS = 50;
// A mouse report or a string, once begun, is the terminal's and no key: it goes on for
// this long after its last byte was read. Read time is not arrival time, and a busy turn
// must not let the tail of a reply out as keys.
constexpr int REPLY_TIMEOUT_MS = 500;

// What the terminal types of its own accord and the decoder swallows: the bytes of a
// mouse report, a string (OSC, DCS, APC) up to its end.
enum class KeySkip : uint8_t { None, Mouse, String, StringEsc };

struct KeyDecoder {
    uint8_t buf[32] = {};
    std::size_t len = 0;
    uint64_t since_ms = 0;   // when buf started, or when the last swallowed byte came
    bool sjis_input = false; // the terminal types Shift-JIS, not UTF-8
    KeySkip skip = KeySkip::None;
    uint8_t mouse_left = 0; // bytes of an X10 mouse report still to come
};

// Feeds bytes read from the terminal; complete keys are appended to out.
void keydec_feed(KeyDecoder &d, const uint8_t *p, std::size_t n, uint64_t now_ms,
                 std::vector<KeyEvent> &out);
// Flushes a pending lone ESC (or incomplete sequence) once ESC_TIMEOUT_MS have passed.
void keydec_tick(KeyDecoder &d, uint64_t now_ms, std::vector<KeyEvent> &out);
// Milliseconds until keydec_tick has something to do; -1 when nothing is pending.
int keydec_wait_ms(const KeyDecoder &d, uint64_t now_ms);
