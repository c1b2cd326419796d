// A TNC-2 simulator on a pseudo-terminal, for trying the terminal without a radio: the
// command mode with its echo and prompt, a scripted station that answers in Shift-JIS in
// converse mode, and a text flood and a paced stream of mixed text for benchmarks. It can hold the
// line with XOFF when it receives a given text, and lose what the line does not take, like a TNC
// without flow control. Prints the slave's path first.
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char USAGE[] =
    "usage: tncsim [--link PATH] [--log FILE] [--times FILE] [--trace FILE] "
    "[--received FILE] [--call CALL] "
    "[--flood N] [--hold-on TEXT:SECONDS] [--overrun-ms MS] [--echo on|off] [--quiet]\n";

constexpr std::size_t COMMAND_LINE_MAX = 256;
constexpr std::size_t CONVERSE_LINE_MAX = 1024;
constexpr std::size_t FLOOD_QUEUE = 65536; // flood text kept ahead of the line
constexpr int NO_CLIENT_POLL_MS = 50;      // how often to look for a client
constexpr uint8_t XON = 0x11, XOFF = 0x13;

volatile sig_atomic_t stop_requested = 0;
void on_stop_signal(int) {
    stop_requested = 1;
}

struct Options {
    std::string link, log, times;
    std::string trace;    // what was received, by mode, and the breaks
    std::string received; // what the connected station received
    std::string call = "NOCALL";
    long long flood = 0;
    // --hold-on: on receiving hold_text, XOFF, read nothing for hold_seconds, then XON.
    std::string hold_text;
    int hold_seconds = 0;
    int overrun_ms = 0; // > 0: output the line has not taken for this long is lost
    bool quiet = false;
    bool echo = true; // command mode's echo at the start, ON as a TNC-2's default
};

bool quiet = false;
void note(const char *what) {
    if (!quiet) std::fprintf(stderr, "tncsim: %s\n", what);
}

// UTF-8 to Shift-JIS (code page 932) for the station's texts.
std::string sjis(std::string_view utf8) {
    iconv_t cd = ::iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    std::string in(utf8), out(utf8.size() * 2 + 8, '\0');
    char *ip = in.data(), *op = out.data();
    std::size_t il = in.size(), ol = out.size();
    ::iconv(cd, &ip, &il, &op, &ol);
    ::iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool sjis_lead(uint8_t c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// A callsign with an optional SSID: JA1XYZ, JA1XYZ-15.
bool valid_call(const std::string &s) {
    std::size_t dash = s.find('-');
    std::string base = s.substr(0, dash);
    if (base.empty() || base.size() > 6) return false;
    for (char c : base)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    if (dash == std::string::npos) return true;
    std::string ssid = s.substr(dash + 1);
    if (ssid.empty() || ssid.size() > 2) return false;
    for (char c : ssid)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::atoi(ssid.c_str()) <= 15;
}

std::vector<std::string> words_of(const std::string &line, const char *separators) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        i = line.find_first_not_of(separators, i);
        if (i == std::string::npos) break;
        std::size_t end = line.find_first_of(separators, i);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(i, end - i));
        i = end;
    }
    return words;
}

int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

enum class Mode { Command, Converse, Transparent };

struct Sim {
    Mode mode = Mode::Command;
    bool connected = false;
    std::string remote;
    std::string mycall;
    std::string line;
    std::string out; // waiting to be written to the terminal
    std::size_t out_pos = 0;
    // The TNC's clock: a broken-down time held as UTC seconds, and when it was set.
    time_t clock_base = 0;
    int64_t clock_set_ns = 0;
    // The flood in progress.
    long long flood_left = 0;
    bool flooding = false;
    long long flood_asked = 0; // a FLOOD with a delay, waiting for flood_at_ns
    int64_t flood_at_ns = 0;
    bool echo = true; // ECHO ON/OFF: the echo of typed characters in command mode
    bool flood_prompt = false;
    long long flood_line = 0;
    std::string flood_cycle; // lines made once, then copied out round and round
    std::size_t flood_pos = 0;
    char last_out = '\n';

    // The paced stream in progress (STREAM): bytes of stream_text sent so far, at a line's
    // rate from stream_start_ns until stream_end_ns.
    bool streaming = false;
    long long stream_rate = 0; // bytes per second
    int64_t stream_start_ns = 0, stream_end_ns = 0;
    long long stream_sent = 0;
    std::string stream_text;

    std::string greet_a, greet_b, greet_c, reply_a, reply_b;
    int ctrl_c_run = 0; // Ctrl-C received in a row
    Mode ctrl_c_mode = Mode::Command;
    std::vector<std::string> flood_phrases;
};

void emit(Sim &s, std::string_view text) {
    if (text.empty()) return;
    s.out.append(text);
    s.last_out = text.back();
}

void prompt(Sim &s) {
    emit(s, "cmd:");
}

// ---- the clock ----

