// The TNC-2-style command layer over an AGW modem.
#include "platform/packet/tnc2_layer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

constexpr uint8_t CTRL_C = 0x03, BS = 0x08, DEL = 0x7F, XON = 0x11, XOFF = 0x13;

// ---- what goes out ----

void emit(Tnc2Layer &t, std::string_view text) {
    if (text.empty()) return;
    t.to_term.append(text);
    t.last_out = text.back();
}

// Text of the layer's own starts on a line of its own.
void fresh_line(Tnc2Layer &t) {
    if (t.last_out != '\n') emit(t, "\r\n");
}

void answer(Tnc2Layer &t, std::string_view text) {
    emit(t, text);
    emit(t, "\r\n");
}

void prompt(Tnc2Layer &t) {
    emit(t, "cmd:");
}

// Data from the air: in converse and command mode a CR gets its LF, as a TNC-2's AUTOLF
// gives it; transparent mode passes every byte as it came.
void emit_data(Tnc2Layer &t, std::string_view data) {
    if (t.mode == Tnc2Mode::Transparent) {
        emit(t, data);
        return;
    }
    for (char c : data) {
        emit(t, std::string_view(&c, 1));
        if (c == '\r') emit(t, "\n");
    }
}

void send(Tnc2Layer &t, char kind, const std::string &to, std::string data = {}, uint8_t pid = 0) {
    AgwFrame f;
    f.port = t.channel;
    f.kind = kind;
    f.pid = pid;
    f.from = t.mycall;
    f.to = to;
    f.data = std::move(data);
    t.to_modem += agw_encode(f);
}

void ask_outstanding(Tnc2Layer &t, uint64_t now_ms) {
    send(t, 'y', t.remote);
    t.asked = true;
    t.asked_ms = now_ms;
}

// One packet of data: to the station of the link, or as a UI frame to UNPROTO.
void send_packet(Tnc2Layer &t, const std::string &data, uint64_t now_ms) {
    if (data.empty()) return;
    if (t.mycall.empty()) {
        fresh_line(t);
        answer(t, "?need MYCALL");
        return;
    }
    if (t.link == Tnc2Link::Up) {
        send(t, 'D', t.remote, data, AGW_PID_TEXT);
        if (!t.asked) ask_outstanding(t, now_ms);
    } else if (t.link == Tnc2Link::Down) {
        if (t.unproto_via.empty())
            send(t, 'M', t.unproto, data, AGW_PID_TEXT);
        else
            send(t, 'V', t.unproto, agw_via_data(t.unproto_via) + data, AGW_PID_TEXT);
    } else {
        t.early += data; // for the link being made, once it is up
    }
}

void flush_pending(Tnc2Layer &t, uint64_t now_ms) {
    send_packet(t, t.pending, now_ms);
    t.pending.clear();
}

void set_monitor(Tnc2Layer &t, bool on) {
    t.monitor = on;
    // The modem's monitor is a toggle.
    if (t.modem_monitor != on) {
        send(t, 'm', {});
        t.modem_monitor = on;
    }
}

// ---- the commands ----

