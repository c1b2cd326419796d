// The range commands of the history viewer: the lines from the marked one to the cursor's
// saved into a new file, appended to a file and edited, printed or sent again; and the
// capture started from the cursor line.
#pragma once
#include <string>
#include <string_view>

#include "platform/base/sjis_text.h"

// letter: D (Cut & Save), E (Cut & Edit), P (print) or X (transmit). Returns to the viewer
// with the page drawn so that the cursor's row shows the line after the range.
void history_cut(int letter);
// R: the download menu, and a capture that starts gets the history from the cursor line on.
void history_download();

// History text as a text file for the host: CR LF and a lone CR as LF, the characters as
// sjis_text.h converts them (KESTRAM_FILE_CHARSET=sjis: every byte as it came). state
// carries a lead byte from the end of one line to the next; a range ends with
// history_text_end.
std::string history_text_for_host(std::string_view text, SjisText &state);
std::string history_text_end(SjisText &state);