bool days_ok(int y, int m, int d) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int max = days[static_cast<std::size_t>(m - 1)] + (m == 2 && leap ? 1 : 0);
    return d >= 1 && d <= max;
}

bool clock_set(Sim &s, const std::string &value) {
    if (value.size() != 12) return false;
    for (char c : value)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    auto field = [&](int i) { return (value[i] - '0') * 10 + (value[i + 1] - '0'); };
    tm t{};
    int yy = field(0);
    t.tm_year = (yy < 70 ? 2000 + yy : 1900 + yy) - 1900;
    t.tm_mon = field(2) - 1;
    t.tm_mday = field(4);
    t.tm_hour = field(6);
    t.tm_min = field(8);
    t.tm_sec = field(10);
    if (t.tm_mon < 0 || t.tm_mon > 11 || !days_ok(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) ||
        t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return false;
    s.clock_base = ::timegm(&t);
    s.clock_set_ns = monotonic_ns();
    return true;
}

std::string clock_text(const Sim &s) {
    time_t now = s.clock_base + static_cast<time_t>((monotonic_ns() - s.clock_set_ns) / 1000000000);
    tm t{};
    ::gmtime_r(&now, &t);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", t.tm_year % 100, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// Until DAYTIME sets it, the clock shows the host's local time.
void clock_start(Sim &s) {
    time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    s.clock_base = ::timegm(&local);
    s.clock_set_ns = monotonic_ns();
}

// ---- the flood ----

std::string flood_text_line(Sim &s) {
    char head[32];
    std::snprintf(head, sizeof head, "%06lld FLOOD ", s.flood_line % 1000000);
    const std::string &jp =
        s.flood_phrases[static_cast<std::size_t>(s.flood_line) % s.flood_phrases.size()];
    std::string line = head + jp + " packet radio 0123456789";
    line.resize(58, '.');
    // Never end the line inside a two-byte character.
    std::size_t i = 0;
    while (i < line.size()) i += sjis_lead(static_cast<uint8_t>(line[i])) ? 2 : 1;
    if (i > line.size()) line.back() = '.';
    ++s.flood_line;
    return line + "\r\n";
}

void flood_start(Sim &s, long long bytes, bool with_prompt) {
    s.flooding = true;
    s.flood_left = bytes;
    s.flood_prompt = with_prompt;
}

// A thousand flood lines, made once: the flood copies them out round and round, so that
// making the text never slows the line down.
const std::string &flood_cycle(Sim &s) {
    if (s.flood_cycle.empty())
        for (int i = 0; i < 1000; ++i) s.flood_cycle += flood_text_line(s);
    return s.flood_cycle;
}

// Keeps the output queue topped up while a flood runs; exactly flood_left bytes of text,
// then the end line.
void flood_fill(Sim &s) {
    const std::string &cycle = flood_cycle(s);
    while (s.flooding && s.out.size() - s.out_pos < FLOOD_QUEUE) {
        if (s.flood_left == 0) {
            if (s.last_out != '\n') emit(s, "\r\n");
            emit(s, "*** FLOOD END\r\n");
            if (s.flood_prompt && s.mode == Mode::Command) prompt(s);
            s.flooding = false;
            return;
        }
        std::size_t n = std::min<std::size_t>(cycle.size() - s.flood_pos, 16384);
        bool last = static_cast<long long>(n) >= s.flood_left;
        if (last) n = static_cast<std::size_t>(s.flood_left);
        std::size_t from = s.flood_pos, to = s.flood_pos + n;
        std::string_view chunk(cycle.data() + from, n);
        s.flood_left -= static_cast<long long>(n);
        s.flood_pos = to % cycle.size();
        if (!last) {
            emit(s, chunk);
            continue;
        }
        // The end must not fall inside a two-byte character: walk its line up to it.
        std::size_t nl = to > 0 ? cycle.rfind('\n', to - 1) : std::string::npos;
        std::size_t k = nl == std::string::npos ? 0 : nl + 1;
        while (k < to) k += sjis_lead(static_cast<uint8_t>(cycle[k])) ? 2 : 1;
        std::string tail(chunk);
        if (k > to) tail.back() = '.';
        emit(s, tail);
    }
}

// ---- the paced stream ----

// What a busy BBS sends: message list lines, Japanese text and ASCII of every length up
// to a full row, blank lines between; made once from a fixed seed, then sent round and
// round.
const std::string &stream_text(Sim &s) {
    if (!s.stream_text.empty()) return s.stream_text;
    static const char *const jp[] = {
        "本日は晴天なり、", "パケット通信の",        "テストです。", "アマチュア無線局",
        "受信試験中、",     "応答願います。",        "ｱﾏﾁｭｱ無線",    "掲示板へようこそ。",
        "ＪＡ１ＸＹＺ　",   "よろしくお願いします。"};
    static const char *const en[] = {
        "The quick brown fox ", "jumps over the lazy dog ", "73 de JA1XYZ ", "QSL via bureau ",
        "144.640 MHz ",         "APRS 3539.12N/13945.67E ", "BBS ",          "[EOF] "};
    std::vector<std::string> words;
    for (const char *w : jp) words.push_back(sjis(w));
    for (const char *w : en) words.emplace_back(w);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int n = 0; n < 600; ++n) {
        std::string line;
        switch (next(6)) {
        case 0: break; // a blank line
        case 1: {
            char head[64];
            std::snprintf(head, sizeof head, "[%04u] 94/05/%02u %02u:%02u JA%uABC  ", next(10000),
                          1 + next(28), next(24), next(60), next(10));
            line = head;
            break;
        }
        default: break;
        }
        std::size_t width = next(80); // columns: a Shift-JIS pair takes two
        while (line.size() < width) {
            const std::string &w = words[next(uint32_t(words.size()))];
            if (line.size() + w.size() > 79) break;
            line += w;
        }
        s.stream_text += line + "\r\n";
    }
    return s.stream_text;
}

void stream_start(Sim &s, int seconds, long long bits_per_second) {
    s.streaming = true;
    s.stream_rate = bits_per_second / 10; // 8 bits, a start and a stop bit
    s.stream_start_ns = monotonic_ns();
    s.stream_end_ns = s.stream_start_ns + int64_t(seconds) * 1000000000;
    s.stream_sent = 0;
}

// Sends what the line's rate has carried by now; once the time is up, the rest of the
// line being sent and the end line. Returns when to look again (0: not streaming).
int64_t stream_fill(Sim &s, int64_t now) {
    if (!s.streaming) return 0;
    const std::string &text = stream_text(s);
    auto send = [&](long long upto) {
        while (s.stream_sent < upto) {
            std::size_t at = std::size_t(s.stream_sent % (long long)text.size());
            std::size_t n =
                std::min<std::size_t>(text.size() - at, std::size_t(upto - s.stream_sent));
            emit(s, std::string_view(text).substr(at, n));
            s.stream_sent += (long long)n;
        }
    };
    if (now >= s.stream_end_ns) {
        send((long long)((s.stream_end_ns - s.stream_start_ns) * s.stream_rate / 1000000000));
        std::size_t at = std::size_t(s.stream_sent % (long long)text.size());
        send(s.stream_sent + (long long)(text.find('\n', at) - at + 1));
        emit(s, "*** STREAM END\r\n");
        if (s.mode == Mode::Command) prompt(s);
        s.streaming = false;
        return 0;
    }
    // What arrived goes out on ticks of 2 ms, as a UART's FIFO and the tty hand it over, not
    // in a byte or two each time the loop comes round. A line that stops taking holds the
    // stream back, as a TNC's buffer would.
    constexpr int64_t TICK_NS = 2000000;
    int64_t tick = s.stream_start_ns + (now - s.stream_start_ns) / TICK_NS * TICK_NS;
    if (s.out.size() - s.out_pos < FLOOD_QUEUE)
        send((long long)((tick - s.stream_start_ns) * s.stream_rate / 1000000000));
    return std::min<int64_t>(tick + TICK_NS, s.stream_end_ns);
}

// ---- the byte flood ----

// BYTES n [delay-ms [bytes/s [PRINTABLE]]]: after the delay, exactly n bytes and nothing
// else, for captures that must come out byte for byte: every value in turn (byte i is
// i mod 256), or with PRINTABLE the 95 printable ASCII characters in turn (byte i is
// 20h + i mod 95). Paced at bytes/s on ticks of 2 ms, as fast as the line takes with 0.
struct ByteFlood {
    long long left = 0;
    long long sent = 0;
    int64_t at_ns = 0;
    long long rate = 0;
    bool printable = false;
};
ByteFlood byte_flood;
constexpr int64_t BYTE_FLOOD_TICK_NS = 2000000;

void byte_flood_fill(Sim &s, int64_t now) {
    ByteFlood &b = byte_flood;
    if (b.left == 0 || now < b.at_ns) return;
    long long allowed = b.left;
    if (b.rate > 0)
        allowed = std::min(b.left, (long long)((now - b.at_ns) / 1000 * b.rate / 1000000) - b.sent);
    std::array<char, 4096> chunk;
    while (allowed > 0 && s.out.size() - s.out_pos < FLOOD_QUEUE) {
        std::size_t n = std::min<std::size_t>(chunk.size(), std::size_t(allowed));
        for (std::size_t i = 0; i < n; ++i) {
            long long at = b.sent + (long long)i;
            chunk[i] = static_cast<char>(b.printable ? 0x20 + at % 95 : at & 0xFF);
        }
        emit(s, std::string_view(chunk.data(), n));
        b.sent += (long long)n;
        b.left -= (long long)n;
        allowed -= (long long)n;
    }
}

// When the byte flood needs the loop next (its start, its next tick); 0 for never.
int64_t byte_flood_due(int64_t now) {
    if (byte_flood.left == 0) return 0;
    if (now < byte_flood.at_ns) return byte_flood.at_ns;
    return byte_flood.rate > 0 ? now + BYTE_FLOOD_TICK_NS : 0;
}

// ---- a stored file from the station ----

// SENDFILE path [HEX] [delay-ms]: once the delay is over, the connected station sends the
// file's bytes as they are, or with HEX as hexadecimal text (upper case, 32 bytes a line,
// CR LF after each), and nothing after them: a NAPLPS picture sent over the air.
struct FileSend {
    std::string bytes;
    int64_t at_ns = 0; // 0: nothing waits
};
FileSend file_send;
constexpr long long FILE_SEND_MAX = 4 << 20;

bool file_send_start(const std::string &path, bool hex, long long delay_ms) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::string raw;
    std::array<char, 4096> chunk;
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;)
        raw.append(chunk.data(), n);
    std::fclose(f);
    if ((long long)raw.size() > FILE_SEND_MAX) return false;
    std::string out;
    if (hex) {
        static const char digits[] = "0123456789ABCDEF";
        for (std::size_t i = 0; i < raw.size(); ++i) {
            auto b = static_cast<uint8_t>(raw[i]);
            out += digits[b >> 4];
            out += digits[b & 15];
            if (i % 32 == 31 || i + 1 == raw.size()) out += "\r\n";
        }
    } else {
        out = std::move(raw);
    }
    file_send = FileSend{std::move(out), monotonic_ns() + delay_ms * 1000000};
    return true;
}