std::string upper(std::string_view s) {
    std::string u(s);
    for (char &c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

std::vector<std::string> words_of(std::string_view line, std::string_view separators) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while ((i = line.find_first_not_of(separators, i)) != std::string_view::npos) {
        std::size_t end = line.find_first_of(separators, i);
        if (end == std::string_view::npos) end = line.size();
        words.emplace_back(line.substr(i, end - i));
        i = end;
    }
    return words;
}

enum class Cmd {
    None,
    Mycall,
    Connect,
    Disconnect,
    Converse,
    Trans,
    Monitor,
    Unproto,
    Echo,
    Daytime
};

// A command word is its name or a beginning of it at least as long as the shortest
// abbreviation a TNC-2 takes; K is CONVERSE.
Cmd command_of(const std::string &word) {
    struct Name {
        const char *name;
        std::size_t min;
        Cmd cmd;
    };
    static constexpr std::array<Name, 9> names{{
        {"MYCALL", 2, Cmd::Mycall},
        {"CONNECT", 1, Cmd::Connect},
        {"DISCONNECT", 1, Cmd::Disconnect},
        {"CONVERSE", 4, Cmd::Converse},
        {"TRANSPARENT", 1, Cmd::Trans},
        {"MONITOR", 1, Cmd::Monitor},
        {"UNPROTO", 1, Cmd::Unproto},
        {"ECHO", 1, Cmd::Echo},
        {"DAYTIME", 2, Cmd::Daytime},
    }};
    if (word == "K") return Cmd::Converse;
    for (const Name &n : names) {
        std::string_view full(n.name);
        if (word.size() >= n.min && word.size() <= full.size() &&
            full.substr(0, word.size()) == word)
            return n.cmd;
    }
    return Cmd::None;
}

// CALL [VIA|V DIGI[,DIGI...]]: the callsign and the digipeaters; false when malformed.
bool parse_path(const std::vector<std::string> &words, std::string &call,
                std::vector<std::string> &via) {
    call = agw_call(words[1]);
    via.clear();
    if (call.empty()) return false;
    if (words.size() == 2) return true;
    std::string v = upper(words[2]);
    if (v != "VIA" && v != "V") return false;
    std::string rest;
    for (std::size_t i = 3; i < words.size(); ++i) rest += words[i] + ",";
    for (const std::string &d : words_of(rest, ", ")) {
        std::string digi = agw_call(d);
        if (digi.empty()) return false;
        via.push_back(digi);
    }
    return !via.empty() && via.size() <= AGW_VIA_MAX;
}

std::string path_text(const std::string &call, const std::vector<std::string> &via) {
    std::string text = call;
    for (std::size_t i = 0; i < via.size(); ++i) text += (i == 0 ? " VIA " : ",") + via[i];
    return text;
}

// ON or OFF into flag; no value shows it; false for anything else.
bool on_off(Tnc2Layer &t, const char *name, const std::vector<std::string> &words, bool &value) {
    if (words.size() < 2) {
        answer(t, std::string(name) + (value ? " ON" : " OFF"));
        return true;
    }
    std::string v = upper(words[1]);
    if (v != "ON" && v != "OFF") return false;
    value = v == "ON";
    return true;
}

bool days_ok(int y, int m, int d) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d >= 1 && d <= days[std::size_t(m - 1)] + (m == 2 && leap ? 1 : 0);
}

// yymmddhhmmss, as the terminal's DAYTIME sends it.
bool clock_set(Tnc2Layer &t, const std::string &value, uint64_t now_ms) {
    if (value.size() != 12) return false;
    for (char c : value)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    auto field = [&](std::size_t i) { return (value[i] - '0') * 10 + (value[i + 1] - '0'); };
    tm tt{};
    int yy = field(0);
    tt.tm_year = (yy < 70 ? 2000 + yy : 1900 + yy) - 1900;
    tt.tm_mon = field(2) - 1;
    tt.tm_mday = field(4);
    tt.tm_hour = field(6);
    tt.tm_min = field(8);
    tt.tm_sec = field(10);
    if (tt.tm_mon < 0 || tt.tm_mon > 11 || !days_ok(tt.tm_year + 1900, tt.tm_mon + 1, tt.tm_mday) ||
        tt.tm_hour > 23 || tt.tm_min > 59 || tt.tm_sec > 59)
        return false;
    t.clock_base = int64_t(::timegm(&tt));
    t.clock_set_ms = now_ms;
    t.clock_set = true;
    return true;
}

std::string clock_text(const Tnc2Layer &t, uint64_t now_ms) {
    time_t now = time_t(t.clock_base + int64_t((now_ms - t.clock_set_ms) / 1000));
    tm tt{};
    ::gmtime_r(&now, &tt);
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", tt.tm_year % 100,
                  tt.tm_mon + 1, tt.tm_mday, tt.tm_hour, tt.tm_min, tt.tm_sec);
    return text;
}

