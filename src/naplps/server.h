// The decoder's end of the link with the terminal (docs/naplps-link.md): the Unix socket,
// its clients one beside the other, and the messages. It knows nothing of the decoder: a
// reset and the data go to the handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint8_t LINK_VERSION = 1;
// The clients served at once; one more closes the oldest.
constexpr int LINK_MAX_CLIENTS = 8;

struct LinkHandlers {
    void (*reset)(void *context) = nullptr;
    void (*data)(const uint8_t *bytes, size_t n, void *context) = nullptr;
    void *context = nullptr;
};

// One client's place in its stream: the header so far, then what is left of the payload.
struct LinkParser {
    uint8_t header[3] = {};
    int have = 0;    // header bytes taken
    size_t left = 0; // payload bytes still to come
    bool in_payload = false;
};

// Takes n bytes of a client's stream: D payloads go to data as they come (split however
// the reads split them), a complete I to reset, and the answer of a complete Q is
// appended to reply. Unknown types are skipped by their length. Any bytes at all.
void link_parse(LinkParser &p, const uint8_t *bytes, size_t n, const LinkHandlers &h,
                std::string &reply);

// The answer to Q: M, its length, the version, the mark and the name.
std::string link_answer();

// $KESTRAM_NAPLPS, else $XDG_RUNTIME_DIR/kestram-naplps.sock, else
// /tmp/kestram-naplps-UID.sock.
std::string link_default_path();

// Listens at path (mode 0600). A socket already there is replaced only when nobody
// answers on it; anything else there is left alone. 0 on success, else 1 with the reason
// in error.
int link_open(const std::string &path, const LinkHandlers &h, std::string &error);

// Waits up to timeout_ms (-1: no limit) for a connection, a client's bytes, stop_fd to
// be readable or write_fd to have room (either -1: none), and serves what came. 1 when
// stop_fd is readable, else 0.
int link_serve(int timeout_ms, int stop_fd, int write_fd = -1);

// The clients connected now.
int link_clients();

// Closes every client and the listening socket and removes the socket, if it is still
// the one this program made.
void link_close();
