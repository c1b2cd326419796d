// The TNC-2's commands and parameters.
#include "platform/packet/tnc2_params.h"

#include <cctype>

#include "platform/packet/ax25_frame.h"

namespace {

using K = Tnc2Kind;

// The defaults are a TNC-2's but three: MONITOR OFF, as the layer has always started
// (what is heard does not run into the terminal before the operator asks for it); MCOM
// ON, so that a monitor shows every frame, control frames with their type; PACTIME
// AFTER 1, the tenth of a second that the terminal's uploads and prompts are timed for.
constexpr std::array<Tnc2Def, TNC2_PARAMS> DEFS{{
    {"8BITCONV", 2, K::OnOff, 0, 0, "OFF"},
    {"AUTOLF", 2, K::OnOff, 0, 0, "ON"},
    {"AWLEN", 2, K::Number, 7, 8, "7"},
    {"AX25L2V2", 2, K::OnOff, 0, 0, "ON"},
    {"AXDELAY", 3, K::Number, 0, 180, "0"},
    {"AXHANG", 3, K::Number, 0, 20, "0"},
    {"BEACON", 1, K::Timer, 0, 250, "EVERY 0"},
    {"BKONDEL", 2, K::OnOff, 0, 0, "ON"},
    {"BTEXT", 2, K::Text, 0, 120, ""},
    {"BUDLIST", 2, K::OnOff, 0, 0, "OFF"},
    {"CANLINE", 4, K::Char, 0, 0x7F, "$18"},
    {"CANPAC", 4, K::Char, 0, 0x7F, "$19"},
    {"CHECK", 2, K::Number, 0, 250, "30"},
    {"CLKADJ", 3, K::Number, 0, 65535, "0"},
    {"CMDTIME", 3, K::Number, 0, 15, "1"},
    {"CMSG", 3, K::OnOff, 0, 0, "OFF"},
    {"COMMAND", 3, K::Char, 0, 0x7F, "$03"},
    {"CONMODE", 4, K::Mode, 0, 0, "CONVERSE"},
    {"CONNECT", 1, K::Action, 0, 0, ""},
    {"CONOK", 4, K::OnOff, 0, 0, "ON"},
    {"CONVERSE", 4, K::Action, 0, 0, ""},
    {"CPACTIME", 2, K::OnOff, 0, 0, "OFF"},
    {"CR", 2, K::OnOff, 0, 0, "ON"},
    {"CTEXT", 2, K::Text, 0, 120, ""},
    {"DAYTIME", 2, K::Action, 0, 0, ""},
    {"DAYUSA", 4, K::OnOff, 0, 0, "ON"},
    {"DELETE", 3, K::OnOff, 0, 0, "OFF"},
    {"DIGIPEAT", 3, K::OnOff, 0, 0, "ON"},
    {"DISCONNE", 1, K::Action, 0, 0, ""},
    {"DISPLAY", 4, K::Action, 0, 0, ""},
    {"DWAIT", 2, K::Number, 0, 250, "16"},
    {"ECHO", 1, K::OnOff, 0, 0, "ON"},
    {"ESCAPE", 2, K::OnOff, 0, 0, "OFF"},
    {"FLOW", 1, K::OnOff, 0, 0, "ON"},
    {"FRACK", 2, K::Number, 1, 15, "3"},
    {"FULLDUP", 2, K::OnOff, 0, 0, "OFF"},
    {"HEADERLN", 2, K::OnOff, 0, 0, "OFF"},
    {"HID", 2, K::OnOff, 0, 0, "OFF"},
    {"LCALLS", 3, K::Text, 0, 80, ""},
    {"LCOK", 2, K::OnOff, 0, 0, "ON"},
    {"LCSTREAM", 3, K::OnOff, 0, 0, "ON"},
    {"MALL", 2, K::OnOff, 0, 0, "ON"},
    {"MAXFRAME", 3, K::Number, 1, 7, "4"},
    {"MCOM", 4, K::OnOff, 0, 0, "ON"},
    {"MCON", 2, K::OnOff, 0, 0, "OFF"},
    {"MFILTER", 2, K::Text, 0, 20, ""},
    {"MHCLEAR", 3, K::Action, 0, 0, ""},
    {"MHEARD", 2, K::Action, 0, 0, ""},
    {"MONITOR", 1, K::OnOff, 0, 0, "OFF"},
    {"MRPT", 2, K::OnOff, 0, 0, "ON"},
    {"MSTAMP", 2, K::OnOff, 0, 0, "OFF"},
    {"MYALIAS", 3, K::Call, 0, 0, ""},
    {"MYCALL", 2, K::Call, 0, 0, "NOCALL"},
    {"NEWMODE", 2, K::OnOff, 0, 0, "OFF"},
    {"NOMODE", 2, K::OnOff, 0, 0, "OFF"},
    {"NUCR", 3, K::OnOff, 0, 0, "OFF"},
    {"NULF", 3, K::OnOff, 0, 0, "OFF"},
    {"NULLS", 4, K::Number, 0, 30, "0"},
    {"PACLEN", 1, K::Number, 0, 255, "128"},
    {"PACTIME", 4, K::Timer, 0, 250, "AFTER 1"},
    {"PARITY", 3, K::Number, 0, 3, "3"},
    {"PASS", 3, K::Char, 0, 0x7F, "$16"},
    {"PASSALL", 5, K::OnOff, 0, 0, "OFF"},
    {"PERSIST", 2, K::Number, 0, 255, "63"},
    {"PPERSIST", 2, K::OnOff, 0, 0, "ON"},
    {"REDISPLA", 3, K::Char, 0, 0x7F, "$12"},
    {"RESPTIME", 4, K::Number, 0, 250, "5"},
    {"RETRY", 2, K::Number, 0, 15, "10"},
    {"RXBLOCK", 2, K::OnOff, 0, 0, "OFF"},
    {"SCREENLN", 2, K::Number, 0, 255, "80"},
    {"SENDPAC", 2, K::Char, 0, 0x7F, "$0D"},
    {"SLOTTIME", 2, K::Number, 0, 250, "3"},
    {"START", 3, K::Char, 0, 0x7F, "$11"},
    {"STOP", 3, K::Char, 0, 0x7F, "$13"},
    {"STREAMCA", 7, K::OnOff, 0, 0, "OFF"},
    {"STREAMDB", 7, K::OnOff, 0, 0, "OFF"},
    {"STREAMSW", 3, K::Char, 0, 0xFF, "$7C"},
    {"TRACE", 4, K::OnOff, 0, 0, "OFF"},
    {"TRANS", 1, K::Action, 0, 0, ""},
    {"TRFLOW", 3, K::OnOff, 0, 0, "OFF"},
    {"TRIES", 3, K::Number, 0, 15, "0"},
    {"TXDELAY", 2, K::Number, 0, 120, "30"},
    {"TXFLOW", 3, K::OnOff, 0, 0, "OFF"},
    {"UNPROTO", 1, K::Path, 0, 0, "CQ"},
    {"USERS", 3, K::Number, 0, 10, "1"},
    {"XFLOW", 1, K::OnOff, 0, 0, "ON"},
    {"XMITOK", 2, K::OnOff, 0, 0, "ON"},
    {"XOFF", 4, K::Char, 0, 0x7F, "$13"},
    {"XON", 3, K::Char, 0, 0x7F, "$11"},
}};

constexpr bool sorted_and_short() {
    for (std::size_t i = 0; i < DEFS.size(); ++i) {
        if (DEFS[i].name.size() > TNC2_NAME_COLUMNS - 1 || DEFS[i].min == 0 ||
            DEFS[i].min > DEFS[i].name.size())
            return false;
        if (i > 0 && !(DEFS[i - 1].name < DEFS[i].name)) return false;
    }
    return true;
}
static_assert(sorted_and_short(), "DISPLAY lists the table in its order; names fit the column");

std::string upper(std::string_view s) {
    std::string u(s);
    for (char &c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

std::vector<std::string_view> words_of(std::string_view s, std::string_view separators) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while ((i = s.find_first_not_of(separators, i)) != std::string_view::npos) {
        std::size_t end = s.find_first_of(separators, i);
        if (end == std::string_view::npos) end = s.size();
        words.push_back(s.substr(i, end - i));
        i = end;
    }
    return words;
}

// A number typed in decimal or as $hex; false for anything else or past an int's room.
bool number_of(std::string_view w, long &n) {
    const bool hex = !w.empty() && w[0] == '$';
    if (hex) w.remove_prefix(1);
    if (w.empty() || w.size() > 8) return false;
    n = 0;
    for (char c : w) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(c))
                    ? std::toupper(static_cast<unsigned char>(c)) - 'A' + 10
                    : -1;
        if (d < 0) return false;
        n = n * (hex ? 16 : 10) + d;
    }
    return true;
}