// Runs one command line; false when the command leaves command mode or waits for the
// modem, so that no prompt follows now.
bool run_command(Tnc2Layer &t, const std::string &line, uint64_t now_ms) {
    std::vector<std::string> words = words_of(line, " \t");
    if (words.empty()) return true;
    const std::string arg = words.size() > 1 ? words[1] : std::string{};
    switch (command_of(upper(words[0]))) {
    case Cmd::None: answer(t, "?EH"); return true;
    case Cmd::Mycall: {
        if (arg.empty()) {
            answer(t, "MYCALL " + (t.mycall.empty() ? std::string("NOCALL") : t.mycall));
            return true;
        }
        std::string call = agw_call(arg);
        if (call.empty()) {
            answer(t, "?bad parameter");
        } else if (t.link != Tnc2Link::Down) {
            answer(t, "?not while connected");
        } else if (call != t.mycall) {
            if (!t.mycall.empty()) send(t, 'x', {});
            t.mycall = call;
            send(t, 'X', {});
        }
        return true;
    }
    case Cmd::Connect: {
        if (words.size() == 1) {
            answer(t, t.link == Tnc2Link::Up ? "Link state is: CONNECTED to " + t.remote
                      : t.link == Tnc2Link::Connecting
                          ? "Link state is: CONNECT in progress"
                          : std::string("Link state is: DISCONNECTED"));
            return true;
        }
        std::string call;
        std::vector<std::string> via;
        if (!parse_path(words, call, via)) {
            answer(t, "?bad parameter");
        } else if (t.mycall.empty()) {
            answer(t, "?need MYCALL");
        } else if (t.link != Tnc2Link::Down) {
            answer(t, "?not while connected");
        } else {
            t.remote = call;
            t.link = Tnc2Link::Connecting;
            t.disc_asked = false;
            if (via.empty())
                send(t, 'C', call);
            else
                send(t, 'v', call, agw_via_data(via));
            return false;
        }
        return true;
    }
    case Cmd::Disconnect:
        if (t.link == Tnc2Link::Down) {
            answer(t, "*** Not connected");
            return true;
        }
        if (!t.disc_asked) send(t, 'd', t.remote);
        t.disc_asked = true;
        return false;
    case Cmd::Converse: t.mode = Tnc2Mode::Converse; return false;
    case Cmd::Trans: t.mode = Tnc2Mode::Transparent; return false;
    case Cmd::Monitor: {
        bool on = t.monitor;
        if (!on_off(t, "MONITOR", words, on))
            answer(t, "?bad parameter");
        else
            set_monitor(t, on);
        return true;
    }
    case Cmd::Echo:
        if (!on_off(t, "ECHO", words, t.echo)) answer(t, "?bad parameter");
        return true;
    case Cmd::Unproto: {
        std::string call;
        std::vector<std::string> via;
        if (words.size() == 1)
            answer(t, "UNPROTO " + path_text(t.unproto, t.unproto_via));
        else if (!parse_path(words, call, via))
            answer(t, "?bad parameter");
        else {
            t.unproto = call;
            t.unproto_via = via;
        }
        return true;
    }
    case Cmd::Daytime:
        if (arg.empty())
            answer(t, t.clock_set ? clock_text(t, now_ms) : std::string("?clock not set"));
        else if (!clock_set(t, arg, now_ms))
            answer(t, "?bad parameter");
        return true;
    }
    return true;
}

void command_byte(Tnc2Layer &t, uint8_t c, uint64_t now_ms) {
    switch (c) {
    case '\r':
        if (t.echo) emit(t, "\r\n");
        if (run_command(t, t.line, now_ms) && t.mode == Tnc2Mode::Command) prompt(t);
        t.line.clear();
        return;
    case '\n':
    case XON:
    case XOFF: return;
    case BS:
    case DEL:
        if (!t.line.empty()) {
            t.line.pop_back();
            if (t.echo) emit(t, "\b \b");
        }
        return;
    case CTRL_C: // the line given up, a fresh prompt
        if (!t.line.empty()) {
            t.line.clear();
            emit(t, "\r\n");
            prompt(t);
        }
        return;
    default:
        if (t.line.size() >= TNC2_LINE_MAX) return;
        t.line.push_back(char(c));
        if (t.echo) emit(t, std::string_view(reinterpret_cast<const char *>(&c), 1));
        return;
    }
}

