// The file-name input and the directory browser. The browser lists what the host's
// folder holds through find first / next, as DOS returned it: nothing is sorted.
#include "files/chooser.h"

#include <cstring>
#include <memory>

#include "console/console.h"
#include "console/fkey.h"
#include "console/keys.h"
#include "console/line_edit.h"
#include "console/window.h"
#include "files/viewer.h"
#include "platform/base/charset.h"
#include "platform/files/dirs.h"
#include "platform/model/attr.h"
#include "platform/model/textmem.h"
#include "text/text_util.h"

namespace {

constexpr int BEL = 0x07;

constexpr int CELL_COLUMNS = int(DOS_NAME_COLUMNS);
constexpr int CELLS_PER_ROW = 5;
constexpr int INPUT_COL = 15;
constexpr int INPUT_ROW = 4;

constexpr std::array<std::string_view, 5> EXTENSIONS = {"tnc", "bak", "kst", "c", "asm"};

int cell_col(int k) {
    return 11 + (k % CELLS_PER_ROW) * 13;
}
int cell_row(int k) {
    return 6 + k / CELLS_PER_ROW;
}

bool ascii_equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_separator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// The length of a typed path's folder part: up to its last "\", "/" or ":", stepping
// over Shift-JIS pairs, whose second byte may be a "\".
std::size_t prefix_length(std::string_view path) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < path.size();) {
        if (sjis_lead(uint8_t(path[i])) != 0 && i + 1 < path.size()) {
            i += 2;
            continue;
        }
        if (is_separator(path[i])) end = i + 1;
        i++;
    }
    return end;
}

// Whether the text is a drive or a folder with no name after it: the browser lists all
// of it, as an empty text lists the current directory.
bool names_no_file(std::string_view text) {
    return text.empty() || prefix_length(text) == text.size();
}

// The name a listing keeps for an entry: its Shift-JIS form, which the program shows and
// the name mapping finds again, or the host's own bytes when that form would find
// something else (a character without a Shift-JIS form).
std::string entry_name(const std::string &folder, const DosEntry &e) {
    std::string sjis = dos_display_name(e.host_name);
    if (sjis == e.host_name) return sjis;
    bool dir = (e.attributes & DOS_ATTR_DIRECTORY) != 0;
    if (dos_match_name(folder, sjis, dir) == e.host_name) return sjis;
    return e.host_name;
}

void draw_cell(const BrowseTables &t, int index, int k) {
    if (index < t.count) {
        con_colour_at(t.colours[std::size_t(index)], 0, cell_col(k), cell_row(k));
        con_repeat(' ', CELL_COLUMNS);
        con_goto(cell_col(k), cell_row(k));
        con_puts(t.shown[std::size_t(index)].c_str());
    } else {
        con_colour_at(COLOUR_WHITE, 0, cell_col(k), cell_row(k));
        con_repeat(' ', CELL_COLUMNS);
    }
}

void toggle_cell(int k) {
    win_bar(cell_col(k), cell_col(k) + CELL_COLUMNS - 1, cell_row(k), 0);
}

