// The function-key label sets, SHIFT pages and editing-key sets that the program
// installs in the console's key table, and the stack of saved key settings.
#include "console/fkey.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "console/console.h"
#include "platform/model/attr.h"

uint8_t fkey_work[KEYS_SIZE] = {};

namespace {

// Literals are built by concatenation so that no hex escape runs into a label letter.
#define FK "\xFE"
#define ESC "\x1B"

using KeyText = std::array<char, KEYS_FKEY_LEN>;

struct FkeyLabelSet {
    std::array<KeyText, 10> text;
    int colour;
};

struct FkeyShiftPage {
    std::array<KeyText, 10> label;   // F1-F10
    std::array<KeyText, 10> command; // SHIFT+F1-F10
};

using EditKeySet = std::array<std::array<char, KEYS_EDIT_LEN>, 11>; // entries 21-31

const std::array<FkeyLabelSet, 4> FKEY_SETS_INITIAL = {{
    // terminal
    {{{{FK "UPLD " ESC "U"},
       {FK "BREAK" ESC "B"},
       {FK "     "},
       {FK "     "},
       {FK "DNoff" ESC "D"},
       {FK "CONN " ESC "C"},
       {FK "DIGI " ESC "V"},
       {FK "STRN " ESC "S"},
       {FK "STAT " ESC "X"},
       {FK "Ch   " ESC "A"}}},
     COLOUR_CYAN},
    // history viewer
    {{{{FK "top  T"},
       {FK "botm B"},
       {FK "     "},
       {FK "     "},
       {FK "DNLD R"},
       {FK "selctS"},
       {FK "save D"},
       {FK "Xmit X"},
       {FK "PRINTP"},
       {FK "Edit E"}}},
     COLOUR_YELLOW},
    // file masks
    {{{{"*.*\r"},
       {"*.c\r"},
       {"*.asm\r"},
       {"*.pas\r"},
       {"*.y\r"},
       {"B:*.*\r"},
       {"*.bat\r"},
       {"*.jxw\r"},
       {"*.ish\r"},
       {"*.doc\r"}}},
     COLOUR_WHITE},
    // blank
    {{{{FK "     "},
       {FK "     "},
       {FK "     "},
       {FK "     "},
       {FK "     "},
       {FK "     "},
       {FK "     "},
       {FK "     "},
       {FK "     "},
       {FK "     "}}},
     COLOUR_WHITE},
}};

const std::array<FkeyShiftPage, 3> FKEY_PAGES_INITIAL = {{
    {{{{"dir a:"},
       {"dir b:"},
       {"Shell "},
       {"      "},
       {" TNCP "},
       {"PRINT "},
       {"HISTRY"},
       {"DAYTIM"},
       {"NAPLPS"},
       {" QUIT "}}},
     {{{ESC "!dir a:\r"},
       {ESC "!dir b:\r"},
       {ESC "!"},
       {ESC "Z"},
       {ESC "T"},
       {ESC "P"},
       {ESC " "},
       {ESC "Y"},
       {ESC "N"},
       {ESC "Q"}}}},
    {{{{"stm A "},
       {"stm B "},
       {"stm C "},
       {"stm D "},
       {"stm E "},
       {"stm F "},
       {"stm G "},
       {"stm H "},
       {"stm I "},
       {"stm J "}}},
     {{{"\001A"},
       {"\001B"},
       {"\001C"},
       {"\001D"},
       {"\001E"},
       {"\001F"},
       {"\001G"},
       {"\001H"},
       {"\001I"},
       {"\001J"}}}},
    {{{{"deflt "},
       {" RED  "},
       {"GREEN "},
       {"YELLOW"},
       {" BLUE "},
       {"MAGENT"},
       {" AQUA "},
       {"WHITE "},
       {"blink "},
       {"revers"}}},
     {{{ESC ESC "[m"},
       {ESC ESC "[31m"},
       {ESC ESC "[32m"},
       {ESC ESC "[33m"},
       {ESC ESC "[34m"},
       {ESC ESC "[35m"},
       {ESC ESC "[36m"},
       {ESC ESC "[37m"},
       {ESC ESC "[5m"},
       {ESC ESC "[7m"}}}},
}};

const std::array<EditKeySet, 2> EDIT_SETS = {{
    // terminal: ROLL UP, ROLL DOWN, INS, DEL, up, left, right, down, HOME/CLR, HELP,
    // SHIFT+HOME/CLR
    {{{""},
      {ESC "\x12"},
      {""},
      {"\b"},
      {ESC "\x05"},
      {"\b"},
      {" "},
      {""},
      {ESC "\x0C"},
      {ESC "H"},
      {ESC "\x1A"}}},
    // commands
    {{{"\x03"},
      {"\x12"},
      {" "},
      {"\x7F"},
      {"\x05"},
      {"\x13"},
      {"\x04"},
      {"\x18"},
      {"\x0C"},
      {"\x01"},
      {"\x0C"}}},
}};

#undef FK
#undef ESC

// Set 0 and page 0 are changed in place (port digit, download label, USERCMD name).
std::array<FkeyLabelSet, 4> fkey_sets = FKEY_SETS_INITIAL;
std::array<FkeyShiftPage, 3> fkey_pages = FKEY_PAGES_INITIAL;

constexpr int FKEY_STACK_MAX = 10;
std::array<std::unique_ptr<uint8_t[]>, FKEY_STACK_MAX> fkey_stack; // null: not saved
int fkey_sp = -1;
int fkey_refused = 0; // pushes beyond the stack, each paired with a pop that does nothing
bool alloc_fails = false;

uint8_t prev_shift = 0;
uint8_t prev_grph = 0;
int shift_page = 0;

bool allowed() {
    return con_options.key_settings != 0;
}

} // namespace

