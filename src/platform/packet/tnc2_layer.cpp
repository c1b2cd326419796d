// The TNC-2-style command layer over a data link.
#include "platform/packet/tnc2_layer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/model/sjis.h"

namespace {

constexpr uint8_t CTRL_C = 0x03, BS = 0x08, DEL = 0x7F, XON = 0x11, XOFF = 0x13;

const Tnc2Value &val(const Tnc2Layer &t, Tnc2P p) {
    return t.p[std::size_t(p)];
}
bool on(const Tnc2Layer &t, Tnc2P p) {
    return val(t, p).n != 0;
}
const std::string &mycall(const Tnc2Layer &t) {
    return val(t, Tnc2P::Mycall).text;
}
// NOCALL, MYCALL's default, is no call: nothing goes on the air under it.
bool has_call(const Tnc2Layer &t) {
    return !mycall(t).empty() && mycall(t) != tnc2_def(Tnc2P::Mycall).init;
}
uint64_t pactime_ms(const Tnc2Layer &t) {
    return uint64_t(val(t, Tnc2P::Pactime).n) * TNC2_PACTIME_UNIT_MS;
}
Tnc2Mode connected_mode(const Tnc2Layer &t) {
    return val(t, Tnc2P::Conmode).n ? Tnc2Mode::Transparent : Tnc2Mode::Converse;
}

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

// Data from the air: in converse and command mode a CR gets its LF with AUTOLF on;
// transparent mode passes every byte as it came.
void emit_data(Tnc2Layer &t, std::string_view data) {
    if (t.mode == Tnc2Mode::Transparent || !on(t, Tnc2P::Autolf)) {
        emit(t, data);
        return;
    }
    for (std::size_t at = 0; at < data.size();) {
        std::size_t cr = data.find('\r', at);
        if (cr == std::string_view::npos) {
            emit(t, data.substr(at));
            return;
        }
        emit(t, data.substr(at, cr + 1 - at));
        emit(t, "\n");
        at = cr + 1;
    }
}

void ask_queued(Tnc2Layer &t, uint64_t now_ms) {
    t.asked = true;
    t.asked_ms = now_ms;
    t.ops->ask_queued(t.ctx);
}

// One packet: to the station of the link, waiting for a link being made, or as a UI
// frame to UNPROTO.
void send_packet(Tnc2Layer &t, std::string_view data, uint64_t now_ms) {
    if (data.empty()) return;
    if (!has_call(t)) {
        fresh_line(t);
        answer(t, "?need MYCALL");
        return;
    }
    switch (t.link) {
    case Tnc2Link::Up:
        t.ops->send(t.ctx, data, now_ms);
        if (!t.asked) ask_queued(t, now_ms);
        return;
    case Tnc2Link::Down: {
        const Tnc2Value &u = val(t, Tnc2P::Unproto);
        t.ops->send_ui(t.ctx, u.text, u.via, AX25_PID_TEXT, data);
        return;
    }
    case Tnc2Link::Connecting:
        t.early.emplace_back(data);
        t.early_bytes += data.size();
        return;
    case Tnc2Link::Disconnecting: return; // nothing more goes on a link being closed
    }
}

// The length of s without a last lead byte whose trail has not come yet: a cut there
// keeps a Shift-JIS character in one packet.
std::size_t whole_pairs(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (sjis_is_lead(uint8_t(s[i])) && i++ + 1 == s.size()) return s.size() - 1;
    return s.size();
}

// Full packets off the front of buf, each cut before a lead byte that would lose its
// trail to the next.
void send_full(Tnc2Layer &t, std::string &buf, uint64_t now_ms) {
    const std::size_t paclen = tnc2_paclen(t);
    std::size_t at = 0;
    while (buf.size() - at >= paclen) {
        std::size_t n = whole_pairs(std::string_view(buf).substr(at, paclen));
        if (n == 0) n = paclen;
        send_packet(t, std::string_view(buf).substr(at, n), now_ms);
        at += n;
    }
    buf.erase(0, at);
}

// Data of the layer's own (CTEXT, what waited for the link) in packets of PACLEN.
void send_cut(Tnc2Layer &t, std::string data, uint64_t now_ms) {
    send_full(t, data, now_ms);
    send_packet(t, data, now_ms);
}

void flush_pending(Tnc2Layer &t, uint64_t now_ms) {
    send_packet(t, t.pending, now_ms);
    t.pending.clear();
}

// A timer's cut: when the last byte is a lead byte it waits once more for its trail.
bool timer_cut(Tnc2Layer &t, std::string &buf, uint64_t &from_ms, bool &waited, uint64_t now_ms) {
    if (buf.empty() || now_ms - from_ms < pactime_ms(t)) return false;
    if (!waited && whole_pairs(buf) < buf.size()) {
        waited = true;
        from_ms = now_ms;
        return false;
    }
    send_packet(t, buf, now_ms);
    buf.clear();
    return true;
}

// ---- the link's state ----

void link_down(Tnc2Layer &t) {
    t.link = Tnc2Link::Down;
    t.remote.clear();
    t.queued = 0;
    t.asked = false;
    t.draining = false;
    t.pending.clear();
    t.early.clear();
    t.early_bytes = 0;
    t.line.clear();
    t.mode = Tnc2Mode::Command;
}

void tell_down(Tnc2Layer &t, bool retries, long dropped) {
    link_down(t);
    fresh_line(t);
    if (dropped > 0) answer(t, "*** " + std::to_string(dropped) + " packets may be lost");
    if (retries) answer(t, "*** retry count exceeded");
    answer(t, "*** DISCONNECTED");
    prompt(t);
}

std::string link_state(const Tnc2Layer &t) {
    switch (t.link) {
    case Tnc2Link::Down: break;
    case Tnc2Link::Connecting: return "Link state is: CONNECT in progress";
    case Tnc2Link::Up: return "Link state is: CONNECTED to " + t.remote;
    case Tnc2Link::Disconnecting: return "Link state is: DISCONNECT in progress";
    }
    return "Link state is: DISCONNECTED";
}

// ---- the clock ----

bool days_ok(int y, int m, int d) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d >= 1 && d <= days[std::size_t(m - 1)] + (m == 2 && leap ? 1 : 0);
}

