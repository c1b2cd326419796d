// Files in the tests: what one holds, read whole, bytes written as they are, and what a
// FIFO's writer puts in it.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's content with bytes (no line-end translation).
inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Reads the reader end fd of a FIFO (non-blocking) on a thread of its own until its
// writer closes it; join gives what came.
class FifoDrain {
  public:
    explicit FifoDrain(int fd)
        : thread_([this, fd] {
              char buf[4096];
              for (;;) {
                  pollfd p{fd, POLLIN, 0};
                  ::poll(&p, 1, 1000);
                  ssize_t n = ::read(fd, buf, sizeof buf);
                  if (n == 0) return; // the writer closed it
                  if (n > 0) got_.append(buf, std::size_t(n));
              }
          }) {}
    FifoDrain(const FifoDrain &) = delete;
    FifoDrain &operator=(const FifoDrain &) = delete;
    ~FifoDrain() {
        if (thread_.joinable()) thread_.join();
    }
    std::string join() {
        thread_.join();
        return got_;
    }

  private:
    std::string got_;
    std::thread thread_;
};