void file_send_fill(Sim &s, int64_t now) {
    if (file_send.at_ns == 0 || now < file_send.at_ns) return;
    emit(s, file_send.bytes);
    file_send = FileSend{};
}

// ---- transparent mode, the station's file and the trace ----

// Three Ctrl-C in a row are a break: a PAX takes them for one, and a pseudo-terminal
// carries no real break. A break leaves transparent mode.
constexpr int BREAK_CTRL_C = 3;

// --trace: a line for each run of bytes received in one mode ("command: ", "converse: ",
// "transparent: ", the bytes as C escapes) and "break" for each break.
std::FILE *trace_file = nullptr;
bool trace_open = false;
Mode trace_mode = Mode::Command;

const char *mode_name(Mode m) {
    switch (m) {
    case Mode::Command: return "command";
    case Mode::Converse: return "converse";
    case Mode::Transparent: return "transparent";
    }
    return "?";
}

void trace_byte(Mode m, uint8_t c) {
    if (trace_file == nullptr) return;
    if (!trace_open || m != trace_mode) {
        if (trace_open) std::fputc('\n', trace_file);
        std::fprintf(trace_file, "%s: ", mode_name(m));
        trace_open = true;
        trace_mode = m;
    }
    if (c == '\r')
        std::fputs("\\r", trace_file);
    else if (c == '\n')
        std::fputs("\\n", trace_file);
    else if (c == '\\')
        std::fputs("\\\\", trace_file);
    else if (c >= 0x20 && c < 0x7F)
        std::fputc(c, trace_file);
    else
        std::fprintf(trace_file, "\\x%02X", c);
}