// Converse mode: lines go out when CR ends them (with the CR) or when they fill a
// packet; the terminal echoes them itself.
void converse_byte(Tnc2Layer &t, uint8_t c, uint64_t now_ms) {
    switch (c) {
    case CTRL_C: // on a new line: the terminal's own echo of the line is on the screen
        t.mode = Tnc2Mode::Command;
        t.line.clear();
        emit(t, "\r\n");
        prompt(t);
        return;
    case '\n':
    case XON:
    case XOFF: return;
    case BS:
    case DEL:
        if (!t.line.empty()) t.line.pop_back();
        return;
    default:
        t.line.push_back(char(c));
        if (c == '\r' || t.line.size() >= TNC2_PACLEN) {
            send_packet(t, t.line, now_ms);
            t.line.clear();
        }
        return;
    }
}

// Transparent mode: every byte as it is, in packets that go when full, when no more
// came for a while, or at a CR. The CR is the layer's own: the terminal looks at the
// line only now and then while a command holds the screen (the upload's last prompt),
// and a text would otherwise wait there for its last packet.
void transparent_byte(Tnc2Layer &t, uint8_t c, uint64_t now_ms) {
    if (t.pending.empty()) t.pending_ms = now_ms;
    t.pending.push_back(char(c));
    if (t.pending.size() >= TNC2_PACLEN || c == '\r') flush_pending(t, now_ms);
}

// ---- what the modem tells ----

void link_down(Tnc2Layer &t, bool retried_out) {
    t.link = Tnc2Link::Down;
    t.remote.clear();
    t.outstanding = 0;
    t.asked = false;
    t.pending.clear();
    t.early.clear();
    t.line.clear();
    t.mode = Tnc2Mode::Command;
    fresh_line(t);
    if (retried_out) answer(t, "*** retry count exceeded");
    answer(t, "*** DISCONNECTED");
    prompt(t);
}

void monitored(Tnc2Layer &t, const AgwFrame &f) {
    // As a TNC-2 with MCON off: nothing heard is shown while a link is up or being made.
    if (!t.monitor || t.link != Tnc2Link::Down) return;
    AgwMonitor m;
    if (!agw_monitor_parse(f.data, m)) return;
    fresh_line(t);
    std::string head = m.from + ">" + m.to + (m.via.empty() ? "" : "," + m.via) + ":";
    emit(t, head);
    emit_data(t, m.info);
    if (m.info.empty() || m.info.back() != '\r') emit(t, "\r\n");
}

uint32_t u32_of(const std::string &d) {
    uint32_t v = 0;
    for (std::size_t i = std::min<std::size_t>(d.size(), 4); i-- > 0;) v = (v << 8) | uint8_t(d[i]);
    return v;
}

} // namespace

void tnc2_start(Tnc2Layer &t, uint8_t channel) {
    t = Tnc2Layer{};
    t.channel = channel;
    prompt(t);
}

void tnc2_input(Tnc2Layer &t, const uint8_t *p, std::size_t n, uint64_t now_ms) {
    for (std::size_t i = 0; i < n; ++i) {
        switch (t.mode) {
        case Tnc2Mode::Command: command_byte(t, p[i], now_ms); break;
        case Tnc2Mode::Converse: converse_byte(t, p[i], now_ms); break;
        case Tnc2Mode::Transparent: transparent_byte(t, p[i], now_ms); break;
        }
    }
}

void tnc2_break(Tnc2Layer &t) {
    // What the terminal sent before the break goes first; exactly "cmd:" answers, the
    // four characters the terminal's upload takes for the TNC's answer and drops.
    if (t.mode == Tnc2Mode::Transparent) flush_pending(t, t.pending_ms);
    t.mode = Tnc2Mode::Command;
    t.line.clear();
    prompt(t);
}

