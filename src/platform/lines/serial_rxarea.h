// The receive area of a line read by a thread of its own, as the PC-98's serial BIOS
// received by interrupt: a reader takes what the fd delivers into the area while the
// program works, and the program takes it from there on the main thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// The area keeps up to this much while the program does not take it (a command holding
// the screen): more than an hour of a 9600 bit/s line. At the limit the reader stops
// reading the line, so that the line's own flow control holds the sender.
constexpr std::size_t RX_LIMIT = std::size_t(4) << 20;
constexpr std::size_t RX_CHUNK = std::size_t(1) << 16;
constexpr int RX_NAP_MS = 8;
// A line that brings nothing for this long after what a holding taker waits for has gone
// quiet (one that naps: nothing at the nap's end).
constexpr int RX_QUIET_MS = 2;
// A quarter of a tty's input buffer: what comes in during a nap stays well within it.
constexpr std::size_t RX_NAP_BELOW = 1024;

// One piece of the area, mapped as the backlog grows and unmapped once taken, so that
// resident memory follows what waits rather than the limit or the largest flood.
struct RxChunk {
    uint8_t *data = nullptr; // null when the mapping failed
    std::size_t len = 0;
    RxChunk();
    ~RxChunk();
    RxChunk(const RxChunk &) = delete;
    RxChunk &operator=(const RxChunk &) = delete;
};

// One reader, one taker; the main loop waits on data_fd. The reader reads a chunk's worth
// at a time, and only while the area has room for it: a full area leaves the bytes in the
// kernel (a pty writer blocks, TCP's window closes, a tty's input queue fills and sends
// XOFF), until the taker has made room. What the area does lose (a chunk that could not be
// mapped, an overrun the tty's driver counted) is a gap, whose place and size are kept
// for the taker to tell.
//
// The reader signals data_fd only for a taker that found the area empty (it may be
// waiting), once, until the taker finds it empty again; while the taker holds for its
// next frame, only when the line goes quiet. Bytes that come while the taker does not
// wait are taken in its own time: the reader then waits RX_NAP_MS before it reads again
// (until the taker waits), so that a steady stream is read a few times a frame instead
// of in every piece the line delivers; but not when the line brings RX_NAP_BELOW bytes or
// more in a nap's time (a flood, which a nap would hold back).
struct RxArea {
    std::mutex m;                                // everything up to the atomics
    std::condition_variable room;                // the taker made room for a waiting reader
    std::deque<std::unique_ptr<RxChunk>> chunks; // only the last one is being filled
    std::unique_ptr<RxChunk> spare;              // one emptied chunk kept for reuse
    std::size_t front_pos = 0;                   // taken from the first chunk
    std::size_t stored = 0;                      // kept and not yet taken
    uint64_t kept_total = 0;                     // stream position of the reader
    uint64_t taken_total = 0;                    // stream position of the taker
    bool gap = false;                            // a loss not yet reached by the taker
    uint64_t gap_at = 0;
    long gap_lost = 0;
    bool reader_waits = false; // the reader waits for room
    bool reader_naps = false;  // the reader waits a while before it reads again
    bool taker_waits = true;   // the taker found the area empty: the next store signals
    bool taker_holds = false;  // the taker takes at its next frame: told only of quiet
    bool signalled = false;    // data_fd is set and not yet cleared
    bool stopping = false;
    std::atomic<long> lost_total{0};
    std::atomic<bool> hung_up{false}; // the reader found the far end gone, and stopped
    // What it found, written before hung_up: the errno of the read or the socket's error,
    // 0 for the end of the stream.
    std::atomic<int> end_error{0};
    int data_fd = -1; // the reader's "bytes arrived" for a waiting taker
    int stop_fd = -1; // ends the reader
    int nap_fd = -1;  // ends the reader's nap
    std::thread reader;
};

// Starts a reader on fd; null when no thread could be had (the line is then read
// directly).
std::unique_ptr<RxArea> rxarea_start(int fd);
// Ends the reader and gives back the area.
void rxarea_stop(std::unique_ptr<RxArea> &a);

// What a take found: n bytes, and whether the line has ended (nothing taken, and the
// reader had found the far end gone before the area was looked at, so nothing is left).
struct RxTaken {
    std::size_t n = 0;
    bool ended = false;
};
// The one taker of every back-end: moves up to cap bytes of the area into buf. A take
// stops at a gap; the next one, which starts there, adds the loss to lost. A take that
// finds the area empty clears the wake and asks for the next one, in one step under the
// area's lock, so that whatever the reader stores after it wakes the main loop's wait: a
// caller may wait on data_fd once a take gave nothing. look_again false leaves the wake
// alone, for a caller that looks again before it waits.
RxTaken rxarea_take(RxArea &a, uint8_t *buf, std::size_t cap, long &lost, bool look_again = true);
// Sets the wake again, for a taker that stops before the area is empty and leaves the
// rest to the main loop's next turn.
void rxarea_wake(RxArea &a);
// From the idle wait, about to wait on fd: false when fd is no area's wake. hold: the
// taker holds what comes for its next frame, and is woken only when the line goes quiet
// with bytes it was not told of (or ends); else every store wakes it, and a reader that
// naps reads at once.
bool rxarea_wait_fd(int fd, bool hold);
