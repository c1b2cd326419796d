// The decoder's end of the link: the messages however they are split, and the socket with
// real clients in a temporary folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "naplps/server.h"
#include "naplps/unix_client.h"
#include "support/tempdir.h"

namespace {

// What the handlers were given: D bytes as they came, '|' for each reset.
struct Seen {
    std::string events;
};

LinkHandlers recording(Seen &s) {
    LinkHandlers h;
    h.context = &s;
    h.reset = [](void *c) { static_cast<Seen *>(c)->events += '|'; };
    h.data = [](const uint8_t *b, size_t n, void *c) {
        static_cast<Seen *>(c)->events.append(reinterpret_cast<const char *>(b), n);
    };
    return h;
}

std::string msg(char type, const std::string &payload) {
    std::string m = {type, static_cast<char>(payload.size() >> 8),
                     static_cast<char>(payload.size() & 255)};
    return m + payload;
}

const std::string ANSWER = std::string("M\x00\x09\x01\x41\x5E", 6) + "naplps";

// Feeds stream in pieces of `piece` bytes; returns the handlers' events and the replies.
std::pair<std::string, std::string> parse_in_pieces(const std::string &stream, size_t piece) {
    Seen seen;
    LinkHandlers h = recording(seen);
    LinkParser p;
    std::string reply;
    for (size_t i = 0; i < stream.size(); i += piece) {
        std::string part = stream.substr(i, piece);
        link_parse(p, reinterpret_cast<const uint8_t *>(part.data()), part.size(), h, reply);
    }
    return {seen.events, reply};
}

TEST(LinkParse, MessagesGiveTheSameResultHoweverTheReadsSplitThem) {
    std::string big(70000 % 65536 + 1000, 'x'); // a long payload, over one read's worth
    struct Case {
        const char *what;
        std::string stream;
        std::string events;
        std::string reply;
    } cases[] = {
        {"Q is answered with M", msg('Q', "\x01"), "", ANSWER},
        {"a Q of another version is answered too", msg('Q', "\x07"), "", ANSWER},
        {"a Q without payload", msg('Q', ""), "", ANSWER},
        {"I resets", msg('I', ""), "|", ""},
        {"D hands its bytes over in order", msg('D', "ab") + msg('D', "cd"), "abcd", ""},
        {"an empty D is nothing", msg('D', ""), "", ""},
        {"the bytes of D may be anything", msg('D', std::string("\x00\xffQ\x00\x01", 5)),
         std::string("\x00\xffQ\x00\x01", 5), ""},
        {"an unknown type is skipped by its length",
         msg('Z', std::string("D\x00\x02zz", 5)) + msg('D', "ok"), "ok", ""},
        {"an I with a payload still resets; the payload is not data", msg('I', "xy") + "", "|", ""},
        {"a long D", msg('D', big), big, ""},
        {"a sequence", msg('Q', "\x01") + msg('D', "1") + msg('I', "") + msg('D', "2"), "1|2",
         ANSWER},
    };
    for (const Case &c : cases) {
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{65536}}) {
            auto [events, reply] = parse_in_pieces(c.stream, piece);
            EXPECT_EQ(events, c.events) << c.what << ", in pieces of " << piece;
            EXPECT_EQ(reply, c.reply) << c.what << ", in pieces of " << piece;
        }
    }
}

TEST(LinkParse, GarbageKeepsTheStreamInStepWithTheLengths) {
    // Random messages of random types: every D payload comes out whole and in order,
    // every I and every Q counted, whatever the types and lengths.
    std::mt19937 rng(7);
    std::string stream, want_events;
    int queries = 0;
    for (int i = 0; i < 400; ++i) {
        char type = static_cast<char>(rng() % 256);
        if (i % 5 == 0) type = 'D';
        std::string payload(rng() % 700, '\0');
        for (char &ch : payload) ch = static_cast<char>(rng());
        stream += msg(type, payload);
        if (type == 'D') want_events += payload;
        if (type == 'I') want_events += '|';
        if (type == 'Q') ++queries;
    }
    auto [events, reply] = parse_in_pieces(stream, 977);
    EXPECT_EQ(events, want_events);
    std::string want_reply;
    for (int i = 0; i < queries; ++i) want_reply += ANSWER;
    EXPECT_EQ(reply, want_reply);
}

TEST(LinkPath, DefaultPathFollowsTheEnvironment) {
    const char *keep_n = std::getenv("KESTRAM_NAPLPS");
    const char *keep_x = std::getenv("XDG_RUNTIME_DIR");
    std::string saved_n = keep_n ? keep_n : "", saved_x = keep_x ? keep_x : "";
    setenv("KESTRAM_NAPLPS", "/some/where.sock", 1);
    setenv("XDG_RUNTIME_DIR", "/run/user/5", 1);
    EXPECT_EQ(link_default_path(), "/some/where.sock");
    unsetenv("KESTRAM_NAPLPS");
    EXPECT_EQ(link_default_path(), "/run/user/5/kestram-naplps.sock");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(link_default_path(), "/tmp/kestram-naplps-" + std::to_string(getuid()) + ".sock");
    if (keep_n) setenv("KESTRAM_NAPLPS", saved_n.c_str(), 1);
    if (keep_x) setenv("XDG_RUNTIME_DIR", saved_x.c_str(), 1);
}

