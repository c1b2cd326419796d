// The TNC-2 command layer's link over an AGW modem.
#include "platform/packet/agw_link.h"

#include <algorithm>

namespace {

AgwLink &agw(void *ctx) {
    return *static_cast<AgwLink *>(ctx);
}

void put(AgwLink &l, char kind, const std::string &from, const std::string &to,
         std::string data = {}, uint8_t pid = 0) {
    AgwFrame f;
    f.port = l.channel;
    f.kind = kind;
    f.pid = pid;
    f.from = from;
    f.to = to;
    f.data = std::move(data);
    l.to_modem += agw_encode(f);
}

void tell(AgwLink &l, Tnc2Event e) {
    l.events.push_back(std::move(e));
}

void set_call(void *ctx, const std::string &call) {
    AgwLink &l = agw(ctx);
    if (!l.mycall.empty()) put(l, 'x', l.mycall, {});
    l.mycall = call;
    if (!call.empty()) put(l, 'X', call, {});
}

void connect(void *ctx, const std::string &call, const std::vector<std::string> &via, uint64_t) {
    AgwLink &l = agw(ctx);
    l.state = AgwState::Connecting;
    l.remote = call;
    if (l.abandoned == call) l.abandoned.clear(); // the modem's tries are this connect's now
    if (via.empty())
        put(l, 'C', l.mycall, call);
    else
        put(l, 'v', l.mycall, call, agw_via_data(via));
}

void disconnect(void *ctx, uint64_t) {
    AgwLink &l = agw(ctx);
    if (l.state == AgwState::Down) return;
    put(l, 'd', l.mycall, l.remote);
    if (l.state == AgwState::Connecting) {
        l.abandoned = l.remote;
        l.state = AgwState::Down;
        l.remote.clear();
    } else {
        l.state = AgwState::Releasing;
    }
}

void send(void *ctx, std::string_view data, uint64_t) {
    AgwLink &l = agw(ctx);
    put(l, 'D', l.mycall, l.remote, std::string(data), AGW_PID_TEXT);
}

void send_ui(void *ctx, const std::string &dest, const std::vector<std::string> &via, uint8_t pid,
             std::string_view info) {
    AgwLink &l = agw(ctx);
    if (via.empty())
        put(l, 'M', l.mycall, dest, std::string(info), pid);
    else
        put(l, 'V', l.mycall, dest, agw_via_data(via) + std::string(info), pid);
}

// 'Y' counts the connection's data the modem has not sent yet and the frames it sent
// that are not acknowledged; 'y' counts only the channel's transmit queue, which a
// link fills a window at a time, and says 0 while the link still holds kilobytes.
void ask_queued(void *ctx) {
    AgwLink &l = agw(ctx);
    put(l, 'Y', l.mycall, l.remote);
}

void set_param(void *ctx, Tnc2P p, int value) {
    if (p == Tnc2P::Conok) agw(ctx).conok = value != 0;
}

uint32_t u32_of(const std::string &d) {
    uint32_t v = 0;
    for (std::size_t i = std::min<std::size_t>(d.size(), 4); i-- > 0;) v = (v << 8) | uint8_t(d[i]);
    return v;
}

void link_gone(AgwLink &l) {
    l.state = AgwState::Down;
    l.remote.clear();
}

// The modem has made a link ("*** CONNECTED With Station X" for ours, "To Station X"
// for one that came in).
void connected(AgwLink &l, const AgwFrame &f) {
    const bool incoming = f.data.find("With Station") == std::string::npos;
    if (!incoming && f.from == l.abandoned && l.state != AgwState::Connecting) {
        l.abandoned.clear();
        put(l, 'd', l.mycall, f.from);
        return;
    }
    const bool ours = l.state == AgwState::Connecting && f.from == l.remote;
    const bool taken = l.state == AgwState::Down && l.conok;
    if (!ours && !taken) {
        // One link at a time; CONOK OFF refuses, as the modem itself cannot.
        put(l, 'd', l.mycall, f.from);
        return;
    }
    l.state = AgwState::Up;
    l.remote = f.from;
    Tnc2Event e;
    e.kind = Tnc2EventKind::Connected;
    e.call = f.from;
    e.incoming = incoming;
    tell(l, std::move(e));
}

void disconnected(AgwLink &l, const AgwFrame &f) {
    if (f.from == l.abandoned) l.abandoned.clear(); // its tries have ended
    if (l.state == AgwState::Down || f.from != l.remote) return;
    Tnc2Event e;
    e.kind = Tnc2EventKind::Disconnected;
    e.reason = l.state == AgwState::Releasing                 ? Tnc2Reason::Asked
               : f.data.find("RETRYOUT") != std::string::npos ? Tnc2Reason::Retries
               : l.state == AgwState::Connecting              ? Tnc2Reason::Refused
                                                              : Tnc2Reason::Peer;
    link_gone(l);
    tell(l, std::move(e));
}

void registered(AgwLink &l, const AgwFrame &f) {
    if ((!f.data.empty() && f.data[0] == 1) || f.from != l.mycall) return;
    // A link asked for under the refused call (MYCALL and CONNECT sent at once) is
    // dropped while the call is still there to name it: it could carry nothing.
    if (l.state != AgwState::Down) put(l, 'd', l.mycall, l.remote);
    link_gone(l);
    l.mycall.clear();
    Tnc2Event e;
    e.kind = Tnc2EventKind::CallRefused;
    e.call = f.from;
    tell(l, std::move(e));
}

// A raw frame: a byte for the modem's own use, then the frame from its addresses on.
void heard(AgwLink &l, const AgwFrame &f) {
    Tnc2Event e;
    e.kind = Tnc2EventKind::Heard;
    if (f.data.size() < 2 ||
        ax25_decode(std::string_view(f.data).substr(1), e.frame) != Ax25Bad::None)
        return;
    tell(l, std::move(e));
}

} // namespace