// yymmddhhmm[ss], as the terminal's DAYTIME sends it.
bool clock_set(Tnc2Layer &t, const std::string &value, uint64_t now_ms) {
    if (value.size() != 12 && value.size() != 10) return false;
    for (char c : value)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    auto field = [&](std::size_t i) {
        return i < value.size() ? (value[i] - '0') * 10 + (value[i + 1] - '0') : 0;
    };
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

int64_t clock_now(const Tnc2Layer &t, uint64_t now_ms) {
    return t.clock_base + int64_t((now_ms - t.clock_set_ms) / 1000);
}

// MM/DD/YY  HH:MM:SS, as a TNC-2 shows its clock.
std::string clock_text(int64_t at) {
    time_t when = time_t(at);
    tm tt{};
    ::gmtime_r(&when, &tt);
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d  %02d:%02d:%02d", tt.tm_mon + 1, tt.tm_mday,
                  tt.tm_year % 100, tt.tm_hour, tt.tm_min, tt.tm_sec);
    return text;
}

// ---- what was heard ----

std::string path_text(const std::vector<Ax25Address> &via) {
    std::size_t starred = via.size();
    for (std::size_t i = 0; i < via.size(); ++i)
        if (via[i].flag) starred = i;
    std::string text;
    for (std::size_t i = 0; i < via.size(); ++i)
        text += (i ? "," : "") + ax25_address_text(via[i]) + (i == starred ? "*" : "");
    return text;
}

void remember(Tnc2Layer &t, const Ax25Frame &f, uint64_t now_ms) {
    Tnc2Heard h;
    h.call = ax25_address_text(f.from);
    if (h.call == mycall(t)) return; // our own, back from a digipeater
    h.via = path_text(f.via);
    h.timed = t.clock_set;
    h.at = t.clock_set ? clock_now(t, now_ms) : 0;
    auto same = std::find_if(t.heard.begin(), t.heard.end(),
                             [&](const Tnc2Heard &o) { return o.call == h.call; });
    if (same != t.heard.end()) t.heard.erase(same);
    t.heard.insert(t.heard.begin(), std::move(h));
    if (t.heard.size() > TNC2_HEARD_MAX) t.heard.pop_back();
}

