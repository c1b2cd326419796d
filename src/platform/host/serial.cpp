// Serial back-ends: host ttys in raw mode behind UUCP lock files and an exclusive open,
// any other path read and written as it is, and in-memory lines for tests.
#include "platform/host/serial.h"
#include "platform/host/serial_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

constexpr int SERIAL_LINES = 16;
constexpr std::size_t READ_AHEAD = 8192; // one read() serves this many serial_getc calls
// At the last close, what is still queued for a held line gets this long, then goes:
// the kernel's own close would wait up to half a minute.
constexpr int CLOSE_DRAIN_MS = 500;
constexpr int DRIVER_BREAK_MS = 250; // what tcsendbreak(fd, 0) gives

enum class LineKind {
    Memory, // a MemoryLine of the tests
    Tty,    // raw, locked, exclusive
    Stream, // a FIFO: counts with FIONREAD-like reads, can be waited on
    Plain,  // a regular file or a device such as /dev/null: one byte at a time
};

// A tty's receive area keeps at least this much while the program does not take it (a
// command holding the screen): more than an hour of a 9600 bit/s line.
constexpr std::size_t RX_LIMIT = std::size_t(4) << 20;
constexpr std::size_t RX_CHUNK = std::size_t(1) << 16;

// One piece of the receive area, mapped as the backlog grows and unmapped once taken, so
// that resident memory follows what waits rather than the limit or the largest flood.
struct RxChunk {
    uint8_t *data = nullptr; // null when the mapping failed
    std::size_t len = 0;
    RxChunk() {
        void *p =
            ::mmap(nullptr, RX_CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) data = static_cast<uint8_t *>(p);
    }
    ~RxChunk() {
        if (data != nullptr) ::munmap(data, RX_CHUNK);
    }
    RxChunk(const RxChunk &) = delete;
    RxChunk &operator=(const RxChunk &) = delete;
};

// The receive area of a tty: a reader thread takes what the line delivers into it while
// the program works, as the serial BIOS received by interrupt on the PC-98. One reader,
// one taker; the main loop waits on data_fd. When the area is full the reader goes on
// reading and drops what does not fit, so the line itself never stalls; the place and
// size of the gap are kept for the taker to tell.
struct RxArea {
    std::mutex m;                                // everything up to the atomics
    std::deque<std::unique_ptr<RxChunk>> chunks; // only the last one is being filled
    std::unique_ptr<RxChunk> spare;              // one emptied chunk kept for reuse
    std::size_t front_pos = 0;                   // taken from the first chunk
    std::size_t stored = 0;                      // kept and not yet taken
    uint64_t kept_total = 0;                     // stream position of the reader
    uint64_t taken_total = 0;                    // stream position of the taker
    bool gap = false;                            // a loss not yet reached by the taker
    uint64_t gap_at = 0;
    long gap_lost = 0;
    std::atomic<long> lost_total{0};
    std::atomic<bool> hung_up{false};
    int data_fd = -1; // the reader's "bytes arrived"
    int stop_fd = -1; // ends the reader
    std::thread reader;
};

struct Line {
    bool used = false;
    int refs = 0;
    LineKind kind = LineKind::Plain;
    std::string key; // resolved path, or "mem:" and the memory line's name
    MemoryLine *mem = nullptr;
    int fd = -1;
    bool gone = false;
    bool gone_told = false;
    bool have_saved = false;
    termios saved{};
    std::string lock_path; // the UUCP lock file this line created
    std::array<uint8_t, READ_AHEAD> buf{};
    std::size_t head = 0;
    std::size_t tail = 0;
    long lost_ready = 0;        // a gap the taker has reached, to be told
    std::unique_ptr<RxArea> rx; // ttys only
};

std::array<Line, SERIAL_LINES> lines;
std::map<std::string, MemoryLine> memory_lines; // a map keeps references stable
std::string last_error;

using Clock = std::chrono::steady_clock;

