// The function-key label sets, SHIFT pages, editing-key sets and the saved-settings
// stack, checked in the console's installed key table and on the function-key line.
#include "console/fkey.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "kestram/settings.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"
#include "platform/terminal/keyboard.h"
#include "ports/ports.h"
#include "support/harness.h"

namespace {

using Keys = std::array<uint8_t, KEYS_SIZE>;

Keys installed() {
    Keys k{};
    std::memcpy(k.data(), condev_keys(), KEYS_SIZE);
    return k;
}

// Entry n of the installed table as the text it holds (up to its NUL).
std::string entry(int n) {
    const char *p = reinterpret_cast<const char *>(condev_keys()) + keys_entry_offset(n);
    return std::string(p, strnlen(p, keys_entry_size(n)));
}

// The labels as the port selection and start-up update them.
void update_labels() {
    fkey_update_labels(port_digit(cur_port), settings.usercmd.data());
}

const std::string FE = "\xFE";
const std::string ESC = "\x1B";

// A labelled text: 0xFE, the five label characters, then what the key types.
std::string labelled(const std::string &label, const std::string &types) {
    return FE + label + types;
}

constexpr std::array<int, 10> LABEL_COL = {4, 11, 18, 25, 32, 42, 49, 56, 63, 70};

// What the function-key line shows for key k (1-10), n cells of it.
std::string line_label(int k, int n = 5) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += char(textmem_char(LABEL_COL[std::size_t(k - 1)] + i, FKEY_ROW));
    return s;
}

// Both planes of the function-key line, to see that it was not redrawn.
std::string fkey_line() {
    std::string s;
    for (int col = 0; col < TEXT_COLS; col++) {
        s += char(textmem_char(col, FKEY_ROW));
        s += char(textmem_attr(col, FKEY_ROW));
    }
    return s;
}

constexpr uint8_t line_attr(int colour) {
    return uint8_t((colour << 5) | 5);
}
constexpr uint8_t LINE_COLOUR_WHITE = 0xE1; // what fkey_line_colour(7) leaves for the next draw

class FkeyTest : public KstTest {};

struct LabelSetCase {
    int set;
    int colour;
    std::vector<std::string> texts; // F1-F10
};

const std::vector<LabelSetCase> LABEL_SETS = {
    {0,
     5,
     {labelled("UPLD ", ESC + "U"), labelled("BREAK", ESC + "B"), labelled("     ", ""),
      labelled("     ", ""), labelled("DNoff", ESC + "D"), labelled("CONN ", ESC + "C"),
      labelled("DIGI ", ESC + "V"), labelled("STRN ", ESC + "S"), labelled("STAT ", ESC + "X"),
      labelled("Ch   ", ESC + "A")}},
    {1,
     6,
     {labelled("top  ", "T"), labelled("botm ", "B"), labelled("     ", ""), labelled("     ", ""),
      labelled("DNLD ", "R"), labelled("selct", "S"), labelled("save ", "D"),
      labelled("Xmit ", "X"), labelled("PRINT", "P"), labelled("Edit ", "E")}},
    {2,
     7,
     {"*.*\r", "*.c\r", "*.asm\r", "*.pas\r", "*.y\r", "B:*.*\r", "*.bat\r", "*.jxw\r", "*.ish\r",
      "*.doc\r"}},
    {3, 7, std::vector<std::string>(10, labelled("     ", ""))},
};

TEST_F(FkeyTest, EachLabelSetInstallsItsTextsInItsColour) {
    for (const LabelSetCase &c : LABEL_SETS) {
        SCOPED_TRACE(testing::Message() << "set " << c.set);
        fkey_show_set(c.set);
        for (int k = 1; k <= 10; k++) {
            EXPECT_EQ(entry(k), c.texts[std::size_t(k - 1)]) << "F" << k;
            EXPECT_EQ(textmem_attr(LABEL_COL[std::size_t(k - 1)], FKEY_ROW), line_attr(c.colour))
                << "F" << k;
        }
        EXPECT_EQ(condev_fkey_line_attr(), LINE_COLOUR_WHITE);
    }
}

