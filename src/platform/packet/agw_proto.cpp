// The AGW protocol's frames and digipeater lists.
#include "platform/packet/agw_proto.h"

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

std::string agw_via_data(const std::vector<std::string> &via) {
    std::string out(1 + AGW_CALL * via.size(), '\0');
    out[0] = char(via.size());
    for (std::size_t i = 0; i < via.size(); ++i) put_call(out, 1 + AGW_CALL * i, via[i]);
    return out;
}