// As a TNC-2 monitors: UI frames, the I frames of other links with MALL, their control
// frames with MCOM too; nothing in transparent mode, nor while a link is up unless MCON.
bool shown(const Tnc2Layer &t, const Ax25Frame &f) {
    if (!on(t, Tnc2P::Monitor) || t.mode == Tnc2Mode::Transparent) return false;
    if (t.link != Tnc2Link::Down && !on(t, Tnc2P::Mcon)) return false;
    if (f.kind == Ax25Kind::UI) return true;
    if (!on(t, Tnc2P::Mall)) return false;
    return f.kind == Ax25Kind::I || on(t, Tnc2P::Mcom);
}

void monitor(Tnc2Layer &t, const Ax25Frame &f) {
    if (!shown(t, f)) return;
    fresh_line(t);
    if (on(t, Tnc2P::Mrpt)) {
        emit(t, ax25_monitor_head(f));
    } else {
        Ax25Frame direct = f;
        direct.via.clear();
        emit(t, ax25_monitor_head(direct));
    }
    if (f.kind == Ax25Kind::I || f.kind == Ax25Kind::UI) emit_data(t, f.info);
    if (t.last_out != '\n') emit(t, "\r\n");
}

void show_heard(Tnc2Layer &t) {
    for (const Tnc2Heard &h : t.heard) {
        std::string row = h.call;
        row.resize(std::max<std::size_t>(row.size() + 1, 10), ' ');
        if (h.timed) row += clock_text(h.at);
        if (!h.via.empty()) row += " VIA " + h.via;
        while (row.back() == ' ') row.pop_back();
        answer(t, row);
    }
}

// ---- the commands ----