void trace_break() {
    if (trace_file == nullptr) return;
    if (trace_open) std::fputc('\n', trace_file);
    std::fputs("break\n", trace_file);
    trace_open = false;
}

void trace_flush() {
    if (trace_file != nullptr) std::fflush(trace_file);
}

// The connected station keeps what reaches it (--received) and, once the TNC is back in
// converse mode after a transparent run, says how many bytes of it came.
std::FILE *station_file = nullptr;
long long station_file_bytes = 0;
bool station_answer_due = false;

void station_takes(Sim &s, std::string_view bytes) {
    if (!s.connected) return;
    if (station_file != nullptr) std::fwrite(bytes.data(), 1, bytes.size(), station_file);
}

void transparent_byte(Sim &s, uint8_t c) {
    if (!s.connected) return;
    station_takes(s, std::string_view(reinterpret_cast<const char *>(&c), 1));
    station_file_bytes++;
    station_answer_due = true;
}

void transparent_end(Sim &s) {
    s.mode = Mode::Command;
    s.line.clear();
    emit(s, "cmd:");
}

void answer(Sim &s, const std::string &text);

void station_file_answer(Sim &s) {
    if (!station_answer_due || !s.connected) return;
    station_answer_due = false;
    char count[32];
    std::snprintf(count, sizeof count, "%lld", station_file_bytes);
    station_file_bytes = 0;
    answer(s, s.remote + sjis(" です。ファイル ") + count + sjis(" バイトを受信しました。"));
}

// ---- the commands ----

void answer(Sim &s, const std::string &text) {
    emit(s, text);
    emit(s, "\r\n");
}

