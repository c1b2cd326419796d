// The line editor: insert-only editing of a text in place, one byte per screen column,
// control characters shown as green letters and the end of the text as a yellow "<".
#include "console/line_edit.h"

#include <cstring>

#include "console/console.h"
#include "console/keys.h"
#include "text/text_util.h"

namespace {

constexpr int COLS = 80;

bool white(uint8_t b) {
    return (b >= 0x09 && b <= 0x0D) || b == 0x20;
}

// A field longer than the rest of its row continues on the next rows. The console's own
// cursor left stops at column 0, so the cursor is placed by the field's origin instead.
struct LineEditor {
    char *text;
    int max_len;
    bool erase_on_exit;
    int col0 = 0; // the screen cell of text[0]
    int row0 = 0;
    int cursor = 0;
    int cells = 1; // length + 1: the text and the end marker
    bool literal = false;
    bool lead_pending = false;
    bool drop_trail = false; // a lead byte was refused for want of room: so is its trail

    int length() const { return cells - 1; }
    uint8_t at(int i) const { return uint8_t(text[i]); }
    void place(int index) const {
        int pos = col0 + index;
        con_goto(pos % COLS, row0 + pos / COLS);
    }
    // Shows the text from index up to and including the marker. Writing past the last
    // row scrolls the screen, which moves the field's origin up with it.
    void show_from(int index) {
        place(index);
        con_puts_visible(text + index);
        int marker = col0 + length();
        row0 = con_row() - marker / COLS;
    }
    void left() { place(--cursor); }
    void right() { place(++cursor); }
};

void field_blank(LineEditor &e) {
    e.place(0);
    con_repeat(' ', e.cells);
    e.place(0);
}

// A lead byte is shown only with its trail. When another key comes first, the field is
// shown from the lead so that the screen matches the text and the cursor; the lead then
// stands as a byte of its own.
void show_pending_lead(LineEditor &e) {
    if (!e.lead_pending) return;
    e.lead_pending = false;
    e.show_from(e.cursor - 1);
    e.place(e.cursor);
}

void insert(LineEditor &e, int key) {
    auto b = uint8_t(key);
    bool literal = e.literal;
    bool drop = e.drop_trail;
    e.literal = false;
    e.drop_trail = false;
    if (drop) return;
    if (b < 0x20 && b != 0x09 && !literal) return;
    if (b == 0x7F || e.cells > e.max_len) return;
    bool lead = sjis_lead(b) != 0 && !e.lead_pending;
    if (lead && e.cells >= e.max_len) {
        // Room for the lead byte only: a half character would stay in the text unseen.
        e.drop_trail = true;
        return;
    }
    std::memmove(e.text + e.cursor + 1, e.text + e.cursor, std::size_t(e.length() - e.cursor + 1));
    e.text[e.cursor] = char(b);
    e.cells++;
    if (lead) {
        e.lead_pending = true;
        e.cursor++;
        return;
    }
    e.show_from(e.cursor - (e.lead_pending ? 1 : 0));
    e.place(++e.cursor);
    e.lead_pending = false;
}

// Removes the byte at index and shows the rest, a blank over the old marker cell.
void remove_at(LineEditor &e, int index) {
    std::memmove(e.text + index, e.text + index + 1, std::size_t(e.length() - index));
    e.cells--;
    e.show_from(index);
    e.place(e.cells); // the old marker's cell
    con_putc(' ');
    e.place(e.cursor);
}

void back_space(LineEditor &e) {
    if (e.cursor == 0) return;
    e.cursor--;
    remove_at(e, e.cursor);
}

void delete_at(LineEditor &e) {
    if (e.cursor < e.length()) remove_at(e, e.cursor);
}

void clear_field(LineEditor &e) {
    field_blank(e);
    e.text[0] = '\0';
    e.cursor = 0;
    e.cells = 1;
    e.show_from(0);
    e.place(0);
}

int next_key() {
    con_cursor(1);
    int k = key_wait();
    con_cursor(0);
    return k;
}

} // namespace

int line_edit(char *text, int max_len, int erase_on_exit) {
    LineEditor e{text, max_len, erase_on_exit != 0, con_col(), con_row()};
    e.cells = int(std::strlen(text)) + 1;
    e.show_from(0);
    e.place(0);

    for (;;) {
        int key = next_key();
        bool inserting = key != KEY_LEFT && key != KEY_RIGHT && key != KEY_WORD_LEFT &&
                         key != KEY_WORD_RIGHT && key != KEY_END && key != KEY_BS &&
                         key != KEY_DEL && key != KEY_CLEAR && key != KEY_CR && key != KEY_ESC &&
                         key != KEY_UP && key != KEY_DOWN;
        if (!inserting) {
            show_pending_lead(e);
            e.drop_trail = false;
        }
        switch (key) {
        case KEY_LEFT:
            if (e.cursor > 0) e.left();
            break;
        case KEY_RIGHT:
            if (e.cursor < e.length()) e.right();
            break;
        case KEY_WORD_LEFT:
            while (e.cursor > 0 && white(e.at(e.cursor - 1))) e.left();
            while (e.cursor > 0 && !white(e.at(e.cursor - 1))) e.left();
            break;
        case KEY_WORD_RIGHT:
            while (e.cursor < e.length() && !white(e.at(e.cursor))) e.right();
            while (e.cursor < e.length() && white(e.at(e.cursor))) e.right();
            break;
        case KEY_END:
            e.cursor = e.length();
            e.place(e.cursor);
            break;
        case KEY_BS: back_space(e); break;
        case KEY_DEL: delete_at(e); break;
        case KEY_CLEAR: clear_field(e); break;
        case KEY_LITERAL: {
            int k = next_key();
            if (k == 0) break;
            e.literal = true;
            insert(e, k);
            break;
        }
        case KEY_CR:
        case KEY_ESC:
        case KEY_UP:
        case KEY_DOWN:
            if (e.erase_on_exit) field_blank(e);
            return key;
        default: insert(e, key); break;
        }
    }
}
