// The keyboard: terminal bytes through the key decoder into a queue of keys; a key is
// turned into the bytes it types when it is taken, so that it types what is installed
// then, as the PC-98 console expanded function keys on reading them.
#include "platform/terminal/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "platform/base/charset.h"
#include "platform/base/clock.h"
#include "platform/model/condev.h"
#include "platform/terminal/display.h"
#include "platform/terminal/session.h"

namespace {

// A byte typed as it is, or a key still to be expanded.
struct KeyItem {
    bool is_key = false;
    uint8_t byte = 0;
    KeyEvent ev;
};

std::deque<KeyItem> items;
std::deque<uint8_t> typed; // the bytes of the key being typed
KeyDecoder decoder;
std::vector<KeyEvent> events;
bool shift_held = false;
bool shift_once = false; // SHIFT is down for the one Shift+Fn key being read
bool grph_held = false;
int bells = 0;
uint64_t script_ms = 0; // the scripted terminal's own clock

void queue_events() {
    for (const KeyEvent &e : events) items.push_back(KeyItem{true, 0, e});
    events.clear();
}

// Entry of the key table that a key types (1-31); 0 for none.
int key_entry(HostKey k) {
    auto i = int(k);
    if (k >= HostKey::F1 && k <= HostKey::F10) return i - int(HostKey::F1) + (shift_held ? 11 : 1);
    if (k >= HostKey::ShiftF1 && k <= HostKey::ShiftF10) return i - int(HostKey::ShiftF1) + 11;
    if (k == HostKey::Home && shift_held) return 31;
    if (k >= HostKey::RollUp && k <= HostKey::ShiftHome) return i - int(HostKey::RollUp) + 21;
    return 0;
}

void type_entry(int n) {
    const uint8_t *text = condev_keys() + keys_entry_offset(n);
    std::size_t size = keys_entry_size(n);
    std::size_t len = 0;
    while (len < size && text[len] != 0) len++;
    // A text that begins with FEh carries a five-byte label first.
    std::size_t from = len > 0 && text[0] == 0xFE ? (len < 6 ? len : 6) : 0;
    typed.insert(typed.end(), text + from, text + len);
}

// Expands one key into typed; false for the SHIFT and GRPH stand-ins, which type
// nothing and end the poll so that the program's shift watch sees the new state.
bool expand(const KeyEvent &e) {
    switch (e.key) {
    case HostKey::Char:
        if (e.code < 0x80) {
            typed.push_back(uint8_t(e.code));
        } else {
            std::string s = sjis_from_codepoint(e.code);
            if (s.empty()) bells++; // no Shift-JIS form
            typed.insert(typed.end(), s.begin(), s.end());
        }
        return true;
    case HostKey::Invalid: bells++; return true;
    case HostKey::Byte: typed.push_back(uint8_t(e.code)); return true;
    case HostKey::ShiftToggle:
        shift_held = !shift_held;
        shift_once = false;
        return false;
    case HostKey::Grph: grph_held = true; return false;
    case HostKey::ShiftF1:
    case HostKey::ShiftF2:
    case HostKey::ShiftF3:
    case HostKey::ShiftF4:
    case HostKey::ShiftF5:
    case HostKey::ShiftF6:
    case HostKey::ShiftF7:
    case HostKey::ShiftF8:
    case HostKey::ShiftF9:
    case HostKey::ShiftF10:
        if (!shift_held) {
            // A terminal reports Shift+Fn as one key; on the PC-98 SHIFT went down first
            // and the shift watch installed the SHIFT page before the key was read. So
            // SHIFT goes down now, the key is read again once the watch has seen it, and
            // SHIFT comes up after it.
            shift_held = true;
            shift_once = true;
            items.push_front(KeyItem{true, 0, KeyEvent{HostKey::ShiftToggle, 0}});
            items.push_front(KeyItem{true, 0, e});
            return false;
        }
        if (int n = key_entry(e.key); n > 0) type_entry(n);
        return true;
    default:
        if (int n = key_entry(e.key); n > 0) type_entry(n);
        return true;
    }
}

bool reads_terminal() {
    return !host_test_mode() && host_terminal_active() && !host_terminal_lost();
}

// The idle wait found the terminal with nothing to read at quiet_at (us): the turns this
// soon after it need no system call to look again (a key that came meanwhile ends the
// next wait at once).
constexpr uint64_t QUIET_US = 1000;
uint64_t quiet_at = 0;
bool quiet = false;

// The terminal's character set, from the environment, once.
bool sjis_input() {
    static const bool sjis = charset_detect() == HostCharset::ShiftJis;
    return sjis;
}

int take_key() {
    bool read_done = false;
    for (;;) {
        if (!typed.empty()) {
            uint8_t b = typed.front();
            typed.pop_front();
            return b;
        }
        if (items.empty()) {
            if (read_done || !reads_terminal()) return -1;
            host_keyboard_read();
            read_done = true;
            continue;
        }
        KeyItem it = items.front();
        items.pop_front();
        if (!it.is_key) return it.byte;
        if (!expand(it.ev)) return -1;
    }
}

} // namespace