void connect(Sim &s, const std::vector<std::string> &words) {
    if (words.size() == 1) {
        answer(s, s.connected ? "Link state is: CONNECTED to " + s.remote
                              : std::string("Link state is: DISCONNECTED"));
        prompt(s);
        return;
    }
    std::string call = upper(words[1]);
    std::string route;
    bool ok = valid_call(call);
    if (ok && words.size() > 2) {
        std::string via = upper(words[2]);
        std::string rest;
        for (std::size_t i = 3; i < words.size(); ++i) rest += words[i] + ",";
        std::vector<std::string> digis = words_of(upper(rest), ", ");
        ok = (via == "VIA" || via == "V") && !digis.empty() && digis.size() <= 8;
        for (const std::string &d : digis) {
            ok = ok && valid_call(d);
            route += (route.empty() ? "" : ",") + d;
        }
    }
    if (!ok) {
        answer(s, "?bad parameter");
        prompt(s);
        return;
    }
    s.connected = true;
    s.remote = call;
    s.mode = Mode::Converse;
    answer(s, "*** CONNECTED to " + call + (route.empty() ? "" : " VIA " + route));
    answer(s, s.greet_a + s.mycall + s.greet_b + call + s.greet_c);
}

void run_command(Sim &s, const std::string &line) {
    std::vector<std::string> words = words_of(line, " \t");
    if (words.empty()) {
        prompt(s);
        return;
    }
    std::string cmd = upper(words[0]);
    std::string arg = words.size() > 1 ? words[1] : std::string{};
    if (cmd == "C" || cmd == "CONNECT") {
        connect(s, words);
        return;
    }
    if (cmd == "D" || cmd == "DISC" || cmd == "DISCONNE" || cmd == "DISCONNECT") {
        answer(s, s.connected ? "*** DISCONNECTED" : "*** Not connected");
        s.connected = false;
        s.remote.clear();
    } else if (cmd == "K" || cmd == "CONV" || cmd == "CONVERSE") {
        s.mode = Mode::Converse;
        station_file_answer(s);
        return;
    } else if (cmd == "T" || cmd == "TRANS" || cmd == "TRANSPARENT") {
        s.mode = Mode::Transparent;
        return;
    } else if (cmd == "DA" || cmd == "DAYTIME") {
        if (arg.empty())
            answer(s, clock_text(s));
        else if (!clock_set(s, arg))
            answer(s, "?bad parameter");
    } else if (cmd == "MY" || cmd == "MYCALL") {
        if (arg.empty())
            answer(s, "MYCALL " + s.mycall);
        else if (valid_call(upper(arg)))
            s.mycall = upper(arg);
        else
            answer(s, "?bad parameter");
    } else if (cmd == "E" || cmd == "ECHO") {
        std::string v = upper(arg);
        if (v == "ON" || v == "OFF")
            s.echo = v == "ON";
        else
            answer(s, std::string("ECHO ") + (s.echo ? "ON" : "OFF"));
    } else if (cmd == "STREAM") {
        // STREAM seconds [bits/s]: mixed text paced at a line's rate
        char *end = nullptr;
        long long secs = std::strtoll(arg.c_str(), &end, 10);
        bool ok = !arg.empty() && *end == '\0' && secs > 0 && secs <= 3600;
        long long bps = 115200;
        if (ok && words.size() > 2) {
            bps = std::strtoll(words[2].c_str(), &end, 10);
            ok = *end == '\0' && bps >= 300 && bps <= 10000000;
        }
        if (!ok) {
            answer(s, "?bad parameter");
        } else {
            stream_start(s, int(secs), bps);
            return; // the prompt follows the stream
        }
    } else if (cmd == "BYTES") {
        char *end = nullptr;
        long long n = std::strtoll(arg.c_str(), &end, 10);
        long long delay = words.size() > 2 ? std::strtoll(words[2].c_str(), nullptr, 10) : 0;
        long long rate = words.size() > 3 ? std::strtoll(words[3].c_str(), nullptr, 10) : 0;
        bool printable = words.size() > 4 && upper(words[4]) == "PRINTABLE";
        if (arg.empty() || *end != '\0' || n <= 0 || delay < 0 || delay > 60000 || rate < 0) {
            answer(s, "?bad parameter");
        } else {
            byte_flood = ByteFlood{n, 0, monotonic_ns() + delay * 1000000, rate, printable};
        }
    } else if (cmd == "SENDFILE") {
        bool hex = words.size() > 2 && upper(words[2]) == "HEX";
        std::size_t at = hex ? 3 : 2;
        char *end = nullptr;
        long long delay = words.size() > at ? std::strtoll(words[at].c_str(), &end, 10) : 0;
        bool ok =
            !arg.empty() && (words.size() <= at || (*end == '\0' && delay >= 0 && delay <= 60000));
        if (!s.connected) {
            answer(s, "*** Not connected");
        } else if (!ok || !file_send_start(arg, hex, delay)) {
            answer(s, "?bad parameter");
        } else {
            return; // no prompt: nothing but the file follows
        }
    } else if (cmd == "FLOOD") {
        // FLOOD bytes [delay-ms]
        char *end = nullptr;
        long long n = std::strtoll(arg.c_str(), &end, 10);
        bool ok = !arg.empty() && *end == '\0' && n > 0;
        long long delay = 0;
        if (ok && words.size() > 2) {
            delay = std::strtoll(words[2].c_str(), &end, 10);
            ok = *end == '\0' && delay >= 0 && delay <= 60000;
        }
        if (!ok) {
            answer(s, "?bad parameter");
        } else if (delay > 0) {
            s.flood_asked = n;
            s.flood_at_ns = monotonic_ns() + delay * 1000000;
            return;
        } else {
            flood_start(s, n, true);
            return; // the prompt follows the flood
        }
    } else {
        // The parameter-file commands (ECHO, MONITOR, TXDELAY ...) are taken as set.
        bool word = true;
        for (char c : cmd) word = word && std::isalpha(static_cast<unsigned char>(c));
        if (!word) answer(s, "?EH");
    }
    prompt(s);
}

