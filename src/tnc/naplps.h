// The NAPLPS decoder link: online decoding of received bytes (raw or as hex text), a
// file decoded locally, the decoder's initialise call, and the menu of ESC N. The decoder
// is a program of its own behind the host's link.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint16_t NAPLPS_BIN = 1;
constexpr uint16_t NAPLPS_HEX = 2;
constexpr uint16_t NAPLPS_OFF = 3;

extern uint16_t naplps_mode;     // NAPLPS_BIN, NAPLPS_HEX or NAPLPS_OFF
extern uint8_t hex_high_pending; // 1: the next hex digit is the high half of a byte
extern uint16_t hex_acc;         // the byte being assembled

void naplps_feed(int ch, int mode); // mode 1 as it is, any other as hex text
// A run of received bytes, as naplps_feed of each.
void naplps_write(const uint8_t *p, std::size_t n, int mode);
int naplps_present(); // 1 when the decoder answers
void naplps_init();
void naplps_put(int byte);
void naplps_hex(int ch);
int hex_value(int ch); // 0-15, or -1 for anything but a hex digit
void naplps_local(int mode);
void naplps_command(); // ESC N

// Once each turn of the main loop: what is queued goes to the decoder, and bytes it could
// not take (or that a link found dead held) are told, once the dropping has stopped.
void naplps_poll();
void naplps_end();   // the end of the run: decoding off, the link closed
void naplps_reset(); // power-on state of this module (tests)
