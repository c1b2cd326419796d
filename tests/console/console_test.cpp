// The console services over the screen model: what the Parts rely on beyond the device.
#include <cstdlib>

#include "console/console.h"
#include "platform/system/system.h"
#include "support/harness.h"

namespace {

class ConsoleServices : public KstTest {};

TEST_F(ConsoleServices, MemorySwitchesOneToEight) {
    ::setenv("KESTRAM_MEMSW", "11 22 33 44 55 66 77 88", 1);
    host_memory_switches_load();
    ::unsetenv("KESTRAM_MEMSW");
    for (int n = 1; n <= 8; n++) EXPECT_EQ(memory_switch(n), 0x11 * n) << "switch " << n;
    EXPECT_EQ(memory_switch(0), 0);
    EXPECT_EQ(memory_switch(9), 0);
}

} // namespace