void host_keyboard_read() {
    if (!reads_terminal()) return;
    decoder.sjis_input = sjis_input();
    uint64_t now = host_monotonic_ms();
    std::array<uint8_t, 512> buf;
    if (quiet && host_monotonic_us() - quiet_at >= QUIET_US) quiet = false;
    const bool skip = quiet;
    for (; !skip;) {
        pollfd pfd{0, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0) break;
        if ((pfd.revents & POLLIN) == 0) {
            if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) host_terminal_set_lost(true);
            break;
        }
        ssize_t r = ::read(0, buf.data(), buf.size());
        if (r > 0) {
            keydec_feed(decoder, buf.data(), std::size_t(r), now, events);
            if (std::size_t(r) < buf.size()) break;
            continue;
        }
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) break;
        host_terminal_set_lost(true); // readable yet nothing to read: end of file, or a hang-up
        break;
    }
    keydec_tick(decoder, now, events);
    queue_events();
}

int host_key_poll() {
    int k = take_key();
    if (k >= 0) display_typed();
    return k;
}

void host_keyboard_quiet(bool nothing) {
    quiet = nothing;
    if (nothing) quiet_at = host_monotonic_us();
}

uint8_t host_shift_state() {
    uint8_t s = uint8_t((shift_held ? 0x01 : 0) | (grph_held ? 0x08 : 0) | (shift_once ? 0x80 : 0));
    grph_held = false; // a GRPH press is seen once
    return s;
}

int host_keyboard_fd() {
    return reads_terminal() ? 0 : -1;
}

int host_keyboard_next_ms() {
    if (host_keyboard_pending()) return 0;
    if (!reads_terminal()) return -1;
    return keydec_wait_ms(decoder, host_monotonic_ms());
}

bool host_keyboard_pending() {
    return !typed.empty() || !items.empty();
}

int host_keyboard_take_bells() {
    int n = bells;
    bells = 0;
    return n;
}

bool host_key_take_escape() {
    host_keyboard_read();
    for (auto it = items.begin(); it != items.end(); ++it) {
        bool esc =
            it->is_key ? it->ev.key == HostKey::Char && it->ev.code == 0x1B : it->byte == 0x1B;
        if (esc) {
            items.erase(it);
            display_typed();
            return true;
        }
    }
    return false;
}

void key_script_bytes(std::string_view bytes) {
    for (char c : bytes) items.push_back(KeyItem{false, uint8_t(c), {}});
}

void key_script_key(HostKey k) {
    items.push_back(KeyItem{true, 0, KeyEvent{k, 0}});
}

void key_script_terminal(std::string_view bytes) {
    script_ms += 1000;
    keydec_feed(decoder, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), script_ms,
                events);
    keydec_tick(decoder, script_ms + ESC_TIMEOUT_MS, events);
    queue_events();
}

void key_script_clear() {
    items.clear();
    typed.clear();
    events.clear();
    decoder = KeyDecoder{};
    shift_held = false;
    shift_once = false;
    grph_held = false;
    host_terminal_set_lost(false);
    bells = 0;
    quiet = false;
}
