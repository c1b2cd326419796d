// The shell and the user command: a command line asked for or taken from USERCMD, run
// through the host's command interpreter with the terminal handed over, then the wait of
// system parameter 2 on what the program left on the screen, and the terminal back.
#include "utilities/shell.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/fkey.h"
#include "console/keys.h"
#include "console/line_edit.h"
#include "console/window.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/model/attr.h"
#include "platform/system/child.h"
#include "platform/system/system.h"

namespace {

constexpr int LINE_SIZE = 128; // 127 characters and a NUL

bool white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The setting that from names still holds its default, untouched by the operator.
bool setting_is_default(CommandFrom from) {
    switch (from) {
    case CommandFrom::Editor:
        return settings.editor_given == 0 && std::strcmp(settings.editor_cmd.data(), "fe") == 0;
    case CommandFrom::UserCommand:
        return settings.usercmd_given == 0 && std::strcmp(settings.usercmd.data(), "fe!") == 0;
    case CommandFrom::Typed: break;
    }
    return false;
}

void run_line(char *line, CommandFrom from, ChildScreen after,
              const std::vector<std::string> &files = {}) {
    host_child_run(command_for_host(line, from), after, files);
}

void press_key_on_program_screen() {
    host_child_prompt(sj("何かキーを押して下さい"));
    key_wait();
}

// after_command_wait at the cursor, on the screen the program left when the terminal
// still shows it (the prompt then follows the program's output), else in the model.
void wait_after_program() {
    if (!host_terminal_child_screen()) {
        after_command_wait(-1, -1);
        return;
    }
    if (con_options.after_wait == 2) {
        press_key_on_program_screen();
    } else {
        if (con_options.after_wait == 1) host_sleep_seconds(2);
        if (key_poll() >= 0) press_key_on_program_screen();
    }
    host_terminal_take_back();
}

} // namespace

int split_words(char *text, char **list, int room) {
    int count = 0;
    bool in_word = false;
    for (char *p = text; *p != '\0'; p++) {
        if (white(*p)) {
            *p = '\0';
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            if (count < room - 1) list[count] = p;
            count++;
        }
    }
    if (room > 0) list[count < room - 1 ? count : room - 1] = nullptr;
    return count;
}

std::string command_for_host(char *line, CommandFrom from) {
    // At most one word for every two bytes: a list that always has room.
    std::vector<char *> words(std::strlen(line) / 2 + 2);
    int count = split_words(line, words.data(), int(words.size()));
    std::string command;
    for (int i = 0; i < count; i++) {
        std::string_view word = words[std::size_t(i)];
        if (i == 0 && word == "fe" && setting_is_default(from) && !host_program_on_path("fe")) {
            command = sjis_from_host(host_default_editor(), charset_detect());
            continue;
        }
        if (i > 0) command += ' ';
        command += word;
    }
    return command;
}

void run_command(char *line) {
    run_line(line, CommandFrom::Editor, ChildScreen::Redraw);
}

void run_command_on(char *line, const char *file) {
    run_line(line, CommandFrom::Editor, ChildScreen::Redraw, {file});
}

void shell_command() {
    screen_save();
    fkey_pop();
    con_colour(COLOUR_WHITE);
    con_puts("shell>");
    std::array<char, LINE_SIZE> buffer{};
    if (line_edit(buffer.data(), LINE_SIZE - 1, 0) != KEY_ESC) {
        con_newline();
        con_cursor(1);
        run_line(buffer.data(), CommandFrom::Typed, ChildScreen::Keep);
        wait_after_program();
    }
    screen_restore();
    fkey_push();
}

void user_command() {
    screen_save();
    fkey_pop();
    // Room for the longest USERCMD, its blank and the NUL.
    std::array<char, TEXT_FIELD + 1> buffer{};
    int n = int(strnlen(settings.usercmd.data(), TEXT_FIELD - 1));
    std::memcpy(buffer.data(), settings.usercmd.data(), std::size_t(n));
    con_colour(COLOUR_WHITE);
    if (n > 0 && buffer[std::size_t(n - 1)] == '!') {
        buffer[std::size_t(n - 1)] = '\0';
    } else {
        buffer[std::size_t(n)] = ' ';
        host_stdout_write("shell>");
        host_stdout_visible(buffer.data()); // the setting's text: shown, never acted on
        // What the operator types goes after the blank; ESC runs the command as well.
        line_edit(buffer.data() + n + 1, n < 125 ? 125 - n : 0, 0);
        con_newline();
    }
    con_cursor(1);
    run_line(buffer.data(), CommandFrom::UserCommand, ChildScreen::Keep);
    wait_after_program();
    screen_restore();
    fkey_push();
}
