// The settings record with its defaults, and the decoding of the system parameters.
#include "kestram/settings.h"

#include <cctype>
#include <cstring>

#include "console/console.h"
#include "ports/ports.h"

static_assert(FILE_PORTS == PORT_COUNT, "a prologue and an epilogue for every port");

Settings settings;
SystemParams sysparams;
int16_t screen_colour = 7;

void set_text(std::array<char, TEXT_FIELD> &field, const char *s) {
    std::size_t n = s ? std::strlen(s) : 0;
    if (n > TEXT_FIELD - 1) n = TEXT_FIELD - 1;
    if (n) std::memcpy(field.data(), s, n);
    field[n] = '\0';
}

void settings_defaults() {
    set_text(settings.download_name, "dnld.doc");
    set_text(settings.upload_name, "upld.doc");
    set_text(settings.param_name, "param.kst");
    set_text(settings.clist_name, "clist.kst");
    set_text(settings.dlist_name, "dlist.kst");
    set_text(settings.slist_name, "slist.kst");
    set_text(settings.eofstr, "\r.\r");
    set_text(settings.usercmd, "fe!");
    set_text(settings.editor_cmd, "fe");
    for (int p = 0; p < FILE_PORTS; p++) {
        set_text(settings.prologue[p], "");
        set_text(settings.epilogue[p], "");
    }
}

// Positions past the end of a short value count as a character that is none of the
// tested letters.
void sysparams_decode(char *value) {
    std::size_t len = std::strlen(value);
    for (std::size_t i = 0; i < len; i++) value[i] = char(std::toupper(uint8_t(value[i])));
    auto at = [&](std::size_t pos) { return pos <= len ? value[pos - 1] : '\0'; };
    cur_port = int16_t(int(uint8_t(value[0])) - '0');
    char wait = at(2);
    sysparams.after_wait = wait == 'N' ? 0 : wait == 'T' ? 1 : 2;
    sysparams.daytime_at_start = at(3) == 'N' ? 0 : 1;
    sysparams.sjis_bs_per_byte = at(4) == 'Y' ? 0 : 1;
    sysparams.init_pf_keys = at(9) == 'N' ? 0 : 1;
    sysparams.upload_transparent = at(10) == 'N' ? 0 : 1;
    con_options.key_settings = sysparams.init_pf_keys;
    con_options.after_wait = sysparams.after_wait;
}

void settings_reset() {
    settings = Settings{};
    sysparams = SystemParams{};
    screen_colour = 7;
}
