// The link to the NAPLPS decoder: one non-blocking socket and one buffer of framed
// messages. The bytes to decode are copied into the open 'D' message in place; its header
// is written when the message is closed, at a send or when it is full.
#include "platform/system/naplps_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/env.h"

NaplpsLinkState naplps_link_state;

namespace {

constexpr std::size_t HEADER = 3;
constexpr std::size_t D_MAX = 65535;
// Room past the bytes to decode for the query and 'I', so that a decoder that has
// stopped reading can still be asked whether it is there.
constexpr std::size_t CONTROL_ROOM = 64;
constexpr std::size_t WIRE_CAP = NAPLPS_BUFFER + CONTROL_ROOM;
constexpr std::size_t NONE = std::size_t(-1);
constexpr std::array<uint8_t, 9> ANSWER{NAPLPS_VERSION, 0x41, 0x5E, 'n', 'a', 'p', 'l', 'p', 's'};

int link_fd = -1;
std::array<uint8_t, WIRE_CAP> wire;
std::size_t head = 0, tail = 0; // the framed bytes not yet sent
std::size_t open_at = NONE;     // the header of the 'D' message being gathered
// The message that head is inside of, once its header has gone: where it ends, and how
// many bytes to decode it carries (0 for another type), so that what a closed link held
// can be counted.
std::size_t frame_end = 0;
std::size_t frame_data = 0;
bool blocked = false; // the socket refused a send since the last flush
int patience_ms = 0;
// Bytes to decode that never reached the decoder: all of them, those told, and those
// counted at the last look (a count that has stopped growing is told).
uint64_t dropped = 0;
uint64_t told = 0;
uint64_t seen = 0;

void close_open() {
    NaplpsLinkState &s = naplps_link_state;
    if (open_at == NONE) return;
    std::size_t end = std::size_t(s.pos - wire.data());
    std::size_t len = end - open_at - HEADER;
    if (len == 0) {
        tail = open_at;
    } else {
        wire[open_at + 1] = uint8_t(len >> 8);
        wire[open_at + 2] = uint8_t(len);
        tail = end;
    }
    open_at = NONE;
    s.pos = s.end = nullptr;
}

bool pending() {
    const NaplpsLinkState &s = naplps_link_state;
    return head < tail || (open_at != NONE && s.pos > wire.data() + open_at + HEADER);
}

void compact() {
    if (head == 0) return;
    std::memmove(wire.data(), wire.data() + head, tail - head);
    frame_end -= head;
    tail -= head;
    head = 0;
}

std::size_t length_at(std::size_t at) {
    return std::size_t(wire[at + 1]) << 8 | wire[at + 2];
}

// After a send: the headers that head has passed are read while they are still here.
void pass_headers() {
    while (frame_end < head) {
        frame_data = wire[frame_end] == 'D' ? length_at(frame_end) : 0;
        frame_end += HEADER + length_at(frame_end);
    }
}

// The bytes to decode that are queued and not yet sent.
uint64_t unsent() {
    uint64_t n = 0;
    std::size_t at = head;
    if (frame_end > head) {
        n += std::min(frame_data, frame_end - head);
        at = frame_end;
    }
    for (; at < tail; at += HEADER + length_at(at))
        if (wire[at] == 'D') n += length_at(at);
    if (open_at != NONE) n += std::size_t(naplps_link_state.pos - wire.data()) - open_at - HEADER;
    return n;
}

// What the link held is dropped with it, and counted.
void link_close() {
    dropped += unsent();
    if (link_fd >= 0) ::close(link_fd);
    link_fd = -1;
    head = tail = frame_end = frame_data = 0;
    open_at = NONE;
    naplps_link_state = {};
    blocked = false;
}

// Sends as much as the socket takes now. False when the link closed.
bool send_now() {
    close_open();
    while (head < tail) {
        ssize_t n = ::send(link_fd, wire.data() + head, tail - head, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            head += std::size_t(n);
            pass_headers();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            blocked = true;
            break;
        } else {
            link_close(); // EPIPE, ECONNRESET: the decoder is gone
            return false;
        }
    }
    if (head == tail) head = tail = frame_end = frame_data = 0;
    return true;
}

// Opens a 'D' message when the buffer has room for its header and a byte.
bool open_message() {
    if (tail + HEADER + 1 > NAPLPS_BUFFER) compact();
    if (tail + HEADER + 1 > NAPLPS_BUFFER) return false;
    open_at = tail;
    wire[open_at] = 'D';
    NaplpsLinkState &s = naplps_link_state;
    s.pos = wire.data() + open_at + HEADER;
    std::size_t limit = open_at + HEADER + D_MAX;
    s.end = wire.data() + (limit < NAPLPS_BUFFER ? limit : NAPLPS_BUFFER);
    return true;
}

// Waits up to ms for the socket to take more; false when it did not.
bool wait_writable(int ms) {
    pollfd p{link_fd, POLLOUT, 0};
    int r;
    while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return r > 0;
}

bool control(uint8_t type, const uint8_t *payload, std::size_t n) {
    close_open();
    if (tail + HEADER + n > WIRE_CAP) compact();
    if (tail + HEADER + n > WIRE_CAP && send_now()) compact();
    if (link_fd < 0 || tail + HEADER + n > WIRE_CAP) return false;
    wire[tail++] = type;
    wire[tail++] = uint8_t(n >> 8);
    wire[tail++] = uint8_t(n);
    if (n > 0) std::memcpy(wire.data() + tail, payload, n);
    tail += n;
    return true;
}

int ms_left(uint64_t deadline) {
    uint64_t now = host_monotonic_ms();
    return now >= deadline ? 0 : int(deadline - now);
}

bool link_connect(uint64_t deadline) {
    std::string path = host_naplps_path();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // Children of the terminal (the shell, the printer's command) never inherit it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int r = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        r = ::poll(&p, 1, ms_left(deadline)) > 0 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0
                ? 0
                : -1;
    }
    // A peer of another user is no peer at all.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (r != 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        cred.uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    link_fd = fd;
    head = tail = frame_end = frame_data = 0;
    open_at = NONE;
    blocked = false;
    return true;
}

