// The air for the end-to-end tests and the benchmarks, with no sound hardware: Dire Wolf
// modems on 127.0.0.1, each hearing UDP and playing into a FIFO, and a link that carries
// one modem's audio to the other's input at the pace of a sound card; a station on a
// modem through its AGW port, using the modem's own connected mode; and a KISS-over-TCP
// proxy between a line and a modem's KISS port that loses, repeats and delays frames at
// seeded rates. No test framework here, so that a benchmark can use it too. Every process
// is ended by its pid, every thread within its bound.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using AirClock = std::chrono::steady_clock;

constexpr char DIREWOLF[] = "/usr/bin/direwolf";

int tcp_connect(int port); // to 127.0.0.1: the fd, or -1

struct ModemSetup {
    int baud = 1200;       // MODEM 1200 (AFSK) or 9600 (G3RUH)
    bool audio_out = true; // plays into a FIFO that an audio link carries
    std::string config;    // lines added to its configuration
};

struct Modem {
    pid_t pid = -1;
    int agw_port = 0;
    int kiss_port = 0; // Dire Wolf's KISS over TCP
    int udp_port = 0;  // where it hears its audio
    std::string fifo;  // where it plays
    std::string log;
};

// One modem with its configuration of its own in dir, named name.
Modem modem_start(const std::string &dir, const std::string &name, const ModemSetup &setup);
// The sample rate of a modem of baud, and of the audio link that carries it.
int modem_rate(int baud);
// Its AGW and KISS ports answer (within 10 s); false when it gave up.
bool modem_ready(Modem &m);
void modem_stop(Modem &m); // SIGTERM, SIGKILL after 2 s

// Carries what each FIFO plays to a UDP port, a tick of audio every 10 ms, silence when it
// plays nothing (or a modem's carrier detect would never drop); at half the level, which a
// modem's input prefers. Ends at finish() or after seconds, whichever comes first.
struct AudioLink {
    std::atomic<bool> stop{false};
    std::thread thread;
    void start(const std::vector<std::pair<std::string, int>> &routes, int seconds,
               int rate = 44100);
    void finish();
    ~AudioLink() { finish(); }
};

// Two modems of one speed joined by their audio.
struct Air {
    Modem a, b;
    AudioLink audio;
    // False when a modem did not come up; why is in its log.
    bool start(const std::string &dir, const ModemSetup &a_setup, const ModemSetup &b_setup,
               int seconds);
    void stop();
};

// A frame of the AGW protocol, as the station got it.
struct AgwRecord {
    char kind = 0;
    std::string from, to;
    std::string data;
    AirClock::time_point at;
};

// A station on a modem's AGW port: it registers its call, is connected to or connects
// with the modem's own connected mode, sends and takes data, and disconnects. A reader
// thread keeps every frame the modem sent.
struct AgwStation {
    int fd = -1;
    std::thread reader;
    std::mutex m;
    std::string pending; // bytes of a frame not yet whole
    std::vector<AgwRecord> frames;
    std::size_t data_bytes = 0; // of the 'D' frames
    AirClock::time_point last_data{};

    bool open(int port);
    // 'X' for call, and the modem's answer: true when it took the call.
    bool login(const std::string &call);
    void send(char kind, const std::string &from, const std::string &to,
              const std::string &data = {});
    // Connected data in frames of at most paclen bytes.
    void send_data(const std::string &from, const std::string &to, const std::string &data,
                   std::size_t paclen);
    // Whether a frame of kind came whose data holds text, within the wait.
    bool got(char kind, const std::string &text, int timeout_ms = 15000);
    std::size_t count(char kind);
    // The data of every frame of kind so far, run together.
    std::string data_of(char kind);
    // Waits until n bytes of 'D' data have come (true) or the time ran out.
    bool wait_data(std::size_t n, int timeout_ms);
    // Frames of kind not yet sent on the modem's side of the connection ('Y').
    long outstanding(const std::string &from, const std::string &to, int timeout_ms = 3000);
    void close();
    ~AgwStation() { close(); }
};

// How the proxy treats each data frame, chosen by a generator of seed: lost, sent twice,
// or held back for up to delay_ms_max, with the frames behind it (the order each way is
// kept, as on the air).
struct KissFaults {
    double drop = 0, dup = 0, delay = 0;
    int delay_ms_max = 0;
    uint32_t seed = 1;
};

// What went through the proxy: a whole KISS frame as it came, escapes undone, the command
// byte first.
struct KissSeen {
    bool to_tnc = false;
    std::string frame;
    AirClock::time_point at;
    bool dropped = false;
};

// KISS over TCP between one line and a modem's KISS port. Non-data frames (parameters)
// always go through. It ends, closing both sides, after max_frames data frames or
// max_seconds, whichever comes first, or at stop().
struct KissProxy {
    int port = 0; // where the line connects
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> drop_all{false}; // every data frame from now on is lost
    std::atomic<bool> line_closed{false};
    std::mutex m;
    std::vector<KissSeen> seen;
    std::string from_line; // every byte the line sent, as it sent it
    AirClock::time_point closed_at{};
    long dropped = 0, duplicated = 0, delayed = 0;

    bool start(int tnc_port, const KissFaults &faults, long max_frames, int max_seconds);
    std::vector<KissSeen> frames();
    std::string line_bytes();
    void stop();
    ~KissProxy() { stop(); }
};

// The control octet of an AX.25 frame in a KISS data frame (command byte first); -1 when
// the frame is too short to have one.
int ax25_control(const std::string &kiss_frame);
// "JA1XYZ" of an address in a KISS data frame: 0 the destination, 1 the source.
std::string ax25_call(const std::string &kiss_frame, int which);

// Control octets with P/F set, as a connect and a disconnect send them.
constexpr int AX25_SABM_P = 0x3F;
constexpr int AX25_DISC_P = 0x53;
constexpr int AX25_UA_F = 0x73;
constexpr int AX25_DM_F = 0x1F;
