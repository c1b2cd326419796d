// The menu fields. Each one shows its focus reversed while it waits for a key; win_bar
// with colour 0 turns the reverse over, so every path out of a field turns it back.
#include "console/menu_field.h"

#include <string>

#include "console/console.h"
#include "console/keys.h"
#include "console/line_edit.h"
#include "console/window.h"
#include "files/chooser.h"
#include "platform/model/attr.h"
#include "text/text_util.h"

int choice_field(int x, int y, const char *const *options, int16_t &index, int width) {
    int count = 0;
    while (options[count] != nullptr && options[count][0] != '\0') count++;
    if (count == 0) return key_wait(); // nothing to show or change
    if (index < 0 || index >= count) index = 0;
    for (;;) {
        con_print_at(COLOUR_WHITE, 1, x, y, options[index]);
        int key = key_wait();
        if (key != KEY_SPACE) {
            win_bar(x, x + width - 1, y, 0);
            return key;
        }
        index = int16_t((index + 1) % count);
    }
}

int file_name_field(int x, int y, char *name, std::size_t size, int browse, int width) {
    win_bar(x, x + width - 1, y, 0);
    for (;;) {
        int key = key_wait();
        if (key != KEY_SPACE) {
            win_bar(x, x + width - 1, y, 0);
            return key;
        }
        file_name_input(name, size, browse);
        show_field_tail(COLOUR_WHITE, 1, x, y, name, width);
    }
}

int text_field(int x, int y, char *text, std::size_t size, int width) {
    if (size == 0) return key_wait();
    // The line editor needs room for width characters and the NUL.
    int max_len = width < int(size) ? width : int(size) - 1;
    for (;;) {
        win_bar(x, x + width - 1, y, 0);
        con_goto(x, y);
        int key = key_wait();
        win_bar(x, x + width - 1, y, 0);
        if (key != KEY_SPACE) return key;
        line_edit(text, max_len, 0);
        std::string copy = text;
        decode_escapes(copy.c_str(), text, size);
    }
}
