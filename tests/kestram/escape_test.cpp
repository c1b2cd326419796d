// The escape-command dispatcher: commands by key in either case, keys that name nothing,
// ESC ESC and ESC BS, the terminal state after every command, and the help window.
#include "kestram/escape.h"

#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fkey.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "ports/ports.h"
#include "support/harness.h"
#include "utilities/printer.h"

namespace {

constexpr int TERMINAL_COLOUR = 5; // cyan: apart from the yellow of commands and ESC's magenta

struct ScreenPlanes {
    std::vector<uint8_t> chars, attrs;
    bool operator==(const ScreenPlanes &) const = default;
};

ScreenPlanes planes() {
    ScreenPlanes s;
    for (int row = 0; row < TEXT_ROWS; row++) {
        for (int col = 0; col < TEXT_COLS; col++) {
            s.chars.push_back(*text_char_at(col, row));
            s.chars.push_back(*(text_char_at(col, row) + 1));
            s.attrs.push_back(*text_attr_at(col, row));
        }
    }
    return s;
}

// A text written at column col as the console writes it, TABs to the next multiple of 8
// (a Shift-JIS byte is one column), as screen_row reads it back.
std::string as_shown(int col, const std::string &utf8) {
    std::string sjis = sjis_from_utf8(utf8), out(std::size_t(col), ' ');
    for (char c : sjis) {
        if (c == '\t')
            out.append(8 - out.size() % 8, ' ');
        else
            out += c;
    }
    return utf8_from_sjis(out);
}

std::vector<uint8_t> installed_keys() {
    const uint8_t *k = condev_keys();
    return {k, k + KEYS_SIZE};
}

class EscapeTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        console_mode(0); // the terminal runs: standard output is the screen
        line = &test_port(0, "tnc0");
        cur_port = 0;
        screen_colour = TERMINAL_COLOUR;
        fkey_update_labels(port_digit(cur_port), settings.usercmd.data());
        fkey_push();
        fkey_edit_keys(0);
        fkey_show_set(0);
        terminal_keys = installed_keys();
        con_colour(screen_colour);
        con_cursor(1);
    }

    void TearDown() override {
        console_mode(1);
        KstTest::TearDown();
    }

    // Leaves the terminal in some other state, which the dispatcher must undo.
    void disturb() {
        fkey_edit_keys(1);
        fkey_show_set(2);
        fkey_line_colour(2);
        con_colour_rev(5);
        con_cursor(0);
    }

    void expect_terminal_state(const std::string &what) {
        EXPECT_EQ(installed_keys(), terminal_keys) << what;
        EXPECT_TRUE(condev_cursor_on()) << what;
        EXPECT_EQ(condev_attr(), uint8_t((TERMINAL_COLOUR << 5) | 1)) << what; // not reversed
        EXPECT_EQ(condev_fkey_line_attr(), uint8_t((7 << 5) | 1)) << what;
    }

    int escape_with(const std::string &keys) {
        key_script_bytes(keys);
        return escape_command();
    }

    MemoryLine *line = nullptr;
    std::vector<uint8_t> terminal_keys;
};

TEST_F(EscapeTest, CommandKeyInEitherCase) {
    for (const char *key : {"p", "P"}) {
        uint8_t before = printer_on;
        disturb();
        EXPECT_EQ(escape_with(key), -1) << key;
        EXPECT_NE(printer_on, before) << key;
        expect_terminal_state(key);
    }
    for (const char *key : {"b", "B"}) {
        line->events.clear();
        EXPECT_EQ(escape_with(key), -1) << key;
        EXPECT_FALSE(line->events.empty()) << key;
        expect_terminal_state(key);
    }
}

TEST_F(EscapeTest, KeyThatNamesNoCommandDoesNothing) {
    con_goto(0, 5);
    con_puts("some text");
    const ScreenPlanes before = planes();
    const std::string keys[] = {"5", "E", "e", "\x03", "w", "@", "\x7f", "\x82"};
    for (const std::string &k : keys) {
        disturb();
        EXPECT_EQ(escape_with(k), -1) << int(uint8_t(k[0]));
        EXPECT_EQ(esc_literal, 0);
        EXPECT_TRUE(line->tx.empty());
        EXPECT_TRUE(line->events.empty());
        EXPECT_EQ(planes(), before);
        expect_terminal_state("key " + std::to_string(uint8_t(k[0])));
    }
}

TEST_F(EscapeTest, EscEscIsSentAndShownAsBracket) {
    local_echo = 1;
    con_goto(0, 4);
    int k = escape_with("\x1b");
    EXPECT_EQ(k, 0x1B);
    EXPECT_EQ(esc_literal, 1);
    EXPECT_TRUE(line->tx.empty()); // the dispatcher itself sends nothing
    expect_terminal_state("ESC ESC");
    key_to_port(k);
    EXPECT_EQ(sent_text(*line), "\x1b");
    EXPECT_EQ(screen_row(4), "[");
    EXPECT_EQ(screen_colour_at(0, 4), 3); // magenta
}

