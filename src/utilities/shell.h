// The shell (ESC !) and the user command (ESC Z): other programs run while the terminal
// waits, with the operator's own keys installed and the screen put aside. What the TNC
// sends meanwhile waits in the port's receive area and is shown when the terminal is back.
#pragma once
#include <string>

void shell_command(); // ESC !
void user_command();  // ESC Z

// Runs a command line through the command interpreter (COMSPEC, else SHELL, else /bin/sh,
// with "-c" and the line's words) and returns when it has ended; a line of white space
// only starts the interpreter interactively. The line is split in place. The terminal is
// handed over for the while and drawn anew afterwards; nothing is reported, so a program
// that cannot be found leaves the interpreter's own message.
//
// The line is taken as the EDITOR setting: while EDITOR holds its default "fe", a PC-98
// editor, and no program "fe" is on the PATH, its leading "fe" runs $VISUAL, else
// $EDITOR, else vi. A setting the operator gave is run as given, and so is any other
// leading word.
void run_command(char *line);
// run_command for the EDITOR on a file, as the history's Cut & Edit runs it: the line is
// the command, and the file's DOS name goes after it as one argument, its host path
// through the name mapping, quoted so that nothing in the name is shell syntax.
void run_command_on(char *line, const char *file);

// Where a command line comes from: only a default setting's "fe" has a stand-in.
enum class CommandFrom { Typed, Editor, UserCommand };

// The command line the host runs for the words of line (split in place, joined by one
// blank), with a leading "fe" replaced by the operator's editor when the setting that
// from names holds its default and "fe" is not on the PATH. Shift-JIS.
std::string command_for_host(char *line, CommandFrom from);

// split_words: the words of text, split in place (white space becomes NUL); list gets
// at most room - 1 of them and a null after the last stored. The number of words.
int split_words(char *text, char **list, int room);
