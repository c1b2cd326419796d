// The line speeds: the speed code of a line's settings (bits 3-0 of SerialLine::speed)
// as bit/s, as the termios constant of a tty, and as text. One table for every back-end.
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
inline constexpr std::array<SerialSpeed, 10> SERIAL_SPEEDS{{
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
}};

constexpr const SerialSpeed &serial_speed(uint8_t code) {
    const unsigned n = code & 0x0Fu;
    return n < SERIAL_SPEEDS.size() ? SERIAL_SPEEDS[n] : SERIAL_SPEEDS[0];
}