// The word as a beginning of one of the choices' names (CONVERS, T, ON); -1 for none.
int choice_of(std::string_view word, std::initializer_list<std::string_view> names) {
    std::string w = upper(word);
    int i = 0;
    for (std::string_view name : names) {
        if (!w.empty() && name.substr(0, w.size()) == w) return i;
        ++i;
    }
    return -1;
}

std::string_view parse_number(const Tnc2Def &d, std::string_view word, int &out) {
    long n = 0;
    if (!number_of(word, n)) return "?bad parameter";
    if (n < d.lo || n > d.hi) return "?range";
    out = int(n);
    return {};
}

std::string_view parse_path(std::string_view arg, Tnc2Value &v) {
    std::vector<std::string_view> words = words_of(arg, " \t");
    std::string call = tnc2_call(words[0]);
    if (call.empty()) return "?call";
    std::vector<std::string> via;
    if (words.size() > 1) {
        std::string keyword = upper(words[1]);
        if (keyword != "VIA" && keyword != "V") return "?VIA";
        std::vector<std::string_view> digis;
        for (std::size_t i = 2; i < words.size(); ++i)
            for (std::string_view d : words_of(words[i], ",")) digis.push_back(d);
        if (digis.empty()) return "?bad parameter";
        if (digis.size() > TNC2_VIA_MAX) return "?too many";
        for (std::string_view d : digis) {
            std::string digi = tnc2_call(d);
            if (digi.empty()) return "?call";
            via.push_back(digi);
        }
    }
    v.text = call;
    v.via = std::move(via);
    return {};
}

} // namespace

