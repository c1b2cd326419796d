// Every wait of the program: the idle wait of the main loop and of each prompt, busy
// delays and sleeps. Here alone it is decided when the screen is drawn before a wait and
// what a wait blocks on; the display, the keyboard and the printer only say what they
// need (a deadline, a descriptor).
#pragma once

// Blocks until a key, data on the port fd (-1: none), a signal or a timer the display or
// keyboard needs; draws the screen first. In test mode it returns at once while scripted
// keys wait, and throws KeysExhausted when none are left.
void host_idle_wait(int port_fd);

// Thrown in test mode when a wait for a key finds the scripted keyboard empty.
struct KeysExhausted {};

// n units of 10 microseconds; nothing when n <= 0. Long waits sleep, short ones spin.
// Both look for a requested quit (host_check_quit) first, and every 100 ms while they
// sleep, so every send loop and pause ends the run within a second of a signal. A wait
// of 20 ms or more draws the screen first, so that what was written before it (a message
// held for two seconds) is seen while it lasts; a shorter one draws when a frame is due,
// so that a send loop shows its echo as it goes.
void host_busy_delay(long n);
void host_sleep_seconds(int s);
