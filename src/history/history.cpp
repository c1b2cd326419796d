// The history ring: 400 lines of 83 bytes, one screen line each, filled by the
// receive path and by typed lines.
#include "history/history.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "platform/base/charset.h"
#include "platform/model/attr.h"

HistoryBuffer history;

namespace {
bool alloc_fails = false;

uint8_t *line_at(int n) {
    return history.lines + n * HISTORY_LINE_SIZE;
}

// The phases of the console device's reading of received bytes, and its bound on a
// string that never ends.
enum Phase : uint8_t { TEXT, ESC_SEEN, ESC_ARGS, ESC_SKIP, CSI, STR, STR_ESC };
constexpr int16_t STRING_LIMIT = 4096;
constexpr uint8_t ESC = 0x1B;

void shown_text_byte(ShownScan &s, uint8_t ch, std::string &out, long &left) {
    if (ch == ESC) {
        s.phase = ESC_SEEN;
        left++;
    } else if ((ch < 0x20 && ch != '\r' && ch != '\n' && ch != '\t') || ch == 0x7F) {
        left++;
    } else {
        out += char(ch);
    }
}

void shown_byte(ShownScan &s, uint8_t ch, std::string &out, long &left) {
    switch (s.phase) {
    case TEXT: shown_text_byte(s, ch, out, left); return;
    case ESC_SEEN:
        left++;
        s.phase = TEXT;
        if (ch == ESC) {
            s.phase = ESC_SEEN; // a new sequence replaces the one just begun
        } else if (ch == '[') {
            s.phase = CSI;
        } else if (ch == ']' || ch == 'P' || ch == 'X' || ch == '^' || ch == '_') {
            s.phase = STR;
            s.bel_ends = ch == ']';
            s.len = 0;
        } else if (ch == '=' || ch == ')') {
            s.phase = ESC_ARGS;
            s.args = ch == '=' ? 2 : 1;
        } else if (ch >= 0x20 && ch <= 0x2F) {
            s.phase = ESC_SKIP;
        } // else a sequence of one byte, or ESC and an unknown byte: both swallowed
        return;
    case ESC_ARGS:
        left++;
        if (--s.args == 0) s.phase = TEXT;
        return;
    case ESC_SKIP:
        if (ch >= 0x20 && ch <= 0x2F) {
            left++;
            return;
        }
        s.phase = TEXT;
        if (ch < 0x20 || ch > 0x7E)
            shown_text_byte(s, ch, out, left); // no sequence after all: this byte acts
        else
            left++;
        return;
    case CSI:
        if (ch < 0x20 || ch > 0x7E) {
            s.phase = TEXT; // no sequence after all: this byte acts as text
            shown_text_byte(s, ch, out, left);
            return;
        }
        left++;
        if (ch >= 0x40) s.phase = TEXT;
        return;
    default: // a string, swallowed to ESC \ (or BEL for OSC), or to its bound
        left++;
        if ((s.phase == STR_ESC && ch == '\\') || (ch == 0x07 && s.bel_ends)) {
            s.phase = TEXT;
            return;
        }
        s.phase = ch == ESC ? STR_ESC : STR;
        if (++s.len >= STRING_LIMIT) s.phase = TEXT;
        return;
    }
}
} // namespace

std::string history_shown_text(std::string_view text, ShownScan &scan, long &left_out) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) shown_byte(scan, uint8_t(c), out, left_out);
    return out;
}

void history_reset() {
    std::free(history.lines);
    history = HistoryBuffer{};
    alloc_fails = false;
}

void history_fail_alloc(bool on) {
    alloc_fails = on;
}

int history_init() {
    if (!alloc_fails)
        history.lines = static_cast<uint8_t *>(std::malloc(HISTORY_LINES * HISTORY_LINE_SIZE));
    if (history.lines == nullptr) {
        con_colour(COLOUR_CYAN);
        con_puts(sj("メモリが不足しています．\r\n"));
        return 1;
    }
    for (int n = 0; n < HISTORY_LINES; n++) line_at(n)[0] = 0;
    history.cur_line = 0;
    history.first_pass = 1;
    history.line_start = history.write_pos = line_at(0);
    con_cursor(0);
    con_goto(99, 99);
    screen_last_row = int16_t(con_row());
    return 0;
}

int history_wrap(int n) {
    if (n < 0) return n + HISTORY_LINES;
    if (n >= HISTORY_LINES) return n - HISTORY_LINES;
    return n;
}

void history_next_line() {
    *history.write_pos = 0;
    history.cur_line = int16_t(history_wrap(history.cur_line + 1));
    if (history.cur_line == 0) history.first_pass = 0;
    history.line_start = history.write_pos = line_at(history.cur_line);
}

void history_add(int ch) {
    if (history.lines == nullptr) return;
    if (ch == 0x0A) return;
    if (ch == 0x0D) {
        history.write_pos[0] = 0x0D;
        history.write_pos[1] = 0x0A;
        history.write_pos += 2;
        history_next_line();
        return;
    }
    if (history.write_pos == history.line_start + 80) history_next_line();
    *history.write_pos++ = uint8_t(ch);
}

void history_add_run(const uint8_t *p, std::size_t n) {
    if (history.lines == nullptr) return;
    const uint8_t *end = p + n;
    while (p < end) {
        // Up to the next line end, or as much as the line has room for, in one copy.
        std::size_t room = std::size_t(history.line_start + 80 - history.write_pos);
        std::size_t len = std::min(std::size_t(end - p), room);
        // CR first: LF, which is dropped, mostly follows it.
        auto *stop = static_cast<const uint8_t *>(std::memchr(p, 0x0D, len));
        if (stop == nullptr) stop = p + len;
        if (auto *lf = static_cast<const uint8_t *>(std::memchr(p, 0x0A, std::size_t(stop - p))))
            stop = lf;
        std::memcpy(history.write_pos, p, std::size_t(stop - p));
        history.write_pos += stop - p;
        p = stop;
        if (p == end) break;
        if (*p == 0x0D || *p == 0x0A)
            history_add(*p++);
        else
            history_next_line(); // the line is full: the byte goes on the next
    }
}

std::string_view history_line(int n) {
    if (history.lines == nullptr || n < 0 || n >= HISTORY_LINES) return {};
    const uint8_t *start = line_at(n);
    if (n == history.cur_line)
        return {reinterpret_cast<const char *>(start), std::size_t(history.write_pos - start)};
    std::size_t len = 0;
    while (len < HISTORY_LINE_SIZE - 1 && start[len] != 0) len++;
    return {reinterpret_cast<const char *>(start), len};
}
