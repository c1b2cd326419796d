// The system information screen of ESC X: the whole state of the terminal on one page,
// with ten of the file and text settings edited in place.
#pragma once

// Shows the screen over the terminal, runs its fields until CR or ESC and puts the
// terminal back; a changed USERCMD is on its function-key label when it returns.
void system_info_command();
