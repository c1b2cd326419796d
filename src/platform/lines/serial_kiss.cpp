// kiss:HOST:PORT[:CHANNEL] and kiss:/dev/PATH[:CHANNEL]: a KISS TNC, which leaves the link
// to the program, over TCP or a tty, with the program's own AX.25 link on it (packet/'s
// kiss_link). The reader thread of the socket or tty fills the receive area; the KISS
// stream is taken apart, and the link run, on the main thread whenever the line is looked
// at, and a timer wakes the idle wait when one of the link's timers is due.
#include "platform/lines/serial_kiss.h"

#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/lines/serial_lock.h"
#include "platform/lines/serial_net.h"
#include "platform/lines/serial_tty.h"
#include "platform/packet/kiss_link.h"

namespace {

constexpr const char KIND[] = "kiss";
// The link's DISC at the close gets this long for its answer, the line's last words
// this long to go.
constexpr int CLOSE_LINK_MS = 2000;
constexpr int CLOSE_SEND_MS = 500;
constexpr int WAIT_STEP_MS = 50;

// The channel of a name's tail: "" is 0, else a number 0-15.
bool channel_of(const std::string &s, uint8_t &channel) {
    channel = 0;
    if (s.empty()) return true;
    if (s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    int n = std::atoi(s.c_str());
    if (n > 15) return false;
    channel = uint8_t(n);
    return true;
}

} // namespace

bool kiss_name_parse(const char *name, KissName &out) {
    out = KissName{};
    if (!net_name_is(name, KIND)) return serial_fail("no kiss: name");
    const std::string rest(name + sizeof KIND);
    if (rest.empty() || rest[0] != '/') {
        // KISS over TCP: HOST:PORT and the channel as the rest.
        NetName n;
        if (!net_parse(name, KIND, true, n)) return false;
        if (!channel_of(n.rest, out.channel)) return serial_fail("the channel is no number 0-15");
        out.host = n.host;
        out.port = n.port;
        return true;
    }
    out.tty = true;
    // A path that exists as written is all path (a by-path name has colons of its own);
    // otherwise a last ":N" is the channel.
    struct stat st {};
    std::size_t colon = rest.rfind(':');
    if (::stat(rest.c_str(), &st) == 0 || colon == std::string::npos) {
        out.path = rest;
        return true;
    }
    if (!channel_of(rest.substr(colon + 1), out.channel) || colon + 1 == rest.size())
        return serial_fail("the channel is no number 0-15");
    out.path = rest.substr(0, colon);
    return true;
}

std::string kiss_name_key(const char *name) {
    KissName k;
    if (!kiss_name_parse(name, k)) return {};
    std::string key;
    if (k.tty) {
        char resolved[PATH_MAX];
        if (::realpath(k.path.c_str(), resolved) == nullptr) {
            serial_fail_errno(errno);
            return {};
        }
        key = std::string(KIND) + ":" + resolved;
    } else {
        NetName n;
        n.kind = KIND;
        n.host = k.host;
        n.port = k.port;
        key = net_key(n);
    }
    if (k.channel != 0) key += ":" + std::to_string(k.channel);
    return key;
}
