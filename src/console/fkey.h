// The function-key label sets, SHIFT pages and editing-key sets, and the stack of saved
// key settings.
#pragma once
#include <cstdint>

#include "platform/model/condev.h"

extern uint8_t fkey_work[KEYS_SIZE];

void fkey_put(int n, const char *text);
void fkey_install();
void fkey_set_one(int n, const char *text);
void fkey_clear_all();
void fkey_show_set(int set);
void fkey_show_shift_page(int page);
void fkey_edit_keys(int set);
void fkey_push();
void fkey_pop();
// F10 of the terminal set names the port (a digit, never a NUL that would cut off its
// ESC A); F4 of SHIFT page 0 names the user command, in its first six characters.
void fkey_update_labels(char port_digit, const char *usercmd);
void fkey_watch_shift();
char *fkey_download_label();   // set 0's F5 text, switched by the download capture
void fkey_reset();             // power-on state of this module (tests)
void fkey_fail_alloc(bool on); // tests: fkey_push cannot allocate while on