TEST_F(EscapeTest, EscBsSendsBsWithoutErasing) {
    local_echo = 1;
    con_goto(0, 4);
    key_to_port('a');
    int k = escape_with("\x08");
    EXPECT_EQ(k, 0x08);
    key_to_port(k);
    EXPECT_EQ(sent_text(*line), "a\x08");
    EXPECT_EQ(screen_row(4).substr(0, 1), "a");
}

TEST_F(EscapeTest, FunctionKeysTypeNothingWhileTheCommandKeyIsAwaited) {
    key_script_key(HostKey::F1);
    key_script_bytes("p");
    uint8_t before = printer_on;
    EXPECT_EQ(escape_command(), -1);
    EXPECT_NE(printer_on, before); // F1 was no key, "p" the command
    EXPECT_TRUE(line->tx.empty());
    // Back in the terminal set, F1 types ESC U again.
    key_script_key(HostKey::F1);
    EXPECT_EQ(key_poll(), 0x1B);
    EXPECT_EQ(key_poll(), 'U');
}

TEST_F(EscapeTest, CtrlZClearsTheScreen) {
    con_goto(0, 3);
    con_puts("to be cleared");
    EXPECT_EQ(escape_with("\x1a"), -1);
    EXPECT_EQ(screen_row(3), "");
    expect_terminal_state("Ctrl-Z");
}

TEST_F(EscapeTest, QuitEndsTheProgram) {
    EXPECT_EQ(exit_code_of([&] { escape_with("q"); }), 0);
}

TEST_F(EscapeTest, HelpWindowShowsHeadingAndLines) {
    // No key scripted: the window stays open at its wait, to be read.
    EXPECT_THROW(help_screen(), KeysExhausted);
    std::string heading = "\t   <<<<  ＫＥＳＴＲＡＭ ver4.2Fr1  エスケープコマンド  >>>>";
    EXPECT_EQ(screen_row(1), as_shown(3, heading));
    const char *lines[] = {
        "U[f1 ]: アップロード\t\t [f11]: dir a:",
        "B[f2 ]: ブレーク信号\t\t [f12]: dir b:",
        " [f3 ]: \t\t\t\t![f13]: シェルの呼び出し",
        " [f4 ]: \t\t\t\tZ[f14]: ユーザ定義コマンド",
        "D[f5 ]: ダウンロード開始／停止(ﾄｸﾞﾙ)T[f15]: ＴＮＣﾊﾟﾗﾒｰﾀ，DAYTIME設定",
        "C[f6 ]: 自動コネクト\t\tP[f16]: プリンタ ON/OFF (ﾄｸﾞﾙ)",
        "V[f7 ]: 自動ディジピートコネクト\t_[f17]: ヒストリ",
        "S[f8 ]: ユーザ定義文字列送信\tY[f18]: ＤＡＹＴＩＭＥの設定",
        "X[f9 ]: システム・ステータス\tN[f19]: ＮＡＰＬＰＳメニュー",
        "A[f10]: ＲＳ２３２Ｃポート変更\tQ[f20]: ＫＥＳＴＲＡＭ終了",
        "?orH[HELP]: ヘルプメニュー  [ESC][ESC]:１ＢＨ送信，[ESC][BS]:０８Ｈ送信，",
        "[CLR]:画面清書， [COPY]:画面コピー",
    };
    for (int i = 0; i < 12; i++) EXPECT_EQ(screen_row(i + 2), as_shown(4, lines[i])) << i;
    // Green reversed from column 3 to 76, rows 1 to 13.
    for (int row : {1, 7, 13}) {
        for (int col : {3, 40, 76}) {
            EXPECT_EQ(screen_colour_at(col, row), 4) << col << "," << row;
            EXPECT_TRUE(screen_reversed_at(col, row)) << col << "," << row;
        }
    }
    EXPECT_FALSE(screen_reversed_at(2, 7));
    EXPECT_FALSE(screen_reversed_at(77, 7));
    EXPECT_FALSE(screen_reversed_at(40, 14));
}

TEST_F(EscapeTest, HelpGivesTheScreenBackAfterAKey) {
    for (int row = 0; row < 16; row++) {
        con_goto(0, row);
        con_colour(row % 7 + 1);
        con_puts("terminal text that the help window covers, row ");
        con_puts(std::to_string(row).c_str());
    }
    con_goto(10, 15);
    con_colour(screen_colour);
    const ScreenPlanes before = planes();
    EXPECT_EQ(escape_with("hx"), -1);
    EXPECT_EQ(planes(), before);
    EXPECT_EQ(con_col(), 10);
    EXPECT_EQ(con_row(), 15);
    expect_terminal_state("help");
    EXPECT_TRUE(line->tx.empty()); // the key that closed it is dropped

    EXPECT_EQ(escape_with("?x"), -1);
    EXPECT_EQ(planes(), before);
}

} // namespace
