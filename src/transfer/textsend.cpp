// The text file sender: a file read in DOS text mode goes out line by line, echoed
// through the receive path, with the TNC's answers shown after each line.
#include "transfer/textsend.h"

#include "console/console.h"
#include "console/window.h"
#include "files/textfile.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "ports/port_io.h"

uint8_t eof_pending = 0;

namespace {

// Once the send is given up the rest of the file is only counted: the keys are looked
// at once in this many bytes, not once a byte.
constexpr unsigned GIVEN_UP_KEY_EVERY = 4096;

// One byte of the file, echoed once it went out; a line end is followed by the line
// pause and what the TNC has answered.
void send_file_byte(int ch, bool echo, int32_t &bytes, int16_t &lines, long line_pause) {
    if (port_putc(ch) == 0) return; // not sent (a send given up): no echo, no pause
    bytes++;
    if (echo) {
        con_colour(5);
        show_received(ch);
    }
    if (ch == '\r') {
        lines++;
        if (echo) show_received('\n');
        busy_delay(line_pause);
        con_colour(7);
        receive_poll();
    }
}

} // namespace

int send_text_file(const char *name, int32_t &bytes, int16_t &lines, long line_pause,
                   LastLine last) {
    TextFile f;
    if (!text_open(f, name)) return 1;
    receive_poll();
    const bool echo = sysparams.upload_transparent != 0 || local_echo != 0;
    int result = 1;
    int prev = '\r'; // an empty file has no last line to end
    unsigned counted = 0;
    for (int ch; (ch = text_getc(f)) >= 0;) {
        const bool look = !port_send_given_up() || counted++ % GIVEN_UP_KEY_EVERY == 0;
        if (look && upload_abort_check() != 0) {
            result = 0;
            break;
        }
        if (ch == '\n') ch = '\r';
        send_file_byte(ch, echo, bytes, lines, line_pause);
        prev = ch;
    }
    if (result == 1 && last == LastLine::EndWithCr && prev != '\r')
        send_file_byte('\r', echo, bytes, lines, line_pause);
    text_close(f);
    con_colour(7);
    return result;
}

int upload_abort_check() {
    // ESC gives up a send that has run long, as the port offers it; the rest then goes
    // nowhere and is counted.
    if (port_send_escape()) return 0;
    if (key_poll() < 0) return 0;
    win_open(5, 2, 45, 4, 5);
    con_print_at(5, 1, 6, 3, sj("A)中止　E)ＥＯＦ中止  C)続行(default)"));
    int k = key_wait();
    if (k >= 'a' && k <= 'z') k -= 'a' - 'A';
    if (k == 'A') {
        win_close();
        eof_pending = 0;
        return 1;
    }
    if (k == 'E') eof_pending = 0;
    win_close();
    return 0;
}

void textsend_reset() {
    eof_pending = 0;
}