// Reads the decoder's messages until its answer: 1 right, 0 wrong, -1 not yet.
struct AnswerReader {
    std::array<uint8_t, HEADER + ANSWER.size()> got{};
    std::size_t have = 0;
    std::size_t skip = 0; // of a message of another type

    int take(const uint8_t *p, std::size_t n) {
        for (std::size_t i = 0; i < n; i++) {
            if (skip > 0) {
                skip--;
                continue;
            }
            got[have++] = p[i];
            if (have < HEADER) continue;
            std::size_t len = std::size_t(got[1]) << 8 | got[2];
            if (got[0] != 'M') {
                if (have == HEADER) {
                    skip = len;
                    have = 0;
                }
                continue;
            }
            if (len != ANSWER.size()) return 0;
            if (have == HEADER + len)
                return std::memcmp(got.data() + HEADER, ANSWER.data(), len) == 0 ? 1 : 0;
        }
        return -1;
    }
};

} // namespace

std::string host_naplps_path() {
    if (const char *v = host_getenv("KESTRAM_NAPLPS"); v != nullptr && *v != '\0') return v;
    if (const char *v = host_getenv("XDG_RUNTIME_DIR"); v != nullptr && *v != '\0')
        return std::string(v) + "/kestram-naplps.sock";
    return "/tmp/kestram-naplps-" + std::to_string(::geteuid()) + ".sock";
}

