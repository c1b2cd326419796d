// End-to-end support: the real binary in a pseudo-terminal, its output read through a
// terminal emulator (libvterm) as a person would see it, and the TNC simulator on its
// port.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/free_port.h"

struct VTerm;
struct VTermScreen;

struct Sim {
    pid_t pid = -1;
    std::string dir;  // a temporary folder for its link and log
    std::string link; // the device path the terminal opens
    std::string log;  // everything the terminal sent, raw
};
Sim sim_start(const std::vector<std::string> &extra = {});
void sim_stop(Sim &s);
std::string sim_received(const Sim &s);

struct TermProps; // what libvterm reports of the modes as they change

struct Term {
    pid_t pid = -1;
    int fd = -1;
    VTerm *vt = nullptr;
    VTermScreen *screen = nullptr;
    TermProps *props = nullptr;
    std::string raw; // every byte the program wrote to its terminal
    int status = -1; // wait status once it ended
};

// Runs argv under `sh -c` in an 80x25 pseudo-terminal with env added to the environment
// (LANG=C.UTF-8, TERM=xterm-256color and KESTRAM_LOCKDIR=term_lock_dir() unless given).
Term term_start(const std::string &shell_command, const std::vector<std::string> &env = {});
// The running test's own UUCP lock folder, made on first use and removed with what is in
// it when the test ends, so that no terminal of a test, killed or not, locks a line in the
// machine's lock folder.
std::string term_lock_dir();
void term_stop(Term &t);
void term_send(Term &t, const std::string &bytes);
// Reads what the program writes until pred holds or timeout_ms pass; true if it held.
bool term_wait(Term &t, const std::function<bool()> &pred, int timeout_ms = 5000);
bool term_wait_text(Term &t, const std::string &utf8, int timeout_ms = 5000);
bool term_wait_exit(Term &t, int timeout_ms = 5000);
// Lets ms pass while the screen follows what the program writes.
void term_pause(Term &t, int ms);
std::string term_row(Term &t, int row); // UTF-8, trailing blanks removed
std::string term_screen(Term &t);       // all rows

struct CellLook {
    std::string text; // UTF-8 of the cell
    int width = 1;
    int fg = -1; // ANSI index 0-7, -1 for the default colour
    bool reverse = false;
};
CellLook term_cell(Term &t, int col, int row);

// The modes the program's output has left the terminal in, as libvterm keeps them; those
// libvterm does not report are found out from what it would type for a key and a paste.
struct TermModes {
    bool altscreen = false;
    bool mouse = false; // clicks, drags or moves reported
    bool bracketed_paste = false;
    bool app_keypad = false;
    bool app_cursor_keys = false;
    bool cursor_visible = true;
};
TermModes term_modes(Term &t);

// The modes of a terminal as the program found them: the start of a shell command that
// writes them into path before the program runs (a test that reads them itself may read
// them after the program made the terminal raw), and what it wrote, read back; false if
// there was nothing to read.
std::string term_note_modes(const std::string &path);
bool term_noted_modes(const std::string &path, termios &out);

// The whole of a file's bytes, empty if it cannot be read.
std::string file_bytes(const std::string &path);
std::string sjis(const std::string &utf8); // UTF-8 text as the TNC sends it (CP932)

// A simulator, the terminal and a temporary folder to run it in, all gone after the test.
class E2ETest : public ::testing::Test {
  protected:
    Sim sim;
    Term term;
    std::string dir;
    void SetUp() override;
    void TearDown() override;
    // Runs the terminal in dir with args, its port the simulator's, and waits for the
    // port banner.
    void start(const std::string &args = "", std::vector<std::string> env = {});
    void write_file(const std::string &name, const std::string &bytes);
    void pause(int ms);
    // A command key as an operator types it: ESC, then the key a moment later.
    void command(const std::string &key);
    bool sim_got(const std::string &bytes, int timeout_ms = 3000);
};
