// AX.25 frames of modulo 8.
#include "platform/packet/ax25_frame.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint8_t EXTENSION = 0x01;
constexpr uint8_t RESERVED = 0x60; // sent as 1 1, not looked at
constexpr uint8_t FLAG = 0x80;     // C or H
constexpr uint8_t PF = 0x10;

struct UKind {
    uint8_t octet; // with P/F clear
    Ax25Kind kind;
};
constexpr std::array<UKind, 9> U_KINDS{{
    {0x2F, Ax25Kind::SABM},
    {0x6F, Ax25Kind::SABME},
    {0x43, Ax25Kind::DISC},
    {0x0F, Ax25Kind::DM},
    {0x63, Ax25Kind::UA},
    {0x87, Ax25Kind::FRMR},
    {0x03, Ax25Kind::UI},
    {0xAF, Ax25Kind::XID},
    {0xE3, Ax25Kind::TEST},
}};

bool call_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One address at p (7 octets); false when it is no callsign's.
bool take_address(const uint8_t *p, Ax25Address &a) {
    a.call.clear();
    bool padded = false;
    for (std::size_t i = 0; i < 6; ++i) {
        if (p[i] & EXTENSION) return false;
        char c = char(p[i] >> 1);
        if (c == ' ') {
            padded = true;
        } else if (padded || !call_char(c)) {
            return false; // a character after the padding, or none of a callsign's
        } else {
            a.call += c;
        }
    }
    a.ssid = uint8_t((p[6] >> 1) & 0x0F);
    a.flag = (p[6] & FLAG) != 0;
    return !a.call.empty();
}

void put_address(std::string &out, const Ax25Address &a, bool flag, bool last) {
    for (std::size_t i = 0; i < 6; ++i) {
        char c = i < a.call.size() ? a.call[i] : ' ';
        out += char(uint8_t(c) << 1);
    }
    out += char((flag ? FLAG : 0) | RESERVED | (a.ssid & 0x0F) << 1 | (last ? EXTENSION : 0));
}

bool has_pid(Ax25Kind k) {
    return k == Ax25Kind::I || k == Ax25Kind::UI;
}

bool may_have_info(Ax25Kind k) {
    return has_pid(k) || k == Ax25Kind::FRMR || k == Ax25Kind::XID || k == Ax25Kind::TEST;
}

uint8_t control_of(const Ax25Frame &f) {
    uint8_t pf = f.pf ? PF : 0;
    uint8_t nr = uint8_t((f.nr & 7) << 5);
    switch (f.kind) {
    case Ax25Kind::I: return uint8_t(nr | pf | (f.ns & 7) << 1);
    case Ax25Kind::RR: return uint8_t(nr | pf | 0x01);
    case Ax25Kind::RNR: return uint8_t(nr | pf | 0x05);
    case Ax25Kind::REJ: return uint8_t(nr | pf | 0x09);
    case Ax25Kind::SREJ: return uint8_t(nr | pf | 0x0D);
    default: break;
    }
    for (const UKind &u : U_KINDS)
        if (u.kind == f.kind) return uint8_t(u.octet | pf);
    return 0x03;
}

} // namespace

Ax25Bad ax25_decode(std::string_view bytes, Ax25Frame &f) {
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const std::size_t n = bytes.size();
    if (n < AX25_FRAME_MIN) return Ax25Bad::Short;
    std::size_t count = 0;
    bool last = false;
    f.via.clear();
    while (!last) {
        if (count == 2 + AX25_VIA_MAX) return Ax25Bad::Many;
        std::size_t at = count * AX25_ADDR_SIZE;
        if (at + AX25_ADDR_SIZE >= n) return Ax25Bad::Short; // and a control octet after
        Ax25Address a;
        if (!take_address(p + at, a)) return Ax25Bad::Address;
        last = (p[at + 6] & EXTENSION) != 0;
        if (count == 0)
            f.to = a;
        else if (count == 1)
            f.from = a;
        else
            f.via.push_back(a);
        ++count;
        if (last && count < 2) return Ax25Bad::Address; // a destination and no source
    }
    f.v1 = f.to.flag == f.from.flag;
    f.command = f.v1 || f.to.flag;
    std::size_t at = count * AX25_ADDR_SIZE;
    uint8_t c = p[at++];
    f.pf = (c & PF) != 0;
    f.ns = f.nr = 0;
    if ((c & 0x01) == 0) {
        f.kind = Ax25Kind::I;
        f.ns = uint8_t((c >> 1) & 7);
        f.nr = uint8_t(c >> 5);
    } else if ((c & 0x03) == 0x01) {
        static constexpr std::array<Ax25Kind, 4> S{Ax25Kind::RR, Ax25Kind::RNR, Ax25Kind::REJ,
                                                   Ax25Kind::SREJ};
        f.kind = S[(c >> 2) & 3];
        f.nr = uint8_t(c >> 5);
    } else {
        auto u = std::find_if(U_KINDS.begin(), U_KINDS.end(),
                              [c](const UKind &k) { return k.octet == (c & ~PF); });
        if (u == U_KINDS.end()) return Ax25Bad::Control;
        f.kind = u->kind;
    }
    if (has_pid(f.kind)) {
        if (at >= n) return Ax25Bad::Info;
        f.pid = p[at++];
    } else {
        f.pid = 0;
    }
    if (at < n && !may_have_info(f.kind)) return Ax25Bad::Info;
    if (n - at > AX25_INFO_MAX) return Ax25Bad::Long;
    if (f.kind == Ax25Kind::FRMR && n - at != AX25_FRMR_INFO) return Ax25Bad::Info;
    f.info.assign(bytes.substr(at));
    return Ax25Bad::None;
}

