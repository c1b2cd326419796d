// The commands and parameters of a TNC-2, in one table: the name as DISPLAY shows it, the
// shortest abbreviation taken, the kind of value with its range, and the default. The
// command layer reads a command word through it, and every answer it gives of a
// parameter (the value, "was", DISPLAY, "?call", "?range") comes from the table and the
// value. A parameter the layer cannot act on is still taken, kept and answered, so that
// an operator's parameter file for a hardware TNC runs as it does there. Pure code.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class Tnc2Kind : uint8_t {
    Action, // a command, no value: CONNECT, DISPLAY ...
    OnOff,
    Number, // decimal or $hex, within lo..hi
    Char,   // a character code, shown $hh
    Call,   // a callsign with its SSID
    Text,   // the rest of the line, at most hi characters
    Timer,  // EVERY|AFTER n, n within lo..hi
    Path,   // CALL [VIA DIGI,...]
    Mode,   // CONVERSE|TRANS
};

// In the table's order, which is the order DISPLAY lists them in.
enum class Tnc2P : uint8_t {
    Bitconv8,
    Autolf,
    Awlen,
    Ax25l2v2,
    Axdelay,
    Axhang,
    Beacon,
    Bkondel,
    Btext,
    Budlist,
    Canline,
    Canpac,
    Check,
    Clkadj,
    Cmdtime,
    Cmsg,
    Command,
    Conmode,
    Connect,
    Conok,
    Converse,
    Cpactime,
    Cr,
    Ctext,
    Daytime,
    Dayusa,
    Delete,
    Digipeat,
    Disconne,
    Display,
    Dwait,
    Echo,
    Escape,
    Flow,
    Frack,
    Fulldup,
    Headerln,
    Hid,
    Lcalls,
    Lcok,
    Lcstream,
    Mall,
    Maxframe,
    Mcom,
    Mcon,
    Mfilter,
    Mhclear,
    Mheard,
    Monitor,
    Mrpt,
    Mstamp,
    Myalias,
    Mycall,
    Newmode,
    Nomode,
    Nucr,
    Nulf,
    Nulls,
    Paclen,
    Pactime,
    Parity,
    Pass,
    Passall,
    Persist,
    Ppersist,
    Redispla,
    Resptime,
    Retry,
    Rxblock,
    Screenln,
    Sendpac,
    Slottime,
    Start,
    Stop,
    Streamca,
    Streamdb,
    Streamsw,
    Trace,
    Trans,
    Trflow,
    Tries,
    Txdelay,
    Txflow,
    Unproto,
    Users,
    Xflow,
    Xmitok,
    Xoff,
    Xon,
    Count, // no such command
};
constexpr std::size_t TNC2_PARAMS = std::size_t(Tnc2P::Count);
constexpr std::size_t TNC2_NAME_COLUMNS = 9; // "MYCALL   JA1BBB": the name padded to this
constexpr std::size_t TNC2_VIA_MAX = 8;      // digipeaters of a path

struct Tnc2Def {
    std::string_view name; // at most 8 characters
    uint8_t min;           // the shortest abbreviation taken
    Tnc2Kind kind;
    int lo, hi;            // Number, Char, Timer: the range; Text: its longest
    std::string_view init; // the default, as it would be typed
};

struct Tnc2Value {
    int n = 0;                    // OnOff 0/1, Number, Char, Timer's count, Mode 0 converse 1 trans
    bool every = false;           // Timer: EVERY rather than AFTER
    std::string text;             // Call, Text; Path: its station
    std::vector<std::string> via; // Path
};

const Tnc2Def &tnc2_def(Tnc2P p);
// The command a word (in upper case) names: its name or a beginning of it at least the
// shortest abbreviation long; an eight-character name also takes the word it was cut
// from (DISCONNECT). Count for none.
Tnc2P tnc2_find(std::string_view word);
Tnc2Value tnc2_default(Tnc2P p);
// The value typed after the command word into v; "" when taken, else the TNC-2's
// complaint ("?bad parameter", "?range", "?call", "?VIA", "?too many", "?too long").
std::string_view tnc2_parse(Tnc2P p, std::string_view arg, Tnc2Value &v);
// The value as DISPLAY shows it: "ON", "128", "$0D", "AFTER 10", "CQ VIA WIDE1-1".
std::string tnc2_value_text(Tnc2P p, const Tnc2Value &v);
// "MYCALL   JA1BBB": the name padded to its columns, then the text (nothing trails).
std::string tnc2_named(Tnc2P p, std::string_view text);
// A callsign with an optional SSID 0-15, in upper case; "" when s is none.
std::string tnc2_call(std::string_view s);
