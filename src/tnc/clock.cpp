// The clock record from the host's local time, and its format for people.
#include "tnc/clock.h"

#include <cstdio>

#include "platform/base/clock.h"

ClockRecord start_clock;

namespace {
const char *const day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const month_names[13] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
char formatted[25];
} // namespace

void clock_read(ClockRecord &rec) {
    HostTime t = host_local_time();
    rec.wday = uint8_t(t.wday);
    rec.year = uint8_t(t.year % 100);
    rec.month = uint8_t(t.month);
    rec.day = uint8_t(t.day);
    rec.hour = uint8_t(t.hour);
    rec.minute = uint8_t(t.min);
    rec.second = uint8_t(t.sec);
}

// An all-zero record (quit before the start time was read) has month 0: it shows as
// "???" rather than reading outside the table.
const char *clock_format(const ClockRecord &rec) {
    const char *month = rec.month <= 12 ? month_names[rec.month] : "???";
    const char *day = rec.wday <= 6 ? day_names[rec.wday] : "???";
    std::snprintf(formatted, sizeof formatted, "%02d:%02d:%02d %s.%2d,'%2d(%s)", rec.hour % 100,
                  rec.minute % 100, rec.second % 100, month, rec.day % 100, rec.year % 100, day);
    return formatted;
}
