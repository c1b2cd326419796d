// The in-process test harness: every module at its power-on state, the host in test
// mode (scripted keyboard, memory lines, fixed clock, recorded delays), and readers of
// the screen model as a person would see it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/lines/serial.h"

class KstTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// The screen as text: row r converted to UTF-8, trailing blanks removed.
std::string screen_row(int row);
// n cells from (col, row) as the Shift-JIS they hold, a pair once, a control code as a
// blank, nothing past the screen's edge.
std::string screen_sjis(int col, int row, int n);
std::string screen_dump(); // rows 0-24, one per line
uint8_t screen_attr(int col, int row);
int screen_colour_at(int col, int row); // 0-7
bool screen_reversed_at(int col, int row);
// Rows 0-23, characters and attributes: what a window that closes must leave as it found
// it.
std::vector<uint8_t> screen_cells();

// Binds port p to a memory line called name (device name = name) and opens it the way
// start-up does; returns the line.
MemoryLine &test_port(int p, const char *name);
std::string sent_text(const MemoryLine &m); // what was sent, as bytes

// Clock: a fixed local time; delays recorded in units of 10 us.
void set_test_time(const HostTime &t);
extern std::vector<long> test_delays;
long total_delay();

// Runs body, which is expected to end the program; returns the exit code (-1 if it didn't).
template <class F> int exit_code_of(F &&body);

#include "support/harness_impl.h"