TEST_F(FkeyTest, TerminalSetOnTheFunctionKeyLine) {
    update_labels();
    fkey_show_set(0);
    const std::array<const char *, 10> labels = {"UPLD ", "BREAK", "     ", "     ", "DNoff",
                                                 "CONN ", "DIGI ", "STRN ", "STAT ", "Ch 0 "};
    for (int k = 1; k <= 10; k++) {
        EXPECT_EQ(line_label(k), labels[std::size_t(k - 1)]) << "F" << k;
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(textmem_attr(LABEL_COL[std::size_t(k - 1)] + i, FKEY_ROW), line_attr(5))
                << "F" << k << " cell " << i;
    }
}

TEST_F(FkeyTest, TerminalKeysTypeTheirCommandsWithoutTheLabel) {
    update_labels();
    fkey_show_set(0);
    key_script_key(HostKey::F1);
    key_script_key(HostKey::F10);
    std::string typed;
    for (int k; (k = key_poll()) >= 0;) typed += char(k);
    EXPECT_EQ(typed, ESC + "U" + ESC + "A");
}

TEST_F(FkeyTest, PortNumberInTheF10Label) {
    struct Case {
        int16_t port;
        char shown;
    };
    for (Case c : {Case{0, '0'}, Case{2, '2'}, Case{4, '4'}, Case{7, '?'}, Case{-48, '?'}}) {
        SCOPED_TRACE(testing::Message() << "port " << c.port);
        cur_port = c.port;
        update_labels();
        fkey_show_set(0);
        EXPECT_EQ(entry(10), labelled(std::string("Ch ") + c.shown + " ", ESC + "A"));
        EXPECT_EQ(line_label(10, 4), std::string("Ch ") + c.shown);
    }
}

TEST_F(FkeyTest, DownloadCaptureSwitchesTheF5TextInPlace) {
    std::strcpy(fkey_download_label(), "\xFE"
                                       "DN on\x1B"
                                       "D");
    fkey_show_set(0);
    EXPECT_EQ(entry(5), labelled("DN on", ESC + "D"));
    EXPECT_EQ(line_label(5), "DN on");
    std::strcpy(fkey_download_label(), "\xFE"
                                       "DNoff\x1B"
                                       "D");
    fkey_show_set(0);
    EXPECT_EQ(line_label(5), "DNoff");
}

struct ShiftPageCase {
    int page;
    std::vector<std::string> labels, commands;
};

std::vector<ShiftPageCase> shift_pages() {
    ShiftPageCase p0{0,
                     {"dir a:", "dir b:", "Shell ", "      ", " TNCP ", "PRINT ", "HISTRY",
                      "DAYTIM", "NAPLPS", " QUIT "},
                     {ESC + "!dir a:\r", ESC + "!dir b:\r", ESC + "!", ESC + "Z", ESC + "T",
                      ESC + "P", ESC + " ", ESC + "Y", ESC + "N", ESC + "Q"}};
    ShiftPageCase p1{1, {}, {}};
    for (char c = 'A'; c <= 'J'; c++) {
        p1.labels.push_back(std::string("stm ") + c + " ");
        p1.commands.push_back(std::string(1, '\x01') + c);
    }
    ShiftPageCase p2{2,
                     {"deflt ", " RED  ", "GREEN ", "YELLOW", " BLUE ", "MAGENT", " AQUA ",
                      "WHITE ", "blink ", "revers"},
                     {}};
    for (const char *sgr : {"", "31", "32", "33", "34", "35", "36", "37", "5", "7"})
        p2.commands.push_back(ESC + ESC + "[" + sgr + "m");
    return {p0, p1, p2};
}

