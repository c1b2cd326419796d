// The upload's speed, end to end: the built terminal in a pseudo-terminal sends a file
// with ESC U to the TNC simulator's connected station. A binary file at TXWAIT 0 (no
// echo) is timed by the station's copy as it grows; a text file at the default TXWAIT
// by the simulator's time stamp of each byte, against the 2 ms a character that TXWAIT
// 200 asks for.
// Usage: upload_bench KESTRAM TNCSIM [binary-megabytes] [text-bytes]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double TXWAIT_200_MS = 2.0; // 200 units of 10 us before each character

int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One run: the simulator with its station's copy and time stamps, and the terminal.
struct Run {
    std::string dir, link, station, times;
    pid_t sim = -1, term = -1;
    int master = -1;
    std::string output;
};

void drain(Run &r, int ms) {
    int64_t end = now_ns() + int64_t(ms) * 1000000;
    for (;;) {
        int left = int((end - now_ns()) / 1000000);
        if (left < 0) left = 0;
        pollfd p{r.master, POLLIN, 0};
        if (::poll(&p, 1, left) > 0) {
            char buf[65536];
            ssize_t n = ::read(r.master, buf, sizeof buf);
            if (n > 0) r.output.append(buf, std::size_t(n));
            if (n <= 0) return;
        }
        if (left == 0) return;
    }
}

bool wait_output(Run &r, const char *text, int ms) {
    int64_t end = now_ns() + int64_t(ms) * 1000000;
    while (now_ns() < end) {
        if (r.output.find(text) != std::string::npos) return true;
        drain(r, 20);
    }
    return r.output.find(text) != std::string::npos;
}

void send_keys(Run &r, const std::string &keys) {
    if (::write(r.master, keys.data(), keys.size()) < 0) std::perror("write");
}