void send_all(int fd, const std::string &s) {
    ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// The server and its clients in this one thread: serve until pred holds or 2 s pass.
bool serve_until(const std::function<bool()> &pred) {
    for (int i = 0; i < 200; ++i) {
        if (pred()) return true;
        link_serve(10, -1);
    }
    return pred();
}

// What fd has to read now, waiting up to 10 ms for the first byte.
std::string take(int fd) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10) > 0) {
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

class LinkSocket : public ::testing::Test {
  protected:
    TempDir dir;
    Seen seen;
    std::string path;
    void SetUp() override { path = dir / "n.sock"; }
    void TearDown() override { link_close(); }
    void open_ok() {
        std::string error;
        ASSERT_EQ(link_open(path, recording(seen), error), 0) << error;
    }
};

TEST_F(LinkSocket, AnswersQueriesAndFeedsDataFromSeveralClientsIntoOnePicture) {
    open_ok();
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int a = connect_to(path);
    ASSERT_GE(a, 0);
    send_all(a, msg('Q', "\x01"));
    std::string reply;
    ASSERT_TRUE(serve_until([&] { return (reply += take(a)).size() >= ANSWER.size(); }));
    EXPECT_EQ(reply, ANSWER);

    // A second client beside the first: its bytes go to the same picture.
    int b = connect_to(path);
    ASSERT_GE(b, 0);
    send_all(a, msg('D', "one "));
    ASSERT_TRUE(serve_until([&] { return seen.events == "one "; }));
    send_all(b, msg('I', "") + msg('D', "two"));
    ASSERT_TRUE(serve_until([&] { return seen.events == "one |two"; }));
    EXPECT_EQ(link_clients(), 2);

    // A client that vanishes in the middle of a message takes its half with it.
    send_all(a, std::string("D\x00\x10half", 7));
    close(a);
    ASSERT_TRUE(serve_until([&] { return link_clients() == 1; }));
    EXPECT_EQ(seen.events, "one |twohalf");
    send_all(b, msg('D', "!"));
    ASSERT_TRUE(serve_until([&] { return seen.events == "one |twohalf!"; }));
    close(b);

    link_close();
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket is removed at the end";
}

TEST_F(LinkSocket, ANewClientPastTheLimitClosesTheOldest) {
    open_ok();
    std::vector<int> fds;
    for (int i = 0; i < LINK_MAX_CLIENTS + 2; ++i) {
        fds.push_back(connect_to(path));
        ASSERT_GE(fds.back(), 0);
        ASSERT_TRUE(
            serve_until([&] { return link_clients() == std::min(i + 1, LINK_MAX_CLIENTS); }));
    }
    link_serve(20, -1);
    EXPECT_EQ(link_clients(), LINK_MAX_CLIENTS);
    // The two oldest were closed: their reads see the end.
    for (int k : {0, 1}) {
        char c;
        pollfd p{fds[k], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 1000), 1);
        EXPECT_EQ(recv(fds[k], &c, 1, 0), 0) << "client " << k;
    }
    // The newest is served.
    send_all(fds.back(), msg('Q', "\x01"));
    std::string reply;
    ASSERT_TRUE(serve_until([&] { return (reply += take(fds.back())).size() >= ANSWER.size(); }));
    EXPECT_EQ(reply, ANSWER);
    for (int fd : fds) close(fd);
}

TEST_F(LinkSocket, AClientThatNeverReadsItsAnswersIsDropped) {
    open_ok();
    int a = connect_to(path);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(serve_until([] { return link_clients() == 1; }));
    // 360 KB of answers asked for, more than a socket buffers, and none read.
    std::string queries;
    for (int i = 0; i < 30000; ++i) queries += msg('Q', "\x01");
    size_t sent = 0;
    while (sent < queries.size()) {
        ssize_t n = send(a, queries.data() + sent, std::min<size_t>(4000, queries.size() - sent),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) break; // dropped: the server closed its end
        if (n > 0) sent += static_cast<size_t>(n);
        link_serve(5, -1);
        if (link_clients() == 0) break;
    }
    EXPECT_TRUE(serve_until([] { return link_clients() == 0; }));
    close(a);
}

TEST_F(LinkSocket, AStaleSocketIsReplacedALiveOneAndOtherFilesAreNot) {
    // A stale socket: bound, then its program ended without removing it.
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        close(fd);
    }
    open_ok();
    int a = connect_to(path);
    ASSERT_GE(a, 0) << "the new socket listens";
    close(a);

    // A second decoder on the same path is refused while the first listens.
    std::string error;
    struct stat before {
    }, after{};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    int live_fd = -1;
    {
        // Listen from a socket of the test's own, so that link_open sees a live peer.
        link_close();
        live_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(live_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(live_fd, 1), 0);
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
    }
    EXPECT_EQ(link_open(path, recording(seen), error), 1);
    EXPECT_NE(error.find("already"), std::string::npos) << error;
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the live socket stays";
    close(live_fd);
    unlink(path.c_str());

    // A plain file at the path is not removed.
    std::string file = dir.write("n.sock", "keep me");
    EXPECT_EQ(link_open(file, recording(seen), error), 1);
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // Too long for a socket's address.
    EXPECT_EQ(link_open(dir / std::string(120, 'x'), recording(seen), error), 1);
}

TEST_F(LinkSocket, TheSocketIsLeftAloneWhenAnotherTookItsPlace) {
    open_ok();
    unlink(path.c_str());
    std::string other = dir.write("n.sock", "someone else's");
    link_close();
    struct stat st {};
    ASSERT_EQ(lstat(other.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(LinkSocket, ServeEndsWhenTheStopDescriptorIsReadable) {
    open_ok();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(link_serve(0, p[0]), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(link_serve(1000, p[0]), 1);
    close(p[0]);
    close(p[1]);
}

} // namespace
