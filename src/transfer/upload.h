// ESC U: the upload menu, and sending a file as text (in converse or in the TNC's
// transparent mode, with a signature and an EOF string) or byte for byte.
#pragma once
#include <cstdint>

constexpr int16_t UPLOAD_ASCII = 0;
constexpr int16_t UPLOAD_BINARY = 1;
constexpr int16_t UPLOAD_CONV = 2;

extern int16_t upload_format;    // UPLOAD_ASCII, UPLOAD_BINARY or UPLOAD_CONV; kept for the run
extern int16_t signature_choice; // 0 YES, 1 NO; kept for the run

// The menu, then the upload when it is started from there.
void upload_command();
// What the menu's start runs: the file UPLOAD in upload_format, with the TNC switched to
// transparent mode and back around it when the format and the port's TNC allow it.
void upload_start();
// Sends the file byte for byte, as a hex display when ECHO is on; bytes grows by what
// went out on the line. 1 when the file cannot be opened, else 0.
int send_binary_file(const char *name, int32_t &bytes);

void upload_reset(); // power-on state of this module (tests)
