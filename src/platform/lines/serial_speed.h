// The line speeds: the speed code of a line's settings (bits 3-0 of SerialLine::speed)
// as bit/s, as the termios constant of a tty, and as text. One table for every back-end.
// Codes 1 to 9 are the PC-98's, 75 x 2^(n-1) bit/s; 10 to 13 are the speeds of today's
// TNCs and USB adapters, which the PC-98 did not have.
#pragma once
#include <termios.h>

#include <array>
#include <cstdint>

struct SerialSpeed {
    uint32_t bps;
    speed_t tty;
    const char *text;
};

// Code 0, and each code past the table, is 9600 bit/s.
inline constexpr std::array<SerialSpeed, 14> SERIAL_SPEEDS{{
    {9600, B9600, "9600"},
    {75, B75, "75"},
    {150, B150, "150"},
    {300, B300, "300"},
    {600, B600, "600"},
    {1200, B1200, "1200"},
    {2400, B2400, "2400"},
    {4800, B4800, "4800"},
    {9600, B9600, "9600"},
    {19200, B19200, "19200"},
    {38400, B38400, "38400"},
    {57600, B57600, "57600"},
    {115200, B115200, "115200"},
    {230400, B230400, "230400"},
}};

constexpr const SerialSpeed &serial_speed(uint8_t code) {
    const unsigned n = code & 0x0Fu;
    return n < SERIAL_SPEEDS.size() ? SERIAL_SPEEDS[n] : SERIAL_SPEEDS[0];
}
