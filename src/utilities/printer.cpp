// The printer echo: ESC P switches it; every byte handed over goes to the host printer,
// which never stops the terminal. A printer that falls behind or fails is told once, in
// the main loop's turn: a notice that waits for a key must not hold up a received burst.
#include "utilities/printer.h"

#include <cstring>

#include "console/console.h"
#include "console/window.h"
#include "platform/base/charset.h"
#include "platform/system/printer.h"

uint8_t printer_on = 0;

namespace {

// A message box like the other failures; it puts back the colour and the cursor that
// the received text left, which goes on after it.
void printer_tell(PrinterNotice n) {
    const char *text = n == PrinterNotice::Overflow ? sj("プリンタが遅れ、古い出力を捨てました")
                                                    : sj("プリンタに出力できません");
    uint8_t attr = condev_attr();
    bool cursor = condev_cursor_on();
    int right = 5 + int(std::strlen(text));
    win_open(4, 1, right, 3, 5);
    con_print_at(5, 1, 5, 2, text);
    after_command_wait(5, 3);
    win_close();
    condev_set_attr(attr);
    con_cursor(cursor ? 1 : 0);
}

void printer_check() {
    PrinterNotice n = host_printer_take_notice();
    if (n != PrinterNotice::None) printer_tell(n);
}

} // namespace

void printer_toggle() {
    win_open(4, 1, 27, 3, 7);
    printer_on = printer_on == 0 ? 1 : 0;
    con_print_at(7, 1, 5, 2, printer_on != 0 ? sj("プリンタ ON") : sj("プリンタ OFF"));
    // Switching off ends the job: a spooler command then prints what it was given.
    if (printer_on == 0) host_printer_end_job();
    after_command_wait(5, 3);
    win_close();
    printer_check();
}

void printer_putc(int ch) {
    auto b = uint8_t(ch);
    host_printer_write(&b, 1);
}

void printer_puts(const char *s) {
    host_printer_write(reinterpret_cast<const uint8_t *>(s), std::strlen(s));
}

void printer_poll() {
    host_printer_pump();
    printer_check();
}

void printer_close() {
    host_printer_close(PRINTER_CLOSE_WAIT_MS);
}

void printer_reset() {
    printer_on = 0;
    host_printer_reset();
}