TEST_F(FkeyTest, ShiftPagesInstallLabelsAndCommands) {
    set_text(settings.usercmd, ""); // page 0 key 4 as tabled
    update_labels();
    for (const ShiftPageCase &c : shift_pages()) {
        SCOPED_TRACE(testing::Message() << "page " << c.page);
        fkey_show_shift_page(c.page);
        for (int k = 1; k <= 10; k++) {
            std::string label = c.labels[std::size_t(k - 1)];
            if (c.page == 0 && k == 4) label = ""; // USERCMD's name; empty here
            EXPECT_EQ(entry(k), label) << "F" << k;
            EXPECT_EQ(entry(10 + k), c.commands[std::size_t(k - 1)]) << "SHIFT+F" << k;
            EXPECT_EQ(textmem_attr(LABEL_COL[std::size_t(k - 1)], FKEY_ROW), line_attr(5));
        }
        EXPECT_EQ(line_label(10, 6), c.labels[9]);
        EXPECT_EQ(condev_fkey_line_attr(), LINE_COLOUR_WHITE);
    }
}

TEST_F(FkeyTest, UserCommandNamesPageZeroKeyFour) {
    struct Case {
        const char *usercmd;
        const char *label; // what entry 4 holds
        const char *shown; // the six cells on the line
    };
    for (Case c : {Case{"fe!", "fe!", "fe!   "}, Case{"longcommand", "longco", "longco"},
                   Case{"abcdef", "abcdef", "abcdef"}, Case{"", "", "      "}}) {
        SCOPED_TRACE(c.usercmd);
        set_text(settings.usercmd, c.usercmd);
        update_labels();
        fkey_show_shift_page(0);
        EXPECT_EQ(entry(4), c.label);
        EXPECT_EQ(entry(14), ESC + "Z");
        EXPECT_EQ(line_label(4, 6), c.shown);
    }
}

TEST_F(FkeyTest, EditKeySetsInstallEntries21To31AndKeepTheLineColour) {
    const std::vector<std::string> terminal = {"",           ESC + "\x12", "",          "\b",
                                               ESC + "\x05", "\b",         " ",         "",
                                               ESC + "\x0C", ESC + "H",    ESC + "\x1A"};
    const std::vector<std::string> commands = {"\x03", "\x12", " ",    "\x7F", "\x05", "\x13",
                                               "\x04", "\x18", "\x0C", "\x01", "\x0C"};
    fkey_line_colour(3);
    fkey_edit_keys(1);
    for (int n = 21; n <= 31; n++) EXPECT_EQ(entry(n), commands[std::size_t(n - 21)]) << n;
    fkey_edit_keys(0);
    for (int n = 21; n <= 31; n++) EXPECT_EQ(entry(n), terminal[std::size_t(n - 21)]) << n;
    EXPECT_EQ(condev_fkey_line_attr(), (3 << 5) | 1);
}

TEST_F(FkeyTest, WorkingSettingsAreInstalledWhole) {
    fkey_edit_keys(1);
    fkey_show_shift_page(1);
    fkey_clear_all();
    EXPECT_EQ(entry(11), std::string(1, '\x01') + "A"); // clearing installs nothing
    fkey_show_set(0);
    for (int n = 11; n <= 31; n++) EXPECT_EQ(entry(n), "") << n;
    EXPECT_EQ(entry(1), labelled("UPLD ", ESC + "U"));

    fkey_clear_all();
    fkey_set_one(1, "\xFE"
                    "CANCL\xFE");
    EXPECT_EQ(entry(1), labelled("CANCL", FE));
    EXPECT_EQ(entry(2), "");
    fkey_set_one(5, "\xFE"
                    "STARTD");
    EXPECT_EQ(entry(5), labelled("START", "D"));
    EXPECT_EQ(entry(1), labelled("CANCL", FE));
}

