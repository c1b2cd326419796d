// The file-name input that every command asking for a file opens, the paged directory
// browser behind it, and the tail of a name shown in a field.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int BROWSE_MAX = 150; // entries taken from one folder; further matches are left out
constexpr int BROWSE_PAGE = 50; // 10 rows of 5 cells
constexpr int NAME_INPUT_MAX = 60;

// The browser's tables, shared by every level of a descent. A name is kept whole, as it
// is joined to the folder's prefix to open it: a host name longer than a listing cell
// is shown cut and still chosen whole.
struct BrowseTables {
    std::array<std::string, BROWSE_MAX>
        names; // Shift-JIS, or the host's bytes when it has no Shift-JIS form
    std::array<std::string, BROWSE_MAX> shown; // cut to the 12 columns of a cell
    std::array<uint8_t, BROWSE_MAX> colours{};
    int count = 0;
};

// Asks for a file name; with browse a mask (typed, or from the file-mask keys) opens the
// browser. Returns the key that ended the typing (CR, ESC, ^E or ^X). name (size bytes)
// is replaced only when the key was CR and a name came of it that fits.
int file_name_input(char *name, std::size_t size, int browse);
template <std::size_t N> int file_name_input(std::array<char, N> &name, int browse) {
    return file_name_input(name.data(), N, browse);
}

// Lists what mask matches and lets the operator choose; mask becomes the chosen path,
// or empty when nothing was chosen.
void directory_browser(std::string &mask, BrowseTables &tables);

// The colour of a file's entry by the extension after its first ".": 1-5, else 7.
int extension_colour(std::string_view name);

// text at (x, y), then blanks up to width; one too long keeps its end, a yellow "<" in
// the first column where it is cut (con_print_fit: control characters shown as letters,
// a Shift-JIS pair never split).
void show_field_tail(int colour, int reverse, int x, int y, const char *text, int width);