std::string upper(std::string_view s) {
    std::string u(s);
    for (char &c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool link_param(Tnc2P p) {
    switch (p) {
    case Tnc2P::Maxframe:
    case Tnc2P::Paclen:
    case Tnc2P::Frack:
    case Tnc2P::Retry:
    case Tnc2P::Resptime:
    case Tnc2P::Check:
    case Tnc2P::Conok:
    case Tnc2P::Txdelay:
    case Tnc2P::Persist:
    case Tnc2P::Slottime:
    case Tnc2P::Fulldup:
    case Tnc2P::Dwait:
    case Tnc2P::Ppersist: return true;
    default: return false;
    }
}

// A parameter shown, or set with the old value told ("FRACK    was 3").
void parameter(Tnc2Layer &t, Tnc2P p, std::string_view arg) {
    Tnc2Value &v = t.p[std::size_t(p)];
    if (arg.find_first_not_of(" \t") == std::string_view::npos) {
        answer(t, tnc2_named(p, tnc2_value_text(p, v)));
        return;
    }
    if (p == Tnc2P::Mycall && t.link != Tnc2Link::Down) {
        answer(t, "?not while connected");
        return;
    }
    Tnc2Value next = v;
    std::string_view bad = tnc2_parse(p, arg, next);
    if (bad.empty() && p == Tnc2P::Unproto && next.via.size() > t.ops->via_max) bad = "?too many";
    if (!bad.empty()) {
        answer(t, bad);
        return;
    }
    answer(t, tnc2_named(p, "was " + tnc2_value_text(p, v)));
    const std::string old_call = mycall(t);
    v = std::move(next);
    if (p == Tnc2P::Mycall && v.text != old_call)
        t.ops->set_call(t.ctx, has_call(t) ? v.text : std::string{});
    if (link_param(p)) t.ops->set_param(t.ctx, p, v.n);
}

// C CALL [VIA ...]: converse mode at once; what is typed waits for the link.
bool connect(Tnc2Layer &t, std::string_view arg, uint64_t now_ms) {
    if (arg.find_first_not_of(" \t") == std::string_view::npos || t.link != Tnc2Link::Down) {
        answer(t, link_state(t));
        return true;
    }
    Tnc2Value path;
    std::string_view bad = tnc2_parse(Tnc2P::Unproto, arg, path);
    if (bad.empty() && path.via.size() > t.ops->via_max) bad = "?too many";
    if (bad.empty() && !has_call(t)) bad = "?need MYCALL";
    if (!bad.empty()) {
        answer(t, bad);
        return true;
    }
    t.remote = path.text;
    t.link = Tnc2Link::Connecting;
    t.mode = connected_mode(t);
    t.line.clear();
    t.ops->connect(t.ctx, path.text, path.via, now_ms);
    return false;
}

bool disconnect(Tnc2Layer &t, uint64_t now_ms) {
    switch (t.link) {
    case Tnc2Link::Down: answer(t, link_state(t)); return true;
    case Tnc2Link::Connecting:
        // Given up at once, as a TNC-2 does, rather than when the link runs out of tries.
        t.ops->disconnect(t.ctx, now_ms);
        tell_down(t, true, 0);
        return false;
    case Tnc2Link::Up:
        // What the link still holds goes first: a link told to disconnect drops it.
        t.link = Tnc2Link::Disconnecting;
        t.draining = true;
        t.drain_ms = now_ms;
        if (!t.asked) ask_queued(t, now_ms);
        return false;
    case Tnc2Link::Disconnecting:
        // A second D does not wait, for the queue nor for the station's answer.
        t.ops->disconnect(t.ctx, now_ms);
        tell_down(t, false, t.draining ? t.queued : 0);
        return false;
    }
    return true;
}

// Runs one command line; false when the command leaves command mode or waits for the
// link, so that no prompt follows now.
bool run_command(Tnc2Layer &t, const std::string &line, uint64_t now_ms) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return true;
    std::size_t end = line.find_first_of(" \t", start);
    const std::string word = upper(line.substr(start, end - start));
    const std::string_view arg =
        end == std::string::npos ? std::string_view{} : std::string_view(line).substr(end + 1);
    std::string_view rest = arg.substr(std::min(arg.size(), arg.find_first_not_of(" \t")));
    const std::string first = upper(rest.substr(0, rest.find_first_of(" \t")));
    const Tnc2P p = word == "K" ? Tnc2P::Converse : tnc2_find(word);
    switch (p) {
    case Tnc2P::Count: answer(t, "?EH"); return true;
    case Tnc2P::Connect: return connect(t, arg, now_ms);
    case Tnc2P::Disconne: return disconnect(t, now_ms);
    case Tnc2P::Converse: t.mode = Tnc2Mode::Converse; return false;
    case Tnc2P::Trans: t.mode = Tnc2Mode::Transparent; return false;
    case Tnc2P::Daytime:
        if (first.empty())
            answer(t, t.clock_set ? clock_text(clock_now(t, now_ms)) : "?clock not set");
        else if (!clock_set(t, first, now_ms))
            answer(t, "?bad parameter");
        return true;
    case Tnc2P::Display:
        for (std::size_t i = 0; i < TNC2_PARAMS; ++i)
            if (tnc2_def(Tnc2P(i)).kind != Tnc2Kind::Action)
                answer(t, tnc2_named(Tnc2P(i), tnc2_value_text(Tnc2P(i), t.p[i])));
        return true;
    case Tnc2P::Mheard:
        if (first.empty())
            show_heard(t);
        else if (std::string_view("CLEAR").substr(0, first.size()) == first)
            t.heard.clear();
        else
            answer(t, "?bad parameter");
        return true;
    case Tnc2P::Mhclear: t.heard.clear(); return true;
    default: parameter(t, p, arg); return true;
    }
}

void command_byte(Tnc2Layer &t, uint8_t c, uint64_t now_ms) {
    const bool echo = on(t, Tnc2P::Echo);
    switch (c) {
    case '\r':
        if (echo) emit(t, "\r\n");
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
            if (echo) emit(t, "\b \b");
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
        if (echo) emit(t, std::string_view(reinterpret_cast<const char *>(&c), 1));
        return;
    }
}

// Converse mode: lines go out when CR ends them (with the CR), when they fill a packet,
// or with CPACTIME on when PACTIME runs out; the terminal echoes them itself.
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
        if (t.line.empty() || !val(t, Tnc2P::Pactime).every) t.line_ms = now_ms;
        t.line_waited = false;
        t.line.push_back(char(c));
        if (c == '\r') {
            send_packet(t, t.line, now_ms);
            t.line.clear();
        } else {
            send_full(t, t.line, now_ms);
        }
        return;
    }
}