TEST_F(FkeyTest, TextLongerThanItsEntryIsCut) {
    fkey_set_one(1, "0123456789abcdefXYZ");
    EXPECT_EQ(entry(1), "0123456789abcde");
    EXPECT_EQ(entry(2), ""); // nothing ran into the next entry
    fkey_set_one(21, "abcdefgh");
    EXPECT_EQ(entry(21), "abcde");
    EXPECT_EQ(entry(22), "");
}

TEST_F(FkeyTest, PopPutsBackWhatPushSaved) {
    Keys operators = installed();
    fkey_push();
    fkey_edit_keys(0);
    fkey_show_set(0);
    Keys terminal = installed();
    fkey_push(); // the file chooser's
    fkey_show_set(2);
    fkey_pop();
    EXPECT_EQ(installed(), terminal);
    fkey_pop();
    EXPECT_EQ(installed(), operators);
    EXPECT_EQ(condev_fkey_line_attr(), LINE_COLOUR_WHITE);
}

TEST_F(FkeyTest, PopWithNothingPushedLeavesTheKeys) {
    fkey_show_set(1);
    Keys before = installed();
    fkey_pop();
    EXPECT_EQ(installed(), before);
}

TEST_F(FkeyTest, EleventhPushIsRefusedAndPairsWithItsPop) {
    std::vector<Keys> saved;
    for (int i = 0; i <= 10; i++) {
        fkey_set_one(1, (FE + "K" + std::to_string(i)).c_str());
        saved.push_back(installed());
        fkey_push();
    }
    fkey_set_one(1, "\xFE"
                    "last ");
    Keys last = installed();
    fkey_pop(); // pairs with the eleventh push, which kept nothing
    EXPECT_EQ(installed(), last);
    for (int i = 9; i >= 0; i--) {
        fkey_pop();
        EXPECT_EQ(installed(), saved[std::size_t(i)]) << "record " << i;
    }
    fkey_set_one(1, "\xFE"
                    "after");
    Keys after = installed();
    fkey_pop(); // the stack is empty again
    EXPECT_EQ(installed(), after);
}

TEST_F(FkeyTest, PushThatCannotAllocateStillPairs) {
    Keys operators = installed();
    fkey_push();
    fkey_show_set(0);
    fkey_fail_alloc(true);
    fkey_push();
    fkey_fail_alloc(false);
    fkey_show_set(2);
    Keys masks = installed();
    fkey_pop(); // the failed push: nothing to put back
    EXPECT_EQ(installed(), masks);
    fkey_pop();
    EXPECT_EQ(installed(), operators);
}

TEST_F(FkeyTest, NothingIsReadOrInstalledWhenSystemParameterNineIsN) {
    con_options.key_settings = 0;
    Keys operators = installed();
    std::string line_before = fkey_line();
    struct Op {
        const char *name;
        void (*run)();
    };
    const Op ops[] = {
        {"update_labels", [] { update_labels(); }},
        {"push", [] { fkey_push(); }},
        {"edit_keys", [] { fkey_edit_keys(0); }},
        {"show_set", [] { fkey_show_set(0); }},
        {"show_shift_page", [] { fkey_show_shift_page(1); }},
        {"set_one",
         [] {
             fkey_set_one(5, "\xFE"
                             "STARTD");
         }},
        {"watch_shift",
         [] {
             key_script_key(HostKey::ShiftToggle);
             (void)key_poll();
             fkey_watch_shift();
         }},
    };
    for (const Op &op : ops) {
        op.run();
        EXPECT_EQ(installed(), operators) << op.name;
        EXPECT_EQ(fkey_line(), line_before) << op.name;
        EXPECT_EQ(condev_fkey_line_attr(), LINE_COLOUR_WHITE) << op.name;
    }

    // Had the push read the operator's keys, this pop would put them back.
    con_options.key_settings = 1;
    fkey_show_set(0);
    Keys terminal = installed();
    fkey_pop();
    EXPECT_EQ(installed(), terminal);

    // A pop is not done either: what was pushed before stays for a later pop.
    fkey_push();
    fkey_show_set(1);
    Keys viewer = installed();
    con_options.key_settings = 0;
    fkey_pop();
    EXPECT_EQ(installed(), viewer);
    con_options.key_settings = 1;
    fkey_pop();
    EXPECT_EQ(installed(), terminal);
}

