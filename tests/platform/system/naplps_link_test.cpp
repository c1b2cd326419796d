// The terminal's end of the NAPLPS decoder link against a stand-in decoder: the presence
// query and its bound, bytes batched into few messages, a decoder that stops reading
// (never blocks, drops, tells every byte once the dropping stops), one that goes away
// with bytes queued for it, one started again, and where the socket is.
#include "platform/system/naplps_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/fake_naplps.h"
#include "support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i++) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

void write_all(const std::string &s) {
    host_naplps_write(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// The count handed over as the terminal's turns ask for it: nothing while the bytes are
// still being dropped (the first look), all of them at the next.
uint64_t told() {
    EXPECT_EQ(host_naplps_take_dropped(), 0u) << "told while still dropping";
    return host_naplps_take_dropped();
}

class NaplpsLink : public ::testing::Test {
  protected:
    void SetUp() override {
        host_naplps_reset();
        sock = tmp.path("decoder.sock");
        setenv("KESTRAM_NAPLPS", sock.c_str(), 1);
    }
    void TearDown() override {
        host_naplps_reset();
        unsetenv("KESTRAM_NAPLPS");
    }
    TempDir tmp;
    std::string sock;
};

struct QueryCase {
    const char *what;
    FakeDecoder::Answer answer;
    bool present;
};

TEST_F(NaplpsLink, QueryFindsOnlyTheRightAnswerWithinTheBound) {
    const QueryCase cases[] = {
        {"right", FakeDecoder::Answer::Right, true},
        {"another name", FakeDecoder::Answer::WrongName, false},
        {"another version", FakeDecoder::Answer::WrongVersion, false},
        {"another mark", FakeDecoder::Answer::WrongMark, false},
        {"no answer", FakeDecoder::Answer::Silent, false},
    };
    for (const QueryCase &c : cases) {
        SCOPED_TRACE(c.what);
        FakeDecoder fake(sock, c.answer);
        ASSERT_TRUE(fake.listening());
        auto start = Clock::now();
        EXPECT_EQ(host_naplps_query(), c.present);
        long took = ms_since(start);
        EXPECT_LT(took, NAPLPS_QUERY_MS + 1500); // bounded, with room for a loaded machine
        if (c.answer == FakeDecoder::Answer::Silent) {
            EXPECT_GE(took, NAPLPS_QUERY_MS - 20);
        }
        EXPECT_EQ(host_naplps_connected(), c.present);
        EXPECT_EQ(fake.count('Q'), 1);
        host_naplps_reset();
    }
}

TEST_F(NaplpsLink, NoSocketIsNoDecoder) {
    auto start = Clock::now();
    EXPECT_FALSE(host_naplps_query());
    EXPECT_LT(ms_since(start), 100);
    // A file where the socket should be is no decoder either.
    tmp.write("decoder.sock", "not a socket");
    EXPECT_FALSE(host_naplps_query());
    EXPECT_FALSE(host_naplps_connected());
    // Bytes for a link that is not there are dropped, counted and told once.
    write_all("abc");
    EXPECT_EQ(host_naplps_notice_ms(), NAPLPS_NOTICE_WAKE_MS);
    EXPECT_EQ(told(), 3u);
    EXPECT_EQ(host_naplps_take_dropped(), 0u);
    EXPECT_EQ(host_naplps_notice_ms(), -1);
}

TEST_F(NaplpsLink, BytesGoOutInFewMessagesInOrder) {
    FakeDecoder fake(sock);
    ASSERT_TRUE(host_naplps_query());
    // 200 000 bytes one at a time, then a flush: whole messages, not one a byte.
    const std::string bytes = pattern(200000);
    std::size_t i = 0;
    for (; i < 100000; i++) EXPECT_TRUE(host_naplps_put(uint8_t(bytes[i])));
    host_naplps_flush();
    write_all(bytes.substr(i));
    host_naplps_flush();
    ASSERT_TRUE(fake.wait_for_data(bytes.size()));
    EXPECT_EQ(fake.data(), bytes);
    EXPECT_LE(fake.count('D'), 8);
    EXPECT_LE(fake.longest(), 65535u);
    EXPECT_EQ(host_naplps_take_dropped(), 0u);

    // 'I' keeps its place among the bytes.
    write_all("ab");
    host_naplps_init();
    write_all("cd");
    host_naplps_flush();
    ASSERT_TRUE(fake.wait_for_data(bytes.size() + 4));
    std::string types = fake.types();
    EXPECT_EQ(types.substr(types.size() - 3), "DID");
    EXPECT_EQ(fake.data().substr(bytes.size()), "abcd");
    // The end of a turn sends only a batch; the flush before a wait sends the rest.
    int before_turn = fake.count('D');
    write_all(std::string(NAPLPS_TURN_BATCH - 100, 't'));
    host_naplps_turn_end();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fake.count('D'), before_turn);
    write_all(std::string(100, 't'));
    host_naplps_turn_end();
    ASSERT_TRUE(fake.wait_for_data(bytes.size() + 4 + NAPLPS_TURN_BATCH));
    // Nothing queued: a flush sends nothing, and nothing asks to be waited for.
    int before = fake.count('D');
    host_naplps_flush();
    EXPECT_EQ(host_naplps_poll_fd(), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fake.count('D'), before);
}

TEST_F(NaplpsLink, DecoderThatStopsReadingNeverBlocksTheTerminal) {
    FakeDecoder fake(sock);
    ASSERT_TRUE(host_naplps_query());
    fake.pause(true);
    // 8 MB in bursts, each followed by the turn's flush, against a decoder that reads
    // nothing: the socket's buffer and ours fill, the rest is dropped.
    const std::string burst = pattern(4096);
    std::string sent;
    auto start = Clock::now();
    for (int turn = 0; turn < 2048; turn++) {
        write_all(burst);
        sent += burst;
        host_naplps_flush();
    }
    EXPECT_LT(ms_since(start), 3000);
    EXPECT_TRUE(host_naplps_connected());
    int fd = host_naplps_poll_fd(); // bytes wait: the idle wait should watch the socket
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    uint64_t dropped = told();
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(dropped, sent.size());
    EXPECT_EQ(host_naplps_take_dropped(), 0u); // told once
    // Dropped again later: told again, every byte.
    write_all(burst);
    write_all(burst);
    EXPECT_EQ(told(), 2 * burst.size());

    // The decoder reads again: what was kept arrives, in order, with nothing missing
    // inside it.
    fake.pause(false);
    const std::size_t kept = sent.size() - std::size_t(dropped);
    ASSERT_TRUE(fake.wait_for([&] {
        host_naplps_flush();
        return fake.data().size() >= kept;
    }));
    EXPECT_EQ(fake.data(), sent.substr(0, kept));

    // Stopped again with the buffers full, it cannot even take the query: absent, in
    // the query's time, and what the link held is dropped with it. Once it reads what
    // reached it, every byte either arrived or was told.
    fake.pause(true);
    const std::size_t before = fake.data().size();
    for (int turn = 0; turn < 256; turn++) {
        write_all(burst);
        host_naplps_flush();
    }
    auto asked = Clock::now();
    EXPECT_FALSE(host_naplps_query());
    EXPECT_LT(ms_since(asked), NAPLPS_QUERY_MS + 1500);
    EXPECT_FALSE(host_naplps_connected());
    fake.pause(false);
    const uint64_t lost = told();
    ASSERT_TRUE(
        fake.wait_for([&] { return fake.data().size() - before + lost >= 256 * burst.size(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fake.data().size() - before + lost, 256 * burst.size());
}

TEST_F(NaplpsLink, PatienceWaitsForASlowDecoderThenGivesUp) {
    FakeDecoder fake(sock);
    ASSERT_TRUE(host_naplps_query());
    // A decoder that pauses for a while: every byte arrives.
    fake.pause(true);
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        fake.pause(false);
    });
    host_naplps_patience(2000);
    const std::string bytes = pattern(1 << 20);
    write_all(bytes);
    host_naplps_flush();
    resume.join();
    ASSERT_TRUE(fake.wait_for([&] {
        host_naplps_flush();
        return fake.data().size() >= bytes.size();
    }));
    EXPECT_EQ(fake.data(), bytes);
    EXPECT_EQ(host_naplps_take_dropped(), 0u);

    // One that does not come back: one wait of the patience, then drops.
    fake.pause(true);
    host_naplps_patience(200);
    auto start = Clock::now();
    write_all(bytes);
    write_all(bytes);
    EXPECT_LT(ms_since(start), 1500);
    EXPECT_GT(told(), 0u);
    host_naplps_patience(0);
}

TEST_F(NaplpsLink, DecoderThatEndsClosesTheLinkWithoutASignal) {
    {
        FakeDecoder fake(sock);
        ASSERT_TRUE(host_naplps_query());
        write_all("xy");
        host_naplps_flush();
        ASSERT_TRUE(fake.wait_for_data(2));
    }
    // A send to the closed socket would raise SIGPIPE and end this test program. What
    // the link held when it found the decoder gone is counted with what came after.
    write_all(pattern(1000));
    host_naplps_flush();
    EXPECT_FALSE(host_naplps_connected());
    write_all(pattern(500));
    EXPECT_EQ(told(), 1500u);
    EXPECT_FALSE(host_naplps_query());
    // Started again, it is found anew.
    FakeDecoder again(sock);
    EXPECT_TRUE(host_naplps_query());
    write_all("z");
    host_naplps_flush();
    ASSERT_TRUE(again.wait_for_data(1));
    EXPECT_EQ(again.data(), "z");
}

TEST_F(NaplpsLink, DecoderStartedAgainIsFoundThoughTheOldConnectionWasNotYetSeenDead) {
    // Nothing goes over the link between the decoder's end and its new start, so the
    // terminal still holds the old connection when it asks.
    auto fake = std::make_unique<FakeDecoder>(sock);
    ASSERT_TRUE(host_naplps_query());
    write_all("ab");
    host_naplps_flush();
    ASSERT_TRUE(fake->wait_for_data(2));
    fake.reset();
    FakeDecoder again(sock);
    auto start = Clock::now();
    EXPECT_TRUE(host_naplps_query());
    EXPECT_LT(ms_since(start), NAPLPS_QUERY_MS + 1500);
    EXPECT_EQ(again.count('Q'), 1);
    write_all("next");
    host_naplps_flush();
    ASSERT_TRUE(again.wait_for_data(4));
    EXPECT_EQ(again.data(), "next");
    EXPECT_EQ(host_naplps_notice_ms(), -1); // nothing was lost
}

TEST_F(NaplpsLink, PeerOfAnotherUserIsNoDecoder) {
    if (::geteuid() != 0) GTEST_SKIP() << "a peer of another user needs root to start";
    // A decoder run by nobody, answering rightly, in a folder that user may write to.
    ASSERT_EQ(::chmod(tmp.root().c_str(), 0711), 0);
    std::string open_dir = tmp.path("open");
    ASSERT_EQ(::mkdir(open_dir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
    std::string path = open_dir + "/decoder.sock";
    setenv("KESTRAM_NAPLPS", path.c_str(), 1);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 2) != 0)
            ::_exit(1);
        ::alarm(10); // never outlives the test for long
        for (;;) {
            int c = ::accept(fd, nullptr, nullptr);
            char q[4];
            if (c >= 0 && ::read(c, q, sizeof q) > 0)
                (void)!::write(c, "M\x00\x09\x01\x41\x5Enaplps", 12);
        }
    }
    ASSERT_GT(child, 0);
    for (int i = 0; i < 500 && ::access(path.c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    EXPECT_FALSE(host_naplps_query());
    EXPECT_FALSE(host_naplps_connected());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(NaplpsLink, SocketPathFromTheEnvironment) {
    struct PathCase {
        const char *naplps, *runtime, *expected; // nullptr: unset
    };
    const std::string fallback = "/tmp/kestram-naplps-" + std::to_string(::geteuid()) + ".sock";
    const PathCase cases[] = {
        {"/x/dec.sock", "/run/user/1", "/x/dec.sock"},
        {"", "/run/user/1", "/run/user/1/kestram-naplps.sock"},
        {nullptr, "/run/user/1", "/run/user/1/kestram-naplps.sock"},
        {nullptr, nullptr, fallback.c_str()},
        {nullptr, "", fallback.c_str()},
    };
    const char *saved = getenv("XDG_RUNTIME_DIR");
    std::string saved_runtime = saved != nullptr ? saved : "";
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.expected);
        c.naplps ? setenv("KESTRAM_NAPLPS", c.naplps, 1) : unsetenv("KESTRAM_NAPLPS");
        c.runtime ? setenv("XDG_RUNTIME_DIR", c.runtime, 1) : unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(host_naplps_path(), c.expected);
    }
    saved != nullptr ? setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1)
                     : unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
