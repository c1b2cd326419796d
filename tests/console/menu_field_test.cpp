// The menu fields on the screen model: keys in, the key that left the field, the value
// and the field's cells out.
#include "console/menu_field.h"

#include <array>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/system/waits.h"
#include "platform/terminal/keyboard.h"
#include "support/harness.h"

namespace {

constexpr int X = 30;
constexpr int Y = 7;
constexpr int WIDTH = 6;

// The field's cells as shown, and whether every one of them is reversed / none is.
std::string field_text(int width = WIDTH) {
    std::string row = screen_row(Y);
    row.resize(std::size_t(X + width), ' ');
    return row.substr(std::size_t(X), std::size_t(width));
}
bool field_all(bool reversed, int width = WIDTH) {
    for (int c = X; c < X + width; c++)
        if (screen_reversed_at(c, Y) != reversed) return false;
    return true;
}

const char *const MODES[] = {"ASCII ", "BINARY", ""};
const char *const FORMATS[] = {"TEXT  ", "CONV  ", "BINARY", ""};

struct ChoiceCase {
    const char *name;
    const char *const *options;
    int16_t index;
    std::string keys;
    int left_with; // the key returned
    int16_t index_after;
    std::string shown;
};

const std::vector<ChoiceCase> CHOICES = {
    {"SPACE alternates two options", MODES, 0, " x", 'x', 1, "BINARY"},
    {"SPACE twice on two options is back at the first", MODES, 0, "  x", 'x', 0, "ASCII"},
    {"SPACE cycles three options back to the first", FORMATS, 0, "   \r", 0x0D, 0, "TEXT"},
    {"SPACE from the last option wraps to the first", FORMATS, 2, " \x18", 0x18, 0, "TEXT"},
    {"ESC leaves with the option kept", FORMATS, 1, "\x1b", 0x1B, 1, "CONV"},
    {"Ctrl-E leaves", MODES, 1, "\x05", 0x05, 1, "BINARY"},
    {"Ctrl-S leaves", MODES, 0, "\x13", 0x13, 0, "ASCII"},
    {"an index outside the list starts at the first option", MODES, 5, "\t", 0x09, 0, "ASCII"},
};

void PrintTo(const ChoiceCase &c, std::ostream *os) {
    *os << c.name;
}

std::string case_name(const char *name) {
    std::string n;
    for (const char *q = name; *q; q++) n += std::isalnum(uint8_t(*q)) ? *q : '_';
    return n;
}

class ChoiceField : public KstTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceField, Keys) {
    const ChoiceCase &c = GetParam();
    int16_t index = c.index;
    key_script_bytes(c.keys);
    EXPECT_EQ(choice_field(X, Y, c.options, index, WIDTH), c.left_with);
    EXPECT_EQ(index, c.index_after);
    std::string shown = c.shown;
    shown.resize(WIDTH, ' ');
    EXPECT_EQ(field_text(), shown);
    EXPECT_TRUE(field_all(false)) << "the highlight stays on after the field was left";
    EXPECT_EQ(screen_colour_at(X, Y), 7);
}

INSTANTIATE_TEST_SUITE_P(Table, ChoiceField, ::testing::ValuesIn(CHOICES),
                         [](const auto &p) { return case_name(p.param.name); });

using MenuField = KstTest;

// SPACE keeps the focus: the field still waits, shown white reversed, on the new option.
TEST_F(MenuField, ChoiceKeepsTheFocusAfterSpace) {
    int16_t index = 0;
    key_script_bytes(" ");
    EXPECT_THROW(choice_field(X, Y, MODES, index, WIDTH), KeysExhausted);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(field_text(), "BINARY");
    EXPECT_TRUE(field_all(true));
    EXPECT_EQ(screen_colour_at(X, Y), 7);
}

struct NameCase {
    const char *name;
    std::string keys;
    int left_with;
    std::string name_after;
};

// Browsing off: what is typed is taken as it is, so no file system is involved.
const std::vector<NameCase> NAMES = {
    {"leaving at once keeps the name", "\x18", 0x18, "dnld.doc"},
    {"a new name is taken and CR does not leave the field", " new.doc\r\x05", 0x05, "new.doc"},
    {"ESC in the input keeps the name and the focus", " new.doc\x1b\x13", 0x13, "dnld.doc"},
    {"Ctrl-X in the input keeps the name and the focus", " new\x18q", 'q', "dnld.doc"},
    {"CR on an empty input keeps the name", " \r\x1b", 0x1B, "dnld.doc"},
    {"two inputs in a row, the second wins", " a.doc\r b.doc\rz", 'z', "b.doc"},
};

void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.name;
}

