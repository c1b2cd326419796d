// The text file sender shared by the upload, the prologue and epilogue files and the
// TNC parameter file, and its abort prompt.
#pragma once
#include <cstdint>

// Nonzero when the upload is to send its EOF string after the file; the abort prompt
// clears it on "A" and "E".
extern uint8_t eof_pending;

// How a file's last line goes out when the file does not end it. Files of TNC commands
// (parameter file, prologues, epilogues) end it with a CR like the others, or the TNC
// would take it together with the operator's next command; an upload sends the file as
// it is.
enum class LastLine : uint8_t { EndWithCr, AsIs };

// Sends a file read in DOS text mode line by line, each line end as CR, with a pause of
// line_pause busy_delay units and a receive_poll after every line. bytes and lines are
// the caller's counters of what was sent, increased and never reset. 0 when the
// operator aborted, else 1 (also when the file cannot be opened: nothing is sent then).
int send_text_file(const char *name, int32_t &bytes, int16_t &lines, long line_pause,
                   LastLine last = LastLine::EndWithCr);

// A waiting key raises the abort prompt: 1 to abort, 0 to go on.
int upload_abort_check();

void textsend_reset(); // power-on state of this module (tests)