// An fd closed unless it is handed over.
struct UniqueFd {
    int fd = -1;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// A lock file removed unless it is handed over.
struct LockFile {
    std::string path;
    LockFile() = default;
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;
    ~LockFile() { drop(); }
    void drop() {
        if (!path.empty()) ::unlink(path.c_str());
        path.clear();
    }
    std::string release() { return std::exchange(path, std::string{}); }
};

int fail(const char *reason) {
    last_error = reason;
    return -1;
}
int fail_errno(int err) {
    return fail(std::strerror(err));
}

Line *line_at(int h) {
    if (h < 0 || h >= SERIAL_LINES || !lines[h].used) return nullptr;
    return &lines[h];
}

bool line_gone(const Line &l) {
    return l.kind == LineKind::Memory ? l.mem->gone : l.gone;
}

// A line that went away keeps nothing to give: an empty read-ahead is what lets
// serial_getc serve bytes without looking at anything else.
void mark_gone(Line &l) {
    l.gone = true;
    l.head = l.tail = 0;
}

int remaining_ms(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// ---- UUCP lock files ----

// KESTRAM_LOCKDIR names the lock directory (tests point it at a temporary one);
// otherwise /var/lock, or /run/lock where /var/lock is not writable. Empty: no lock
// files can be made, and the line is guarded by flock and TIOCEXCL alone.
std::string lock_dir() {
    const char *env = std::getenv("KESTRAM_LOCKDIR");
    if (env != nullptr && *env != '\0') return env;
    for (const char *dir : {"/var/lock", "/run/lock"})
        if (::access(dir, W_OK) == 0) return dir;
    return {};
}

// The pid in a lock file: HDB style is ten ASCII digits and a newline; some old
// programs wrote a binary int. 0 for a file that names no process.
pid_t lock_owner(const std::string &path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return 0;
    char text[32] = {};
    ssize_t n = ::read(fd.fd, text, sizeof text - 1);
    if (n <= 0) return 0;
    const char *p = text;
    while (*p == ' ') ++p;
    if (*p >= '0' && *p <= '9') return static_cast<pid_t>(std::strtol(p, nullptr, 10));
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int pid = 0;
        std::memcpy(&pid, text, sizeof pid);
        return pid;
    }
    return 0;
}

bool process_alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

enum class LockResult { Taken, Held, None };

// Creates the lock file for a device; a lock of a dead process is stale and taken over.
LockResult lock_take(const std::string &path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            bool written = ::write(fd, text, n) == n;
            ::close(fd);
            if (written) return LockResult::Taken;
            ::unlink(path.c_str());
            return LockResult::None;
        }
        if (errno != EEXIST) return LockResult::None; // directory not writable
        pid_t owner = lock_owner(path);
        if (owner != ::getpid() && process_alive(owner)) return LockResult::Held;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return LockResult::None;
    }
    return LockResult::Held; // someone keeps re-creating it
}

std::string lock_path_for(const std::string &device) {
    std::string dir = lock_dir();
    if (dir.empty()) return {};
    std::size_t slash = device.rfind('/');
    return dir + "/LCK.." + device.substr(slash == std::string::npos ? 0 : slash + 1);
}

// ---- tty settings ----

speed_t speed_from_code(uint8_t speed) {
    static constexpr std::array<speed_t, 10> table{B9600, B75,   B150,  B300,  B600,
                                                   B1200, B2400, B4800, B9600, B19200};
    unsigned n = speed & 0x0Fu;
    return n < table.size() ? table[n] : B9600;
}

void tty_apply(int fd, const SerialLine &line) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    serial_tty_settings(t, line);
    // A pty keeps only some of it (Linux forces CS8 without parity); nothing to do
    // about what a device refuses.
    ::tcsetattr(fd, TCSANOW, &t);
}

