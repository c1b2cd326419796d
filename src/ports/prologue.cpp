// The prologue and epilogue files that every open port gets at start-up and at the end.
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "ports/port_change.h"
#include "ports/port_io.h"
#include "ports/ports.h"
#include "tnc/daytime.h"
#include "transfer/textsend.h"

namespace {
constexpr long FILE_LINE_PAUSE = 5000;
} // namespace

void prologue_send(int epilogue) {
    const int16_t saved = cur_port;
    // A start-up port number that names no port has no type to look at.
    if (saved >= 0 && saved < PORT_COUNT) {
        char type = port_table[std::size_t(saved)].tnc_type;
        if (type == 'M' || type == 'X') return;
    }
    for (int p = 0; p < PORT_COUNT; p++) {
        if (port_table[std::size_t(p)].kind == PORT_NONE) continue;
        const char *name = epilogue != 0 ? settings.epilogue[std::size_t(p)].data()
                                         : settings.prologue[std::size_t(p)].data();
        if (name[0] == '\0') continue;
        port_select(p);
        port_send_break();
        while (port_rx_count() != 0) receive_poll();
        int32_t bytes = 0;
        int16_t lines = 0;
        send_text_file(name, bytes, lines, FILE_LINE_PAUSE);
        if (sysparams.daytime_at_start != 0 && epilogue == 0) daytime_send();
    }
    cur_port = saved;
}