// Transparent mode: every byte as it is, in packets that go when full, at a CR, or
// when PACTIME runs out: AFTER counts from the last byte, EVERY from the first. The
// CR is the layer's own: the terminal looks at the line only now and then while a
// command holds the screen (the upload's last prompt), and a text would otherwise wait
// there for its last packet.
void transparent_byte(Tnc2Layer &t, uint8_t c, uint64_t now_ms) {
    if (t.pending.empty() || !val(t, Tnc2P::Pactime).every) t.pending_ms = now_ms;
    t.pending_waited = false;
    t.pending.push_back(char(c));
    if (c == '\r')
        flush_pending(t, now_ms);
    else
        send_full(t, t.pending, now_ms);
}

// ---- what the link tells ----

void connected(Tnc2Layer &t, const Tnc2Event &e, uint64_t now_ms) {
    if (t.link == Tnc2Link::Up || t.link == Tnc2Link::Disconnecting) return;
    t.link = Tnc2Link::Up;
    t.remote = e.call;
    if (t.mode == Tnc2Mode::Command) {
        t.mode = connected_mode(t);
        t.line.clear();
    }
    fresh_line(t);
    answer(t, "*** CONNECTED to " + e.call);
    if (e.incoming && on(t, Tnc2P::Cmsg) && !val(t, Tnc2P::Ctext).text.empty())
        send_cut(t, val(t, Tnc2P::Ctext).text + "\r", now_ms);
    // Each in the packets it was typed in, cut again when PACLEN was made shorter since.
    std::vector<std::string> early = std::move(t.early);
    t.early.clear();
    t.early_bytes = 0;
    for (std::string &packet : early) send_cut(t, std::move(packet), now_ms);
}

void disconnected(Tnc2Layer &t, const Tnc2Event &e) {
    if (t.link == Tnc2Link::Down) return;
    bool retries = e.reason == Tnc2Reason::Retries;
    tell_down(t, retries, e.count);
}

void queued(Tnc2Layer &t, const Tnc2Event &e, uint64_t now_ms) {
    t.asked = false;
    t.asked_ms = now_ms;
    // A late answer about a link that is gone holds nothing of the next one.
    if (t.link != Tnc2Link::Up && t.link != Tnc2Link::Disconnecting) return;
    t.queued = e.count;
    if (t.link == Tnc2Link::Disconnecting && t.draining && e.count <= 0) {
        t.draining = false; // the disconnect is the link's from now on
        t.ops->disconnect(t.ctx, now_ms);
    }
}

void call_refused(Tnc2Layer &t, const Tnc2Event &e) {
    t.p[std::size_t(Tnc2P::Mycall)] = tnc2_default(Tnc2P::Mycall);
    fresh_line(t);
    answer(t, "?MYCALL refused by the modem: " + e.call);
    if (t.link != Tnc2Link::Down)
        tell_down(t, false, 0);
    else if (t.mode == Tnc2Mode::Command)
        prompt(t);
}

// The queue is asked after while something of the link's waits, or a disconnect does.
bool counting(const Tnc2Layer &t) {
    return (t.link == Tnc2Link::Up && t.queued > 0) ||
           (t.link == Tnc2Link::Disconnecting && t.draining);
}

} // namespace