void tnc2_frame(Tnc2Layer &t, const AgwFrame &f) {
    switch (f.kind) {
    case 'X':
        if (!f.data.empty() && f.data[0] == 1) return;
        if (f.from != t.mycall) return;
        // A link asked for under the refused call (MYCALL and CONNECT typed at once) is
        // dropped while the call is still there to name it: it could carry nothing.
        if (t.link != Tnc2Link::Down && !t.disc_asked) send(t, 'd', t.remote);
        t.mycall.clear();
        fresh_line(t);
        answer(t, "?MYCALL refused by the modem: " + f.from);
        if (t.link != Tnc2Link::Down)
            link_down(t, false);
        else if (t.mode == Tnc2Mode::Command)
            prompt(t);
        return;
    case 'C':
        if (t.link == Tnc2Link::Up || (t.link == Tnc2Link::Connecting && f.from != t.remote)) {
            // One link at a time: another station that came in is sent away.
            AgwFrame d;
            d.port = t.channel;
            d.kind = 'd';
            d.from = t.mycall;
            d.to = f.from;
            t.to_modem += agw_encode(d);
            return;
        }
        t.link = Tnc2Link::Up;
        t.remote = f.from;
        t.disc_asked = false;
        if (t.mode == Tnc2Mode::Command) {
            t.mode = Tnc2Mode::Converse;
            t.line.clear();
        }
        fresh_line(t);
        answer(t, "*** CONNECTED to " + f.from);
        for (std::size_t at = 0; at < t.early.size(); at += TNC2_PACLEN)
            send(t, 'D', t.remote, t.early.substr(at, TNC2_PACLEN), AGW_PID_TEXT);
        t.early.clear();
        return;
    case 'd':
        if (t.link == Tnc2Link::Down || f.from != t.remote) return;
        link_down(t, t.link == Tnc2Link::Connecting && !t.disc_asked);
        return;
    case 'D':
        if (t.link == Tnc2Link::Up && f.from == t.remote) emit_data(t, f.data);
        return;
    case 'U':
    case 'I': monitored(t, f); return;
    case 'y':
        t.outstanding = long(u32_of(f.data));
        t.asked = false;
        return;
    default: return; // versions, ports, own transmissions, supervisory frames
    }
}

void tnc2_tick(Tnc2Layer &t, uint64_t now_ms) {
    if (!t.pending.empty() && now_ms - t.pending_ms >= uint64_t(TNC2_PACTIME_MS))
        flush_pending(t, now_ms);
    // While frames wait in the modem it is asked again, so that a held line moves on.
    if (t.link == Tnc2Link::Up && t.outstanding > 0 &&
        (!t.asked || now_ms - t.asked_ms >= uint64_t(TNC2_ASK_MS)))
        ask_outstanding(t, now_ms);
}

int tnc2_next_ms(const Tnc2Layer &t, uint64_t now_ms) {
    auto left = [now_ms](uint64_t from, int ms) {
        uint64_t due = from + uint64_t(ms);
        return due <= now_ms ? 0 : int(due - now_ms);
    };
    int next = -1;
    if (!t.pending.empty()) next = left(t.pending_ms, TNC2_PACTIME_MS);
    if (t.link == Tnc2Link::Up && t.outstanding > 0) {
        int ask = t.asked ? left(t.asked_ms, TNC2_ASK_MS) : 0;
        next = next < 0 ? ask : std::min(next, ask);
    }
    return next;
}

bool tnc2_held(const Tnc2Layer &t) {
    return (t.link == Tnc2Link::Up && t.outstanding >= TNC2_OUTSTANDING_MAX) ||
           t.early.size() >= TNC2_EARLY_MAX;
}

void tnc2_stop(Tnc2Layer &t) {
    if (t.link != Tnc2Link::Down && !t.disc_asked) send(t, 'd', t.remote);
    if (!t.mycall.empty()) send(t, 'x', {});
}
