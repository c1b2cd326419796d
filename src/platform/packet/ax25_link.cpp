// The AX.25 data link of modulo 8.
#include "platform/packet/ax25_link.h"

#include <algorithm>

namespace {

uint8_t next(uint8_t n) {
    return uint8_t((n + 1) & 7);
}

int window_k(const Ax25Link &l) {
    return std::clamp(l.params.k, 1, 7);
}

std::size_t n1_of(const Ax25Link &l) {
    return std::clamp<std::size_t>(l.params.n1, 1, AX25_INFO_MAX);
}

int n2_of(const Ax25Link &l) {
    return std::max(l.params.n2, 1);
}

// A deadline never falls on 0, which stands for a stopped timer.
uint64_t deadline(uint64_t now_ms, int ms) {
    return std::max<uint64_t>(1, now_ms + uint64_t(std::max(ms, 0)));
}

int clamp_t1(const Ax25Link &l, long ms) {
    int lo = std::max(l.params.t1_min_ms, 1), hi = std::max(l.params.t1_max_ms, lo);
    return int(std::clamp<long>(ms, lo, hi));
}

// Nothing measured yet: FRACK for each leg of the path there and back.
void init_t1(Ax25Link &l) {
    l.t1_ms = clamp_t1(l, long(l.params.frack_ms) * long(2 * l.path.size() + 1));
    l.srt_ms = l.t1_ms / 2;
}

void measure(Ax25Link &l, uint64_t rtt_ms) {
    long rtt = long(std::min<uint64_t>(rtt_ms, 600000));
    l.srt_ms = int((7L * l.srt_ms + rtt) / 8);
    l.t1_ms = clamp_t1(l, 2L * l.srt_ms);
}

void start_t1(Ax25Link &l, uint64_t now_ms) {
    l.t1_due = deadline(now_ms, ax25_t1_ms(l));
    l.t3_due = 0; // the two never run together
}

void start_t3(Ax25Link &l, uint64_t now_ms) {
    l.t3_due = l.params.t3_ms > 0 ? deadline(now_ms, l.params.t3_ms) : 0;
}

void emit(Ax25Link &l, const Ax25Frame &f) {
    l.out.push_back(ax25_encode(f));
    ++l.count.tx;
    if (f.kind == Ax25Kind::I) ++l.count.tx_i;
}

// A frame of ours to the peer of the link, over its path.
Ax25Frame to_peer(const Ax25Link &l, Ax25Kind kind, bool command, bool pf) {
    Ax25Frame f;
    f.to = l.peer;
    f.from = l.mycall;
    f.via = l.path;
    f.command = command;
    f.kind = kind;
    f.pf = pf;
    f.nr = l.vr;
    return f;
}

// A response to whoever sent in, back over the path it came.
void reply(Ax25Link &l, const Ax25Frame &in, Ax25Kind kind, std::string info = {}) {
    Ax25Frame f;
    f.to = in.from;
    f.to.flag = false;
    f.from = l.mycall;
    f.via = ax25_path_back(in.via);
    f.command = false;
    f.kind = kind;
    f.pf = in.pf;
    f.info = std::move(info);
    emit(l, f);
}

// FRMR for a command we do not take: the control it had, our variables, W.
void frame_reject(Ax25Link &l, const Ax25Frame &in, uint8_t control, bool linked) {
    std::string info(AX25_FRMR_INFO, '\0');
    info[0] = char(control);
    uint8_t vr = linked ? l.vr : 0, vs = linked ? l.vs : 0;
    info[1] = char(vr << 5 | (in.command ? 0 : 0x10) | vs << 1);
    info[2] = char(AX25_FRMR_W);
    reply(l, in, Ax25Kind::FRMR, std::move(info));
}

void supervise(Ax25Link &l, bool command, bool pf) {
    Ax25Frame f = to_peer(l, l.own_busy ? Ax25Kind::RNR : Ax25Kind::RR, command, pf);
    emit(l, f);
    l.ack_pending = false;
    l.t2_due = 0;
}

// RR or RNR with P=1: what has the peer got, is it ready.
void poll(Ax25Link &l, uint64_t now_ms) {
    supervise(l, true, true);
    ++l.count.polls;
    start_t1(l, now_ms);
}

void send_i(Ax25Link &l, uint8_t ns, uint64_t now_ms) {
    Ax25Frame f = to_peer(l, Ax25Kind::I, true, false);
    f.ns = ns;
    f.pid = AX25_PID_TEXT;
    f.info = l.window[ns].info;
    emit(l, f);
    // The frame carries the acknowledgement.
    l.ack_pending = false;
    l.t2_due = 0;
    if (l.t1_due == 0) start_t1(l, now_ms);
}

// The frames from V(A) on go again.
void resend(Ax25Link &l, uint64_t now_ms) {
    for (uint8_t n = l.va; n != l.vs; n = next(n)) {
        l.window[n].resent = true;
        l.window[n].sent_ms = now_ms;
        send_i(l, n, now_ms);
        ++l.count.resent;
    }
    start_t1(l, now_ms);
}

// V(A) up to nr, the frames before it done with. The newest one measures the round trip
// when it went once and the answer did not have to be asked for.
void take_ack(Ax25Link &l, uint8_t nr, uint64_t now_ms) {
    if (nr == l.va) return;
    l.rej_answered = false;
    const Ax25Sent &newest = l.window[(nr + 7) & 7];
    if (l.state == Ax25State::Connected && !newest.resent && now_ms >= newest.sent_ms)
        measure(l, now_ms - newest.sent_ms);
    while (l.va != nr) {
        l.window_bytes -= l.window[l.va].info.size();
        l.window[l.va].info.clear();
        l.va = next(l.va);
    }
}

void check_acked(Ax25Link &l, uint8_t nr, uint64_t now_ms) {
    if (l.peer_busy) {
        take_ack(l, nr, now_ms);
        if (l.t1_due == 0) start_t1(l, now_ms); // the busy peer is polled each T1
    } else if (nr == l.vs) {
        take_ack(l, nr, now_ms);
        l.t1_due = 0;
        start_t3(l, now_ms);
    } else if (nr != l.va) {
        take_ack(l, nr, now_ms);
        start_t1(l, now_ms);
    }
}

// An acknowledgement in timer recovery that is not the answer to the poll. Once it
// covers everything sent, the recovery is over: polls lost on the way would otherwise
// use up the retries of a peer that is plainly there and has everything.
void recovery_ack(Ax25Link &l, uint8_t nr, uint64_t now_ms) {
    take_ack(l, nr, now_ms);
    if (l.vs != l.va || l.peer_busy) return;
    l.t1_due = 0;
    l.rc = 0;
    l.state = Ax25State::Connected;
    start_t3(l, now_ms);
}

bool nr_valid(const Ax25Link &l, uint8_t nr) {
    return ((nr - l.va) & 7) <= ((l.vs - l.va) & 7);
}

std::size_t drop_all(Ax25Link &l) {
    std::size_t n = l.window_bytes + l.queued_bytes;
    for (Ax25Sent &s : l.window) s.info.clear();
    l.queue.clear();
    l.window_bytes = l.queued_bytes = 0;
    l.va = l.vs;
    l.dropped += n;
    return n;
}

// The frames out go back to the head of the queue, to go again on the new link.
std::size_t requeue(Ax25Link &l) {
    std::size_t n = l.window_bytes;
    for (uint8_t s = l.vs; s != l.va;) {
        s = uint8_t((s + 7) & 7);
        l.queue.push_front(std::move(l.window[s].info));
        l.window[s].info.clear();
    }
    l.queued_bytes += n;
    l.window_bytes = 0;
    l.vs = l.va;
    return n;
}

void clear_variables(Ax25Link &l) {
    l.vs = l.va = l.vr = 0;
    l.peer_spoke = l.rej_answered = false;
    l.rc = 0;
    l.peer_busy = l.reject_sent = l.ack_pending = false;
    l.t1_due = l.t2_due = l.t3_due = 0;
}

void event(Ax25Link &l, Ax25EventKind kind, Ax25Reason reason, std::size_t dropped = 0) {
    Ax25Event e;
    e.kind = kind;
    e.reason = reason;
    e.call = ax25_address_text(l.peer);
    e.dropped = dropped;
    l.events.push_back(std::move(e));
}

void link_down(Ax25Link &l, Ax25Reason reason) {
    drop_all(l);
    event(l, Ax25EventKind::Disconnected, reason, l.dropped);
    clear_variables(l);
    l.state = Ax25State::Disconnected;
    l.disc_pending = l.relink = false;
    l.drain_due = 0;
    l.dropped = 0;
    l.peer = {};
    l.path.clear();
}

// SABM, and wait for the UA.
void establish(Ax25Link &l, uint64_t now_ms) {
    requeue(l);
    clear_variables(l);
    emit(l, to_peer(l, Ax25Kind::SABM, true, true));
    l.state = Ax25State::Connecting;
    start_t1(l, now_ms);
}

// The link is set up again after an error; the layer is told, the data goes on.
void reestablish(Ax25Link &l, Ax25Reason reason, uint64_t now_ms) {
    event(l, Ax25EventKind::Reset, reason, l.window_bytes);
    l.relink = true;
    establish(l, now_ms);
}

void release(Ax25Link &l, uint64_t now_ms) {
    l.disc_pending = false;
    l.drain_due = 0;
    l.t2_due = l.t3_due = 0;
    l.rc = 0;
    emit(l, to_peer(l, Ax25Kind::DISC, true, true));
    l.state = Ax25State::Releasing;
    start_t1(l, now_ms);
}

// Queued data into I frames while the window and the peer allow.
void push(Ax25Link &l, uint64_t now_ms) {
    while (l.state == Ax25State::Connected && !l.peer_busy && ax25_outstanding(l) < window_k(l) &&
           !l.queue.empty()) {
        Ax25Sent &s = l.window[l.vs];
        s.info = std::move(l.queue.front());
        l.queue.pop_front();
        l.queued_bytes -= s.info.size();
        l.window_bytes += s.info.size();
        s.sent_ms = now_ms;
        s.resent = false;
        send_i(l, l.vs, now_ms);
        l.vs = next(l.vs);
    }
    if (l.disc_pending && l.state == Ax25State::Connected && ax25_queued(l) == 0)
        release(l, now_ms);
}

void deliver(Ax25Link &l, const std::string &data) {
    if (data.empty()) return;
    if (!l.events.empty() && l.events.back().kind == Ax25EventKind::Data) {
        l.events.back().data += data;
        return;
    }
    Ax25Event e;
    e.kind = Ax25EventKind::Data;
    e.call = ax25_address_text(l.peer);
    e.data = data;
    l.events.push_back(std::move(e));
}

void accept(Ax25Link &l, const Ax25Frame &f, uint64_t now_ms) {
    l.peer = f.from;
    l.peer.flag = false;
    l.path = ax25_path_back(f.via);
    clear_variables(l);
    l.disc_pending = l.relink = false;
    l.dropped = 0;
    init_t1(l);
    reply(l, f, Ax25Kind::UA);
    l.state = Ax25State::Connected;
    start_t3(l, now_ms);
    Ax25Event e;
    e.kind = Ax25EventKind::Connected;
    e.call = ax25_address_text(l.peer);
    e.incoming = true;
    l.events.push_back(std::move(e));
}

// A frame for us from a station we have no link with.
void from_stranger(Ax25Link &l, const Ax25Frame &f, uint8_t control, uint64_t now_ms) {
    if (!f.command) {
        ++l.count.ignored;
        return;
    }
    switch (f.kind) {
    case Ax25Kind::SABM:
        if (l.state == Ax25State::Disconnected && l.params.conok)
            accept(l, f, now_ms);
        else
            reply(l, f, Ax25Kind::DM); // busy with another link, or refusing
        return;
    // A v2.2 station takes DM to SABME as "v2.0 here" and sends SABM next; FRMR to XID
    // as "no XID, the defaults of v2.0".
    case Ax25Kind::SABME:
    case Ax25Kind::DISC: reply(l, f, Ax25Kind::DM); return;
    case Ax25Kind::XID: frame_reject(l, f, control, false); return;
    case Ax25Kind::TEST: reply(l, f, Ax25Kind::TEST, f.info); return;
    case Ax25Kind::UI: return;
    default:
        if (f.pf)
            reply(l, f, Ax25Kind::DM);
        else
            ++l.count.ignored;
        return;
    }
}

void i_frame(Ax25Link &l, const Ax25Frame &f, uint64_t now_ms) {
    if (!f.command) {
        ++l.count.ignored;
        return;
    }
    if (l.state == Ax25State::Connected)
        check_acked(l, f.nr, now_ms);
    else
        recovery_ack(l, f.nr, now_ms);
    if (l.own_busy) {
        if (f.pf) supervise(l, false, true);
        return;
    }
    if (f.ns == l.vr) {
        l.vr = next(l.vr);
        l.reject_sent = false;
        deliver(l, f.info);
        if (f.pf) {
            supervise(l, false, true);
        } else if (!l.ack_pending) {
            l.ack_pending = true;
            l.t2_due = deadline(now_ms, l.params.t2_ms);
        }
    } else if (f.ns == ((l.vr + 7) & 7)) {
        // The frame before V(R) cannot be a new one in a window of 7 or less: our
        // acknowledgement was lost, or the frame came twice. No REJ for it.
        ++l.count.duplicate;
        if (f.pf) supervise(l, false, true);
    } else {
        ++l.count.sequence;
        if (!l.reject_sent) {
            emit(l, to_peer(l, Ax25Kind::REJ, false, f.pf));
            l.reject_sent = true;
            l.ack_pending = false;
            l.t2_due = 0;
            ++l.count.rej_sent;
        } else if (f.pf) {
            supervise(l, false, true);
        }
    }
}

void s_frame(Ax25Link &l, const Ax25Frame &f, uint64_t now_ms) {
    l.peer_busy = f.kind == Ax25Kind::RNR;
    bool rej = f.kind == Ax25Kind::REJ || f.kind == Ax25Kind::SREJ;
    // In timer recovery the peer's own poll tells its V(R) as well as the answer to ours
    // would: both sides polling over a bad channel would otherwise wait for answers that
    // keep getting lost, and give up a link that works.
    bool final = f.pf;
    if (f.command && f.pf) supervise(l, false, true);
    if (l.state == Ax25State::Connected) {
        if (rej && l.rej_answered && f.nr == l.va) {
            // Some stacks send a REJ for every frame after the gap: the frames went
            // again for the first, T1 covers the rest.
            return;
        }
        if (rej) {
            // SREJ is never asked for (no XID here): going back to N(R) covers it too.
            take_ack(l, f.nr, now_ms);
            l.t1_due = 0;
            if (l.vs != l.va) {
                resend(l, now_ms);
                l.rej_answered = true;
            } else {
                start_t3(l, now_ms);
            }
        } else {
            check_acked(l, f.nr, now_ms);
        }
        return;
    }
    // Timer recovery: the answer to our poll ends it, or everything acknowledged.
    if (!final) {
        recovery_ack(l, f.nr, now_ms);
        return;
    }
    take_ack(l, f.nr, now_ms);
    l.t1_due = 0;
    l.rc = 0; // an answered poll: a busy peer keeps the link
    l.state = Ax25State::Connected;
    if (l.peer_busy)
        start_t1(l, now_ms);
    else if (l.vs != l.va)
        resend(l, now_ms);
    else
        start_t3(l, now_ms);
}

// A frame from the peer of the link.
void from_peer(Ax25Link &l, const Ax25Frame &f, uint8_t control, uint64_t now_ms) {
    const bool up = l.state == Ax25State::Connected || l.state == Ax25State::Recovery;
    switch (f.kind) {
    case Ax25Kind::SABM:
        if (!f.command) break;
        if (l.state == Ax25State::Releasing) {
            reply(l, f, Ax25Kind::DM);
        } else if (l.state == Ax25State::Connecting) {
            reply(l, f, Ax25Kind::UA); // both called at once: our UA is still awaited
        } else if (!l.peer_spoke) {
            // Nothing came from the peer since the link came up: this is its SABM again,
            // our UA having been slow or lost. There is nothing to start again; a reset
            // would send our frames twice and tell the layer of a reset that was none.
            reply(l, f, Ax25Kind::UA);
        } else {
            // The peer started again: what it had not acknowledged goes again.
            reply(l, f, Ax25Kind::UA);
            std::size_t again = requeue(l);
            clear_variables(l);
            l.state = Ax25State::Connected;
            start_t3(l, now_ms);
            event(l, Ax25EventKind::Reset, Ax25Reason::PeerReset, again);
        }
        return;
    case Ax25Kind::SABME:
        if (f.command) reply(l, f, Ax25Kind::DM);
        return;
    case Ax25Kind::DISC:
        if (!f.command) break;
        if (up) {
            reply(l, f, Ax25Kind::UA);
            link_down(l, Ax25Reason::Peer);
        } else {
            reply(l, f, l.state == Ax25State::Releasing ? Ax25Kind::UA : Ax25Kind::DM);
        }
        return;
    case Ax25Kind::UA:
        if (f.command || !f.pf) break;
        if (l.state == Ax25State::Connecting) {
            bool first = !l.relink;
            clear_variables(l);
            l.relink = false;
            l.state = Ax25State::Connected;
            start_t3(l, now_ms);
            if (first) {
                Ax25Event e;
                e.kind = Ax25EventKind::Connected;
                e.call = ax25_address_text(l.peer);
                l.events.push_back(std::move(e));
            }
            return;
        }
        if (l.state == Ax25State::Releasing) {
            link_down(l, Ax25Reason::Asked);
            return;
        }
        break; // a late answer to a SABM sent twice: the link is up already
    case Ax25Kind::DM:
        if (f.command) break;
        if (up) {
            link_down(l, Ax25Reason::Peer);
        } else if (f.pf) {
            link_down(l, l.state == Ax25State::Releasing ? Ax25Reason::Asked
                         : l.relink                      ? Ax25Reason::Peer
                                                         : Ax25Reason::Refused);
        } else {
            break;
        }
        return;
    case Ax25Kind::FRMR:
        if (f.command || !up) break;
        reestablish(l, Ax25Reason::FrameReject, now_ms);
        return;
    case Ax25Kind::XID:
        if (f.command) frame_reject(l, f, control, up);
        return;
    case Ax25Kind::TEST:
        if (f.command) reply(l, f, Ax25Kind::TEST, f.info);
        return;
    case Ax25Kind::UI: return;
    case Ax25Kind::I:
    case Ax25Kind::RR:
    case Ax25Kind::RNR:
    case Ax25Kind::REJ:
    case Ax25Kind::SREJ:
        if (!up) {
            if (l.state == Ax25State::Releasing && f.command && f.pf)
                reply(l, f, Ax25Kind::DM);
            else
                ++l.count.ignored;
            return;
        }
        if (!nr_valid(l, f.nr)) {
            reestablish(l, Ax25Reason::BadNr, now_ms);
            return;
        }
        l.peer_spoke = true;
        if (f.kind == Ax25Kind::I)
            i_frame(l, f, now_ms);
        else
            s_frame(l, f, now_ms);
        return;
    }
    ++l.count.ignored;
}

void t1_expired(Ax25Link &l, uint64_t now_ms) {
    ++l.count.t1_expired;
    l.rej_answered = false;
    switch (l.state) {
    case Ax25State::Disconnected: return;
    case Ax25State::Connecting:
        if (l.rc >= n2_of(l)) {
            link_down(l, Ax25Reason::Retries);
            return;
        }
        ++l.rc;
        emit(l, to_peer(l, Ax25Kind::SABM, true, true));
        start_t1(l, now_ms);
        return;
    case Ax25State::Releasing:
        if (l.rc >= n2_of(l)) {
            link_down(l, Ax25Reason::Asked);
            return;
        }
        ++l.rc;
        emit(l, to_peer(l, Ax25Kind::DISC, true, true));
        start_t1(l, now_ms);
        return;
    case Ax25State::Connected:
        l.rc = 1;
        l.state = Ax25State::Recovery;
        poll(l, now_ms);
        return;
    case Ax25State::Recovery:
        if (l.rc >= n2_of(l)) {
            emit(l, to_peer(l, Ax25Kind::DM, false, false));
            link_down(l, Ax25Reason::Retries);
            return;
        }
        ++l.rc;
        poll(l, now_ms);
        return;
    }
}

} // namespace