const Tnc2Def &tnc2_def(Tnc2P p) {
    return DEFS[std::size_t(p)];
}

Tnc2P tnc2_find(std::string_view word) {
    for (std::size_t i = 0; i < DEFS.size(); ++i) {
        const Tnc2Def &d = DEFS[i];
        bool abbreviation = word.size() >= d.min && word.size() <= d.name.size() &&
                            d.name.substr(0, word.size()) == word;
        bool cut = d.name.size() == TNC2_NAME_COLUMNS - 1 && word.size() > d.name.size() &&
                   word.substr(0, d.name.size()) == d.name;
        if (abbreviation || cut) return Tnc2P(i);
    }
    return Tnc2P::Count;
}

std::string tnc2_call(std::string_view s) {
    Ax25Address a;
    return ax25_address(s, a) ? ax25_address_text(a) : std::string{};
}

Tnc2Value tnc2_default(Tnc2P p) {
    Tnc2Value v;
    const Tnc2Def &d = tnc2_def(p);
    if (d.kind == Tnc2Kind::Call)
        v.text = std::string(d.init); // NOCALL is no callsign, but is MYCALL's default
    else if (d.kind != Tnc2Kind::Action && !d.init.empty())
        (void)tnc2_parse(p, d.init, v);
    return v;
}

std::string_view tnc2_parse(Tnc2P p, std::string_view arg, Tnc2Value &v) {
    const Tnc2Def &d = tnc2_def(p);
    std::vector<std::string_view> words = words_of(arg, " \t");
    if (d.kind != Tnc2Kind::Text && words.empty()) return "?bad parameter";
    switch (d.kind) {
    case Tnc2Kind::Action: return "?bad parameter";
    case Tnc2Kind::OnOff: {
        int on = choice_of(words[0], {"ON", "OFF", "YES", "NO"});
        if (on < 0 || words[0].size() < 2) return "?bad parameter";
        v.n = on % 2 == 0;
        return {};
    }
    case Tnc2Kind::Number:
    case Tnc2Kind::Char: return parse_number(d, words[0], v.n);
    case Tnc2Kind::Call: {
        std::string call = tnc2_call(words[0]);
        if (call.empty()) return "?call";
        v.text = call;
        return {};
    }
    case Tnc2Kind::Text: {
        while (!arg.empty() && (arg.front() == ' ' || arg.front() == '\t')) arg.remove_prefix(1);
        if (arg.size() > std::size_t(d.hi)) return "?too long";
        v.text = std::string(arg);
        return {};
    }
    case Tnc2Kind::Timer: {
        int every = choice_of(words[0], {"EVERY", "AFTER"});
        std::size_t at = every >= 0 ? 1 : 0;
        if (at >= words.size()) return "?bad parameter";
        std::string_view bad = parse_number(d, words[at], v.n);
        if (!bad.empty()) return bad;
        if (every >= 0) v.every = every == 0;
        return {};
    }
    case Tnc2Kind::Path: return parse_path(arg, v);
    case Tnc2Kind::Mode: {
        int mode = choice_of(words[0], {"CONVERSE", "TRANSPARENT"});
        if (mode < 0) return "?bad parameter";
        v.n = mode;
        return {};
    }
    }
    return "?bad parameter";
}

std::string tnc2_value_text(Tnc2P p, const Tnc2Value &v) {
    switch (tnc2_def(p).kind) {
    case Tnc2Kind::Action: return {};
    case Tnc2Kind::OnOff: return v.n ? "ON" : "OFF";
    case Tnc2Kind::Number: return std::to_string(v.n);
    case Tnc2Kind::Char: {
        static constexpr char HEX[] = "0123456789ABCDEF";
        return std::string{'$', HEX[(v.n >> 4) & 0xF], HEX[v.n & 0xF]};
    }
    case Tnc2Kind::Call:
    case Tnc2Kind::Text: return v.text;
    case Tnc2Kind::Timer: return (v.every ? "EVERY " : "AFTER ") + std::to_string(v.n);
    case Tnc2Kind::Path: {
        std::string text = v.text;
        for (std::size_t i = 0; i < v.via.size(); ++i) text += (i == 0 ? " VIA " : ",") + v.via[i];
        return text;
    }
    case Tnc2Kind::Mode: return v.n ? "TRANS" : "CONVERSE";
    }
    return {};
}

std::string tnc2_named(Tnc2P p, std::string_view text) {
    std::string line(tnc2_def(p).name);
    line.resize(TNC2_NAME_COLUMNS, ' ');
    line += text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}
