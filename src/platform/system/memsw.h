// The memory switches that stand for the PC-98's, from the environment.
#pragma once

// Loads the memory switches into text memory: KESTRAM_MEMSW, eight hexadecimal bytes
// ("4E 08 00 00 00 00 00 00" or "4E08000000000000"); without it a PC-9801 with its own
// port at 9600 bit/s, 8 bits, no parity, 1 stop bit, no X-flow, and no serial board.
void host_memory_switches_load();