bool ax25_start(Ax25Link &l, std::string_view mycall) {
    Ax25Params params = l.params;
    l = Ax25Link{};
    l.params = params;
    return ax25_address(mycall, l.mycall);
}

bool ax25_connect(Ax25Link &l, std::string_view call, const std::vector<std::string> &via,
                  uint64_t now_ms) {
    if (l.state != Ax25State::Disconnected || l.mycall.call.empty() || via.size() > AX25_VIA_MAX)
        return false;
    Ax25Address peer;
    std::vector<Ax25Address> path(via.size());
    if (!ax25_address(call, peer)) return false;
    for (std::size_t i = 0; i < via.size(); ++i)
        if (!ax25_address(via[i], path[i])) return false;
    l.peer = peer;
    l.path = std::move(path);
    l.relink = l.disc_pending = false;
    l.dropped = 0;
    init_t1(l);
    establish(l, now_ms);
    return true;
}

std::size_t ax25_disconnect(Ax25Link &l, bool drain, uint64_t now_ms) {
    switch (l.state) {
    case Ax25State::Disconnected:
    case Ax25State::Releasing: return 0;
    case Ax25State::Connecting: {
        // The SABM may have been taken: one DISC tells the peer, and the link is down.
        std::size_t n = drop_all(l);
        emit(l, to_peer(l, Ax25Kind::DISC, true, true));
        link_down(l, Ax25Reason::Asked);
        return n;
    }
    case Ax25State::Connected:
    case Ax25State::Recovery: break;
    }
    if (drain && ax25_queued(l) > 0) {
        if (!l.disc_pending) l.drain_due = deadline(now_ms, l.params.drain_ms);
        l.disc_pending = true;
        return 0;
    }
    std::size_t n = drop_all(l);
    release(l, now_ms);
    return n;
}

