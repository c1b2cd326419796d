// The AGW protocol of sound-card modems: frames of a 36-byte little-endian header (port,
// kind, PID, two callsigns, data length) and their data, taken apart from a byte stream
// and put together; the callsigns and digipeater lists that go in them. Pure code: no
// socket here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t AGW_HEADER = 36;
constexpr std::size_t AGW_CALL = 10;            // a callsign field, NUL-padded
constexpr std::size_t AGW_DATA_MAX = 64 * 1024; // more than any modem sends in one frame
constexpr std::size_t AGW_VIA_MAX = 7;          // digipeaters a connect or a UI frame takes
constexpr uint8_t AGW_PID_TEXT = 0xF0;          // no layer 3

struct AgwFrame {
    uint8_t port = 0; // the modem's radio channel
    char kind = 0;    // 'X' register, 'C' connect, 'D' data, 'M' UI ...
    uint8_t pid = 0;
    std::string from; // callsign, upper case, at most 9 characters
    std::string to;
    std::string data;
};

// The frame's bytes, header and data. Callsigns longer than the field are cut.
std::string agw_encode(const AgwFrame &f);

// What a stream of the modem's bytes has delivered so far.
struct AgwReader {
    std::string buf; // what came and was not taken yet, from pos on
    std::size_t pos = 0;
};
enum class AgwTake { Frame, More, Bad };
void agw_feed(AgwReader &r, const uint8_t *p, std::size_t n);
// The next whole frame into f (Frame), More when it has not all come yet, Bad when the
// header claims more data than any modem sends: the stream cannot be followed further.
AgwTake agw_take(AgwReader &r, AgwFrame &f);

// A digipeater list as a connect via ('v') or a UI via ('V') carries it: a count byte and
// a callsign field each.
std::string agw_via_data(const std::vector<std::string> &via);