long long file_size(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// The simulator, then the terminal with params in dir, connected to the station.
bool start(Run &r, const char *kestram, const char *tncsim, const std::vector<std::string> &params,
           bool stamps) {
    char tmpl[] = "/tmp/kst-upload-bench-XXXXXX";
    r.dir = ::mkdtemp(tmpl);
    r.link = r.dir + "/tnc";
    r.station = r.dir + "/station";
    r.times = r.dir + "/times";
    r.sim = ::fork();
    if (r.sim == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (stamps)
            ::execl(tncsim, tncsim, "--link", r.link.c_str(), "--received", r.station.c_str(),
                    "--times", r.times.c_str(), static_cast<char *>(nullptr));
        else
            ::execl(tncsim, tncsim, "--link", r.link.c_str(), "--received", r.station.c_str(),
                    static_cast<char *>(nullptr));
        ::_exit(127);
    }
    while (::access(r.link.c_str(), F_OK) != 0) ::usleep(2000);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    r.term = ::forkpty(&r.master, nullptr, nullptr, &ws);
    if (r.term == 0) {
        if (::chdir(r.dir.c_str()) != 0) ::_exit(127);
        ::setenv("KESTRAM_KST19", r.link.c_str(), 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::setenv("TERM", "xterm-256color", 1);
        std::vector<char *> argv{const_cast<char *>(kestram)};
        for (const std::string &p : params) argv.push_back(const_cast<char *>(p.c_str()));
        argv.push_back(nullptr);
        ::execv(kestram, argv.data());
        ::_exit(127);
    }
    if (!wait_output(r, "Current Port", 5000)) return false;
    send_keys(r, "C JA1XYZ\r");
    return wait_output(r, "JA1XYZ", 5000);
}

void stop(Run &r) {
    ::kill(r.term, SIGTERM);
    drain(r, 300);
    ::waitpid(r.term, nullptr, 0);
    ::kill(r.sim, SIGTERM);
    ::waitpid(r.sim, nullptr, 0);
    std::string rm = "rm -rf " + r.dir;
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", r.dir.c_str());
}

// ESC U, then the menu's keys.
void upload(Run &r, const std::string &menu_keys) {
    send_keys(r, "\x1b");
    drain(r, 100);
    send_keys(r, "U");
    wait_output(r, "アップロードメニュー", 2000);
    drain(r, 100);
    send_keys(r, menu_keys);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every byte value, no two alike in a row, so never the three Ctrl-C of a break.
std::string binary_bytes(long long n) {
    std::string s(std::size_t(n), '\0');
    for (long long i = 0; i < n; i++) s[std::size_t(i)] = char((i * 131 + i / 256) & 0xFF);
    return s;
}

int binary_run(const char *kestram, const char *tncsim, long long n) {
    Run r;
    if (!start(r, kestram, tncsim, {"@TNC=P", "@TXWAIT=0", "@ECHO=N"}, false)) {
        std::fprintf(stderr, "binary: the terminal did not start\n");
        return 1;
    }
    write_file(r.dir + "/upld.doc", binary_bytes(n));
    upload(r, "\x05\x05 \r"); // to the format field, BINARY, start
    // Timed from the station's first bytes to its last, so the TNC's switch is left out.
    long long first = 0;
    int64_t t0 = 0, t1 = 0, give_up = now_ns() + 120000000000LL;
    for (;;) {
        long long size = file_size(r.station);
        int64_t t = now_ns();
        if (size > 0 && t0 == 0) {
            t0 = t;
            first = size;
        }
        if (size >= n || t > give_up) {
            t1 = t;
            break;
        }
        drain(r, 1);
    }
    long long got = file_size(r.station);
    double secs = double(t1 - t0) / 1e9;
    double rate = secs > 0 ? double(got - first) / secs / 1000.0 : 0;
    std::printf("binary upload (TXWAIT 0, no echo, pty to tncsim): %lld of %lld bytes, %.1f KB/s "
                "over %.2f s (target >= 500 KB/s)\n",
                got, n, rate, secs);
    wait_output(r, "STA-LED", 5000);
    send_keys(r, "x");
    drain(r, 2500);
    stop(r);
    return got == n ? 0 : 1;
}

int text_run(const char *kestram, const char *tncsim, long long n) {
    Run r;
    if (!start(r, kestram, tncsim, {"@TNC=M"}, true)) {
        std::fprintf(stderr, "text: the terminal did not start\n");
        return 1;
    }
    // Lines of 49 letters and a line end, which goes out as CR.
    std::string text;
    while ((long long)text.size() < n)
        text += std::string(49, char('a' + text.size() / 50 % 26)) + "\n";
    text.resize(std::size_t(n));
    write_file(r.dir + "/upld.doc", text);
    drain(r, 300);
    std::size_t base = 0;
    {
        std::ifstream f(r.times);
        for (std::string line; std::getline(f, line);) base++;
    }
    upload(r, "\r");
    wait_output(r, "End upload.", int(n * 4 + 10000));
    std::vector<int64_t> stamps;
    std::ifstream f(r.times);
    for (std::string line; std::getline(f, line);) stamps.push_back(std::atoll(line.c_str()));
    stop(r);
    if (stamps.size() < base + std::size_t(n)) {
        std::fprintf(stderr, "text: %zu of %lld bytes arrived\n", stamps.size() - base, n);
        return 1;
    }
    double per_char =
        double(stamps[base + std::size_t(n) - 1] - stamps[base]) / 1e6 / double(n - 1);
    std::printf("text upload (TXWAIT 200, %lld bytes): %.3f ms a character, %.1f%% off the "
                "%.3f ms asked (target within 10%%)\n",
                n, per_char, 100.0 * (per_char - TXWAIT_200_MS) / TXWAIT_200_MS, TXWAIT_200_MS);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s KESTRAM TNCSIM [binary-megabytes] [text-bytes]\n", argv[0]);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // The terminal runs in a folder of its own: the programs by their whole paths.
    char kestram[PATH_MAX], tncsim[PATH_MAX];
    if (::realpath(argv[1], kestram) == nullptr || ::realpath(argv[2], tncsim) == nullptr) {
        std::perror("upload_bench");
        return 2;
    }
    long long mb = argc > 3 ? std::atoll(argv[3]) : 8;
    long long text = argc > 4 ? std::atoll(argv[4]) : 1500;
    int bad = binary_run(kestram, tncsim, mb << 20);
    bad |= text_run(kestram, tncsim, text);
    return bad;
}
