// The sixel encoder and its terminal. An image is written in pieces as the device takes
// them, and a new one starts only after the last has gone out whole, so that a slow
// terminal sees fewer images, never a broken one, and the link is never held up.
#include "naplps/sixel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t MAX_REGISTERS = 256;

struct Sink {
    int fd = -1;
    std::string out; // the image in progress
    size_t sent = 0;
};
Sink sink;

int percent(uint32_t v) {
    return static_cast<int>((v * 100 + 127) / 255);
}

// The colour register of every pixel, and the registers' colours.
void palette_of(const nap_picture &p, std::vector<uint16_t> &index,
                std::vector<uint32_t> &colours) {
    std::unordered_map<uint32_t, uint16_t> seen;
    index.resize(p.pixels.size());
    bool cut = false;
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        uint32_t c = p.pixels[i] & 0xFFFFFFu;
        auto it = seen.find(c);
        if (it == seen.end()) {
            if (seen.size() == MAX_REGISTERS) {
                cut = true;
                break;
            }
            it = seen.emplace(c, static_cast<uint16_t>(colours.size())).first;
            colours.push_back(c);
        }
        index[i] = it->second;
    }
    if (!cut) return;
    // Too many colours: 3 bits of red, 3 of green, 2 of blue.
    colours.clear();
    for (uint32_t k = 0; k < 256; ++k) {
        uint32_t r = (k >> 5) * 255 / 7, g = (k >> 2 & 7) * 255 / 7, b = (k & 3) * 255 / 3;
        colours.push_back(r << 16 | g << 8 | b);
    }
    auto level = [](uint32_t v, uint32_t top) { return (v * top + 127) / 255; }; // nearest
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        uint32_t c = p.pixels[i];
        index[i] = static_cast<uint16_t>(level(c >> 16 & 255, 7) << 5 |
                                         level(c >> 8 & 255, 7) << 2 | level(c & 255, 3));
    }
}

void put_run(std::string &s, char ch, int run) {
    if (run > 3) {
        s += '!';
        s += std::to_string(run);
        s += ch;
    } else {
        s.append(static_cast<size_t>(run), ch);
    }
}

} // namespace

std::string sixel_encode(const nap_picture &p) {
    const int w = p.width, h = p.height;
    std::string s = "\x1bP0;1;0q";
    if (w <= 0 || h <= 0 || p.pixels.size() != static_cast<size_t>(w) * h) return s + "\x1b\\";
    s += "\"1;1;" + std::to_string(w) + ";" + std::to_string(h);
    std::vector<uint16_t> index;
    std::vector<uint32_t> colours;
    palette_of(p, index, colours);
    for (size_t k = 0; k < colours.size(); ++k) {
        uint32_t c = colours[k];
        s += "#" + std::to_string(k) + ";2;" + std::to_string(percent(c >> 16 & 255)) + ";" +
             std::to_string(percent(c >> 8 & 255)) + ";" + std::to_string(percent(c & 255));
    }
    // One band of six rows at a time: each colour's sixels across the band, then its row.
    const size_t nc = colours.size();
    std::vector<uint8_t> bits(nc * static_cast<size_t>(w));
    std::vector<uint8_t> used(nc);
    for (int y0 = 0; y0 < h; y0 += 6) {
        std::fill(bits.begin(), bits.end(), 0);
        std::fill(used.begin(), used.end(), 0);
        for (int r = 0; r < 6 && y0 + r < h; ++r) {
            const uint16_t *row = index.data() + static_cast<size_t>(y0 + r) * w;
            for (int x = 0; x < w; ++x) {
                bits[row[x] * static_cast<size_t>(w) + x] |= static_cast<uint8_t>(1u << r);
                used[row[x]] = 1;
            }
        }
        for (size_t k = 0; k < nc; ++k) {
            if (!used[k]) continue;
            const uint8_t *line = bits.data() + k * w;
            int end = w;
            while (end > 0 && line[end - 1] == 0) --end;
            s += "#" + std::to_string(k);
            int x = 0;
            while (x < end) {
                int run = 1;
                while (x + run < end && line[x + run] == line[x]) ++run;
                put_run(s, static_cast<char>(63 + line[x]), run);
                x += run;
            }
            s += '$';
        }
        s += '-';
    }
    return s + "\x1b\\";
}

int sixel_open(const std::string &path, std::string &error) {
    sixel_close();
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return 1;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        error = path + " is not a terminal";
        return 1;
    }
    sink.fd = fd;
    return 0;
}

bool sixel_is_open() {
    return sink.fd >= 0;
}

bool sixel_idle() {
    return sink.sent == sink.out.size();
}

bool sixel_show(const nap_picture &p) {
    if (sink.fd < 0 || !sixel_idle()) return false;
    sink.out = "\x1b[H" + sixel_encode(p);
    sink.sent = 0;
    return sixel_pump();
}

bool sixel_pump() {
    while (sink.fd >= 0 && sink.sent < sink.out.size()) {
        ssize_t n = ::write(sink.fd, sink.out.data() + sink.sent, sink.out.size() - sink.sent);
        if (n > 0) {
            sink.sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            sixel_close();
            return false;
        }
    }
    if (sink.sent == sink.out.size()) {
        sink.out.clear();
        sink.sent = 0;
    }
    return sink.fd >= 0;
}

int sixel_fd_waiting() {
    return sink.fd >= 0 && !sixel_idle() ? sink.fd : -1;
}

void sixel_close() {
    if (sink.fd >= 0) ::close(sink.fd);
    sink = Sink{};
}