std::size_t ax25_send(Ax25Link &l, std::string_view data, uint64_t now_ms) {
    if (l.disc_pending || l.state == Ax25State::Disconnected || l.state == Ax25State::Releasing)
        return 0;
    std::size_t room = AX25_QUEUE_MAX - std::min(AX25_QUEUE_MAX, ax25_queued(l));
    std::size_t taken = std::min(room, data.size());
    const std::size_t n1 = n1_of(l);
    for (std::size_t at = 0; at < taken; at += n1) {
        l.queue.emplace_back(data.substr(at, std::min(n1, taken - at)));
        l.queued_bytes += l.queue.back().size();
    }
    push(l, now_ms);
    return taken;
}

bool ax25_send_ui(Ax25Link &l, std::string_view dest, const std::vector<std::string> &via,
                  uint8_t pid, std::string_view info) {
    Ax25Frame f;
    if (l.mycall.call.empty() || via.size() > AX25_VIA_MAX || info.size() > AX25_INFO_MAX ||
        !ax25_address(dest, f.to))
        return false;
    f.via.resize(via.size());
    for (std::size_t i = 0; i < via.size(); ++i)
        if (!ax25_address(via[i], f.via[i])) return false;
    f.from = l.mycall;
    f.command = true;
    f.kind = Ax25Kind::UI;
    f.pid = pid;
    f.info = std::string(info);
    emit(l, f);
    return true;
}

