// End-to-end figures of the built terminal in a pseudo-terminal with the TNC simulator on
// its port: CPU use while idle, key-to-echo and key-to-line latency, and resident memory
// after a flood.
// Usage: pty_bench KESTRAM TNCSIM [idle-seconds] [keys]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string output;
int master = -1;

void drain(int ms) {
    int64_t end = now_ns() + int64_t(ms) * 1000000;
    for (;;) {
        int left = int((end - now_ns()) / 1000000);
        if (left < 0) left = 0;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, left) > 0) {
            char buf[65536];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) output.append(buf, std::size_t(n));
            if (n <= 0) return;
        }
        if (left == 0) return;
    }
}

bool wait_output(const char *text, int ms) {
    int64_t end = now_ns() + int64_t(ms) * 1000000;
    std::size_t from = 0;
    while (now_ns() < end) {
        if (output.find(text, from) != std::string::npos) return true;
        from = output.size() > 64 ? output.size() - 64 : 0;
        drain(20);
    }
    return output.find(text) != std::string::npos;
}

// "FLOOD END" as the renderer draws it: the blank between the words may be left out,
// the cursor moved over it instead.
bool flood_end_seen(std::size_t from) {
    for (std::size_t at = output.find("FLOOD", from); at != std::string::npos;
         at = output.find("FLOOD", at + 1)) {
        std::size_t i = at + 5;
        if (i < output.size() && output[i] == ' ') {
            ++i;
        } else if (output.compare(i, 2, "\x1b[") == 0) {
            i += 2;
            while (i < output.size() && (std::isdigit(uint8_t(output[i])) || output[i] == ';')) ++i;
            if (i < output.size() && output[i] == 'H') ++i;
        }
        if (output.compare(i, 3, "END") == 0) return true;
    }
    return false;
}

long cpu_ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream rest(s.substr(s.rfind(')') + 2));
    std::string field;
    long total = 0;
    for (int i = 3; i <= 15 && rest >> field; i++)
        if (i == 14 || i == 15) total += std::stol(field);
    return total;
}

long status_kb(pid_t pid, const char *key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

std::size_t count_lines(const std::string &path, std::vector<int64_t> *stamps) {
    std::ifstream f(path);
    std::string line;
    std::size_t n = 0;
    while (std::getline(f, line)) {
        n++;
        if (stamps) stamps->push_back(std::atoll(line.c_str()));
    }
    return n;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s KESTRAM TNCSIM [idle-seconds] [keys]\n", argv[0]);
        return 2;
    }
    int idle_s = argc > 3 ? std::atoi(argv[3]) : 30;
    int keys = argc > 4 ? std::atoi(argv[4]) : 200;
    char tmpl[] = "/tmp/kst-bench-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    std::string link = dir + "/tnc", times = dir + "/times";

    pid_t sim = ::fork();
    if (sim == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(argv[2], argv[2], "--link", link.c_str(), "--times", times.c_str(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    while (::access(link.c_str(), F_OK) != 0) ::usleep(2000);

    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_t term = ::forkpty(&master, nullptr, nullptr, &ws);
    if (term == 0) {
        ::setenv("KESTRAM_KST19", link.c_str(), 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::setenv("TERM", "xterm-256color", 1);
        ::execl(argv[1], argv[1], static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (!wait_output("Current Port", 5000)) {
        std::fprintf(stderr, "the terminal did not start\n");
        return 1;
    }
    drain(500);

    // Idle: nothing arrives, no key.
    long t0 = cpu_ticks(term);
    drain(idle_s * 1000);
    long t1 = cpu_ticks(term);
    double idle_pct = 100.0 * double(t1 - t0) / double(::sysconf(_SC_CLK_TCK)) / idle_s;
    std::printf("idle: %.3f%% of one core over %d s (%ld ticks)\n", idle_pct, idle_s, t1 - t0);

    // Echo: command mode, where the simulator echoes what is typed; from the key to the
    // echo drawn on the terminal, one key at a time, each erased again with a backspace
    // (and the blank drawn) before the next, so that no frame holds both.
    std::vector<int64_t> echoes;
    auto seen = [](char c, std::size_t from, int64_t until) {
        while (output.find(c, from) == std::string::npos && now_ns() < until) drain(0);
        return output.find(c, from);
    };
    for (int i = 0; i < keys; i++) {
        std::size_t from = output.size();
        int64_t sent = now_ns();
        ::write(master, "x", 1);
        std::size_t at = seen('x', from, sent + 2000000000);
        if (at == std::string::npos) continue;
        echoes.push_back(now_ns() - sent);
        ::write(master, "\b", 1);
        seen(' ', at, now_ns() + 2000000000);
        drain(5);
    }
    std::sort(echoes.begin(), echoes.end());
    if (!echoes.empty()) {
        std::printf("echo: median %.3f ms, 90th %.3f ms over %zu keys (key to the echo drawn)\n",
                    echoes[echoes.size() / 2] / 1e6, echoes[echoes.size() * 9 / 10] / 1e6,
                    echoes.size());
    }

    // Latency: converse mode, so the simulator answers nothing; one key at a time.
    const char conv[] = "K\r";
    ::write(master, conv, 2);
    std::size_t base = 0;
    for (int i = 0; i < 200 && base < 2; i++) {
        drain(10);
        base = count_lines(times, nullptr);
    }
    std::vector<int64_t> latencies;
    for (int i = 0; i < keys; i++) {
        int64_t sent = now_ns();
        ::write(master, "x", 1);
        std::size_t want = base + std::size_t(i) + 1;
        std::vector<int64_t> stamps;
        int64_t give_up = sent + 2000000000;
        while (count_lines(times, nullptr) < want && now_ns() < give_up) drain(0);
        count_lines(times, &stamps);
        if (stamps.size() >= want) latencies.push_back(stamps[want - 1] - sent);
        drain(5);
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        double median = latencies[latencies.size() / 2] / 1e6;
        double p90 = latencies[latencies.size() * 9 / 10] / 1e6;
        std::printf("latency: median %.3f ms, 90th %.3f ms over %zu keys "
                    "(pacing 200 units = 2.000 ms; target <= 3.000 ms)\n",
                    median, p90, latencies.size());
    }

    // Memory after a flood of 8 MB.
    const char back[] = "\x03";
    ::write(master, back, 1);
    drain(100);
    const char flood[] = "FLOOD 8388608\r";
    ::write(master, flood, sizeof flood - 1);
    bool ended = false;
    for (int64_t give_up = now_ns() + 60000000000; !ended && now_ns() < give_up;) {
        std::size_t from = output.size() > 32 ? output.size() - 32 : 0;
        drain(50);
        ended = flood_end_seen(from);
    }
    drain(300);
    std::printf("memory: VmHWM %ld kB, VmRSS %ld kB after an 8 MB flood%s\n",
                status_kb(term, "VmHWM:"), status_kb(term, "VmRSS:"),
                ended ? "" : " (flood end not seen)");

    ::kill(term, SIGTERM);
    drain(500);
    ::waitpid(term, nullptr, 0);
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    std::string rm = "rm -rf " + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 0;
}
