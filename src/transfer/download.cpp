// The download capture: its menu, its start and stop, and the stop on a failed write. The
// file itself is the host's capture writer, which converts an ASCII capture to text for
// the host.
#include "transfer/download.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/fkey.h"
#include "console/menu_field.h"
#include "console/window.h"
#include "files/chooser.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/files/files.h"
#include "platform/model/attr.h"

uint8_t download_on = 0;
std::array<char, 3> download_mode{};
int16_t download_open_choice = 0;
int16_t download_format_choice = 0;

namespace {

#define FK "\xFE"
#define ESC "\x1B"
const char LABEL_ON[] = FK "DN on" ESC "D";
const char LABEL_OFF[] = FK "DNoff" ESC "D";
const char LABEL_START[] = FK "START"
                              "D";
#undef FK
#undef ESC

constexpr int F5 = 5;

void set_label(const char *text) {
    std::memcpy(fkey_download_label(), text, std::strlen(text) + 1);
}

// The menu's fields, in order: the file name, append or new, the format.
int run_field(int field) {
    static const char *const open_options[] = {sj("追加"), sj("新規"), ""};
    static const char *const format_options[] = {"ASCII ", "BINARY", ""};
    switch (field) {
    case 0: return file_name_field(28, 2, settings.download_name, 0, 47);
    case 1: return choice_field(20, 3, open_options, download_open_choice, 4);
    default: return choice_field(49, 3, format_options, download_format_choice, 6);
    }
}

// The start: the file opened as the choices say; the menu's window is still open.
void start() {
    bool append = download_open_choice == 0;
    download_mode = {append ? 'a' : 'w', 'b', '\0'};
    CaptureForm form = download_format_choice == 0 ? CaptureForm::Text : CaptureForm::Bytes;
    if (!host_capture_open(settings.download_name.data(), append, form)) {
        con_print_at(COLOUR_RED, 1, 5, 3, sj("アクセスエラー！！"));
        return;
    }
    set_label(LABEL_ON);
    download_on = 1;
}

void menu() {
    win_open(4, 1, 75, 4, COLOUR_CYAN);
    win_clear(5, 2, 74, 3);
    con_print_at(COLOUR_CYAN, 1, 7, 1, sj("ダウンロードメニュー  開始:[RET] 変更:[SP] 中止:[ESC]"));
    con_print_at(COLOUR_CYAN, 0, 5, 2, sj("ダウンロードファイル名:"));
    con_print_at(COLOUR_CYAN, 0, 5, 3, sj("元のファイルに:"));
    con_print_at(COLOUR_CYAN, 0, 32, 3, sj("ダウンロード形式:"));
    // The name as its field shows it after an edit: a long one by its tail.
    show_field_tail(COLOUR_WHITE, 0, 28, 2, settings.download_name.data(), 47);
    con_print_at(COLOUR_WHITE, 0, 20, 3, download_open_choice == 0 ? sj("追加") : sj("新規"));
    con_print_at(COLOUR_WHITE, 0, 49, 3, download_format_choice == 0 ? "ASCII " : "BINARY");
    fkey_set_one(F5, LABEL_START);
    for (int field = 0;;) {
        int key = run_field(field);
        if (key == 0x1B) {
            win_close();
            return;
        }
        if (key == 0x0D || key == 'D' || key == 'd') break;
        field = (key == 0x05 || key == 0x13) ? (field + 2) % 3 : (field + 1) % 3;
    }
    start();
    after_command_wait(5, 4);
    win_close();
}

void stop() {
    // The last of the buffer goes out with the close; a write that fails then is a full
    // disk like any other, not an ended download.
    if (!host_capture_close()) {
        disk_full_stop();
        return;
    }
    host_disk_sync();
    win_open(4, 1, 75, 3, COLOUR_CYAN);
    con_print_named(COLOUR_CYAN, 1, 5, 2, sj("ダウンロード終了:'"), settings.download_name.data(),
                    "'.", 70);
    set_label(LABEL_OFF);
    download_on = 0;
    after_command_wait(5, 3);
    win_close();
}

} // namespace

void download_command() {
    if (download_on)
        stop();
    else
        menu();
}

void disk_full_stop() {
    host_capture_drop();
    host_disk_sync();
    win_open(5, 1, 55, 3, COLOUR_WHITE);
    con_print_at(COLOUR_RED, 1, 6, 1, sj("\aディスクが満杯ですのでダウンロードを停止します  "));
    con_print_at(COLOUR_RED, 1, 6, 2, sj("\aディスクを入れ換えてから、後追いＤ／Ｌして下さい"));
    download_on = 0;
    press_any_key(6, 3);
    win_close();
    set_label(LABEL_OFF);
    fkey_show_set(0);
    con_colour(COLOUR_WHITE);
}

void download_write(const uint8_t *p, std::size_t n) {
    if (!host_capture_write(p, n)) disk_full_stop();
}

bool download_file_write(const uint8_t *p, std::size_t n) {
    return host_capture_write(p, n);
}

void download_close() {
    if (!download_on) return;
    host_capture_close();
    download_on = 0;
}

void download_reset() {
    host_capture_drop();
    download_on = 0;
    download_mode = {};
    download_open_choice = 0;
    download_format_choice = 0;
}