int tty_out_queue(const Line &l) {
    int queued = 0;
    return ::ioctl(l.fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

// The kernel waits without limit for the output queue to drain before a drained
// tcsetattr or close; on a line held by XOFF that would hang the end of the run, so the
// queue gets a bound and then, if asked, what is left is discarded.
void tty_drain_bounded(const Line &l, int ms, bool flush) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (tty_out_queue(l) > 0 && remaining_ms(deadline) > 0) ::poll(nullptr, 0, 10);
    if (flush && tty_out_queue(l) > 0) ::tcflush(l.fd, TCOFLUSH);
}

// ---- reading ----

// A tty whose far end is gone reads 0 like an idle one does (VMIN 0), or EIO; poll
// tells the two apart.
void tty_check_hangup(Line &l) {
    pollfd p{l.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) mark_gone(l);
}

void signal_fd(int fd) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void drain_fd(int fd) {
    uint64_t n = 0;
    (void)!::read(fd, &n, sizeof n);
}

// Appends n bytes to the area, as far as the limit allows; the rest is a gap.
void rx_store(RxArea &a, const uint8_t *p, std::size_t n) {
    std::lock_guard<std::mutex> lock(a.m);
    const std::size_t room = std::min(n, RX_LIMIT - a.stored);
    std::size_t keep = 0;
    while (keep < room) {
        if (a.chunks.empty() || a.chunks.back()->len == RX_CHUNK) {
            std::unique_ptr<RxChunk> c = a.spare ? std::move(a.spare) : std::make_unique<RxChunk>();
            if (c->data == nullptr) break; // no memory: the rest is lost like an overflow
            c->len = 0;
            a.chunks.push_back(std::move(c));
        }
        RxChunk &c = *a.chunks.back();
        std::size_t k = std::min(room - keep, RX_CHUNK - c.len);
        std::memcpy(c.data + c.len, p + keep, k);
        c.len += k;
        keep += k;
    }
    a.stored += keep;
    a.kept_total += keep;
    if (keep == n) return;
    // Losses that follow one not yet told are told with it.
    if (!a.gap) {
        a.gap = true;
        a.gap_at = a.kept_total;
        a.gap_lost = 0;
    }
    a.gap_lost += long(n - keep);
    a.lost_total.fetch_add(long(n - keep), std::memory_order_relaxed);
}

void rx_reader(RxArea *a, int fd) {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr); // signals are the main loop's
    std::unique_ptr<uint8_t[]> buf(new uint8_t[RX_CHUNK]);
    for (;;) {
        std::array<pollfd, 2> p{{{fd, POLLIN, 0}, {a->stop_fd, POLLIN, 0}}};
        if (::poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) != 0) {
            ssize_t r = ::read(fd, buf.get(), RX_CHUNK);
            if (r > 0) {
                rx_store(*a, buf.get(), std::size_t(r));
                signal_fd(a->data_fd);
                continue;
            }
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        } else if ((p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
            continue;
        }
        break; // end of file, an error or a hang-up: the far end is gone
    }
    a->hung_up.store(true, std::memory_order_release);
    signal_fd(a->data_fd);
}

bool rx_start(Line &l) {
    auto a = std::make_unique<RxArea>();
    a->data_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    a->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool ok = a->data_fd >= 0 && a->stop_fd >= 0;
    if (ok) {
        try {
            a->reader = std::thread(rx_reader, a.get(), l.fd);
        } catch (const std::system_error &) {
            ok = false;
        }
    }
    if (!ok) {
        for (int fd : {a->data_fd, a->stop_fd})
            if (fd >= 0) ::close(fd);
        return false; // the line is read directly instead
    }
    l.rx = std::move(a);
    return true;
}

void rx_stop(Line &l) {
    if (!l.rx) return;
    signal_fd(l.rx->stop_fd);
    l.rx->reader.join();
    for (int fd : {l.rx->data_fd, l.rx->stop_fd}) ::close(fd);
    l.rx.reset();
}

