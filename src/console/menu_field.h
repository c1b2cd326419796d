// The fields of the form-like screens: a choice among fixed options, a file name and a
// free text. SPACE changes the field and keeps the focus; any other key typed in the
// field leaves it and is returned to the screen, which decides what it means. The key
// that ends an input the field opened never leaves the field.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// options: texts of equal width, closed by an empty one (or a null). index is the
// screen's own and stays valid: one outside the list starts again at the first option.
int choice_field(int x, int y, const char *const *options, int16_t &index, int width);

// name (size bytes) is replaced only when the file-name input gives a new one.
int file_name_field(int x, int y, char *name, std::size_t size, int browse, int width);
template <std::size_t N>
int file_name_field(int x, int y, std::array<char, N> &name, int browse, int width) {
    return file_name_field(x, y, name.data(), N, browse, width);
}

// Edits text (size bytes, at most width characters) in place; what is typed as escapes
// is kept as the characters themselves.
int text_field(int x, int y, char *text, std::size_t size, int width);
template <std::size_t N> int text_field(int x, int y, std::array<char, N> &text, int width) {
    return text_field(x, y, text.data(), N, width);
}
