// Where the program's standard output goes before and after the terminal session: the
// screen when standard output is the terminal, else wherever it was redirected.
#pragma once

bool host_stdout_is_console();            // fd 1 is a terminal, or tests say it stands for one
void host_stdout_assume_console(bool on); // tests

// Sets the colour (0-7) of what follows on the real standard output, when that is a
// terminal and the session is not running; nothing otherwise.
void host_stdout_colour(int n);