// One level of the browse. prefix is the length of mask's folder part, which a descent
// knows because it built it.
void browse(std::string &mask, std::size_t prefix, BrowseTables &t) {
    show_field_tail(COLOUR_WHITE, 0, INPUT_COL, INPUT_ROW, mask.c_str(), NAME_INPUT_MAX);
    win_clear(11, 6, 74, 15);

    t.count = 0;
    DosSearch search;
    DosEntry e;
    bool found = dos_find_first(search, mask, DOS_ATTR_DIRECTORY, e);
    std::string folder = dos_search_folder(search);
    for (; found && t.count < BROWSE_MAX; found = dos_find_next(search, e)) {
        auto i = std::size_t(t.count);
        t.names[i] = entry_name(folder, e);
        t.shown[i] = e.name;
        t.colours[i] =
            uint8_t((e.attributes & DOS_ATTR_DIRECTORY) != 0 ? COLOUR_YELLOW
                                                             : extension_colour(t.names[i]));
        if (t.count < BROWSE_PAGE) {
            int k = t.count;
            con_print_at(t.colours[i], 0, cell_col(k), cell_row(k), e.name.c_str());
            con_repeat(' ', CELL_COLUMNS - int(e.name.size()));
        }
        t.count++;
    }
    search = DosSearch{}; // the folder is not held open while the operator chooses

    if (t.count == 0) {
        con_print_at(COLOUR_WHITE, 0, 15, 8, sj("ファイルが見つかりません"));
        mask.clear();
        key_wait();
        return;
    }

    mask.resize(prefix);
    int selected = 0;
    int page = 0;
    for (;;) {
        toggle_cell(selected - page);
        int key = key_wait();
        int previous = selected;
        const std::string &name = t.names[std::size_t(selected)];
        switch (key) {
        case KEY_RIGHT: selected++; break;
        case KEY_LEFT: selected--; break;
        case KEY_UP: selected -= CELLS_PER_ROW; break;
        case KEY_DOWN: selected += CELLS_PER_ROW; break;
        case 'V':
        case 'v': file_viewer((mask + name).c_str()); break;
        case KEY_CR:
            if (name == ".") break;
            if (t.colours[std::size_t(selected)] == COLOUR_YELLOW) { // a directory
                std::string inner = mask + name + "\\";
                std::size_t inner_prefix = inner.size();
                inner += "*.*";
                browse(inner, inner_prefix, t);
                mask = inner;
                return;
            }
            mask += name;
            return;
        case KEY_ESC: mask.clear(); return;
        default: break;
        }
        if (selected < 0) selected = 0;
        if (selected > t.count - 1) selected = t.count - 1;
        int new_page = page;
        if (selected < page) new_page = page - BROWSE_PAGE;
        if (selected >= page + BROWSE_PAGE) new_page = page + BROWSE_PAGE;
        toggle_cell(previous - page);
        if (new_page != page) {
            page = new_page;
            for (int k = 0; k < BROWSE_PAGE; k++) draw_cell(t, page + k, k);
        }
    }
}

} // namespace

int extension_colour(std::string_view name) {
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return COLOUR_WHITE;
    std::string_view rest = name.substr(dot + 1);
    for (std::size_t i = 0; i < EXTENSIONS.size(); i++)
        if (ascii_equal_nocase(rest, EXTENSIONS[i])) return int(i) + 1;
    return COLOUR_WHITE;
}

void show_field_tail(int colour, int reverse, int x, int y, const char *text, int width) {
    if (colour <= 0)
        colour = (condev_attr() & ATTR_COLOUR) >> ATTR_COLOUR_SHIFT; // the one in force
    int shown = con_print_fit(colour, reverse, x, y, text, width, FitKeep::Tail);
    int room = width < TEXT_COLS - x ? width : TEXT_COLS - x;
    con_repeat(' ', room - shown);
}

void directory_browser(std::string &mask, BrowseTables &tables) {
    browse(mask, prefix_length(mask), tables);
}

int file_name_input(char *name, std::size_t size, int browse_on) {
    win_open(14, 3, 76, 5, COLOUR_GREEN);
    con_print_at(COLOUR_GREEN, 1, 20, 3, sj("ファイル名の入力"));
    con_colour_at(COLOUR_WHITE, 0, INPUT_COL, INPUT_ROW);
    con_repeat(' ', 61);
    if (browse_on != 0) {
        fkey_push();
        fkey_show_set(2);
    }

    std::array<char, 64> input{};
    con_goto(INPUT_COL, INPUT_ROW);
    int key = line_edit(input.data(), NAME_INPUT_MAX, 0);
    std::string text = input.data();
    if (key == KEY_CR && browse_on != 0 && (names_no_file(text) || dos_attributes(text) < 0)) {
        auto tables = std::make_unique<BrowseTables>();
        win_open(10, 5, 75, 16, COLOUR_CYAN);
        con_print_at(COLOUR_CYAN, 1, 14, 5, sj("選択:[RET]  表示:[V]  中止:[ESC]"));
        if (names_no_file(text)) text += "*.*";
        directory_browser(text, *tables);
        win_close();
    }
    if (key == KEY_CR && !text.empty()) {
        if (text.size() < size)
            std::memcpy(name, text.c_str(), text.size() + 1);
        else
            con_putc(BEL); // a path cut short would name another file: the name stays
    }

    win_close();
    if (browse_on != 0) fkey_pop();
    return key;
}
