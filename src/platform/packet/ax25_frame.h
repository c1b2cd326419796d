// AX.25 frames: the address field (destination, source, up to 8 digipeaters with their
// "has been repeated" bits), the control field of modulo 8, PID and info; taken apart with
// every field checked, put together, and the TNC-2 monitor text of one. Pure code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t AX25_VIA_MAX = 8;     // digipeaters in a path
constexpr std::size_t AX25_ADDR_SIZE = 7;   // octets of one address
constexpr std::size_t AX25_FRAME_MIN = 15;  // two addresses and a control octet
constexpr std::size_t AX25_INFO_MAX = 2048; // the longest info taken from the air
constexpr uint8_t AX25_PID_TEXT = 0xF0;     // no layer 3
constexpr std::size_t AX25_FRMR_INFO = 3;   // rejected control, V(R)/C-R/V(S), W X Y Z
constexpr uint8_t AX25_FRMR_W = 0x01;       // the control field is unknown or not taken

struct Ax25Address {
    std::string call;  // 1-6 characters A-Z 0-9
    uint8_t ssid = 0;  // 0-15
    bool flag = false; // C for destination and source; H ("repeated") for a digipeater
};

enum class Ax25Kind : uint8_t {
    I,
    RR,
    RNR,
    REJ,
    SREJ,
    SABM,
    SABME,
    DISC,
    DM,
    UA,
    FRMR,
    UI,
    XID,
    TEST,
};

struct Ax25Frame {
    Ax25Address to, from;
    std::vector<Ax25Address> via;
    // Destination C=1 and source C=0; a response has them the other way. Equal bits are
    // an old-version frame (v1), taken as a command.
    bool command = true;
    bool v1 = false;
    Ax25Kind kind = Ax25Kind::UI;
    uint8_t ns = 0, nr = 0;      // N(S) of an I frame, N(R) of I and S frames
    bool pf = false;             // poll in a command, final in a response
    uint8_t pid = AX25_PID_TEXT; // I and UI frames
    std::string info;
};

// Why a frame was not taken.
enum class Ax25Bad : uint8_t {
    None,
    Short,   // shorter than two addresses and a control octet, or cut inside one
    Address, // a character that is no callsign's, or an extension bit inside a callsign
    Many,    // no extension bit within 10 addresses
    Control, // a control field no frame of modulo 8 has
    Info,    // info where the frame has none, no PID where it needs one, a bad FRMR
    Long,    // info longer than AX25_INFO_MAX
};

Ax25Bad ax25_decode(std::string_view bytes, Ax25Frame &f);
// The frame's bytes: the C bits from command, H bits as given, reserved bits set.
std::string ax25_encode(const Ax25Frame &f);

// "JA1XYZ" or "JA1XYZ-15" (upper or lower case) into a; false when it is no callsign.
bool ax25_address(std::string_view text, Ax25Address &a);
// "JA1XYZ-15", "JA1XYZ" for SSID 0.
std::string ax25_address_text(const Ax25Address &a);
// The same station: callsign and SSID, whatever the C/H bit.
bool ax25_same(const Ax25Address &a, const Ax25Address &b);
// The path of a reply to a frame that came over via: reversed, H bits cleared.
std::vector<Ax25Address> ax25_path_back(const std::vector<Ax25Address> &via);
// Every digipeater of the path has repeated the frame: it is the one for its destination.
bool ax25_repeated(const Ax25Frame &f);
// "RR", "SABM" ...
const char *ax25_kind_name(Ax25Kind k);

// The head of the monitor line a TNC-2 prints for a frame heard:
// "JA1AAA>CQ,WIDE1-1*,JA2BBB:" where the star marks the last digipeater that repeated it,
// followed for a control frame by its type ("<C>", "<UA>", "<RR3>", "<REJ1>" with N(R)).
// An I or UI frame's info follows the head as data.
std::string ax25_monitor_head(const Ax25Frame &f);