void fkey_fail_alloc(bool on) {
    alloc_fails = on;
}

void fkey_put(int n, const char *text) {
    if (n < 1 || n > KEYS_ENTRIES) return;
    std::size_t size = keys_entry_size(n);
    std::size_t len = strnlen(text, size - 1); // a longer text is cut to fit its entry
    uint8_t *entry = fkey_work + keys_entry_offset(n);
    std::memcpy(entry, text, len);
    entry[len] = 0;
}

void fkey_install() {
    keys_set_all(fkey_work);
}

void fkey_set_one(int n, const char *text) {
    if (!allowed()) return;
    fkey_put(n, text);
    fkey_install();
}

void fkey_clear_all() {
    std::memset(fkey_work, 0, sizeof fkey_work);
}

void fkey_show_set(int set) {
    if (set < 0 || set >= int(fkey_sets.size())) return;
    const FkeyLabelSet &s = fkey_sets[std::size_t(set)];
    fkey_line_colour(s.colour);
    if (allowed()) {
        for (int i = 0; i < 10; i++) fkey_put(i + 1, s.text[std::size_t(i)].data());
        fkey_install();
    }
    fkey_line_colour(COLOUR_WHITE);
}

void fkey_show_shift_page(int page) {
    if (page < 0 || page >= int(fkey_pages.size())) return;
    const FkeyShiftPage &p = fkey_pages[std::size_t(page)];
    fkey_line_colour(COLOUR_CYAN);
    if (allowed()) {
        for (int i = 0; i < 10; i++) {
            fkey_put(i + 1, p.label[std::size_t(i)].data());
            fkey_put(i + 11, p.command[std::size_t(i)].data());
        }
        fkey_install();
    }
    fkey_line_colour(COLOUR_WHITE);
}

void fkey_edit_keys(int set) {
    if (set < 0 || set >= int(EDIT_SETS.size()) || !allowed()) return;
    const EditKeySet &s = EDIT_SETS[std::size_t(set)];
    for (int i = 0; i < 11; i++) fkey_put(i + 21, s[std::size_t(i)].data());
    fkey_install();
}

void fkey_push() {
    if (!allowed()) return;
    if (fkey_sp == FKEY_STACK_MAX - 1) {
        fkey_refused++;
        return;
    }
    std::unique_ptr<uint8_t[]> rec;
    if (!alloc_fails) rec.reset(new (std::nothrow) uint8_t[KEYS_SIZE]);
    fkey_line_colour(COLOUR_CYAN);
    if (rec) keys_get_all(rec.get());
    fkey_stack[std::size_t(++fkey_sp)] = std::move(rec); // kept even when null, so the pop pairs
}

void fkey_pop() {
    if (!allowed()) return;
    if (fkey_refused > 0) {
        fkey_refused--;
        return;
    }
    if (fkey_sp < 0) return;
    auto rec = std::move(fkey_stack[std::size_t(fkey_sp--)]);
    fkey_line_colour(COLOUR_WHITE);
    if (rec) keys_set_all(rec.get());
}

void fkey_update_labels(char port_digit, const char *usercmd) {
    fkey_sets[0].text[9][4] = port_digit;
    KeyText &label = fkey_pages[0].label[3];
    std::size_t len = strnlen(usercmd, 6);
    label.fill(0);
    std::memcpy(label.data(), usercmd, len);
}

char *fkey_download_label() {
    return fkey_sets[0].text[4].data();
}

void fkey_watch_shift() {
    uint8_t state = shift_state();
    uint8_t shift = state & 0x01;
    uint8_t grph = (state >> 3) & 0x01;
    // SHIFT down for one Shift+Fn key (bit 7) types page 0, the commands the README
    // lists; the page GRPH chose stays for the next held SHIFT.
    bool one_key = (state & 0x80) != 0;
    if (shift && grph && !prev_grph) shift_page = (shift_page + 1) % 3;
    if (!shift && prev_shift)
        fkey_show_set(0);
    else if (shift && (!prev_shift || (grph && !prev_grph)))
        fkey_show_shift_page(one_key ? 0 : shift_page);
    prev_shift = shift;
    prev_grph = grph;
}

void fkey_reset() {
    fkey_clear_all();
    fkey_sets = FKEY_SETS_INITIAL;
    fkey_pages = FKEY_PAGES_INITIAL;
    for (auto &r : fkey_stack) r.reset();
    fkey_sp = -1;
    fkey_refused = 0;
    alloc_fails = false;
    prev_shift = 0;
    prev_grph = 0;
    shift_page = 0;
}
