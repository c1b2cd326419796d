// The in-memory lines of the tests: a device name that is a memory line's name opens it,
// and the line does what the test set in its record.
#include <algorithm>
#include <climits>
#include <map>
#include <string_view>

#include "platform/lines/serial_link.h"

namespace {

constexpr std::string_view KEY_PREFIX = "mem:"; // keeps a memory line apart from a path
std::map<std::string, MemoryLine> memory_lines; // a map keeps references stable
std::array<MemoryLine *, SERIAL_LINES> bound{}; // the memory line of each open line

MemoryLine &mem(const SerialLink &l) {
    return *bound[std::size_t(l.id)];
}

bool mem_ready(const MemoryLine &m) {
    return m.gone || (!m.held && m.out_queue == 0);
}

int mem_rx_count(SerialLink &l) {
    const MemoryLine &m = mem(l);
    int n = static_cast<int>(std::min<std::size_t>(m.rx.size(), INT_MAX));
    return m.rx_limit >= 0 ? std::min(n, m.rx_limit) : n;
}

int mem_getc(SerialLink &l) {
    MemoryLine &m = mem(l);
    if (m.gone || m.rx.empty()) return 0;
    uint8_t c = m.rx.front();
    m.rx.pop_front();
    return c;
}

std::size_t mem_read(SerialLink &l, uint8_t *buf, std::size_t n) {
    MemoryLine &m = mem(l);
    if (m.gone) return 0;
    n = std::min(n, m.rx.size());
    std::copy_n(m.rx.begin(), n, buf);
    m.rx.erase(m.rx.begin(), m.rx.begin() + std::ptrdiff_t(n));
    return n;
}

long mem_take_rx_lost(SerialLink &l) {
    return std::exchange(mem(l).rx_lost, 0);
}

long mem_rx_lost_total(SerialLink &) {
    return 0;
}

bool mem_tx_ready(SerialLink &l) {
    return mem_ready(mem(l));
}

SerialTx mem_write(SerialLink &l, const uint8_t *p, std::size_t n, std::size_t &taken) {
    MemoryLine &m = mem(l);
    taken = 0;
    if (m.held) return SerialTx::Held;
    taken = m.tx_room >= 0 ? std::min(n, std::size_t(m.tx_room)) : n;
    m.tx.insert(m.tx.end(), p, p + taken);
    if (m.tx_room >= 0) {
        m.tx_room -= int(taken);
        if (m.tx_room == 0) m.held = true;
    }
    return taken > 0 ? SerialTx::Ok : SerialTx::Held;
}

SerialTx mem_wait_tx(SerialLink &l, int) {
    MemoryLine &m = mem(l);
    if (!mem_ready(m) && m.on_wait) m.on_wait(m);
    return m.gone ? SerialTx::Gone : mem_ready(m) ? SerialTx::Ok : SerialTx::Held;
}

void mem_break(SerialLink &l, bool on) {
    MemoryLine &m = mem(l);
    m.events.emplace_back(on ? "BRK+" : "BRK-", m.tx.size());
}

void mem_driver_break(SerialLink &l) {
    MemoryLine &m = mem(l);
    m.events.emplace_back("DRVBRK", m.tx.size());
}

int mem_poll_fd(SerialLink &) {
    return -1; // nothing to wait on
}

bool mem_is_tty(const SerialLink &l) {
    return mem(l).is_tty;
}

bool mem_gone(const SerialLink &l) {
    return mem(l).gone;
}

void mem_close(SerialLink &l) {
    bound[std::size_t(l.id)] = nullptr;
}

constexpr SerialOps MEMORY_OPS{
    .rx_count = mem_rx_count,
    .getc = mem_getc,
    .read = mem_read,
    .take_rx_lost = mem_take_rx_lost,
    .rx_lost_total = mem_rx_lost_total,
    .tx_ready = mem_tx_ready,
    .write = mem_write,
    .wait_tx = mem_wait_tx,
    .brk = mem_break,
    .driver_break = mem_driver_break,
    .poll_fd = mem_poll_fd,
    .is_tty = mem_is_tty,
    .gone = mem_gone,
    .close = mem_close,
};
static_assert(serial_ops_complete(MEMORY_OPS));

bool mem_claims(const char *name, std::string &key) {
    if (memory_lines.find(name) == memory_lines.end()) return false;
    key = std::string(KEY_PREFIX) + name;
    return true;
}

bool mem_open(SerialLink &l, const SerialLine &line) {
    MemoryLine &m = memory_lines.find(l.key.substr(KEY_PREFIX.size()))->second;
    if (!m.open_error.empty()) return serial_fail(m.open_error.c_str());
    bound[std::size_t(l.id)] = &m;
    l.ops = &MEMORY_OPS;
    // As a device with a speed, a memory tty takes no speed that has no code.
    l.refused = m.refused | (m.is_tty && line.asked_bps >= 0 ? SERIAL_REFUSED_SPEED : 0u);
    l.note = serial_refused_text(l.refused, line);
    return true;
}

} // namespace

const SerialBackend serial_memory_backend{mem_claims, mem_open};

MemoryLine &serial_memory_line(const std::string &name) {
    return memory_lines[name];
}

void serial_memory_reset() {
    serial_close_all();
    memory_lines.clear();
}
