// Sending and receiving on the current port, breaks, and the busy_delay pause.
#pragma once

int port_rx_count();
int port_getc();
int port_tx_ready();
void port_putc(int ch);
void port_send_break();
void port_hw_break();
void port_driver_break();
void busy_delay(long n);
int port_poll_fd(); // fd of the current port for the idle wait; -1 for none
