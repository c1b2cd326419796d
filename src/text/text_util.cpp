// The escape decoder and the trimming helpers of the text fields.
#include "text/text_util.h"

#include <cstring>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

void decode_escapes(const char *source, char *destination, std::size_t size) {
    if (size == 0) return;
    std::size_t o = 0;
    const char *s = source;
    while (*s != '\0' && o + 1 < size) {
        char c = *s++;
        // A double-byte character is copied whole: its second byte may be a backslash or
        // a caret (as in 表, 95h 5Ch), which is part of the character, not an escape.
        if (sjis_lead(static_cast<unsigned char>(c)) && *s != '\0') {
            if (o + 2 >= size) break; // never half a character
            destination[o++] = c;
            destination[o++] = *s++;
            continue;
        }
        if (c == '\\') {
            if (*s == '\0') break;
            char e = *s++;
            if (e == 'n')
                c = '\n';
            else if (e == 'r')
                c = '\r';
            else if (e == 't')
                c = '\t';
            else if (e == 'x' && hex_value(*s) >= 0) {
                int v = hex_value(*s++);
                if (hex_value(*s) >= 0) v = v * 16 + hex_value(*s++);
                c = char(v);
            } else {
                c = e; // also "\x" without a digit: the letter x
            }
        } else if (c == '^') {
            if (*s == '\0') break;
            char e = *s++;
            c = (e >= '@' && e <= '_') ? char(e - 0x40) : e;
        }
        if (c == '\0') break; // ^@ and \x00 end the text
        destination[o++] = c;
    }
    destination[o] = '\0';
}

void replace_char(char *text, char from, char to, int n) {
    for (int i = 0; i < n && text[i] != '\0'; i++) {
        if (text[i] != from) continue;
        text[i] = to;
        if (to == '\0') return;
    }
}

void trim_blanks(char *text) {
    std::size_t len = std::strlen(text);
    while (len > 0 && is_blank(text[len - 1])) len--;
    std::size_t start = 0;
    while (start < len && is_blank(text[start])) start++;
    std::memmove(text, text + start, len - start);
    text[len - start] = '\0';
}