// Takes what the reader has put into the receive area, into the read-ahead buffer; a
// take stops at a gap, and the next one that starts there notes the loss.
std::size_t rx_take(Line &l) {
    RxArea &a = *l.rx;
    std::lock_guard<std::mutex> lock(a.m);
    if (a.gap && a.taken_total == a.gap_at) {
        l.lost_ready += a.gap_lost;
        a.gap = false;
    }
    std::size_t n = std::min(a.stored, l.buf.size());
    if (a.gap) n = std::min<std::size_t>(n, a.gap_at - a.taken_total);
    for (std::size_t done = 0; done < n;) {
        RxChunk &c = *a.chunks.front();
        std::size_t k = std::min(n - done, c.len - a.front_pos);
        std::memcpy(l.buf.data() + done, c.data + a.front_pos, k);
        a.front_pos += k;
        done += k;
        if (a.front_pos == RX_CHUNK) {
            a.spare = std::move(a.chunks.front());
            a.chunks.pop_front();
            a.front_pos = 0;
        }
    }
    a.stored -= n;
    a.taken_total += n;
    // An area that keeps up reuses the start of its one chunk.
    if (a.stored == 0 && !a.chunks.empty()) {
        a.chunks.front()->len = 0;
        a.front_pos = 0;
    }
    return n;
}

// Reads what is waiting into the empty read-ahead buffer. False when nothing came.
bool line_refill(Line &l) {
    l.head = l.tail = 0;
    if (l.rx) {
        l.tail = rx_take(l);
        if (l.tail == 0) {
            // Cleared before the second look, so that bytes arriving after it wake the
            // main loop's wait.
            drain_fd(l.rx->data_fd);
            l.tail = rx_take(l);
        }
        if (l.tail > 0) return true;
        if (l.rx->hung_up.load(std::memory_order_acquire))
            mark_gone(l);
        else
            tty_check_hangup(l);
        return false;
    }
    ssize_t r;
    do {
        r = ::read(l.fd, l.buf.data(), l.buf.size());
    } while (r < 0 && errno == EINTR);
    if (r > 0) {
        l.tail = static_cast<std::size_t>(r);
        return true;
    }
    if (l.kind == LineKind::Tty) {
        if (r < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF))
            mark_gone(l);
        else
            tty_check_hangup(l);
    }
    return false;
}

void line_release(Line &l) {
    rx_stop(l);
    if (l.fd >= 0) {
        if (l.kind == LineKind::Tty && !l.gone) {
            tty_drain_bounded(l, CLOSE_DRAIN_MS, true);
            if (l.have_saved) ::tcsetattr(l.fd, TCSANOW, &l.saved);
            ::ioctl(l.fd, TIOCNXCL);
        }
        ::close(l.fd); // also drops the flock
    }
    if (!l.lock_path.empty()) ::unlink(l.lock_path.c_str());
    l = Line{};
}

int free_slot() {
    for (int i = 0; i < SERIAL_LINES; ++i)
        if (!lines[i].used) return i;
    return -1;
}

int find_open(const std::string &key) {
    for (int i = 0; i < SERIAL_LINES; ++i)
        if (lines[i].used && lines[i].key == key) return i;
    return -1;
}

// A tty whose far end went away, as the reader thread or poll found it.
bool tty_check_gone(Line &l, short revents) {
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ||
        (l.rx && l.rx->hung_up.load(std::memory_order_acquire)))
        mark_gone(l);
    return l.gone;
}

