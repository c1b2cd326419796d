// Temporary folders and ports that no other test process is given.
#include "e2e/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>

std::string temp_dir() {
    char tmpl[] = "/tmp/kst-e2e-XXXXXX";
    char *d = ::mkdtemp(tmpl);
    return d ? d : "/tmp";
}

int free_port() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    const int first = 10000;
    const int span = low - first;
    if (span <= 0) return 0;
    // Test processes run side by side; each starts its search at a place of its own.
    static int next = int(unsigned(::getpid()) * 7u % unsigned(span));
    for (int tries = 0; tries < span; ++tries) {
        const int port = first + next++ % span;
        // The claim: an abstract socket named for the port, held until this process
        // ends, so that it leaves nothing behind.
        int claim = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un u{};
        u.sun_family = AF_UNIX;
        const int n = std::snprintf(u.sun_path + 1, sizeof u.sun_path - 1, "kst-e2e-port-%d", port);
        const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(n));
        if (::bind(claim, reinterpret_cast<sockaddr *>(&u), len) != 0) {
            ::close(claim);
            continue;
        }
        bool ok = true;
        for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
            int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_ANY); // what a server binds, the strictest test
            ok = ok && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            ::close(fd);
        }
        if (ok) return port; // the claim stays open on purpose
        ::close(claim);
    }
    return 0;
}
