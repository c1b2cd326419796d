// The keyboard: keys type the texts of the installed key table when they are taken, the
// SHIFT and GRPH stand-ins, UTF-8 text as Shift-JIS.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/model/condev.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"

namespace {

class Keyboard : public ::testing::Test {
  protected:
    std::array<uint8_t, KEYS_SIZE> keys{};

    void SetUp() override {
        host_set_test_mode(true);
        condev_reset();
        key_script_clear();
    }
    void TearDown() override {
        key_script_clear();
        condev_reset();
    }
    void put(int n, std::string_view text) {
        std::memset(keys.data() + keys_entry_offset(n), 0, keys_entry_size(n));
        std::memcpy(keys.data() + keys_entry_offset(n), text.data(), text.size());
    }
    void install() { condev_keys_set(keys.data()); }

    // Every byte the keyboard hands out now, stopping at the first -1.
    static std::string typed() {
        std::string s;
        for (int k; (k = host_key_poll()) >= 0;) s += char(k);
        return s;
    }
    static std::string press(HostKey k) {
        key_script_key(k);
        return typed();
    }
};

TEST_F(Keyboard, EachKeyTypesItsEntryWithoutTheLabel) {
    struct Case {
        HostKey key;
        int entry;
    };
    const Case cases[] = {
        {HostKey::F1, 1},         {HostKey::F5, 5},        {HostKey::F10, 10},
        {HostKey::ShiftF1, 11},   {HostKey::ShiftF10, 20}, {HostKey::RollUp, 21},
        {HostKey::RollDown, 22},  {HostKey::Ins, 23},      {HostKey::Del, 24},
        {HostKey::Up, 25},        {HostKey::Left, 26},     {HostKey::Right, 27},
        {HostKey::Down, 28},      {HostKey::Home, 29},     {HostKey::Help, 30},
        {HostKey::ShiftHome, 31},
    };
    for (int n = 1; n <= 20; n++) put(n, "\xFELABEL" + std::string("f") + char('A' + n - 1));
    for (int n = 21; n <= 31; n++) put(n, std::string("e") + char('a' + n - 21));
    install();
    for (const Case &c : cases) {
        std::string want = c.entry <= 20 ? std::string("f") + char('A' + c.entry - 1)
                                         : std::string("e") + char('a' + c.entry - 21);
        // A Shift+Fn key first holds SHIFT for a poll (the shift watch's turn).
        bool shifted = c.key >= HostKey::ShiftF1 && c.key <= HostKey::ShiftF10;
        std::string got = press(c.key);
        if (shifted) got = typed();
        EXPECT_EQ(got, want) << "entry " << c.entry;
    }
}

TEST_F(Keyboard, EntryTextsEndAtTheNulOrTheEntrySize) {
    put(1, "\xFE\x20\x20\x20\x20\x20"); // a label and nothing to type
    put(2, "dir a:\r");                 // no label: typed whole
    put(3, std::string(16, 'x'));       // fills the entry: no NUL
    put(4, "\xFE"
           "CANCL\xFE"); // the byte after the label is typed
    put(5, "\xFE"
           "ab"); // shorter than a label
    put(24, "\x7F");
    put(29, "\xFE"
            "ABCDE"); // an editing entry holds no more than a label
    install();
    EXPECT_EQ(press(HostKey::F1), "");
    EXPECT_EQ(press(HostKey::F2), "dir a:\r");
    EXPECT_EQ(press(HostKey::F3), std::string(16, 'x'));
    EXPECT_EQ(press(HostKey::F4), "\xFE");
    EXPECT_EQ(press(HostKey::F5), "");
    EXPECT_EQ(press(HostKey::Del), "\x7F");
    EXPECT_EQ(press(HostKey::Home), "");
}

TEST_F(Keyboard, AKeyTypesWhatIsInstalledWhenItIsTaken) {
    put(1, "\xFEUPLD \x1bU");
    install();
    key_script_key(HostKey::F1);
    key_script_key(HostKey::F1);
    EXPECT_EQ(host_key_poll(), 0x1B);
    EXPECT_EQ(host_key_poll(), 'U');
    put(1, "\xFESTARTs");
    install(); // the command installs its own keys before it reads the next one
    EXPECT_EQ(typed(), "s");
}

TEST_F(Keyboard, ScriptedBytesAndKeysKeepTheirOrder) {
    put(1, "F1");
    install();
    key_script_bytes("a\x82\xA0");
    key_script_key(HostKey::F1);
    key_script_bytes("\x1b");
    EXPECT_EQ(typed(), "a\x82\xA0"
                       "F1\x1b");
    EXPECT_EQ(host_key_poll(), -1);
    EXPECT_FALSE(host_keyboard_pending());
}

TEST_F(Keyboard, ShiftStandInSelectsTheShiftEntries) {
    put(1, "\xFE     plain");
    put(11, "\xFE     shifted");
    put(29, "home");
    put(31, "clr");
    install();
    EXPECT_EQ(host_shift_state() & 0x01, 0);
    key_script_key(HostKey::ShiftToggle);
    key_script_key(HostKey::F1);
    EXPECT_EQ(host_key_poll(), -1); // the toggle types nothing; the shift watch sees it
    EXPECT_EQ(host_shift_state() & 0x01, 0x01);
    EXPECT_EQ(host_shift_state() & 0x01, 0x01); // held until toggled again
    EXPECT_EQ(typed(), "shifted");
    EXPECT_EQ(press(HostKey::Home), "clr");
    EXPECT_EQ(press(HostKey::ShiftToggle), "");
    EXPECT_EQ(host_shift_state() & 0x01, 0);
    EXPECT_EQ(press(HostKey::F1), "plain");
    EXPECT_EQ(press(HostKey::Home), "home");
}

TEST_F(Keyboard, ShiftFunctionKeyHoldsShiftAroundItself) {
    // The program installs the SHIFT page's texts only when its shift watch sees SHIFT.
    install();
    key_script_key(HostKey::ShiftF10);
    key_script_bytes("x");
    EXPECT_EQ(host_key_poll(), -1) << "SHIFT goes down first and types nothing";
    EXPECT_EQ(host_shift_state(), 0x81) << "down for this one key only";
    put(20, "\x1bQ"); // what the watch installs for SHIFT+f10
    install();
    EXPECT_EQ(typed(), "\x1bQ");
    EXPECT_EQ(host_shift_state() & 0x01, 0) << "SHIFT is up again after the key";
    EXPECT_EQ(typed(), "x");

    // With the SHIFT stand-in already held, the key types at once and SHIFT stays down.
    key_script_key(HostKey::ShiftToggle);
    EXPECT_EQ(host_key_poll(), -1);
    EXPECT_EQ(host_shift_state(), 0x01);
    EXPECT_EQ(press(HostKey::ShiftF10), "\x1bQ");
    EXPECT_EQ(host_shift_state(), 0x01);
}

TEST_F(Keyboard, GrphIsSeenExactlyOnce) {
    key_script_key(HostKey::ShiftToggle);
    EXPECT_EQ(host_key_poll(), -1);
    key_script_key(HostKey::Grph);
    EXPECT_EQ(host_key_poll(), -1);
    EXPECT_EQ(host_shift_state(), 0x09);
    EXPECT_EQ(host_shift_state(), 0x01);
    key_script_key(HostKey::Grph);
    EXPECT_EQ(host_key_poll(), -1);
    EXPECT_EQ(host_shift_state(), 0x09);
    EXPECT_EQ(host_shift_state(), 0x01);
}

TEST_F(Keyboard, TerminalTextBecomesShiftJis) {
    key_script_terminal("a\xE3\x81\x82\xEF\xBD\xB1\x7F");
    EXPECT_EQ(typed(), "a\x82\xA0\xB1\x08");
    EXPECT_EQ(host_keyboard_take_bells(), 0);
}

TEST_F(Keyboard, CharactersWithoutShiftJisFormAreDroppedWithABell) {
    key_script_terminal("x\xF0\x9F\x98\x80y\xC3(z");
    EXPECT_EQ(typed(), "xy(z");
    EXPECT_EQ(host_keyboard_take_bells(), 2); // the emoji and the malformed byte
    EXPECT_EQ(host_keyboard_take_bells(), 0);
}

TEST_F(Keyboard, TerminalSequencesTypeTheirKeys) {
    put(1, "\xFE     one");
    put(30, "help");
    install();
    key_script_terminal("\x1bOP\x1b[F\x1b");
    EXPECT_EQ(typed(), "onehelp\x1b"); // the lone ESC at the end is the ESC key
}

TEST_F(Keyboard, InertInTestMode) {
    EXPECT_EQ(host_keyboard_fd(), -1);
    EXPECT_EQ(host_keyboard_next_ms(), -1);
    key_script_bytes("k");
    EXPECT_EQ(host_keyboard_next_ms(), 0); // a key waits: no reason to block
}

} // namespace