const Tnc2LinkOps AGW_LINK_OPS{
    .set_call = set_call,
    .connect = connect,
    .disconnect = disconnect,
    .send = send,
    .send_ui = send_ui,
    .ask_queued = ask_queued,
    .set_param = set_param,
    .via_max = AGW_VIA_MAX,
};

void agw_link_start(AgwLink &l, uint8_t channel) {
    l = AgwLink{};
    l.channel = channel;
    put(l, 'k', {}, {}); // a toggle, off on every new connection to the modem
}

void agw_link_frame(AgwLink &l, const AgwFrame &f) {
    // The registration is the modem's, whatever channel it names.
    if (f.port != l.channel && f.kind != 'X') return;
    switch (f.kind) {
    case 'X': registered(l, f); return;
    case 'C': connected(l, f); return;
    case 'd': disconnected(l, f); return;
    case 'D':
        if ((l.state == AgwState::Up || l.state == AgwState::Releasing) && f.from == l.remote) {
            Tnc2Event e;
            e.kind = Tnc2EventKind::Data;
            e.data = f.data;
            tell(l, std::move(e));
        }
        return;
    case 'K': heard(l, f); return;
    case 'Y':
        if (l.state != AgwState::Down && f.to == l.remote) {
            Tnc2Event e;
            e.kind = Tnc2EventKind::Queued;
            e.count = long(u32_of(f.data));
            tell(l, std::move(e));
        }
        return;
    default: return; // versions, ports, the channel's queue, monitor texts
    }
}

void agw_link_deliver(AgwLink &l, Tnc2Layer &t, uint64_t now_ms) {
    while (!l.events.empty()) {
        std::vector<Tnc2Event> events = std::move(l.events);
        l.events.clear();
        for (const Tnc2Event &e : events) tnc2_event(t, e, now_ms);
    }
}
