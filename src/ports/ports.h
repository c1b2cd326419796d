// The five ports: their device names, back-ends, drivers, TNC types and echo flags, and
// the one set of line settings.
#pragma once
#include <array>
#include <cstdint>

constexpr int PORT_COUNT = 5;
constexpr int DEVICE_NAME_SIZE = 128; // host paths: 127 characters and a NUL

enum PortKind : int16_t {
    PORT_NONE = 0,
    PORT_RS232C = 1,
    PORT_AUX = 2,
    PORT_BOARD1 = 3,
    PORT_BOARD2 = 4,
    PORT_DEVICE = 5,
};

enum DriverType : int16_t {
    DRIVER_NONE = -1,
    DRIVER_OWN = 0,
    DRIVER_UNKNOWN = 1,
    DRIVER_CCD = 2,
    DRIVER_MCD = 3,
};

struct PortEntry {
    std::array<char, DEVICE_NAME_SIZE> device_name{};
    int16_t kind = PORT_NONE;
    int16_t dos_handle = -1; // the platform serial handle of the port
    int16_t driver = DRIVER_NONE;
    char tnc_type = 'T';
    uint8_t echo = 1;
};

// The line settings. The speed code in bits 3-0 of speed is the PC-98's 1 to 9 (75 to
// 19200 bit/s), and 10 to 13 for 38400, 57600, 115200 and 230400.
struct PortConfig {
    uint8_t mode = 0;
    uint8_t speed = 0;
    uint8_t rtscts = 0;  // @RTSCTS: hardware flow control on a tty and on rfc2217
    long asked_bps = -1; // >= 0: the -b value that no code has; code 9 stands for it
};

extern std::array<PortEntry, PORT_COUNT> port_table;
extern PortConfig port_config;
extern int16_t cur_port;
extern int16_t char_delay;

// The port's digit for the key line: '?' for a number outside the table (a start port
// is stored unchecked), never a NUL that would cut off the text after it.
char port_digit(int p);
void port_set_board_names();
void line_settings_from_switches();
void line_option_m(const char *s); // -m
void line_option_b(const char *s); // -b
long line_speed_bps();             // the speed of the speed code, as the lines run it
// Binds every port to its back-end: 0, or 1 when one cannot be opened (said on standard
// output with the reason on the next line), which ends the start-up; the ports after it
// are not opened.
int ports_open();
int port_init_rs232c(int p);
int port_init_aux(int p);
int port_init_board(int p, int channel);
int port_open_device(int p, const char *name);
int port_identify_driver(int p);
void ports_close();
void port_close(int p);
// A port whose line went away (a device unplugged, a connection dropped) is opened again by
// its name, with every port that shared the line: 1 when it was, 0 when the line had not
// gone or could not be opened (the port is then unbound, and the operator told).
int port_reopen(int p);
void ports_reset(); // power-on state of this module (tests)
