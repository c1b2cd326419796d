// The settings record, the system parameters and the screen colour: everything the
// operator sets before the terminal starts.
#pragma once
#include <array>
#include <cstdint>

constexpr int TEXT_FIELD = 128; // 127 characters and a NUL
constexpr int FILE_PORTS = 5;   // PROLOGUE0-4 and EPILOGUE0-4: one of each for every port

struct Settings {
    std::array<std::array<char, TEXT_FIELD>, FILE_PORTS> prologue{};
    std::array<std::array<char, TEXT_FIELD>, FILE_PORTS> epilogue{};
    std::array<char, TEXT_FIELD> clist_name{};
    std::array<char, TEXT_FIELD> dlist_name{};
    std::array<char, TEXT_FIELD> slist_name{};
    std::array<char, TEXT_FIELD> param_name{};
    std::array<char, TEXT_FIELD> download_name{};
    std::array<char, TEXT_FIELD> upload_name{};
    std::array<char, TEXT_FIELD> signature_name{};
    std::array<char, TEXT_FIELD> eofstr{};
    std::array<char, TEXT_FIELD> editor_cmd{};
    std::array<char, TEXT_FIELD> usercmd{};
    int16_t scrollstep = 20;
    // EDITOR and USERCMD came from the operator (a keyword), not their defaults: only a
    // default "fe" has a stand-in on the host.
    uint8_t editor_given = 0;
    uint8_t usercmd_given = 0;
};

struct SystemParams {
    uint8_t after_wait = 0;       // 0 none, 1 two-second timer, 2 key
    uint8_t daytime_at_start = 1; // DAYTIME with each start-up prologue
    uint8_t sjis_bs_per_byte = 1; // 1: one BS per byte of an erased Shift-JIS character
    uint8_t init_pf_keys = 1;     // 0: never read or install key settings
    uint8_t upload_transparent = 1;
};

extern Settings settings;
extern SystemParams sysparams;
extern int16_t screen_colour;

// Copies s into a text field, cut to the field; never writes past it.
void set_text(std::array<char, TEXT_FIELD> &field, const char *s);

void settings_defaults();
void sysparams_decode(char *value); // the -a value, turned into capitals in place
void settings_reset();              // power-on state of this module (tests)
