// DAYTIME from the local clock, ESC Y and ESC T.
#include "tnc/daytime.h"

#include <cstdio>

#include "console/console.h"
#include "console/window.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/files/files.h"
#include "ports/port_io.h"
#include "tnc/clock.h"
#include "transfer/textsend.h"

namespace {
// The name in the missing-file box starts at column 5; the window ends at column 60.
constexpr int BOX_NAME_COLUMNS = 55;
} // namespace

void daytime_send() {
    ClockRecord now;
    clock_read(now);
    char text[40];
    std::snprintf(text, sizeof text, "DAYTIME %02d%02d%02d%02d%02d%02d\r", now.year, now.month,
                  now.day, now.hour, now.minute, now.second);
    send_text_echo(text);
}

void daytime_command() {
    port_send_break();
    daytime_send();
}

void tnc_setup_command() {
    daytime_send();
    const char *name = settings.param_name.data();
    if (host_file_readable(name)) {
        int32_t bytes = 0;
        int16_t lines = 0;
        send_text_file(name, bytes, lines, 5000);
        return;
    }
    win_open(4, 1, 60, 3, 6);
    con_print_at(2, 1, 5, 2, sj("ファイルが在りません"));
    con_print_fit(6, 1, 5, 3, name, BOX_NAME_COLUMNS, FitKeep::Tail);
    after_command_wait(5, 3);
    win_close();
}
