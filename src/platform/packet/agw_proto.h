// The AGW protocol of sound-card modems: frames of a 36-byte little-endian header (port,
// kind, PID, two callsigns, data length) and their data, taken apart from a byte stream
// and put together; the callsigns and digipeater lists that go in them; and the text of a
// monitored frame as the modem formats it. Pure code: no socket here.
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

// A callsign with an optional SSID 0-15 (JA1XYZ, JA1XYZ-15), in upper case; "" when s is
// no callsign.
std::string agw_call(std::string_view s);
// A digipeater list as a connect via ('v') or a UI via ('V') carries it: a count byte and
// a callsign field each.
std::string agw_via_data(const std::vector<std::string> &via);

// A frame the modem heard, from its monitor text (" 1:Fm JA1AAA To CQ Via WIDE1-1*
// <UI pid=F0 Len=13 PF=0 >[10:49:24]\rtext\r").
struct AgwMonitor {
    std::string from, to;
    std::string via;  // "WIDE1-1*,JA1B" as the modem lists it, "" for none
    std::string type; // "UI", "I", "RR" ...
    std::string info; // the frame's data, without the line end the modem adds
};
bool agw_monitor_parse(std::string_view text, AgwMonitor &m);
