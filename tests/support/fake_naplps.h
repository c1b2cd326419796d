// A stand-in for the NAPLPS decoder program on the link's socket: it answers the query
// as told (rightly, wrongly, not at all), records every message, and can stop reading,
// for the tests of the terminal's end of the link.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeDecoder {
  public:
    enum class Answer { Right, WrongName, WrongVersion, WrongMark, Silent };

    explicit FakeDecoder(std::string path, Answer answer = Answer::Right)
        : path_(std::move(path)), answer_(answer) {
        ::unlink(path_.c_str());
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 4) != 0) {
            ::close(listen_fd_);
            listen_fd_ = -1;
            return;
        }
        if (::pipe2(stop_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~FakeDecoder() {
        if (thread_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {listen_fd_, client_fd_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
        ::unlink(path_.c_str());
    }
    FakeDecoder(const FakeDecoder &) = delete;
    FakeDecoder &operator=(const FakeDecoder &) = delete;

    bool listening() const { return listen_fd_ >= 0 && thread_.joinable(); }
    // Stops or resumes reading; once it returns, a stopped decoder reads nothing more.
    void pause(bool on) {
        paused_ = on;
        (void)!::write(stop_[1], "w", 1); // wakes the loop to look at it
        wait_for([&] { return seen_paused_ == on; }, 2000);
    }

    std::string data() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    std::string types() const { // the type of each message, in order
        std::lock_guard<std::mutex> lock(mutex_);
        return types_;
    }
    std::size_t longest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return longest_;
    }
    int count(char type) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (char t : types_) n += t == type ? 1 : 0;
        return n;
    }
    // Waits up to ms for done() to hold, looking every millisecond.
    bool wait_for(const std::function<bool()> &done, int ms = 5000) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool wait_for_data(std::size_t n, int ms = 5000) const {
        return wait_for([&] { return data().size() >= n; }, ms);
    }

  private:
    void run() {
        std::vector<uint8_t> buf(65536);
        for (;;) {
            pollfd fds[3] = {{stop_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
            const bool paused = paused_;
            seen_paused_ = paused; // from here on this turn reads only when not paused
            if (client_fd_ >= 0 && !paused) fds[2].fd = client_fd_;
            if (::poll(fds, 3, -1) < 0) continue;
            if (fds[0].revents & POLLIN) {
                char c = 0;
                if (::read(stop_[0], &c, 1) == 1 && c == 'x') return;
            }
            if (fds[1].revents & POLLIN) {
                int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    if (client_fd_ >= 0) ::close(client_fd_);
                    client_fd_ = fd;
                    wire_.clear();
                }
            }
            if (fds[2].fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) != 0) {
                ssize_t n = ::read(client_fd_, buf.data(), buf.size());
                if (n <= 0) {
                    ::close(client_fd_);
                    client_fd_ = -1;
                    continue;
                }
                wire_.append(reinterpret_cast<char *>(buf.data()), std::size_t(n));
                take_messages();
            }
        }
    }

    void take_messages() {
        while (wire_.size() >= 3) {
            std::size_t len = std::size_t(uint8_t(wire_[1])) << 8 | uint8_t(wire_[2]);
            if (wire_.size() < 3 + len) return;
            char type = wire_[0];
            {
                std::lock_guard<std::mutex> lock(mutex_);
                types_ += type;
                if (type == 'D') data_.append(wire_, 3, len);
                if (len > longest_) longest_ = len;
            }
            wire_.erase(0, 3 + len);
            if (type == 'Q') answer();
        }
    }

    void answer() {
        std::string m = std::string("M\x00\x09", 3) + "\x01\x41\x5E" + "naplps";
        switch (answer_) {
        case Answer::Right: break;
        case Answer::WrongName: m.back() = 'x'; break;
        case Answer::WrongVersion: m[3] = 2; break;
        case Answer::WrongMark: m[5] = 0x5F; break;
        case Answer::Silent: return;
        }
        // A message of a type the terminal does not know comes first: it is skipped.
        std::string other = std::string("Z\x00\x02", 3) + "zz";
        (void)!::write(client_fd_, other.data(), other.size());
        (void)!::write(client_fd_, m.data(), m.size());
    }

    std::string path_;
    Answer answer_;
    int listen_fd_ = -1, client_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<bool> paused_{false};
    std::atomic<bool> seen_paused_{false};
    std::thread thread_;
    std::string wire_; // the loop's own
    mutable std::mutex mutex_;
    std::string data_, types_;
    std::size_t longest_ = 0;
};