// Writable now, or within ms: Ok, Held, or Gone for a tty whose far end went away (a
// FIFO without a reader is Gone too, though it stays open).
SerialTx fd_wait_writable(Line &l, int ms) {
    pollfd p{l.fd, POLLOUT, 0};
    int r = ::poll(&p, 1, ms);
    if (r < 0) return SerialTx::Held; // EINTR: the caller looks again
    if (r == 0) return SerialTx::Held;
    if (l.kind == LineKind::Tty ? tty_check_gone(l, p.revents)
                                : (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return SerialTx::Gone;
    return SerialTx::Ok;
}

// Memory lines: what the test set.
bool memory_ready(const MemoryLine &m) {
    return m.gone || (!m.held && m.out_queue == 0);
}

} // namespace

void serial_tty_settings(termios &t, const SerialLine &line) {
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    if (line.mode & 0x01) t.c_iflag |= IXON | IXOFF;
    static constexpr std::array<tcflag_t, 4> sizes{CS5, CS6, CS7, CS8};
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= sizes[(line.mode >> 2) & 3] | CLOCAL | CREAD;
    if (line.mode & 0x10) {
        t.c_cflag |= PARENB;
        if (!(line.mode & 0x20)) t.c_cflag |= PARODD;
    }
    if (((line.mode >> 6) & 3) >= 2) t.c_cflag |= CSTOPB; // 1.5 stop bits become 2
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t speed = speed_from_code(line.speed);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
}

std::string serial_host_path(const char *name) {
    auto env_or = [](const char *var, const std::string &fallback) {
        const char *v = std::getenv(var);
        return v != nullptr && *v != '\0' ? std::string(v) : fallback;
    };
    if (name == nullptr) return {};
    if (strcasecmp(name, "kst19") == 0) return env_or("KESTRAM_KST19", "/dev/ttyS0");
    if (strcasecmp(name, "kst21") == 0)
        return env_or("KESTRAM_KST21", env_or("KESTRAM_KST19", "/dev/ttyS0"));
    if (strcasecmp(name, "pc98611") == 0) return env_or("KESTRAM_PC98611", "/dev/ttyS1");
    if (strcasecmp(name, "pc98612") == 0) return env_or("KESTRAM_PC98612", "/dev/ttyS2");
    return name;
}

int serial_open(const char *path, const SerialLine &line) {
    last_error.clear();
    if (path == nullptr || *path == '\0') return fail("no device name");

    if (auto it = memory_lines.find(path); it != memory_lines.end()) {
        std::string key = std::string("mem:") + path;
        if (int h = find_open(key); h >= 0) {
            ++lines[h].refs;
            return h;
        }
        int h = free_slot();
        if (h < 0) return fail("too many open lines");
        Line &l = lines[h];
        l.used = true;
        l.refs = 1;
        l.kind = LineKind::Memory;
        l.key = key;
        l.mem = &it->second;
        return h;
    }

    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) return fail_errno(errno);
    std::string key = resolved;
    // A second name for an open device shares its line, settings and all.
    if (int h = find_open(key); h >= 0) {
        ++lines[h].refs;
        return h;
    }
    int h = free_slot();
    if (h < 0) return fail("too many open lines");

    struct stat st {};
    if (::stat(resolved, &st) != 0) return fail_errno(errno);
    // The lock comes before the open: opening a tty can already disturb its modem lines.
    LockFile lock;
    if (S_ISCHR(st.st_mode)) {
        std::string lock_path = lock_path_for(key);
        if (!lock_path.empty()) {
            switch (lock_take(lock_path)) {
            case LockResult::Held: return fail("locked");
            case LockResult::Taken: lock.path = lock_path; break;
            case LockResult::None: break;
            }
        }
    }
    UniqueFd fd(::open(resolved, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0) return errno == EBUSY ? fail("locked") : fail_errno(errno);

    Line &l = lines[h];
    if (::isatty(fd.fd)) {
        // flock guards the line even without a lock file, and against root, whom
        // TIOCEXCL does not stop.
        if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return fail("locked");
        ::ioctl(fd.fd, TIOCEXCL);
        l.have_saved = ::tcgetattr(fd.fd, &l.saved) == 0;
        tty_apply(fd.fd, line);
        l.kind = LineKind::Tty;
    } else {
        lock.drop();
        l.kind = S_ISFIFO(st.st_mode) ? LineKind::Stream : LineKind::Plain;
    }
    l.used = true;
    l.refs = 1;
    l.key = key;
    l.fd = fd.release();
    l.lock_path = lock.release();
    if (l.kind == LineKind::Tty) rx_start(l);
    return h;
}

const char *serial_last_error() {
    return last_error.c_str();
}

void serial_close(int h) {
    Line *l = line_at(h);
    if (l == nullptr || --l->refs > 0) return;
    line_release(*l);
}

int serial_rx_count(int h) {
    Line *l = line_at(h);
    if (l == nullptr || line_gone(*l)) return 0;
    if (l->kind == LineKind::Memory) {
        int n = static_cast<int>(std::min<std::size_t>(l->mem->rx.size(), INT_MAX));
        return l->mem->rx_limit >= 0 ? std::min(n, l->mem->rx_limit) : n;
    }
    if (l->head == l->tail && !line_refill(*l)) return 0;
    // A plain file answers like a DOS device's input status: ready or not.
    if (l->kind == LineKind::Plain) return 1;
    return static_cast<int>(l->tail - l->head);
}

namespace {
// Everything but a byte from the read-ahead, kept out of line so that the common case
// costs a compare and a load.
[[gnu::noinline]] int getc_slow(int h) {
    Line *l = line_at(h);
    if (l == nullptr || line_gone(*l)) return 0;
    if (l->kind == LineKind::Memory) {
        if (l->mem->rx.empty()) return 0;
        uint8_t c = l->mem->rx.front();
        l->mem->rx.pop_front();
        return c;
    }
    if (l->head == l->tail && !line_refill(*l)) return 0;
    return l->buf[l->head++];
}
} // namespace

int serial_getc(int h) {
    // The receive path takes every byte through here: the read-ahead first.
    if (unsigned(h) < unsigned(SERIAL_LINES)) {
        Line &l = lines[std::size_t(h)];
        if (l.head < l.tail) return l.buf[l.head++];
    }
    return getc_slow(h);
}

long serial_take_rx_lost(int h) {
    Line *l = line_at(h);
    if (l == nullptr) return 0;
    if (l->kind == LineKind::Memory) return std::exchange(l->mem->rx_lost, 0);
    return std::exchange(l->lost_ready, 0);
}

long serial_rx_lost_total(int h) {
    Line *l = line_at(h);
    return l != nullptr && l->rx ? l->rx->lost_total.load(std::memory_order_relaxed) : 0;
}

bool serial_tx_ready(int h) {
    Line *l = line_at(h);
    if (l == nullptr || line_gone(*l)) return true;
    switch (l->kind) {
    case LineKind::Memory: return memory_ready(*l->mem);
    case LineKind::Plain: return true;
    case LineKind::Stream: return fd_wait_writable(*l, 0) != SerialTx::Held;
    case LineKind::Tty: break;
    }
    int queued = 0;
    if (::ioctl(l->fd, TIOCOUTQ, &queued) != 0) {
        if (errno == EIO) mark_gone(*l);
        return true;
    }
    // A pty answers 0 whatever it holds; one stopped by XOFF is not writable.
    return queued == 0 && fd_wait_writable(*l, 0) != SerialTx::Held;
}

SerialTx serial_try_putc(int h, uint8_t ch) {
    Line *l = line_at(h);
    if (l == nullptr || line_gone(*l)) return SerialTx::Gone;
    if (l->kind == LineKind::Memory) {
        if (l->mem->held) return SerialTx::Held;
        l->mem->tx.push_back(ch);
        return SerialTx::Ok;
    }
    for (;;) {
        ssize_t r = ::write(l->fd, &ch, 1);
        if (r == 1) return SerialTx::Ok;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return SerialTx::Held;
        if (l->kind == LineKind::Tty) mark_gone(*l);
        return SerialTx::Gone; // the far end went away, or a file that takes no more
    }
}

SerialTx serial_wait_tx(int h, int timeout_ms) {
    Line *l = line_at(h);
    if (l == nullptr || line_gone(*l)) return SerialTx::Gone;
    if (l->kind == LineKind::Memory) {
        MemoryLine &m = *l->mem;
        if (!memory_ready(m) && m.on_wait) m.on_wait(m);
        return m.gone ? SerialTx::Gone : memory_ready(m) ? SerialTx::Ok : SerialTx::Held;
    }
    if (l->kind == LineKind::Plain) return SerialTx::Ok;
    if (l->kind == LineKind::Stream) return fd_wait_writable(*l, std::max(timeout_ms, 0));
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        if (tty_check_gone(*l, 0)) return SerialTx::Gone;
        int queued = 0;
        if (::ioctl(l->fd, TIOCOUTQ, &queued) != 0) {
            if (errno == EIO) mark_gone(*l);
            return l->gone ? SerialTx::Gone : SerialTx::Ok;
        }
        int left = remaining_ms(deadline);
        if (queued == 0) {
            SerialTx r = fd_wait_writable(*l, left);
            if (r != SerialTx::Ok) {
                if (r == SerialTx::Held && remaining_ms(deadline) > 0) continue;
                return r;
            }
            if (::ioctl(l->fd, TIOCOUTQ, &queued) != 0 || queued == 0) return SerialTx::Ok;
            continue;
        }
        if (left == 0) return SerialTx::Held;
        // No poll event says "queue empty": the queue drains at the line's pace, so
        // look again every millisecond.
        ::poll(nullptr, 0, std::min(left, 1));
    }
}

