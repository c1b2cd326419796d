// DAYTIME from the local clock, ESC Y and ESC T.
#include "tnc/daytime.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/window.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/files/files.h"
#include "ports/port_io.h"
#include "text/text_util.h"
#include "tnc/clock.h"
#include "transfer/textsend.h"

namespace {
// The name in the missing-file box starts at column 5; the window ends at column 60.
constexpr std::size_t BOX_NAME_MAX = 55;

// The file name as it fits the box: a longer name would run past the window and stay
// on the screen after it closes. A cut never splits a Shift-JIS pair.
void box_name(const char *name, char (&out)[BOX_NAME_MAX + 1]) {
    std::size_t n = 0;
    while (name[n] != '\0' && n < BOX_NAME_MAX) {
        if (sjis_lead(uint8_t(name[n])) && name[n + 1] != '\0') {
            if (n + 2 > BOX_NAME_MAX) break;
            n += 2;
        } else {
            n++;
        }
    }
    std::memcpy(out, name, n);
    out[n] = '\0';
}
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
    char shown[BOX_NAME_MAX + 1];
    box_name(name, shown);
    win_open(4, 1, 60, 3, 6);
    con_print_at(2, 1, 5, 2, sj("ファイルが在りません"));
    con_print_at(6, 1, 5, 3, shown);
    after_command_wait(5, 3);
    win_close();
}
