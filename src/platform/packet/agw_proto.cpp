// The AGW protocol's frames, callsigns and monitor texts.
#include "platform/packet/agw_proto.h"

#include <cctype>

namespace {

void put_u32(std::string &out, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

uint32_t get_u32(const std::string &in, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(in[at + std::size_t(i)]);
    return v;
}

void put_call(std::string &out, std::size_t at, const std::string &call) {
    for (std::size_t i = 0; i < call.size() && i < AGW_CALL - 1; ++i) out[at + i] = call[i];
}

// A field up to its first NUL; the blanks some modems pad with are dropped too.
std::string get_call(const std::string &in, std::size_t at) {
    std::string call;
    for (std::size_t i = 0; i < AGW_CALL && in[at + i] != '\0'; ++i)
        if (in[at + i] != ' ') call.push_back(in[at + i]);
    return call;
}

// The word of text at pos up to the next blank; pos moves past it.
std::string_view word_at(std::string_view text, std::size_t &pos) {
    std::size_t end = text.find_first_of(" \r", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view w = text.substr(pos, end - pos);
    pos = end;
    return w;
}

// Takes the literal what at pos (after blanks), moving past it.
bool expect(std::string_view text, std::size_t &pos, std::string_view what) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (text.substr(pos, what.size()) != what) return false;
    pos += what.size();
    return true;
}

} // namespace

std::string agw_encode(const AgwFrame &f) {
    std::string out(AGW_HEADER, '\0');
    out[0] = char(f.port);
    out[4] = f.kind;
    out[6] = char(f.pid);
    put_call(out, 8, f.from);
    put_call(out, 18, f.to);
    put_u32(out, 28, uint32_t(f.data.size()));
    return out + f.data;
}

void agw_feed(AgwReader &r, const uint8_t *p, std::size_t n) {
    // What was taken goes once it is most of the buffer, so that a backlog of many
    // frames costs its length once, not once a frame.
    if (r.pos > 0 && r.pos >= r.buf.size() / 2) {
        r.buf.erase(0, r.pos);
        r.pos = 0;
    }
    r.buf.append(reinterpret_cast<const char *>(p), n);
}

AgwTake agw_take(AgwReader &r, AgwFrame &f) {
    const std::size_t at = r.pos, have = r.buf.size() - r.pos;
    if (have < AGW_HEADER) return AgwTake::More;
    uint32_t len = get_u32(r.buf, at + 28);
    if (len > AGW_DATA_MAX) return AgwTake::Bad;
    if (have < AGW_HEADER + len) return AgwTake::More;
    f.port = uint8_t(r.buf[at]);
    f.kind = r.buf[at + 4];
    f.pid = uint8_t(r.buf[at + 6]);
    f.from = get_call(r.buf, at + 8);
    f.to = get_call(r.buf, at + 18);
    f.data.assign(r.buf, at + AGW_HEADER, len);
    r.pos += AGW_HEADER + len;
    if (r.pos == r.buf.size()) {
        r.buf.clear();
        r.pos = 0;
    }
    return AgwTake::Frame;
}

std::string agw_call(std::string_view s) {
    std::size_t dash = s.find('-');
    std::string_view base = s.substr(0, dash);
    if (base.empty() || base.size() > 6) return {};
    for (char c : base)
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    if (dash != std::string_view::npos) {
        std::string_view ssid = s.substr(dash + 1);
        if (ssid.empty() || ssid.size() > 2) return {};
        int n = 0;
        for (char c : ssid) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return {};
            n = n * 10 + (c - '0');
        }
        if (n > 15) return {};
    }
    std::string call(s);
    for (char &c : call) c = char(std::toupper(static_cast<unsigned char>(c)));
    return call;
}

std::string agw_via_data(const std::vector<std::string> &via) {
    std::string out(1 + AGW_CALL * via.size(), '\0');
    out[0] = char(via.size());
    for (std::size_t i = 0; i < via.size(); ++i) put_call(out, 1 + AGW_CALL * i, via[i]);
    return out;
}

bool agw_monitor_parse(std::string_view text, AgwMonitor &m) {
    m = AgwMonitor{};
    std::size_t pos = text.find("Fm ");
    if (pos == std::string_view::npos) return false;
    pos += 3;
    m.from = std::string(word_at(text, pos));
    if (!expect(text, pos, "To ")) return false;
    m.to = std::string(word_at(text, pos));
    std::size_t at = pos;
    if (expect(text, at, "Via ")) {
        m.via = std::string(word_at(text, at));
        pos = at;
    }
    if (!expect(text, pos, "<")) return false;
    m.type = std::string(word_at(text, pos));
    std::size_t end = text.find('\r', pos);
    if (m.from.empty() || m.to.empty() || end == std::string_view::npos) return false;
    std::string_view info = text.substr(end + 1);
    while (!info.empty() && info.back() == '\0') info.remove_suffix(1);
    if (!info.empty() && info.back() == '\r') info.remove_suffix(1);
    m.info = std::string(info);
    return true;
}