namespace {

enum class Answer { Found, Absent, Gone };

// Asks the decoder on the open link within the deadline. Gone: the connection was dead
// (closed by the decoder, reset, hung up), and has been closed.
Answer ask(uint64_t deadline) {
    const uint8_t version = NAPLPS_VERSION;
    if (!control('Q', &version, 1)) return Answer::Absent;
    AnswerReader reader;
    for (;;) {
        if (!send_now()) return Answer::Gone;
        int left = ms_left(deadline);
        if (left == 0) return Answer::Absent;
        pollfd p{link_fd, short(POLLIN | (pending() ? POLLOUT : 0)), 0};
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return Answer::Absent;
        if ((p.revents & POLLIN) != 0) {
            std::array<uint8_t, 512> buf;
            ssize_t n = ::recv(link_fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                link_close();
                return Answer::Gone;
            }
            int answer = reader.take(buf.data(), std::size_t(n));
            if (answer == 1) return Answer::Found;
            if (answer == 0) return Answer::Absent;
        } else if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            link_close();
            return Answer::Gone;
        }
    }
}

} // namespace

bool host_naplps_query() {
    const uint64_t deadline = host_monotonic_ms() + NAPLPS_QUERY_MS;
    // A connection that has died since it was last used is left for a new one: a
    // decoder started again listens anew.
    for (bool fresh = link_fd < 0;; fresh = true) {
        if (fresh && !link_connect(deadline)) return false;
        switch (ask(deadline)) {
        case Answer::Found: return true;
        case Answer::Gone:
            if (fresh) return false;
            continue;
        case Answer::Absent: link_close(); return false;
        }
    }
}

bool host_naplps_connected() {
    return link_fd >= 0;
}

bool naplps_put_slow(uint8_t b) {
    if (link_fd >= 0) {
        close_open();
        bool room = open_message();
        // A full buffer: one send now, unless the socket refused one since the last
        // flush (a stalled decoder must not cost a system call a byte).
        if (!room && !blocked && send_now()) room = open_message();
        while (!room && link_fd >= 0 && patience_ms > 0) {
            if (!wait_writable(patience_ms)) patience_ms = 0;
            room = send_now() && open_message();
        }
        if (room) {
            *naplps_link_state.pos++ = b;
            return true;
        }
    }
    dropped++;
    return false;
}

void host_naplps_write(const uint8_t *p, std::size_t n) {
    NaplpsLinkState &s = naplps_link_state;
    while (n > 0) {
        std::size_t room = std::size_t(s.end - s.pos);
        if (room == 0) {
            // A byte the link cannot take now means the rest of the run finds it the
            // same way: it is dropped whole, not tried byte by byte.
            if (!naplps_put_slow(*p)) {
                dropped += n - 1;
                return;
            }
            p++;
            n--;
            continue;
        }
        std::size_t take = n < room ? n : room;
        std::memcpy(s.pos, p, take);
        s.pos += take;
        p += take;
        n -= take;
    }
}

void host_naplps_init() {
    if (link_fd >= 0 && control('I', nullptr, 0)) send_now();
}

void host_naplps_flush() {
    blocked = false;
    if (link_fd >= 0 && pending()) send_now();
}

void host_naplps_turn_end() {
    blocked = false;
    if (link_fd < 0) return;
    const NaplpsLinkState &s = naplps_link_state;
    std::size_t queued = tail - head;
    if (open_at != NONE) queued += std::size_t(s.pos - wire.data()) - open_at;
    if (queued >= NAPLPS_TURN_BATCH) send_now();
}

void host_naplps_patience(int ms) {
    patience_ms = ms;
}

int host_naplps_poll_fd() {
    return link_fd >= 0 && pending() ? link_fd : -1;
}

uint64_t host_naplps_take_dropped() {
    if (dropped == told) return 0;
    if (dropped != seen) { // still dropping: one notice for the whole run
        seen = dropped;
        return 0;
    }
    uint64_t n = dropped - told;
    told = dropped;
    return n;
}

int host_naplps_notice_ms() {
    return dropped != told ? NAPLPS_NOTICE_WAKE_MS : -1;
}

void host_naplps_close() {
    if (link_fd >= 0 && pending()) send_now();
    link_close();
}

void host_naplps_reset() {
    link_close();
    patience_ms = 0;
    dropped = told = seen = 0;
}
