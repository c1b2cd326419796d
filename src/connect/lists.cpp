// The station, route and string lists: each file is read afresh in DOS text mode, in
// pieces as the standard line read gives them, listed with numbers, and the chosen entry
// is sent through the keyboard path's echoing sender.
#include "connect/lists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/line_edit.h"
#include "console/window.h"
#include "files/textfile.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/files/files.h"
#include "platform/model/attr.h"
#include "text/text_util.h"

namespace {

constexpr int LINE_PIECE = 128;   // station and route lists: pieces of 127 bytes
constexpr int STRING_PIECE = 256; // string list: pieces of 255 bytes
constexpr int STRING_MAX = 255;   // characters of one string entry
constexpr int CONNECT_MAX = 129;  // characters of a connect command
constexpr int STATION_INPUT = 9;
constexpr int NUMBER_INPUT = 3;
constexpr char CTRL_V = 0x16;

// A list file in DOS text mode: CR bytes dropped, the file ends at its first Ctrl-Z.
struct ListFile {
    const char *name = nullptr;
    TextFile text{};
};

bool list_open(ListFile &f) {
    if (!host_file_readable(f.name)) return false;
    return text_open(f.text, f.name);
}

// Starts again from the top; a file gone meanwhile reads as empty.
void list_rewind(ListFile &f) {
    text_open(f.text, f.name);
}

// The standard line read: at most size - 1 bytes, up to and including a line feed.
// False when nothing was left.
bool list_gets(ListFile &f, char *buf, int size) {
    return text_gets(f.text, buf, size);
}

void con_printf_int(const char *format, int value) {
    char out[32];
    std::snprintf(out, sizeof out, format, value);
    con_puts(out);
}

// Leading blanks skipped, an optional sign, digits up to the first other character.
int read_number() {
    char input[NUMBER_INPUT + 1] = "";
    line_edit(input, NUMBER_INPUT, 0);
    return std::atoi(input);
}

// A message box over the list, in the colours of the missing-file message.
void list_message(const char *text) {
    win_open(4, 1, 6 + int(std::strlen(text)), 3, COLOUR_CYAN);
    con_print_at(COLOUR_CYAN, 1, 5, 2, text);
    after_command_wait(5, 3);
    win_close();
}

// Lists each piece with its number; returns the count.
int list_pieces(ListFile &f) {
    char piece[LINE_PIECE];
    int count = 0;
    while (list_gets(f, piece, LINE_PIECE)) {
        con_printf_int("  %3d : ", ++count);
        replace_char(piece, '\n', '\0', LINE_PIECE);
        con_puts(piece);
        con_newline();
    }
    return count;
}

// Piece `chosen` from the top, cut at its first ":" and trimmed. False when the file no
// longer has it.
bool chosen_piece(ListFile &f, int chosen, char *piece) {
    list_rewind(f);
    for (int i = 0; i < chosen; i++) {
        if (!list_gets(f, piece, LINE_PIECE)) return false;
    }
    replace_char(piece, '\n', '\0', LINE_PIECE);
    replace_char(piece, ':', '\0', LINE_PIECE);
    trim_blanks(piece);
    return true;
}

// Sends a connect command built by the caller; one that would not fit the command buffer
// is refused whole, since a cut call sign would connect to someone else.
void send_connect(const std::string &command) {
    if (command.size() > std::size_t(CONNECT_MAX)) {
        list_message(sj("接続コマンドが長すぎます"));
        screen_restore();
        return;
    }
    screen_restore();
    send_text_echo(command.c_str());
    typed_len = 0;
}

// One string-list entry: its pieces without their line feeds, and whether each had one.
struct StringPiece {
    std::string text;
    bool line_feed;
};

// An entry continues while a piece, its line feed removed, is not empty and ends with
// Ctrl-V and another piece follows. Listing and selection both count entries this way.
bool read_string_entry(ListFile &f, std::vector<StringPiece> &entry) {
    entry.clear();
    char buf[STRING_PIECE];
    if (!list_gets(f, buf, STRING_PIECE)) return false;
    for (;;) {
        std::string text(buf);
        bool lf = !text.empty() && text.back() == '\n';
        if (lf) text.pop_back();
        bool more = !text.empty() && text.back() == CTRL_V;
        entry.push_back({std::move(text), lf});
        if (!more || !list_gets(f, buf, STRING_PIECE)) return true;
    }
}

} // namespace

void list_file_missing() {
    win_open(4, 1, 30, 3, COLOUR_CYAN);
    con_print_at(COLOUR_CYAN, 1, 5, 2, sj("定義ファイルが有りません"));
    after_command_wait(5, 3);
    win_close();
}

void station_command() {
    screen_save();
    ListFile f{settings.clist_name.data()};
    if (!list_open(f)) {
        list_file_missing();
        screen_restore();
        return;
    }
    con_puts(" No.    Connect station \r\n");
    int count = list_pieces(f);
    con_puts("Select No. of connect station. >");
    con_colour(COLOUR_WHITE);
    int chosen = read_number();
    char station[LINE_PIECE];
    if (chosen < 1 || chosen > count || !chosen_piece(f, chosen, station)) {
        screen_restore();
        return;
    }
    send_connect("C " + std::string(station) + "\r");
}

void route_command() {
    screen_save();
    ListFile f{settings.dlist_name.data()};
    if (!list_open(f)) {
        list_file_missing();
        screen_restore();
        return;
    }
    con_puts("connect station >");
    con_colour(COLOUR_WHITE);
    char station[STATION_INPUT + 1] = "";
    line_edit(station, STATION_INPUT, 0);
    if (station[0] == '\0') {
        screen_restore();
        return;
    }
    con_colour(COLOUR_YELLOW);
    con_puts("\r\n  No.    via digipeater route \r\n");
    int count = list_pieces(f);
    con_puts("Select No. of route. >");
    con_colour(COLOUR_WHITE);
    int chosen = read_number();
    char route[LINE_PIECE];
    if (chosen < 1 || chosen > count || !chosen_piece(f, chosen, route)) {
        screen_restore();
        return;
    }
    send_connect("C " + std::string(station) + " VIA " + std::string(route) + "\r");
}

void string_command() {
    screen_save();
    ListFile f{settings.slist_name.data()};
    if (!list_open(f)) {
        list_file_missing();
        screen_restore();
        return;
    }
    con_puts(" No.    User defined string.\r\n");
    std::vector<StringPiece> entry;
    int count = 0;
    while (read_string_entry(f, entry)) {
        con_colour(COLOUR_YELLOW);
        con_printf_int(" %2d : ", ++count);
        for (const StringPiece &p : entry) {
            con_colour(COLOUR_WHITE);
            con_puts(p.text.c_str());
            con_newline();
        }
    }
    con_colour(COLOUR_YELLOW);
    con_puts("Select No. of string. >");
    con_colour(COLOUR_WHITE);
    int chosen = read_number();
    con_newline();
    if (chosen < 1 || chosen > count) {
        screen_restore();
        return;
    }
    list_rewind(f);
    for (int i = 0; i < chosen; i++) {
        if (!read_string_entry(f, entry)) {
            screen_restore();
            return;
        }
    }
    std::string text;
    for (const StringPiece &p : entry) text += p.text + (p.line_feed ? "\r" : "");
    bool cut = text.size() > std::size_t(STRING_MAX);
    if (cut) text.resize(STRING_MAX);
    if (text.empty() || text.back() != '\r') text += '\r';
    if (cut) list_message(sj("文字列が長すぎるので途中まで送ります"));
    screen_restore();
    send_text_echo(text.c_str());
    typed_len = 0;
}
