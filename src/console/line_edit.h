// The one input field of the program: edits a NUL-terminated text in place at the cursor
// and returns the key that ended the input.
#pragma once

// text holds at least max_len + 1 bytes. Returns CR, ESC, ^E or ^X; the edited text is in
// the buffer whatever the key. With erase_on_exit the field is blanked when input ends.
int line_edit(char *text, int max_len, int erase_on_exit);