std::string ax25_encode(const Ax25Frame &f) {
    std::string out;
    std::size_t vias = std::min(f.via.size(), AX25_VIA_MAX);
    out.reserve((2 + vias) * AX25_ADDR_SIZE + 2 + f.info.size());
    put_address(out, f.to, f.command, false);
    put_address(out, f.from, !f.command, vias == 0);
    for (std::size_t i = 0; i < vias; ++i) put_address(out, f.via[i], f.via[i].flag, i + 1 == vias);
    out += char(control_of(f));
    if (has_pid(f.kind)) out += char(f.pid);
    if (may_have_info(f.kind)) out += f.info;
    return out;
}

bool ax25_address(std::string_view text, Ax25Address &a) {
    std::size_t dash = text.find('-');
    std::string_view base = text.substr(0, dash);
    if (base.empty() || base.size() > 6) return false;
    std::string call;
    for (char c : base) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (!call_char(c)) return false;
        call += c;
    }
    int ssid = 0;
    if (dash != std::string_view::npos) {
        std::string_view digits = text.substr(dash + 1);
        if (digits.empty() || digits.size() > 2) return false;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            ssid = ssid * 10 + (c - '0');
        }
        if (ssid > 15) return false;
    }
    a.call = std::move(call);
    a.ssid = uint8_t(ssid);
    a.flag = false;
    return true;
}

std::string ax25_address_text(const Ax25Address &a) {
    return a.ssid == 0 ? a.call : a.call + "-" + std::to_string(a.ssid);
}

bool ax25_same(const Ax25Address &a, const Ax25Address &b) {
    return a.ssid == b.ssid && a.call == b.call;
}

std::vector<Ax25Address> ax25_path_back(const std::vector<Ax25Address> &via) {
    std::vector<Ax25Address> back(via.rbegin(), via.rend());
    for (Ax25Address &a : back) a.flag = false;
    return back;
}

bool ax25_repeated(const Ax25Frame &f) {
    return std::all_of(f.via.begin(), f.via.end(), [](const Ax25Address &a) { return a.flag; });
}

const char *ax25_kind_name(Ax25Kind k) {
    switch (k) {
    case Ax25Kind::I: return "I";
    case Ax25Kind::RR: return "RR";
    case Ax25Kind::RNR: return "RNR";
    case Ax25Kind::REJ: return "REJ";
    case Ax25Kind::SREJ: return "SREJ";
    case Ax25Kind::SABM: return "SABM";
    case Ax25Kind::SABME: return "SABME";
    case Ax25Kind::DISC: return "DISC";
    case Ax25Kind::DM: return "DM";
    case Ax25Kind::UA: return "UA";
    case Ax25Kind::FRMR: return "FRMR";
    case Ax25Kind::UI: return "UI";
    case Ax25Kind::XID: return "XID";
    case Ax25Kind::TEST: return "TEST";
    }
    return "?";
}

std::string ax25_monitor_head(const Ax25Frame &f) {
    std::string head = ax25_address_text(f.from) + ">" + ax25_address_text(f.to);
    // Only the last digipeater that repeated the frame is starred: the one it was heard from.
    std::size_t starred = f.via.size();
    for (std::size_t i = 0; i < f.via.size(); ++i)
        if (f.via[i].flag) starred = i;
    for (std::size_t i = 0; i < f.via.size(); ++i)
        head += "," + ax25_address_text(f.via[i]) + (i == starred ? "*" : "");
    head += ":";
    switch (f.kind) {
    case Ax25Kind::I:
    case Ax25Kind::UI: break;
    case Ax25Kind::SABM: head += "<C>"; break;
    case Ax25Kind::DISC: head += "<D>"; break;
    case Ax25Kind::RR:
    case Ax25Kind::RNR:
    case Ax25Kind::REJ:
    case Ax25Kind::SREJ:
        head += std::string("<") + ax25_kind_name(f.kind) + char('0' + (f.nr & 7)) + ">";
        break;
    default: head += std::string("<") + ax25_kind_name(f.kind) + ">"; break;
    }
    return head;
}