class FileNameField : public KstTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FileNameField, Keys) {
    const NameCase &c = GetParam();
    std::array<char, 128> name{};
    std::snprintf(name.data(), name.size(), "dnld.doc");
    con_print_at(7, 0, X, Y, "dnld.doc");
    key_script_bytes(c.keys);
    EXPECT_EQ(file_name_field(X, Y, name, 0, 10), c.left_with);
    EXPECT_EQ(std::string(name.data()), c.name_after);
    if (c.keys.size() > 1) { // the field shows the name after the input
        std::string shown = c.name_after;
        shown.resize(10, ' ');
        EXPECT_EQ(field_text(10), shown);
    }
    EXPECT_TRUE(field_all(false, 10));
    EXPECT_EQ(screen_row(4), "") << "the input window is closed";
}

INSTANTIATE_TEST_SUITE_P(Table, FileNameField, ::testing::ValuesIn(NAMES),
                         [](const auto &p) { return case_name(p.param.name); });

// SPACE opens the file-name input over rows 3 to 5 with its title.
TEST_F(MenuField, FileNameFieldOpensTheInput) {
    std::array<char, 128> name{};
    std::snprintf(name.data(), name.size(), "dnld.doc");
    key_script_bytes(" ");
    EXPECT_THROW(file_name_field(X, Y, name, 0, 10), KeysExhausted);
    EXPECT_EQ(screen_row(3), std::string(20, ' ') + "ファイル名の入力");
    EXPECT_TRUE(screen_reversed_at(20, 3));
    EXPECT_EQ(screen_colour_at(20, 3), 4);
}

// After an input the field waits again, reversed, on the last columns of the name, the
// cut marked in the first.
TEST_F(MenuField, FileNameFieldShowsTheTailAndKeepsTheFocus) {
    std::array<char, 128> name{};
    std::snprintf(name.data(), name.size(), "dnld.doc");
    key_script_bytes(" a/very/long/path/new.doc\r");
    EXPECT_THROW(file_name_field(X, Y, name, 0, 10), KeysExhausted);
    EXPECT_EQ(std::string(name.data()), "a/very/long/path/new.doc");
    EXPECT_EQ(field_text(10), "<h/new.doc");
    EXPECT_TRUE(field_all(true, 10));
}

struct TextCase {
    const char *name;
    std::string initial;
    std::string keys;
    int width;
    int left_with;
    std::string text_after;
};

const std::vector<TextCase> TEXTS = {
    {"a backslash and r become one CR", "", " \\r\r\x18", 20, 0x18, "\r"},
    {"caret escapes become control characters", "", " ^M^J\rx", 20, 'x', "\r\n"},
    {"the EOF string's escapes", "", " \\r.\\r\r\x05", 20, 0x05, "\r.\r"},
    {"ESC in the editor keeps the edit and the focus", "ab", " \x19z\x1b\x13", 20, 0x13, "abz"},
    {"the editor takes at most width characters", "", " abcdefgh\r\x1b", 5, 0x1B, "abcde"},
    {"leaving at once keeps the text", "keep", "\x05", 20, 0x05, "keep"},
    {"SPACE after an edit opens the editor again", "", " a\r b\r\t", 20, 0x09, "ba"},
};

void PrintTo(const TextCase &c, std::ostream *os) {
    *os << c.name;
}

class TextField : public KstTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextField, Keys) {
    const TextCase &c = GetParam();
    std::array<char, 128> text{};
    std::snprintf(text.data(), text.size(), "%s", c.initial.c_str());
    key_script_bytes(c.keys);
    EXPECT_EQ(text_field(X, Y, text, c.width), c.left_with);
    EXPECT_EQ(std::string(text.data()), c.text_after);
    EXPECT_TRUE(field_all(false, c.width));
}

INSTANTIATE_TEST_SUITE_P(Table, TextField, ::testing::ValuesIn(TEXTS),
                         [](const auto &p) { return case_name(p.param.name); });

// The field waits reversed with the cursor on its first column; the editor works there.
TEST_F(MenuField, TextFieldWaitsReversedAtItsStart) {
    std::array<char, 128> text{};
    std::snprintf(text.data(), text.size(), "abc");
    con_print_at(7, 0, X, Y, "abc");
    key_script_bytes(" \x19xy\r");
    EXPECT_THROW(text_field(X, Y, text, WIDTH), KeysExhausted);
    EXPECT_EQ(std::string(text.data()), "abcxy");
    EXPECT_EQ(field_text(), "abcxy<");
    EXPECT_TRUE(field_all(true));
    EXPECT_EQ(con_col(), X);
    EXPECT_EQ(con_row(), Y);
}

} // namespace
