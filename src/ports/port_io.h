// Sending and receiving on the current port, breaks, and the busy_delay pause.
#pragma once
#include <cstdint>

int port_rx_count();
int port_getc();
// Takes up to n received bytes into buf in one piece, as n port_getc would: the count.
int port_read(uint8_t *buf, int n);
int port_tx_ready();
// Sends one byte: waits for the transmitter, then the character delay, then hands it
// over. 1 when it went out; 0 when it did not (no port, the line went away, or the
// operator gave up a held send), so that only what was sent is echoed.
int port_putc(int ch);
// Sends a run of n bytes at once, the character delay once for the run, under port_putc's rules
// for a held line: how many went out, from the start of the run (fewer than n when the
// line went away or the send was given up).
int port_write(const uint8_t *p, int n);
void port_send_break();
void port_hw_break();
void port_driver_break();
void busy_delay(long n);
int port_poll_fd(); // fd of the current port for the idle wait; -1 for none
// The end of a main-loop turn: a send given up during it is over, and the operator is
// told how many bytes it did not send.
void port_turn_end();
void port_io_reset(); // power-on state of this module (tests)
