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
// operator gave up a held or long send), so that only what was sent is echoed.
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
// A send that has run for 3 s (all that a command sends in one turn) tells the operator
// once that ESC gives it up; ESC then does so as for a held send. Every byte sent looks
// for it; a sender that reads the keys itself asks first: true when ESC has just given
// the send up.
bool port_send_escape();
// The send on the current port has been given up: what is handed over until the turn
// ends is dropped and counted.
bool port_send_given_up();
// The end of a main-loop turn: a send given up during it is over, and the operator is
// told how many bytes it did not send.
void port_turn_end();
// While a line opens (serial_set_connect_watch): a network line's connect that has
// taken a step shows "接続中… HOST:PORT" in a window, and ESC gives it up (true).
// port_connect_end closes the window once the open is over.
bool port_connect_watch(const char *target);
void port_connect_end();
void port_io_reset(); // power-on state of this module (tests)