void tnc2_start(Tnc2Layer &t, const Tnc2LinkOps *ops, void *ctx) {
    t = Tnc2Layer{};
    t.ops = ops;
    t.ctx = ctx;
    for (std::size_t i = 0; i < TNC2_PARAMS; ++i) t.p[i] = tnc2_default(Tnc2P(i));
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

void tnc2_break(Tnc2Layer &t, uint64_t now_ms) {
    // What the terminal sent before the break goes first; exactly "cmd:" answers, the
    // four characters the terminal's upload takes for the TNC's answer and drops.
    if (t.mode == Tnc2Mode::Transparent) flush_pending(t, now_ms);
    t.mode = Tnc2Mode::Command;
    t.line.clear();
    prompt(t);
}

void tnc2_event(Tnc2Layer &t, const Tnc2Event &e, uint64_t now_ms) {
    switch (e.kind) {
    case Tnc2EventKind::Connected: connected(t, e, now_ms); return;
    case Tnc2EventKind::Disconnected: disconnected(t, e); return;
    case Tnc2EventKind::Data:
        if (t.link == Tnc2Link::Up || t.link == Tnc2Link::Disconnecting) emit_data(t, e.data);
        return;
    case Tnc2EventKind::Heard:
        remember(t, e.frame, now_ms);
        monitor(t, e.frame);
        return;
    case Tnc2EventKind::Queued: queued(t, e, now_ms); return;
    case Tnc2EventKind::CallRefused: call_refused(t, e); return;
    }
}

void tnc2_tick(Tnc2Layer &t, uint64_t now_ms) {
    if (t.mode == Tnc2Mode::Transparent)
        timer_cut(t, t.pending, t.pending_ms, t.pending_waited, now_ms);
    if (t.mode == Tnc2Mode::Converse && on(t, Tnc2P::Cpactime))
        timer_cut(t, t.line, t.line_ms, t.line_waited, now_ms);
    if (t.link == Tnc2Link::Disconnecting && t.draining &&
        now_ms - t.drain_ms >= uint64_t(TNC2_DRAIN_MS)) {
        // The queue did not go within the bound: the link goes with it, told.
        t.draining = false;
        t.ops->disconnect(t.ctx, now_ms);
        fresh_line(t);
        answer(t, "*** " + std::to_string(t.queued) + " packets may be lost");
    }
    // A link that never answers the count has told nothing: the line is not held on it.
    if (t.asked && now_ms - t.asked_ms >= uint64_t(TNC2_ANSWER_MS)) {
        Tnc2Event none;
        none.kind = Tnc2EventKind::Queued;
        queued(t, none, now_ms);
    }
    if (counting(t) && !t.asked && now_ms - t.asked_ms >= uint64_t(TNC2_ASK_MS))
        ask_queued(t, now_ms);
}

int tnc2_next_ms(const Tnc2Layer &t, uint64_t now_ms) {
    int next = -1;
    auto due = [&](uint64_t from, uint64_t ms) {
        uint64_t at = from + ms;
        int left = at <= now_ms ? 0 : int(std::min<uint64_t>(at - now_ms, 1u << 30));
        next = next < 0 ? left : std::min(next, left);
    };
    if (t.mode == Tnc2Mode::Transparent && !t.pending.empty()) due(t.pending_ms, pactime_ms(t));
    if (t.mode == Tnc2Mode::Converse && on(t, Tnc2P::Cpactime) && !t.line.empty())
        due(t.line_ms, pactime_ms(t));
    if (t.link == Tnc2Link::Disconnecting && t.draining) due(t.drain_ms, TNC2_DRAIN_MS);
    if (t.asked)
        due(t.asked_ms, TNC2_ANSWER_MS);
    else if (counting(t))
        due(t.asked_ms, TNC2_ASK_MS);
    return next;
}

bool tnc2_held(const Tnc2Layer &t) {
    return (t.link == Tnc2Link::Up && t.queued >= TNC2_QUEUED_MAX) ||
           t.early_bytes >= TNC2_EARLY_MAX;
}

std::size_t tnc2_paclen(const Tnc2Layer &t) {
    int n = val(t, Tnc2P::Paclen).n;
    return n == 0 ? 256 : std::size_t(n);
}

void tnc2_stop(Tnc2Layer &t, uint64_t now_ms) {
    if (t.link != Tnc2Link::Down) t.ops->disconnect(t.ctx, now_ms);
    if (has_call(t)) t.ops->set_call(t.ctx, "");
    link_down(t);
}
