// The TNC-2 command layer's link over a KISS TNC: the program's own AX.25 link.
#include "platform/packet/kiss_link.h"

#include <algorithm>

namespace {

KissLink &kiss(void *ctx) {
    return *static_cast<KissLink *>(ctx);
}

// The link's frames since the last look, into the KISS stream for the TNC.
void flush(KissLink &l) {
    for (const std::string &frame : l.ax.out)
        l.to_tnc += kiss_encode(l.channel, KissCmd::Data, frame);
    l.ax.out.clear();
}

// A fresh link for the call the layer gave, the parameters kept; every frame heard is
// told, for MONITOR and MHEARD.
void restart(KissLink &l) {
    l.call_pending = false;
    std::vector<std::string> out = std::move(l.ax.out);
    if (!ax25_start(l.ax, l.mycall)) l.ax.mycall = Ax25Address{};
    l.ax.monitor = true;
    l.ax.out = std::move(out);
}

Tnc2Reason reason_of(Ax25Reason r) {
    switch (r) {
    case Ax25Reason::Refused: return Tnc2Reason::Refused;
    case Ax25Reason::Retries: return Tnc2Reason::Retries;
    case Ax25Reason::Peer: return Tnc2Reason::Peer;
    case Ax25Reason::FrameReject:
    case Ax25Reason::BadNr:
    case Ax25Reason::PeerReset: return Tnc2Reason::Reset;
    case Ax25Reason::None:
    case Ax25Reason::Asked: break;
    }
    return Tnc2Reason::Asked;
}

// The link's events as the layer's. before: the packets the link held before the step
// that made them, which a link that went down on its own has given up; one the layer
// took down itself has been told so by the layer. The count goes to the layer whenever it
// changes, so that a held terminal goes on as soon as the peer has acknowledged.
void take_events(KissLink &l, long before) {
    std::vector<Ax25Event> events = std::move(l.ax.events);
    l.ax.events.clear();
    for (Ax25Event &a : events) {
        Tnc2Event e;
        e.call = a.call;
        switch (a.kind) {
        case Ax25EventKind::Connected:
            e.kind = Tnc2EventKind::Connected;
            e.incoming = a.incoming;
            break;
        case Ax25EventKind::Disconnected:
            e.kind = Tnc2EventKind::Disconnected;
            e.reason = reason_of(a.reason);
            e.count = a.reason != Ax25Reason::Asked && a.dropped > 0 ? std::max(before, 1L) : 0;
            break;
        case Ax25EventKind::Data:
            e.kind = Tnc2EventKind::Data;
            e.data = std::move(a.data);
            break;
        case Ax25EventKind::Heard:
            e.kind = Tnc2EventKind::Heard;
            e.frame = std::move(a.frame);
            break;
        case Ax25EventKind::Reset: continue; // the link goes on, what it held sent again
        }
        l.events.push_back(std::move(e));
    }
    // The call given while a link was being released is taken once it is down.
    if (l.call_pending && l.ax.state == Ax25State::Disconnected) restart(l);
    long now = kiss_link_packets(l);
    if (now != l.told) {
        l.told = now;
        Tnc2Event e;
        e.kind = Tnc2EventKind::Queued;
        e.count = now;
        l.events.push_back(std::move(e));
    }
    flush(l);
}

void set_call(void *ctx, const std::string &call) {
    KissLink &l = kiss(ctx);
    l.mycall = call;
    l.call_pending = true;
    if (l.ax.state != Ax25State::Disconnected) return;
    restart(l);
    if (!call.empty() && l.ax.mycall.call.empty()) {
        Tnc2Event e;
        e.kind = Tnc2EventKind::CallRefused;
        e.call = call;
        l.events.push_back(std::move(e));
        l.mycall.clear();
    }
}

void connect(void *ctx, const std::string &call, const std::vector<std::string> &via,
             uint64_t now_ms) {
    KissLink &l = kiss(ctx);
    const long before = kiss_link_packets(l);
    // A release still waiting for its answer is given up for the new link.
    if (l.ax.state != Ax25State::Disconnected) restart(l);
    if (!ax25_connect(l.ax, call, via, now_ms)) {
        Tnc2Event e;
        e.kind = Tnc2EventKind::Disconnected;
        e.reason = Tnc2Reason::Refused;
        e.call = call;
        l.events.push_back(std::move(e));
    }
    take_events(l, before);
}

void disconnect(void *ctx, uint64_t now_ms) {
    KissLink &l = kiss(ctx);
    const long before = kiss_link_packets(l);
    ax25_disconnect(l.ax, false, now_ms);
    take_events(l, before);
}

void send(void *ctx, std::string_view data, uint64_t now_ms) {
    KissLink &l = kiss(ctx);
    const long before = kiss_link_packets(l);
    ax25_send(l.ax, data, now_ms);
    take_events(l, before);
}

void send_ui(void *ctx, const std::string &dest, const std::vector<std::string> &via, uint8_t pid,
             std::string_view info) {
    KissLink &l = kiss(ctx);
    ax25_send_ui(l.ax, dest, via, pid, info);
    flush(l);
}

void ask_queued(void *ctx) {
    KissLink &l = kiss(ctx);
    l.told = kiss_link_packets(l);
    Tnc2Event e;
    e.kind = Tnc2EventKind::Queued;
    e.count = l.told;
    l.events.push_back(std::move(e));
}

void tnc_param(KissLink &l, KissCmd command, int value) {
    l.to_tnc += kiss_param(l.channel, command, uint8_t(std::clamp(value, 0, 255)));
}

// In the TNC-2's units: seconds for FRACK, 100 ms for RESPTIME, 10 s for CHECK, 10 ms for
// TXDELAY and SLOTTIME (the KISS units too).
void set_param(void *ctx, Tnc2P p, int value) {
    KissLink &l = kiss(ctx);
    Ax25Params &a = l.ax.params;
    switch (p) {
    case Tnc2P::Maxframe: a.k = std::clamp(value, 1, 7); return;
    case Tnc2P::Paclen: a.n1 = value <= 0 ? 256 : std::size_t(std::min(value, 256)); return;
    case Tnc2P::Frack: a.frack_ms = std::max(value, 1) * 1000; return;
    // 0 is "for ever" on a TNC-2: a link that never gives up holds the terminal for ever.
    case Tnc2P::Retry: a.n2 = value <= 0 ? 15 : value; return;
    case Tnc2P::Resptime: a.t2_ms = std::max(value, 0) * 100; return;
    case Tnc2P::Check: a.t3_ms = std::max(value, 0) * 10000; return;
    case Tnc2P::Conok: a.conok = value != 0; return;
    case Tnc2P::Txdelay: tnc_param(l, KissCmd::TxDelay, value); return;
    case Tnc2P::Persist: tnc_param(l, KissCmd::Persist, value); return;
    case Tnc2P::Slottime: tnc_param(l, KissCmd::SlotTime, value); return;
    case Tnc2P::Fulldup: tnc_param(l, KissCmd::FullDuplex, value != 0 ? 1 : 0); return;
    default: return; // DWAIT, PPERSIST: kept by the layer, no KISS command has them
    }
}

} // namespace

