// Process-level services in test mode: standard output routing, the end of the program,
// the idle wait, the memory switches and the clock hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/keyboard.h"
#include "platform/host/system.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"

namespace {

class HostSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        host_set_test_mode(true);
        condev_reset();
        key_script_clear();
        (void)host_take_stdout();
        unsetenv("KESTRAM_MEMSW");
    }
    void TearDown() override {
        host_terminal_end();
        key_script_clear();
        unsetenv("KESTRAM_MEMSW");
        host_memory_switches_load();
        clock_set_hooks(ClockHooks{});
    }
    static std::string row_text(int row, int cols) {
        std::string s;
        for (int c = 0; c < cols; c++) s += char(textmem_char(c, row));
        return s;
    }
};

TEST_F(HostSystem, StdoutOutsideTheSessionIsCapturedAsWritten) {
    host_stdout_write("usage\n");
    host_stdout_write("\x82\xA0\r\n");
    EXPECT_EQ(host_take_stdout(), "usage\n\x82\xA0\r\n");
    EXPECT_EQ(host_take_stdout(), "");
    EXPECT_EQ(row_text(0, 5), "     "); // nothing reached the screen
}

TEST_F(HostSystem, StdoutInTheSessionGoesThroughTheConsole) {
    host_terminal_begin();
    host_terminal_begin(); // again: no harm
    EXPECT_TRUE(host_terminal_active());
    condev_goto(3, 0);
    host_stdout_write("ab\ncd\r\nef");
    EXPECT_EQ(host_take_stdout(), "");
    EXPECT_EQ(row_text(0, 5), "   ab");
    EXPECT_EQ(row_text(1, 2), "cd"); // LF went down to column 0, as CR LF
    EXPECT_EQ(row_text(2, 2), "ef"); // a CR LF already there stays one line
    host_terminal_end();
    EXPECT_FALSE(host_terminal_active());
    host_stdout_write("*End\n");
    EXPECT_EQ(host_take_stdout(), "*End\n");
}

TEST_F(HostSystem, ExitThrowsInTestMode) {
    try {
        host_exit(3);
        FAIL() << "host_exit returned";
    } catch (const ProgramExit &e) {
        EXPECT_EQ(e.code, 3);
    }
}

TEST_F(HostSystem, IdleWaitThrowsWhenTheScriptIsEmpty) {
    EXPECT_THROW(host_idle_wait(-1), KeysExhausted);
    key_script_bytes("k");
    EXPECT_NO_THROW(host_idle_wait(-1));
    EXPECT_EQ(host_key_poll(), 'k');
    EXPECT_THROW(host_idle_wait(-1), KeysExhausted);
    EXPECT_FALSE(host_quit_requested());
}

TEST_F(HostSystem, MemorySwitches) {
    struct Case {
        const char *setting;
        std::vector<uint8_t> want;
    };
    const std::vector<uint8_t> pc9801 = {0x4E, 0x08, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {nullptr, pc9801},
        {"4E 08 00 10 00 00 00 00", {0x4E, 0x08, 0, 0x10, 0, 0, 0, 0}},
        {"7f0c0000000000a5", {0x7F, 0x0C, 0, 0, 0, 0, 0, 0xA5}},
        {"4E 08 00", pc9801},                   // too few
        {"4E 08 00 00 00 00 00 00 00", pc9801}, // too many
        {"4E 08 00 00 00 00 00 0G", pc9801},    // not hexadecimal
        {"4E 8 00 00 00 00 00 00", pc9801},     // a byte is two digits
    };
    for (const Case &c : cases) {
        if (c.setting)
            setenv("KESTRAM_MEMSW", c.setting, 1);
        else
            unsetenv("KESTRAM_MEMSW");
        text_memory.fill(0xCC);
        host_memory_switches_load();
        std::vector<uint8_t> got;
        for (std::size_t n = 0; n < 8; n++) got.push_back(text_memory[TEXTMEM_SWITCHES + 4 * n]);
        EXPECT_EQ(got, c.want) << (c.setting ? c.setting : "(unset)");
        EXPECT_EQ(text_memory[TEXTMEM_SWITCHES + 1], 0xCC); // only the switch bytes change
    }
    condev_reset();
}

TEST_F(HostSystem, ClockHooksReplaceTimeAndDelays) {
    std::vector<long> delays;
    clock_set_hooks(ClockHooks{[] { return HostTime{1994, 5, 7, 6, 9, 5, 0}; },
                               [&](long units) { delays.push_back(units); }});
    EXPECT_EQ(host_local_time().year, 1994);
    EXPECT_EQ(host_local_time().wday, 6);
    host_busy_delay(200);
    host_busy_delay(0); // nothing
    host_busy_delay(-5);
    host_sleep_seconds(2);
    EXPECT_EQ(delays, (std::vector<long>{200, 200000}));
}

} // namespace
