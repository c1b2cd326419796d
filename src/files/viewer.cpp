// The file viewer: the head of a file, read in DOS text mode through the text decoder
// (a UTF-8 file shows in Shift-JIS), with the size the file system gives for it.
#include "files/viewer.h"

#include <array>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/window.h"
#include "files/chooser.h"
#include "files/textfile.h"
#include "platform/base/charset.h"
#include "platform/files/dirs.h"
#include "platform/model/attr.h"
#include "text/text_util.h"

namespace {

constexpr int PIECE_MAX = 80; // a longer line is read as several pieces
constexpr int ROWS = 8;
constexpr int FIRST_ROW = 10;
constexpr int TEXT_COL = 16;
constexpr int COLUMNS = 60;
constexpr int WINDOW_RIGHT = 76;

// The next piece: up to PIECE_MAX bytes, ending after a line feed. False at the end.
bool read_piece(TextFile &f, std::string &piece) {
    piece.clear();
    while (int(piece.size()) < PIECE_MAX) {
        int c = text_getc(f);
        if (c < 0) break;
        piece += char(c);
        if (c == '\n') break;
    }
    return !piece.empty();
}

// The piece fitted to the display: cut to its budget of characters, tab stops every 8
// columns costing their width. What the console would act on (a line feed, an escape
// sequence, a backspace) would draw outside the row and the window, so every control
// byte but TAB shows as "."; a lead byte whose trail was cut off is left out.
std::string fit_piece(std::string piece) {
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    int column = 0;
    int budget = COLUMNS;
    int walked = 0;
    for (std::size_t i = 0; i < piece.size() && walked < budget; i++, walked++) {
        if (piece[i] == '\t') {
            budget -= 7 - column % 8;
            column = (column / 8 + 1) * 8;
        } else {
            column++;
        }
    }
    if (budget < 0) budget = 0;
    if (piece.size() > std::size_t(budget)) piece.resize(std::size_t(budget));
    std::size_t i = 0;
    while (i < piece.size()) {
        auto b = uint8_t(piece[i]);
        if (sjis_lead(b) != 0) {
            if (i + 1 == piece.size()) {
                piece.pop_back();
                break;
            }
            i += 2;
            continue;
        }
        if (b < 0x20 && b != '\t') piece[i] = '.';
        i++;
    }
    return piece;
}

} // namespace

void file_viewer(const char *name) {
    win_open(15, 8, WINDOW_RIGHT, 18, COLOUR_YELLOW);
    win_clear(16, 9, 75, 17);
    con_print_at(COLOUR_YELLOW, 0, 16, 9, sj("ファイル名："));
    show_field_tail(COLOUR_WHITE, 0, 28, 9, name, 37);

    TextFile f;
    if (!text_open(f, name)) {
        con_print_at(COLOUR_WHITE, 0, 20, 10, sj("アクセスできません"));
    } else {
        std::array<char, 32> size{};
        int n = std::snprintf(size.data(), size.size(), "%lu",
                              static_cast<unsigned long>(dos_file_length(f.source.file)));
        // Up to seven digits end inside the window from column 65; a longer number starts
        // further left rather than draw past the window's edge, where closing it would
        // leave it behind.
        int col = 65;
        if (col + n + 5 > WINDOW_RIGHT + 1) col = WINDOW_RIGHT + 1 - n - 5;
        con_colour_at(COLOUR_WHITE, 0, col, 9);
        con_puts(size.data());
        con_puts("\x1B[33mbytes");

        std::string piece;
        for (int row = 0; row < ROWS; row++) {
            if (!read_piece(f, piece)) {
                con_print_at(COLOUR_GREEN, 0, TEXT_COL, FIRST_ROW + row, "[EOF]");
                break;
            }
            con_print_at(COLOUR_WHITE, 0, TEXT_COL, FIRST_ROW + row, fit_piece(piece).c_str());
        }
        text_close(f);
    }
    key_wait();
    win_close();
}
