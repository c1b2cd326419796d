// Standard output of the program (DOS handle 1): through the console device while the
// terminal session runs; before and after it the screen when standard output is the
// terminal, else wherever it was redirected.
#pragma once
#include <string>
#include <string_view>

// Shift-JIS bytes. While the console is in terminal use they go through the console
// device, LF becoming CR LF as DOS did; otherwise they are converted for the host
// terminal and written to fd 1.
void host_stdout_write(std::string_view sjis);
// Shift-JIS text in the host terminal's character set (UTF-8, Shift-JIS, or ASCII with
// "?" for the rest), for what is written to it outside the console device.
std::string host_terminal_text(std::string_view sjis);
// Text of a file or the air within what the program writes to standard output (a
// parameter-file item, a device name, a command of the settings), shown by the rule of
// visible_byte: in the session through the console device, the stand-ins in their
// colours; otherwise as host_stdout_write writes, the colours as SGR sequences when
// standard output is a terminal.
void host_stdout_visible(std::string_view sjis);
// Text of --help and --version, before any session: converted for the host terminal and
// written to fd 1 as it is, lines ending in LF, whatever fd 1 is.
void host_stdout_text(std::string_view sjis);
std::string host_take_stdout(); // test mode: what was written to fd 1 since last call

bool host_stdout_is_console();            // fd 1 is a terminal, or tests say it stands for one
void host_stdout_assume_console(bool on); // tests

// Sets the colour (0-7) of what follows on the real standard output, when that is a
// terminal and the session is not running; nothing otherwise.
void host_stdout_colour(int n);
