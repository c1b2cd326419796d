// The escape commands: ESC and one more key name a command, which runs between the
// command state and the terminal state of the screen and keys; and the help window.
#pragma once

constexpr int ESCAPE_COMMANDS = 24;

// Waits for the command key and runs its command; gives the key to send as typed (1Bh
// for ESC ESC, 08h for ESC BS) or -1.
int escape_command();
void help_screen();