void serial_break(int h, bool on) {
    Line *l = line_at(h);
    if (l == nullptr || line_gone(*l)) return;
    if (l->kind == LineKind::Memory) {
        l->mem->events.emplace_back(on ? "BRK+" : "BRK-", l->mem->tx.size());
        return;
    }
    if (l->kind != LineKind::Tty) return;
    ::ioctl(l->fd, on ? TIOCSBRK : TIOCCBRK); // a pty has no break: errors don't matter
}

// TCSBRK would first wait without limit for the output to drain; the caller has drained
// it with its own bounds, so the break is timed here.
void serial_driver_break(int h) {
    Line *l = line_at(h);
    if (l == nullptr || line_gone(*l)) return;
    if (l->kind == LineKind::Memory) {
        l->mem->events.emplace_back("DRVBRK", l->mem->tx.size());
        return;
    }
    if (l->kind != LineKind::Tty) return;
    if (::ioctl(l->fd, TIOCSBRK) != 0) return;
    ::poll(nullptr, 0, DRIVER_BREAK_MS);
    ::ioctl(l->fd, TIOCCBRK);
}

bool serial_is_tty(int h) {
    Line *l = line_at(h);
    if (l == nullptr) return false;
    return l->kind == LineKind::Memory ? l->mem->is_tty : l->kind == LineKind::Tty;
}

void serial_driver_name(int h, char *reply, std::size_t size) {
    if (reply == nullptr || size == 0) return;
    const char *name = serial_is_tty(h) ? "CCD" : "";
    std::size_t n = std::min(std::strlen(name), size - 1);
    std::memcpy(reply, name, n);
    reply[n] = '\0';
}

bool serial_gone(int h) {
    Line *l = line_at(h);
    return l != nullptr && line_gone(*l);
}

bool serial_take_gone_notice(int h) {
    Line *l = line_at(h);
    if (l == nullptr || !line_gone(*l) || l->gone_told) return false;
    l->gone_told = true;
    return true;
}

int serial_poll_fd(int h) {
    Line *l = line_at(h);
    if (l == nullptr || line_gone(*l)) return -1;
    // Memory lines have nothing to wait on; a plain file is always "readable", and
    // waiting on it would spin.
    if (l->kind == LineKind::Memory || l->kind == LineKind::Plain) return -1;
    return l->rx ? l->rx->data_fd : l->fd;
}

MemoryLine &serial_memory_line(const std::string &name) {
    return memory_lines[name];
}

void serial_memory_reset() {
    for (Line &l : lines)
        if (l.used) line_release(l);
    memory_lines.clear();
    last_error.clear();
}
