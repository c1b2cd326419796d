// The program's entry, start-up order, main loop and end.
#pragma once
#include <cstdint>

#include "tnc/clock.h"

extern const char *const KESTRAM_VERSION; // "4.2F"
extern const char *const KESTRAM_RELEASE; // "1"
extern const char *const KESTRAM_RELDATE; // "5/7/94"

extern uint8_t lt_mode;

int kestram_main(int argc, char **argv); // never returns
void startup(int argc, char **argv);     // steps 1-19 of start-up
bool main_turn();                        // one turn; false when it found nothing to do
[[noreturn]] void main_loop();
int lt_probe();
void console_mode(int normal);
[[noreturn]] void quit();
void disk_reset();
void program_reset(); // every module back to its power-on state (tests)