void converse_line(Sim &s) {
    if (s.mode != Mode::Converse || !s.connected || s.line.empty()) return;
    station_takes(s, s.line + "\r");
    answer(s, s.remote + s.reply_a + s.line.substr(0, 200) + s.reply_b);
}

void received_byte(Sim &s, uint8_t c) {
    // Ctrl-C is held back while a run of them may still turn out to be a break.
    if (c == 0x03) {
        if (s.ctrl_c_run++ == 0) s.ctrl_c_mode = s.mode;
        if (s.ctrl_c_run == BREAK_CTRL_C) {
            s.ctrl_c_run = 0;
            trace_break();
            if (s.mode == Mode::Transparent) {
                transparent_end(s);
                return;
            }
        } else if (s.mode == Mode::Transparent) {
            return;
        }
    } else {
        if (s.ctrl_c_run > 0) {
            for (; s.ctrl_c_run > 0; --s.ctrl_c_run) {
                trace_byte(s.ctrl_c_mode, 0x03);
                if (s.ctrl_c_mode == Mode::Transparent) transparent_byte(s, 0x03);
            }
        }
        trace_byte(s.mode, c);
    }
    if (s.mode == Mode::Transparent) {
        if (c != 0x03) transparent_byte(s, c);
        return;
    }
    if (c == 0x11 || c == 0x13 || c == '\n') return; // flow control; LF after CR
    if (s.mode == Mode::Command) {
        switch (c) {
        case '\r':
            if (s.echo) emit(s, "\r\n");
            run_command(s, s.line);
            s.line.clear();
            return;
        case 0x08:
        case 0x7F:
            if (!s.line.empty()) {
                s.line.pop_back();
                if (s.echo) emit(s, "\b \b");
            }
            return;
        case 0x03: // a run of Ctrl-C gives one fresh prompt
            if (!s.line.empty()) {
                s.line.clear();
                emit(s, "\r\ncmd:");
            }
            return;
        default:
            if (s.line.size() < COMMAND_LINE_MAX) {
                s.line.push_back(static_cast<char>(c));
                if (s.echo) emit(s, std::string_view(reinterpret_cast<const char *>(&c), 1));
            }
            return;
        }
    }
    // Converse and transparent: no echo, the terminal echoes locally.
    if (c == 0x03) {
        s.mode = Mode::Command;
        s.line.clear();
        emit(s, "\r\ncmd:");
        return;
    }
    if (c == '\r') {
        converse_line(s);
        s.line.clear();
        return;
    }
    if (s.line.size() < CONVERSE_LINE_MAX) s.line.push_back(static_cast<char>(c));
}

// ---- set-up ----

bool parse_options(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string &into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string n;
        if (a == "--link") {
            if (!value(o.link)) return false;
        } else if (a == "--log") {
            if (!value(o.log)) return false;
        } else if (a == "--times") {
            if (!value(o.times)) return false;
        } else if (a == "--call") {
            if (!value(o.call)) return false;
            o.call = upper(o.call);
        } else if (a == "--flood") {
            if (!value(n)) return false;
            char *end = nullptr;
            o.flood = std::strtoll(n.c_str(), &end, 10);
            if (n.empty() || *end != '\0' || o.flood < 0) return false;
        } else if (a == "--hold-on") {
            if (!value(n)) return false;
            std::size_t colon = n.rfind(':');
            if (colon == std::string::npos || colon == 0) return false;
            o.hold_text = n.substr(0, colon);
            char *end = nullptr;
            long sec = std::strtol(n.c_str() + colon + 1, &end, 10);
            if (*end != '\0' || sec < 1 || sec > 3600) return false;
            o.hold_seconds = static_cast<int>(sec);
        } else if (a == "--overrun-ms") {
            if (!value(n)) return false;
            char *end = nullptr;
            long ms = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end != '\0' || ms < 1 || ms > 600000) return false;
            o.overrun_ms = static_cast<int>(ms);
        } else if (a == "--trace") {
            if (!value(o.trace)) return false;
        } else if (a == "--received") {
            if (!value(o.received)) return false;
        } else if (a == "--echo") {
            if (!value(n) || (n != "on" && n != "off")) return false;
            o.echo = n == "on";
        } else if (a == "--quiet") {
            o.quiet = true;
        } else {
            return false;
        }
    }
    return true;
}

