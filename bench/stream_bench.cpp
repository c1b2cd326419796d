// The host terminal's work while a line streams mixed text at a line's pace: the terminal
// and picocom each in a tmux window of 80x25 with a client attached (in a pseudo-terminal,
// its output read and dropped), on the same simulator one after the other. Counts the
// CPU time of the tmux server, of the program and of the client over the stream, and
// the bytes the client was sent; the medians of the rounds of the program alone and of
// the program with the server, over picocom's. Then one more stream each under
// strace -c (not counted for CPU): the program's system calls per second.
// Usage: stream_bench KESTRAM TNCSIM [seconds] [bits/s] [rounds]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// utime + stime of a process (all its threads), and its parent's pid.
bool proc_stat(pid_t pid, long &ticks, pid_t &parent) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t close = s.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    ticks = 0;
    parent = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 4) parent = pid_t(std::atol(field.c_str()));
        if (i == 14 || i == 15) ticks += std::atol(field.c_str());
    }
    return true;
}

// A process and all its descendants now alive.
long tree_ticks(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> procs; // pid, parent
    std::vector<long> ticks;
    DIR *d = ::opendir("/proc");
    while (dirent *e = d ? ::readdir(d) : nullptr) {
        pid_t pid = pid_t(std::atol(e->d_name));
        long t = 0;
        pid_t parent = 0;
        if (pid > 0 && proc_stat(pid, t, parent)) {
            procs.emplace_back(pid, parent);
            ticks.push_back(t);
        }
    }
    if (d) ::closedir(d);
    std::vector<pid_t> tree{root};
    long total = 0;
    for (std::size_t k = 0; k < tree.size(); k++)
        for (std::size_t i = 0; i < procs.size(); i++)
            if (procs[i].first == tree[k])
                total += ticks[i];
            else if (procs[i].second == tree[k])
                tree.push_back(procs[i].first);
    return total;
}

std::string run(const std::string &cmd) {
    std::string out;
    if (std::FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string sock;
std::string tmux(const std::string &args) {
    return run("tmux -L " + sock + " " + args + " 2>/dev/null");
}

// The attached client: its output is read and counted, as a terminal window would take it.
struct Client {
    pid_t pid = -1;
    int master = -1;
    long long bytes = 0;
    void drain(int ms) {
        int64_t end = now_ns() + int64_t(ms) * 1000000;
        for (;;) {
            int left = int((end - now_ns()) / 1000000);
            if (left < 0) left = 0;
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, left) > 0) {
                char buf[65536];
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) bytes += n;
                if (n <= 0 && left == 0) return;
            }
            if (left == 0) return;
        }
    }
};

struct Figures {
    double server = 0, program = 0, client = 0; // CPU seconds
    long long sent = 0;                         // bytes the client was sent
    bool ended = false;                         // the stream's end line was on the screen
};

// System calls of a process and its threads by strace -c, over some seconds, in the
// background while the client is read.
struct Trace {
    std::FILE *running = nullptr;
    std::string out;
    void start(pid_t pid, int seconds) {
        out = "/tmp/kst-sbench-strace-" + std::to_string(::getpid());
        std::string cmd = "timeout -s INT " + std::to_string(seconds) + " strace -q -c -f -p " +
                          std::to_string(pid) + " -o " + out + " 2>/dev/null";
        running = ::popen(cmd.c_str(), "r");
    }
    // The count; -1 when there is none (no strace, not permitted).
    long finish() {
        if (running == nullptr) return -1;
        ::pclose(running);
        running = nullptr;
        std::ifstream f(out);
        long calls = -1;
        for (std::string line; std::getline(f, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string x; words >> x;) w.push_back(x);
            if (w.size() >= 5 && w.back() == "total") calls = std::atol(w[3].c_str());
        }
        std::remove(out.c_str());
        return calls;
    }
};

