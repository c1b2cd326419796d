// Keeping two programs off one line: UUCP lock files (live, stale, missing directory)
// and the exclusive open that still refuses a second process without a lock file.
#include "platform/lines/serial_test_util.h"
#include "support/file_util.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

using namespace serial_test;

namespace {

std::string hdb_pid(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// A pid that named a process a moment ago and names none now.
pid_t dead_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Another process that opens the line through the same back-end and holds it until
// told to let go.
struct Holder {
    pid_t pid = -1;
    int down = -1; // to the child
    int up = -1;   // from the child
    bool opened = false;

    explicit Holder(const std::string &path) {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            int h = serial_open(path.c_str(), SerialLine{0x4E, 8});
            char r = h >= 0 ? 'y' : 'n';
            (void)!::write(from_child[1], &r, 1);
            char c;
            (void)!::read(to_child[0], &c, 1); // also returns when the parent goes away
            serial_close(h);
            ::_exit(0);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        down = to_child[1];
        up = from_child[0];
        opened = read_fd(up, 1) == "y";
    }
    void release() {
        if (down >= 0) ::close(down);
        down = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Holder() {
        release();
        if (up >= 0) ::close(up);
    }
};

class SerialLock : public SerialTest {
  protected:
    Pty pty;
    void SetUp() override { ASSERT_FALSE(pty.name.empty()); }
};

TEST_F(SerialLock, LockFileHoldsOurPidWhileOpen) {
    int h = serial_open(pty.name.c_str(), SerialLine{});
    ASSERT_GE(h, 0) << serial_last_error();
    EXPECT_EQ(read_file(lock_file(pty.name)), hdb_pid(::getpid()));
    serial_close(h);
    EXPECT_FALSE(std::filesystem::exists(lock_file(pty.name)));
}

struct LockCase {
    const char *what;
    std::string content;
    pid_t holder; // 0: the lock is stale and taken over
};

std::string held_by(pid_t pid) {
    return "in use by process " + std::to_string(pid) + " (" + comm_of(pid) + ")";
}

TEST_F(SerialLock, LockOfALiveProcessRefusesAStaleOneIsTakenOver) {
    const int init_pid = 1; // its bytes cannot be read as digits
    const LockCase cases[] = {
        {"parent process", hdb_pid(::getppid()), ::getppid()},
        {"init", hdb_pid(1), 1},
        {"binary pid", std::string(reinterpret_cast<const char *>(&init_pid), 4), 1},
        {"dead process", hdb_pid(dead_pid()), 0},
        {"no pid", "garbage\n", 0},
        {"empty", "", 0},
    };
    for (const LockCase &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(lock_file(pty.name), c.content);
        int h = serial_open(pty.name.c_str(), SerialLine{});
        if (c.holder != 0) {
            EXPECT_EQ(h, -1);
            EXPECT_EQ(serial_last_error(), held_by(c.holder));
            EXPECT_EQ(read_file(lock_file(pty.name)), c.content); // left alone
        } else {
            ASSERT_GE(h, 0) << serial_last_error();
            EXPECT_EQ(read_file(lock_file(pty.name)), hdb_pid(::getpid()));
            serial_close(h);
        }
        std::filesystem::remove(lock_file(pty.name));
    }
}

// The lock folder is everyone's. What another user plants under the lock's name - a FIFO
// that a read would wait on for good, a link (here to a stale lock, which a followed link
// would take over), a folder - holds the line as a lock that cannot be read does, and is
// left as it is.
TEST_F(SerialLock, APlantedLockThatIsNoPlainFileHoldsTheLine) {
    const std::string lock = lock_file(pty.name);
    const std::string target = lockdir / "elsewhere";
    const std::string stale = hdb_pid(dead_pid());
    write_file(target, stale);
    struct Case {
        const char *what;
        std::function<int()> plant;
        mode_t type;
    };
    const Case cases[] = {
        {"a FIFO", [&] { return ::mkfifo(lock.c_str(), 0666); }, S_IFIFO},
        {"a link", [&] { return ::symlink(target.c_str(), lock.c_str()); }, S_IFLNK},
        {"a folder", [&] { return ::mkdir(lock.c_str(), 0755); }, S_IFDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.plant(), 0);
        int st = run_bounded(
            [&] {
                int h = serial_open(pty.name.c_str(), SerialLine{});
                if (h >= 0) return 1;
                return serial_last_error() == "in use: its lock file " + lock + " cannot be read"
                           ? 0
                           : 2;
            },
            3000);
        EXPECT_EQ(st, 0) << "-1: the open waited; 1: the line was opened; 2: another error";
        struct stat after {};
        ASSERT_EQ(::lstat(lock.c_str(), &after), 0) << "left where it was";
        EXPECT_EQ(after.st_mode & S_IFMT, c.type);
        EXPECT_EQ(read_file(target), stale);
        std::filesystem::remove(lock);
    }
}

TEST_F(SerialLock, AnotherProcessHoldingTheLineRefusesUs) {
    Holder other(pty.name);
    ASSERT_TRUE(other.opened);
    EXPECT_EQ(read_file(lock_file(pty.name)), hdb_pid(other.pid));
    EXPECT_EQ(serial_open(pty.name.c_str(), SerialLine{}), -1);
    EXPECT_EQ(serial_last_error(), held_by(other.pid));
    other.release();
    EXPECT_FALSE(std::filesystem::exists(lock_file(pty.name)));
    int h = serial_open(pty.name.c_str(), SerialLine{});
    EXPECT_GE(h, 0) << serial_last_error();
}

// No lock directory to write in: the exclusive open alone keeps a second process off, and
// the holder is found by its open descriptor. That there is no lock is told once.
TEST_F(SerialLock, WithoutLockDirectoryTheOpenIsStillExclusive) {
    const std::string missing = lockdir / "missing";
    EnvSetting nodir("KESTRAM_LOCKDIR", missing.c_str());
    Holder other(pty.name);
    ASSERT_TRUE(other.opened);
    EXPECT_EQ(serial_open(pty.name.c_str(), SerialLine{}), -1);
    EXPECT_EQ(serial_last_error(), held_by(other.pid));
    other.release();
    EXPECT_EQ(serial_take_lock_note(), missing + ": no such folder");
    EXPECT_EQ(serial_take_lock_note(), "");
    int h = serial_open(pty.name.c_str(), SerialLine{});
    ASSERT_GE(h, 0) << serial_last_error();
    EXPECT_EQ(serial_take_lock_note(), "") << "told once a run";
    EXPECT_TRUE(std::filesystem::is_empty(lockdir.root()));
    // And while we hold it, any other opener is the one refused: by TIOCEXCL, or for
    // root, whom that does not stop, by the flock.
    int fd = ::open(pty.name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    bool refused =
        fd < 0 ? errno == EBUSY : ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(refused);
}

TEST_F(SerialLock, RefusedOpenLeavesNoLockBehind) {
    Holder other(pty.name);
    ASSERT_TRUE(other.opened);
    EXPECT_EQ(serial_open(pty.name.c_str(), SerialLine{}), -1);
    EXPECT_EQ(read_file(lock_file(pty.name)), hdb_pid(other.pid)); // still the other's
}

} // namespace