const Tnc2LinkOps KISS_LINK_OPS{
    .set_call = set_call,
    .connect = connect,
    .disconnect = disconnect,
    .send = send,
    .send_ui = send_ui,
    .ask_queued = ask_queued,
    .set_param = set_param,
    .via_max = AX25_VIA_MAX,
};

void kiss_link_start(KissLink &l, uint8_t channel) {
    Ax25Params params = l.ax.params;
    l = KissLink{};
    l.ax.params = params;
    l.ax.monitor = true;
    l.channel = uint8_t(channel & 0x0F);
    l.to_tnc.assign(1, char(KISS_FEND));
}

void kiss_link_feed(KissLink &l, const uint8_t *p, std::size_t n, uint64_t now_ms) {
    kiss_feed(l.reader, p, n);
    KissFrame f;
    while (kiss_take(l.reader, f)) {
        if (f.port != l.channel || f.command != uint8_t(KissCmd::Data)) {
            ++l.skipped;
            continue;
        }
        const long before = kiss_link_packets(l);
        ax25_input(l.ax, f.data, now_ms);
        take_events(l, before);
    }
}

void kiss_link_tick(KissLink &l, uint64_t now_ms) {
    const long before = kiss_link_packets(l);
    ax25_tick(l.ax, now_ms);
    take_events(l, before);
}

int kiss_link_next_ms(const KissLink &l, uint64_t now_ms) {
    return ax25_next_ms(l.ax, now_ms);
}

void kiss_link_busy(KissLink &l, bool busy, uint64_t now_ms) {
    const long before = kiss_link_packets(l);
    ax25_set_busy(l.ax, busy, now_ms);
    take_events(l, before);
}

bool kiss_link_held(const KissLink &l) {
    return ax25_held(l.ax);
}

long kiss_link_packets(const KissLink &l) {
    return long(ax25_outstanding(l.ax)) + long(l.ax.queue.size());
}

void kiss_link_deliver(KissLink &l, Tnc2Layer &t, uint64_t now_ms) {
    while (!l.events.empty()) {
        std::vector<Tnc2Event> events = std::move(l.events);
        l.events.clear();
        for (const Tnc2Event &e : events) tnc2_event(t, e, now_ms);
    }
}