// One turn of the main loop as far as the function-key line goes: a key (or one of the
// SHIFT and GRPH stand-ins), then the shift watch.
void turn(char event) {
    if (event == 'S') key_script_key(HostKey::ShiftToggle);
    if (event == 'G') key_script_key(HostKey::Grph);
    EXPECT_EQ(key_poll(), -1);
    fkey_watch_shift();
}

TEST_F(FkeyTest, ShiftWatchStepsThroughThePages) {
    const std::string set0 = labelled("UPLD ", ESC + "U");
    struct Step {
        char event; // S: SHIFT pressed or released, G: GRPH pressed, -: nothing
        std::string f1;
    };
    // A GRPH press is seen for one turn; the loop turns at least once before the next.
    const std::vector<Step> steps = {
        {'S', "dir a:"}, // SHIFT shows page 0 the first time
        {'S', set0},     // and set 0 comes back on release
        {'G', set0},     // GRPH without SHIFT changes nothing
        {'-', set0},     {'S', "dir a:"}, {'G', "stm A "}, {'-', "stm A "},
        {'G', "deflt "}, {'-', "deflt "}, {'G', "dir a:"}, // three GRPH presses: pages 1, 2 and 0
        {'-', "dir a:"}, {'S', set0},     {'S', "dir a:"}, {'G', "stm A "},
        {'S', set0},     {'S', "stm A "}, // SHIFT shows the page last used
    };
    fkey_show_set(0);
    for (std::size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(testing::Message() << "step " << i << " " << steps[i].event);
        turn(steps[i].event);
        EXPECT_EQ(entry(1), steps[i].f1);
        EXPECT_EQ(condev_fkey_line_attr(), LINE_COLOUR_WHITE);
    }
}

// Shift+Fn as one host key types page 0, the commands the README lists, whichever page
// GRPH showed last: after the colour page, Shift+F8 is ESC Y, not a colour sequence.
// With SHIFT held by its stand-in, the page shown is the page typed.
TEST_F(FkeyTest, ShiftFunctionKeyTypesPageZeroUnlessShiftIsHeld) {
    const std::string set0 = labelled("UPLD ", ESC + "U");
    auto typed = [] {
        std::string s;
        for (int k; (k = key_poll()) >= 0;) s += char(k);
        return s;
    };
    fkey_show_set(0);
    for (char e : {'S', 'G', '-', 'G', 'S'}) turn(e); // page 2, then SHIFT released
    EXPECT_EQ(entry(1), set0);
    EXPECT_EQ(entry(18), ESC + ESC + "[37m"); // the page's commands stay installed

    // SHIFT goes down for a turn, the watch shows page 0, the key types its command, and
    // SHIFT comes up again.
    key_script_key(HostKey::ShiftF8);
    EXPECT_EQ(key_poll(), -1);
    fkey_watch_shift();
    EXPECT_EQ(entry(1), std::string("dir a:"));
    EXPECT_EQ(typed(), ESC + "Y");
    fkey_watch_shift();
    EXPECT_EQ(entry(1), set0);

    // SHIFT held shows the page GRPH chose, and Shift+F8 and F8 type what it shows.
    turn('S');
    EXPECT_EQ(entry(1), std::string("deflt "));
    key_script_key(HostKey::ShiftF8);
    EXPECT_EQ(typed(), ESC + ESC + "[37m");
    key_script_key(HostKey::F8);
    EXPECT_EQ(typed(), ESC + ESC + "[37m");
    turn('S');
    EXPECT_EQ(entry(1), set0);
}

} // namespace
