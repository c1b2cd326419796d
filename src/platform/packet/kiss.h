// KISS, the framing between a host and a TNC that leaves the link to the host: frames
// between FEND bytes, FEND and FESC inside escaped, a first byte of port and command. The
// reader takes a byte stream in reads of any size, never trusts one read to be one frame,
// caps a frame and finds the next one at its FEND. Pure code: no file descriptor here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint8_t KISS_FEND = 0xC0;
constexpr uint8_t KISS_FESC = 0xDB;
constexpr uint8_t KISS_TFEND = 0xDC;
constexpr uint8_t KISS_TFESC = 0xDD;
// The command byte and an AX.25 frame of the longest info we take, with room to spare;
// a longer frame is dropped.
constexpr std::size_t KISS_FRAME_MAX = 2200;

// The low nibble of the first byte; RETURN is the whole byte.
enum class KissCmd : uint8_t {
    Data = 0,
    TxDelay = 1,  // x 10 ms
    Persist = 2,  // transmit with probability (P+1)/256
    SlotTime = 3, // x 10 ms
    TxTail = 4,   // x 10 ms
    FullDuplex = 5,
    SetHardware = 6,
    Return = 0xFF, // leave KISS, any port
};

struct KissFrame {
    uint8_t port = 0;    // the TNC's radio port, 0-15
    uint8_t command = 0; // KissCmd's value; 0xFF for RETURN
    std::string data;    // for a data frame, the AX.25 frame from addresses to info
};

struct KissReader {
    std::string buf; // what came and was not decoded yet, from pos on
    std::size_t pos = 0;
    std::string frame;   // the frame being gathered, unescaped, its command byte first
    bool open = false;   // a FEND was seen: the bytes are a frame's
    bool escape = false; // the last byte was FESC
    bool broken = false; // a bad escape or past the cap: dropped at its FEND
    long frames = 0;     // frames taken
    long dropped = 0;    // frames dropped: a bad escape, or longer than the cap
    long noise = 0;      // bytes before the first FEND
};

void kiss_feed(KissReader &r, const uint8_t *p, std::size_t n);
// The next whole frame into f; false when none has come whole yet. Frames of every
// command come out: a line takes the data frames of its port and skips the rest
// (ACKMODE echoes, SETHARDWARE answers).
bool kiss_take(KissReader &r, KissFrame &f);

// A frame's bytes on the line, the command byte escaped too (port 12's data byte is FEND).
std::string kiss_encode(uint8_t port, KissCmd command, std::string_view data);
// A parameter of the TNC (TXDELAY, PERSIST, SLOTTIME, TXTAIL, FULLDUPLEX): one byte.
std::string kiss_param(uint8_t port, KissCmd command, uint8_t value);
// C0 FF C0: the TNC leaves KISS.
std::string kiss_return();
