// The shell (ESC !) and the user command (ESC Z): other programs run while the terminal
// waits, with the operator's own keys installed and the screen put aside.
#pragma once

void shell_command(); // ESC !
void user_command();  // ESC Z

// Runs a command line through the command interpreter and returns when it has ended; an
// empty line (white space only) starts the interpreter interactively. The line is split
// in place. Nothing is reported: a program that cannot be found leaves the interpreter's
// own message on the screen. The caller puts the console in normal use around it
// (console_mode) and waits afterwards (after_command_wait).
void run_command(char *line);
