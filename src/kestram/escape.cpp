// The escape-command dispatcher and the help window.
#include "kestram/escape.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "connect/lists.h"
#include "console/console.h"
#include "console/fkey.h"
#include "console/window.h"
#include "history/viewer.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/model/attr.h"
#include "platform/system/system.h"
#include "ports/port_change.h"
#include "ports/port_io.h"
#include "tnc/daytime.h"
#include "tnc/naplps.h"
#include "tnc/sysinfo.h"
#include "transfer/download.h"
#include "transfer/upload.h"
#include "utilities/printer.h"
#include "utilities/shell.h"

namespace {

void clear_screen() {
    con_putc(0x1A);
    condev_air_reset(); // the modes the air set go with the screen they spoiled
}

struct EscapeCommand {
    uint8_t key;   // compared in capitals
    void (*run)(); // nullptr: nothing runs
    bool literal;  // the key itself is sent as typed
};

constexpr std::array<EscapeCommand, ESCAPE_COMMANDS> escape_table{{
    {0x05, history_view, false},
    {0x08, nullptr, true},
    {0x0C, history_refresh, false},
    {0x12, history_view, false},
    {0x1A, clear_screen, false},
    {0x1B, nullptr, true},
    {' ', history_recall, false},
    {'!', shell_command, false},
    {'?', help_screen, false},
    {'A', port_change_command, false},
    {'B', port_send_break, false},
    {'C', station_command, false},
    {'D', download_command, false},
    {'H', help_screen, false},
    {'N', naplps_command, false},
    {'P', printer_toggle, false},
    {'Q', quit, false},
    {'S', string_command, false},
    {'T', tnc_setup_command, false},
    {'U', upload_command, false},
    {'V', route_command, false},
    {'X', system_info_command, false},
    {'Y', daytime_command, false},
    {'Z', user_command, false},
}};

constexpr std::array<const char *, 12> help_lines{{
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
}};

} // namespace

int escape_command() {
    // Command state: the function keys type nothing, the editing keys the command codes.
    con_cursor(0);
    fkey_edit_keys(1);
    fkey_show_set(3);
    esc_literal = 0;
    con_colour(COLOUR_YELLOW);

    int key = key_wait();
    int upper = (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key;
    for (const EscapeCommand &c : escape_table) {
        if (c.key != upper) continue;
        if (c.literal)
            esc_literal = 1;
        else if (c.run != nullptr)
            c.run();
        break;
    }

    // Terminal state, whatever the command left.
    fkey_edit_keys(0);
    fkey_show_set(0);
    con_colour(screen_colour);
    fkey_line_colour(COLOUR_WHITE);
    con_cursor(1);
    return esc_literal ? key : -1;
}

void help_screen() {
    win_open(3, 1, 76, 13, COLOUR_GREEN);
    con_goto(3, 1);
    std::array<char, 160> heading{};
    std::snprintf(heading.data(), heading.size(),
                  sj("\t   <<<<  ＫＥＳＴＲＡＭ ver%sr%s  エスケープコマンド  >>>>\r\n"),
                  KESTRAM_VERSION, KESTRAM_RELEASE);
    host_stdout_write(heading.data());
    for (int i = 0; i < int(help_lines.size()); i++) {
        con_goto(4, i + 2);
        con_puts(sj(help_lines[std::size_t(i)]));
    }
    key_wait();
    win_close();
}