// trace > 0: the stream is not timed, its program's system calls are counted over trace
// seconds in the middle of it instead.
Figures measure(const std::string &name, const std::string &cmd, const char *ready, int seconds,
                long bps, int trace = 0, double *calls_per_s = nullptr) {
    Figures f;
    tmux("-f /dev/null new-session -d -x 80 -y 25 -s " + name + " '" + cmd + "'");
    tmux("set-option -g status off");
    Client c;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    c.pid = ::forkpty(&c.master, nullptr, nullptr, &ws);
    if (c.pid == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        ::execlp("tmux", "tmux", "-L", sock.c_str(), "attach", "-t", name.c_str(),
                 static_cast<char *>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 100; i++) {
        c.drain(50);
        if (tmux("capture-pane -p -t " + name).find(ready) != std::string::npos) break;
    }
    c.drain(500);
    pid_t server = pid_t(std::atol(tmux("display -p -t " + name + " '#{pid}'").c_str()));
    pid_t pane = pid_t(std::atol(tmux("display -p -t " + name + " '#{pane_pid}'").c_str()));
    auto own = [](pid_t pid) {
        long t = 0;
        pid_t parent = 0;
        return proc_stat(pid, t, parent) ? t : 0;
    };
    long s0 = own(server), p0 = tree_ticks(pane), c0 = tree_ticks(c.pid);
    long long b0 = c.bytes;
    tmux("send-keys -t " + name + " 'STREAM " + std::to_string(seconds) + " " +
         std::to_string(bps) + "' Enter");
    Trace t;
    if (trace > 0) {
        c.drain(1000); // into the stream
        t.start(pane, trace);
    }
    c.drain(seconds * 1000 + 1000);
    if (trace > 0) {
        long n = t.finish();
        if (calls_per_s != nullptr) *calls_per_s = n >= 0 ? double(n) / trace : -1;
    }
    long s1 = own(server), p1 = tree_ticks(pane), c1 = tree_ticks(c.pid);
    const double tick = double(::sysconf(_SC_CLK_TCK));
    f.server = double(s1 - s0) / tick;
    f.program = double(p1 - p0) / tick;
    f.client = double(c1 - c0) / tick;
    f.sent = c.bytes - b0;
    f.ended = tmux("capture-pane -p -t " + name).find("STREAM END") != std::string::npos;
    tmux("kill-session -t " + name);
    c.drain(200);
    ::kill(c.pid, SIGTERM);
    ::waitpid(c.pid, nullptr, 0);
    ::close(c.master);
    return f;
}

void print(const char *what, const Figures &f) {
    std::printf("  %-8s program %.2f s, tmux server %.2f s, client %.2f s CPU; %lld bytes to the "
                "client%s\n",
                what, f.program, f.server, f.client, f.sent,
                f.ended ? "" : " (the end of the stream was not seen)");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s KESTRAM TNCSIM [seconds] [bits/s] [rounds]\n", argv[0]);
        return 2;
    }
    int seconds = argc > 3 ? std::atoi(argv[3]) : 15;
    long bps = argc > 4 ? std::atol(argv[4]) : 115200;
    int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
    char tmpl[] = "/tmp/kst-sbench-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    std::string link = dir + "/tnc";
    sock = "kst-sbench-" + std::to_string(::getpid());
    pid_t sim = ::fork();
    if (sim == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(argv[2], argv[2], "--link", link.c_str(), "--quiet", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    while (::access(link.c_str(), F_OK) != 0) ::usleep(2000);
    ::setenv("LANG", "C.UTF-8", 1);
    std::printf("stream (tmux 80x25 with a client, %ld bit/s of mixed text for %d s), %d rounds:\n",
                bps, seconds, rounds);
    const std::string kst = "env KESTRAM_KST19=" + link + " " + argv[1];
    const std::string pico = "picocom -q -b " + std::to_string(bps) + " " + link;
    std::vector<double> alone, with_tmux;
    for (int round = 0; round < rounds; round++) {
        Figures k = measure("kst", kst, "Current Port", seconds, bps);
        ::usleep(500000);
        Figures p = measure("pico", pico, "", seconds, bps);
        ::usleep(500000);
        print("kestram", k);
        print("picocom", p);
        double ks = k.program + k.server, ps = p.program + p.server;
        alone.push_back(p.program > 0 ? k.program / p.program : 0.0);
        with_tmux.push_back(ps > 0 ? ks / ps : 0.0);
        std::printf(
            "  kestram alone over picocom alone %.3f; kestram + tmux %.2f s, picocom + tmux "
            "%.2f s, ratio %.3f\n",
            alone.back(), ks, ps, with_tmux.back());
        std::fflush(stdout);
    }
    std::printf("stream: kestram alone over picocom alone, median %.3f of %d rounds (target <= "
                "1.0)\n",
                median(alone), rounds);
    std::printf("stream: kestram + tmux over picocom + tmux, median %.3f of %d rounds (target <= "
                "0.8)\n",
                median(with_tmux), rounds);
    // The system calls, in a stream of their own: strace slows what it traces.
    const int trace = std::max(1, std::min(10, seconds - 2));
    double kc = -1, pc = -1;
    measure("kst", kst, "Current Port", trace + 2, bps, trace, &kc);
    ::usleep(500000);
    measure("pico", pico, "", trace + 2, bps, trace, &pc);
    if (kc >= 0 && pc >= 0)
        std::printf("stream: system calls per second (strace -c over %d s): kestram %.0f, picocom "
                    "%.0f\n",
                    trace, kc, pc);
    else
        std::printf("stream: no system call count (strace missing or not permitted)\n");
    tmux("kill-server");
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