void make_raw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
}

void wait_ms(int ms, const sigset_t &unblocked) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    ::ppoll(nullptr, 0, &ts, &unblocked);
}

// The earliest of the times something is due; 0 when nothing is.
int64_t earliest(std::initializer_list<int64_t> at_ns) {
    int64_t soonest = 0;
    for (int64_t t : at_ns)
        if (t > 0 && (soonest == 0 || t < soonest)) soonest = t;
    return soonest;
}

// XON or XOFF goes out ahead of everything still waiting.
void flow_byte(Sim &s, uint8_t c) {
    s.out.insert(s.out_pos, 1, static_cast<char>(c));
}

} // namespace

int main(int argc, char **argv) {
    Options opt;
    if (!parse_options(argc, argv, opt)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    quiet = opt.quiet;

    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("tncsim: pseudo-terminal");
        return 1;
    }
    char slave_name[256];
    if (::ptsname_r(master, slave_name, sizeof slave_name) != 0) {
        std::perror("tncsim: ptsname");
        return 1;
    }
    make_raw(master);
    // The slave keeps its settings between openers: raw from the start, so nothing the
    // station sends is echoed back before the terminal has set the line up. Closing it
    // again lets the master see when a client comes and goes.
    int slave = ::open(slave_name, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        make_raw(slave);
        ::close(slave);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    int log_fd = -1;
    if (!opt.log.empty()) {
        log_fd = ::open(opt.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            std::perror("tncsim: --log");
            return 1;
        }
    }
    std::FILE *times = nullptr;
    if (!opt.times.empty() && (times = std::fopen(opt.times.c_str(), "w")) == nullptr) {
        std::perror("tncsim: --times");
        return 1;
    }
    if (!opt.trace.empty() && (trace_file = std::fopen(opt.trace.c_str(), "w")) == nullptr) {
        std::perror("tncsim: --trace");
        return 1;
    }
    if (!opt.received.empty() &&
        (station_file = std::fopen(opt.received.c_str(), "wb")) == nullptr) {
        std::perror("tncsim: --received");
        return 1;
    }

    // Stop signals stay blocked except inside the waits, so none is lost between the
    // check and the wait.
    sigset_t stop_set, unblocked;
    sigemptyset(&stop_set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stop_set, sig);
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::sigprocmask(SIG_BLOCK, &stop_set, &unblocked);
    // A test or benchmark that dies without stopping us must not leave us behind.
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&unblocked, sig);

    if (!opt.link.empty()) {
        struct stat st {};
        if (::lstat(opt.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(opt.link.c_str());
        if (::symlink(slave_name, opt.link.c_str()) != 0) {
            std::perror("tncsim: --link");
            return 1;
        }
    }
    std::printf("%s\n", slave_name);
    std::fflush(stdout);

    Sim s;
    s.mycall = opt.call;
    s.echo = opt.echo;
    s.greet_a = sjis("こんにちは、");
    s.greet_b = sjis("さん。こちらは ");
    s.greet_c = sjis(" です。");
    s.reply_a = sjis(" です。「");
    s.reply_b = sjis("」を受信しました。");
    for (const char *p : {"パケット通信のテストです", "日本語の行と半角ｶﾅ", "アマチュア無線局",
                          "受信試験中、応答願います"})
        s.flood_phrases.push_back(sjis(p));
    clock_start(s);

    bool client = false, had_client = false;
    std::vector<uint8_t> buf(4096);
    std::string recent;           // the last received bytes, to find --hold-on's text
    int64_t hold_until_ns = 0;    // holding the line with XOFF until then
    int64_t blocked_since_ns = 0; // the line has taken nothing of what waits since then
    long long overrun_lost = 0;
    while (!stop_requested) {
        int64_t now = monotonic_ns();
        if (hold_until_ns > 0 && now >= hold_until_ns) {
            hold_until_ns = 0;
            flow_byte(s, XON);
            note("XON");
        }
        if (s.flood_asked > 0 && now >= s.flood_at_ns) {
            flood_start(s, s.flood_asked, true);
            s.flood_asked = 0;
        }
        flood_fill(s);
        byte_flood_fill(s, monotonic_ns());
        file_send_fill(s, monotonic_ns());
        const int64_t stream_due = stream_fill(s, monotonic_ns());
        bool pending = s.out_pos < s.out.size();
        short events = static_cast<short>((hold_until_ns > 0 ? 0 : POLLIN) |
                                          (client && pending ? POLLOUT : 0));
        pollfd p{master, events, 0};
        // A line that takes nothing may be overrun: wake when its bound runs out.
        const int64_t poll_start = monotonic_ns();
        int64_t overrun_at = 0;
        if (opt.overrun_ms > 0 && client && pending)
            overrun_at = (blocked_since_ns > 0 ? blocked_since_ns : poll_start) +
                         int64_t(opt.overrun_ms) * 1000000;
        // No client: look again at once (the hang-up below waits). A client: sleep until
        // the line or the next thing due.
        int64_t due = earliest({hold_until_ns, s.flood_asked > 0 ? s.flood_at_ns : 0, overrun_at,
                                file_send.at_ns, stream_due, byte_flood_due(monotonic_ns())});
        timespec wait{0, 0};
        timespec *timeout = &wait;
        if (client && due == 0) {
            timeout = nullptr;
        } else if (client) {
            int64_t left = std::max<int64_t>(due - monotonic_ns(), 0);
            wait = timespec{static_cast<time_t>(left / 1000000000),
                            static_cast<long>(left % 1000000000)};
        }
        int r = ::ppoll(&p, 1, timeout, &unblocked);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::perror("tncsim: poll");
            break;
        }
        bool hup = (p.revents & (POLLHUP | POLLERR)) != 0;
        bool got = false;
        if (p.revents & POLLIN) {
            ssize_t n = ::read(master, buf.data(), buf.size());
            if (n > 0) {
                got = true;
                if (log_fd >= 0) (void)!::write(log_fd, buf.data(), static_cast<std::size_t>(n));
                if (times != nullptr) {
                    int64_t at = monotonic_ns();
                    for (ssize_t i = 0; i < n; ++i)
                        std::fprintf(times, "%lld %02x\n", static_cast<long long>(at), buf[i]);
                    std::fflush(times);
                }
                for (ssize_t i = 0; i < n; ++i) {
                    received_byte(s, buf[i]);
                    if (opt.hold_text.empty()) continue;
                    recent.push_back(static_cast<char>(buf[i]));
                    if (recent.size() > opt.hold_text.size()) recent.erase(0, 1);
                    if (recent == opt.hold_text && hold_until_ns == 0) {
                        // What was read with it arrived before the XOFF could act.
                        flow_byte(s, XOFF);
                        hold_until_ns = monotonic_ns() + int64_t(opt.hold_seconds) * 1000000000;
                        recent.clear();
                        note("XOFF");
                    }
                }
                trace_flush();
                if (station_file != nullptr) std::fflush(station_file);
            } else if (n < 0 && errno == EIO) {
                hup = true;
            }
        }
        if (hup) {
            if (client) note("client closed the line");
            client = false;
            // With no client the master reports a hang-up at once: look again later.
            if (!got) wait_ms(NO_CLIENT_POLL_MS, unblocked);
            continue;
        }
        if (!client) {
            client = true;
            note("client opened the line");
            if (!had_client && opt.flood > 0) flood_start(s, opt.flood, false);
            had_client = true;
        }
        if (!pending) {
            blocked_since_ns = 0;
            continue;
        }
        bool wrote = false;
        if (p.revents & POLLOUT) {
            std::size_t left = s.out.size() - s.out_pos;
            ssize_t w =
                ::write(master, s.out.data() + s.out_pos, std::min<std::size_t>(left, 4096));
            if (w > 0) {
                s.out_pos += static_cast<std::size_t>(w);
                wrote = true;
            }
        }
        if (opt.overrun_ms > 0) {
            // A line that takes nothing for the bound loses what waits, and whatever
            // follows while it still takes nothing.
            if (wrote)
                blocked_since_ns = 0;
            else if (blocked_since_ns == 0)
                blocked_since_ns = poll_start;
            if (blocked_since_ns > 0 &&
                monotonic_ns() - blocked_since_ns >= int64_t(opt.overrun_ms) * 1000000) {
                overrun_lost += static_cast<long long>(s.out.size() - s.out_pos);
                s.out_pos = s.out.size();
            }
        }
        if (s.out_pos == s.out.size()) {
            s.out.clear();
            s.out_pos = 0;
        } else if (s.out_pos > FLOOD_QUEUE) {
            s.out.erase(0, s.out_pos);
            s.out_pos = 0;
        }
    }
    if (overrun_lost > 0 && !quiet)
        std::fprintf(stderr, "tncsim: %lld bytes lost to overruns\n", overrun_lost);

    if (!opt.link.empty()) {
        char target[256] = {};
        ssize_t n = ::readlink(opt.link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == slave_name)
            ::unlink(opt.link.c_str());
    }
    if (times != nullptr) std::fclose(times);
    if (log_fd >= 0) ::close(log_fd);
    if (trace_file != nullptr) {
        for (; s.ctrl_c_run > 0; --s.ctrl_c_run) trace_byte(s.ctrl_c_mode, 0x03);
        if (trace_open) std::fputc('\n', trace_file);
        std::fclose(trace_file);
    }
    if (station_file != nullptr) std::fclose(station_file);
    ::close(master);
    note("stopped");
    return 0;
}
