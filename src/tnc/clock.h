// The date and time record, its format for people, and the start time of the run.
#pragma once
#include <cstdint>

struct ClockRecord {
    uint8_t wday = 0;  // 0 = Sunday
    uint8_t year = 0;  // year mod 100
    uint8_t month = 0; // 1-12
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};

extern ClockRecord start_clock;

void clock_read(ClockRecord &rec);
const char *clock_format(const ClockRecord &rec); // overwritten by the next call
