// KISS framing.
#include "platform/packet/kiss.h"

namespace {

void put_escaped(std::string &out, uint8_t b) {
    if (b == KISS_FEND) {
        out += char(KISS_FESC);
        out += char(KISS_TFEND);
    } else if (b == KISS_FESC) {
        out += char(KISS_FESC);
        out += char(KISS_TFESC);
    } else {
        out += char(b);
    }
}

void keep(KissReader &r, uint8_t b) {
    if (r.broken) return;
    if (r.frame.size() >= KISS_FRAME_MAX) {
        r.broken = true;
        r.frame.clear();
        return;
    }
    r.frame += char(b);
}

// A FEND: what was gathered is a frame, unless it is empty or broken.
bool close_frame(KissReader &r, KissFrame &f) {
    bool whole = !r.broken && !r.escape && !r.frame.empty();
    bool lost = r.broken || r.escape;
    r.escape = r.broken = false;
    r.open = true;
    if (lost) ++r.dropped;
    if (!whole) {
        r.frame.clear();
        return false;
    }
    uint8_t first = uint8_t(r.frame[0]);
    f.port = first == 0xFF ? 0 : uint8_t(first >> 4);
    f.command = first == 0xFF ? 0xFF : uint8_t(first & 0x0F);
    f.data.assign(r.frame, 1);
    r.frame.clear();
    ++r.frames;
    return true;
}

} // namespace

void kiss_feed(KissReader &r, const uint8_t *p, std::size_t n) {
    if (r.pos > 0 && r.pos >= r.buf.size() / 2) {
        r.buf.erase(0, r.pos);
        r.pos = 0;
    }
    r.buf.append(reinterpret_cast<const char *>(p), n);
}

bool kiss_take(KissReader &r, KissFrame &f) {
    bool got = false;
    while (!got && r.pos < r.buf.size()) {
        uint8_t b = uint8_t(r.buf[r.pos++]);
        if (b == KISS_FEND) {
            got = close_frame(r, f);
        } else if (!r.open) {
            ++r.noise;
        } else if (r.escape) {
            r.escape = false;
            if (b == KISS_TFEND)
                keep(r, KISS_FEND);
            else if (b == KISS_TFESC)
                keep(r, KISS_FESC);
            else
                r.broken = true; // the stream lost a byte: the frame cannot be trusted
        } else if (b == KISS_FESC) {
            r.escape = true;
        } else {
            keep(r, b);
        }
    }
    if (r.pos == r.buf.size()) {
        r.buf.clear();
        r.pos = 0;
    }
    return got;
}

std::string kiss_encode(uint8_t port, KissCmd command, std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 16 + 4);
    out += char(KISS_FEND);
    if (command == KissCmd::Return)
        out += char(0xFF);
    else
        put_escaped(out, uint8_t((port & 0x0F) << 4 | (uint8_t(command) & 0x0F)));
    for (char c : data) put_escaped(out, uint8_t(c));
    out += char(KISS_FEND);
    return out;
}

std::string kiss_param(uint8_t port, KissCmd command, uint8_t value) {
    return kiss_encode(port, command, std::string_view(reinterpret_cast<const char *>(&value), 1));
}

std::string kiss_return() {
    return kiss_encode(0, KissCmd::Return, {});
}
