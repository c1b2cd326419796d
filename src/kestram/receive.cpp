// The receive path: each character from the port, and everything shown like it, goes
// to the side paths, the screen (Shift-JIS pairs kept together) and the history. What
// came from the port is shown as the air's, the rest as the program's own output.
#include "kestram/receive.h"

#include <algorithm>
#include <array>

#include "console/console.h"
#include "history/history.h"
#include "ports/port_io.h"
#include "text/text_util.h"
#include "tnc/naplps.h"
#include "transfer/download.h"
#include "utilities/printer.h"

uint8_t side_paths_on = 0;
uint8_t pending_lead = 0;
uint32_t receive_bursts = 0;

namespace {

// The program's own text through show_received (banners, the local echo) pairs its
// Shift-JIS bytes apart from the air's, so a lead byte from one never takes a byte of the
// other as its partner.
uint8_t own_lead = 0;

// One path for both sources, each to its own pairing and its own place in the console's
// sequences: the air's bytes are those receive_poll takes from the port.
template <bool AIR> inline int display(int ch) {
    uint8_t &lead = AIR ? pending_lead : own_lead;
    if (sjis_lead(ch) && lead == 0) {
        lead = uint8_t(ch);
        return ch;
    }
    auto put = AIR ? condev_air_putc : condev_putc;
    if (lead != 0) put(lead);
    put(uint8_t(ch));
    lead = 0;
    return ch;
}

template <bool AIR> inline void show(int ch) {
    if (side_paths_on) {
        if (download_on) download_putc(ch);
        if (printer_on) printer_putc(ch);
        if (naplps_mode != NAPLPS_OFF) naplps_feed(ch, naplps_mode);
    }
    display<AIR>(ch);
    history_add(ch);
}

// A burst from the line as show<true> of each byte, with the side paths off: the screen
// and the history each take it whole. Only the pairing is worked out here: the byte held
// from the burst before goes first, and the last byte is held when it is a lead byte
// that the bytes before it do not pair.
void show_air_run(const uint8_t *p, std::size_t n) {
    if (n == 0) return;
    std::size_t leads = 0; // lead bytes at the end of the burst
    while (leads < n && sjis_lead(p[n - 1 - leads])) ++leads;
    // In a row of lead bytes every other one is held; the one held from before counts.
    bool held_first = leads == n && pending_lead != 0;
    bool hold_last = (leads % 2 == 1) != held_first;
    if (pending_lead != 0) condev_air_putc(pending_lead);
    condev_air_write(p, hold_last ? n - 1 : n);
    pending_lead = hold_last ? p[n - 1] : 0;
    history_add_run(p, n);
}

} // namespace

void receive_reset() {
    side_paths_on = 0;
    pending_lead = 0;
    receive_bursts = 0;
    own_lead = 0;
}

void receive_poll() {
    download_check(); // a capture write that failed while the terminal waited stops it now
    int n = port_rx_count();
    if (n == 0) return;
    receive_bursts++;
    side_paths_on = (download_on != 0 || printer_on != 0 || naplps_mode != NAPLPS_OFF) ? 1 : 0;
    con_cursor(0);
    if (printer_on) {
        for (int i = 0; i < n; i++) show<true>(port_getc());
    } else {
        // The capture and the decoder take each run whole before the screen does, as they
        // would each byte.
        std::array<uint8_t, 4096> run;
        while (n > 0) {
            int take = port_read(run.data(), std::min(n, int(run.size())));
            if (take <= 0) break;
            if (download_on) download_write(run.data(), std::size_t(take));
            if (naplps_mode != NAPLPS_OFF) naplps_write(run.data(), std::size_t(take), naplps_mode);
            show_air_run(run.data(), std::size_t(take));
            n -= take;
        }
    }
    con_cursor(1);
}

void show_received(int ch) {
    show<false>(ch);
}

void show_text(const char *text) {
    while (*text) show_received(uint8_t(*text++));
}

int display_char(int ch) {
    return display<false>(ch);
}