void ax25_set_busy(Ax25Link &l, bool busy, uint64_t now_ms) {
    if (l.own_busy == busy) return;
    l.own_busy = busy;
    if (l.state == Ax25State::Connected || l.state == Ax25State::Recovery)
        supervise(l, false, false);
    push(l, now_ms);
}

void ax25_input(Ax25Link &l, std::string_view bytes, uint64_t now_ms) {
    Ax25Frame f;
    if (ax25_decode(bytes, f) != Ax25Bad::None) {
        ++l.count.broken;
        return;
    }
    if (l.monitor) {
        Ax25Event e;
        e.kind = Ax25EventKind::Heard;
        e.frame = f;
        l.events.push_back(std::move(e));
    }
    // Not ours, or heard before the digipeaters have all repeated it.
    if (l.mycall.call.empty() || !ax25_same(f.to, l.mycall) || !ax25_repeated(f)) {
        ++l.count.others;
        return;
    }
    uint8_t control = uint8_t(bytes[(2 + f.via.size()) * AX25_ADDR_SIZE]);
    if (l.state != Ax25State::Disconnected && ax25_same(f.from, l.peer))
        from_peer(l, f, control, now_ms);
    else
        from_stranger(l, f, control, now_ms);
    push(l, now_ms);
}

void ax25_tick(Ax25Link &l, uint64_t now_ms) {
    if (l.t2_due != 0 && now_ms >= l.t2_due) {
        l.t2_due = 0;
        if (l.ack_pending && (l.state == Ax25State::Connected || l.state == Ax25State::Recovery))
            supervise(l, false, false);
    }
    if (l.t1_due != 0 && now_ms >= l.t1_due) {
        l.t1_due = 0;
        t1_expired(l, now_ms);
    }
    if (l.t3_due != 0 && now_ms >= l.t3_due) {
        l.t3_due = 0;
        if (l.state == Ax25State::Connected) {
            l.rc = 0;
            l.state = Ax25State::Recovery;
            poll(l, now_ms);
        }
    }
    if (l.drain_due != 0 && now_ms >= l.drain_due) {
        l.drain_due = 0;
        if (l.disc_pending && (l.state == Ax25State::Connected || l.state == Ax25State::Recovery)) {
            drop_all(l);
            release(l, now_ms);
        }
    }
    push(l, now_ms);
}

int ax25_next_ms(const Ax25Link &l, uint64_t now_ms) {
    uint64_t due = 0;
    for (uint64_t d : {l.t1_due, l.t2_due, l.t3_due, l.drain_due})
        if (d != 0 && (due == 0 || d < due)) due = d;
    if (due == 0) return -1;
    return due <= now_ms ? 0 : int(std::min<uint64_t>(due - now_ms, 0x7FFFFFFF));
}

std::size_t ax25_queued(const Ax25Link &l) {
    return l.window_bytes + l.queued_bytes;
}

bool ax25_held(const Ax25Link &l) {
    return l.queued_bytes >= std::max<std::size_t>(l.params.hold_bytes, 1);
}

int ax25_outstanding(const Ax25Link &l) {
    return (l.vs - l.va) & 7;
}

int ax25_t1_ms(const Ax25Link &l) {
    return clamp_t1(l, long(l.t1_ms) + long(l.rc) * l.params.t1_step_ms);
}
