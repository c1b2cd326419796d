// The AX.25 link over a KISS TNC.
#include "platform/packet/kiss_link.h"

void kiss_link_start(KissLink &l, uint8_t channel) {
    Ax25Params params = l.ax.params;
    l = KissLink{};
    l.ax.params = params;
    l.channel = uint8_t(channel & 0x0F);
    l.to_tnc.assign(1, char(KISS_FEND));
}

void kiss_link_flush(KissLink &l) {
    for (const std::string &frame : l.ax.out)
        l.to_tnc += kiss_encode(l.channel, KissCmd::Data, frame);
    l.ax.out.clear();
}

void kiss_link_feed(KissLink &l, const uint8_t *p, std::size_t n, uint64_t now_ms) {
    kiss_feed(l.reader, p, n);
    KissFrame f;
    while (kiss_take(l.reader, f)) {
        if (f.port != l.channel || f.command != uint8_t(KissCmd::Data)) {
            ++l.skipped;
            continue;
        }
        ax25_input(l.ax, f.data, now_ms);
    }
    kiss_link_flush(l);
}

void kiss_link_tick(KissLink &l, uint64_t now_ms) {
    ax25_tick(l.ax, now_ms);
    kiss_link_flush(l);
}

void kiss_link_param(KissLink &l, KissCmd command, uint8_t value) {
    l.to_tnc += kiss_param(l.channel, command, value);
}
