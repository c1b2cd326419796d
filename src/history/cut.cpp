// The range commands of the history viewer, and the capture that starts from a past line.
#include "history/cut.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/window.h"
#include "files/chooser.h"
#include "history/history.h"
#include "history/viewer.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/files/files.h"
#include "platform/files/textdecode.h"
#include "platform/model/attr.h"
#include "platform/model/sjis.h"
#include "transfer/download.h"
#include "utilities/printer.h"
#include "utilities/shell.h"

namespace {

constexpr int NAME_SIZE = 64;

HistoryView &hv = history_viewer;

void message(int right, const char *text) {
    win_open(4, 1, right, 3, COLOUR_YELLOW);
    con_print_at(COLOUR_YELLOW, 1, 5, 2, text);
    after_command_wait(5, 3);
    win_close();
}

void already_there() {
    con_print_at(COLOUR_WHITE, 1, 5, 2, "File already exist.");
    after_command_wait(5, 3);
    win_close();
}

// D and E: the name asked for and the file opened; empty when the command ends here.
HostFile open_file(int letter, std::array<char, NAME_SIZE> &name) {
    win_open(4, 1, 24, 3, COLOUR_WHITE);
    con_print_at(COLOUR_WHITE, 1, 5, 1, letter == 'D' ? "Cut & Save" : "Cut & Edit");
    file_name_input(name, 0);
    // Cut & Save makes a new file: one that exists is never emptied, readable or not, nor
    // one made through a link; the open itself refuses a name that is taken meanwhile.
    if (letter == 'D' && name[0] != '\0' &&
        (host_file_readable(name.data()) || host_file_exists(name.data()))) {
        already_there();
        return {};
    }
    if (name[0] == '\0') {
        win_close();
        return {};
    }
    HostFile f = host_file_open(name.data(), letter == 'D' ? "wbx" : "ab");
    if (!f && letter == 'D' && errno == EEXIST) {
        already_there();
        return {};
    }
    win_close();
    return f;
}

// EDITOR is the operator's command text; the file's name is one argument after it.
void run_editor(const std::array<char, NAME_SIZE> &name) {
    std::array<char, TEXT_FIELD + 1> line{};
    std::snprintf(line.data(), line.size(), "%s", settings.editor_cmd.data());
    run_command_on(line.data(), name.data());
}

} // namespace

std::string history_text_for_host(std::string_view text, SjisText &state) {
    if (file_charset() == FileCharset::ShiftJis) return std::string(text);
    // Line ends first: neither CR nor LF is ever the second byte of a pair.
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\r') {
            lf += text[i];
        } else if (i + 1 == text.size() || text[i + 1] != '\n') {
            lf += '\n';
        }
    }
    std::string out;
    sjis_text_append(state, lf, out);
    return out;
}

std::string history_text_end(SjisText &state) {
    std::string out;
    sjis_text_end(state, out);
    return out;
}

void history_cut(int letter) {
    int row = con_row();
    if (!hv.mark_set) {
        message(31, sj("開始行が指定されていません"));
        return;
    }
    hv.mark_set = 0;
    int end = history_cursor_line();
    win_bar(0, 79, row, COLOUR_BLUE);

    std::array<char, NAME_SIZE> name{};
    HostFile file;
    bool to_file = letter == 'D' || letter == 'E';
    if (to_file) {
        file = open_file(letter, name);
        if (!file) return;
    }

    int start;
    if (history_age(end) < history_age(hv.mark_line)) {
        start = end;
        end = hv.mark_line;
    } else {
        start = hv.mark_line;
        history_page_up(history_wrap(end - start + HISTORY_LINES));
    }

    // The range's texts are taken before anything goes out: the local echo of X adds to
    // the ring, and would change the lines still to send.
    std::vector<std::string> lines;
    for (int n = start;; n = history_wrap(n + 1)) {
        lines.emplace_back(history_line(n));
        if (n == end) break;
    }
    bool ends_current = end == history.cur_line;

    SjisText state;
    // X sends the text as the screen showed it: what the screen hid is left out, and told.
    ShownScan scan;
    long left_out = 0;
    for (std::size_t i = 0; i < lines.size(); i++) {
        const std::string &text = lines[i];
        int n = history_wrap(start + int(i % HISTORY_LINES));
        switch (letter) {
        case 'D':
        case 'E': {
            con_colour(COLOUR_GREEN);
            history_draw_line(n, 1);
            std::string out = history_text_for_host(text, state);
            host_file_write(file, out.data(), out.size());
            break;
        }
        case 'P':
            con_colour(COLOUR_RED);
            history_draw_line(n, 1);
            printer_puts(text.c_str());
            break;
        default: send_text_echo(history_shown_text(text, scan, left_out).c_str()); break;
        }
    }
    if (to_file) {
        std::string rest = history_text_end(state);
        host_file_write(file, rest.data(), rest.size());
        file.reset();
    }
    host_disk_sync();
    con_colour(COLOUR_WHITE);
    if (letter == 'E') run_editor(name);

    // The view and the screen agree again: the cursor's row shows the line after the
    // range, or the line being written when the range ended with it.
    // D and P keep the range in the colour it was drawn in, as far as the page shows it.
    int after = ends_current ? history.cur_line : history_wrap(end + 1);
    int colour = letter == 'D' ? COLOUR_GREEN : letter == 'P' ? COLOUR_RED : COLOUR_WHITE;
    history_show_at(after, row, HistoryRange{start, end}, colour);
    if (left_out > 0) {
        char text[80];
        std::snprintf(text, sizeof text, sj("制御コード %ld バイトを除いて送信しました"), left_out);
        message(5 + int(std::strlen(text)), text);
    }
}

void history_download() {
    if (download_on) {
        message(28, sj("既にダウンロード中です"));
        return;
    }
    download_command();
    if (!download_on) return;
    int n = history_cursor_line();
    for (; n != history.cur_line; n = history_wrap(n + 1)) {
        con_colour(COLOUR_YELLOW);
        history_draw_line(n, 1);
        std::string_view text = history_line(n);
        download_file_write(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    }
    std::string_view text = history_line(history.cur_line);
    history_draw_line(history.cur_line, 0);
    download_file_write(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}
