// The console services over the screen model: what the program relies on beyond the device.
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "platform/base/charset.h"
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

// A text of any length in its room: never past the row's end, a pair never cut, a lead
// byte without its trail unable to take what is drawn next, and the columns it used.
TEST_F(ConsoleServices, PrintFitKeepsToItsRoom) {
    struct Case {
        const char *name;
        int col, width;
        std::string text;
        FitKeep keep;
        bool end_mark;
        std::string shown; // UTF-8, then "A" drawn right after it
        int used;
    };
    const std::string kan = sjis_from_utf8("漢");
    const Case cases[] = {
        {"the screen's edge bounds the room", 76, 10, "abc" + kan, FitKeep::Head, false, "abc>", 4},
        {"a pair that fits the last two columns", 76, 10, "ab" + kan, FitKeep::Head, false, "ab漢",
         4},
        {"a pair at the cut is left out whole", 10, 4, "ab" + kan + "c", FitKeep::Head, false,
         "ab>A", 3},
        {"the end kept", 10, 4, "abcdef", FitKeep::Tail, false, "<defA", 4},
        {"the end mark where there is room", 10, 4, "ab", FitKeep::Head, true, "ab<A", 3},
        {"no room for the end mark: the text whole", 10, 3, "abc", FitKeep::Head, true, "abcA", 3},
        {"a lead byte without its trail", 10, 9, "ab\x82", FitKeep::Head, false, "ab?A", 3},
        {"control characters as letters", 10, 9, "a\tb\x7f", FitKeep::Head, false, "aIb$A", 4},
        {"one column: only the mark", 10, 1, "abc", FitKeep::Head, false, ">A", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        con_putc(0x1A);
        EXPECT_EQ(con_print_fit(7, 0, c.col, 5, c.text.c_str(), c.width, c.keep, c.end_mark),
                  c.used);
        if (c.col + c.used < 80) con_print_at(7, 0, c.col + c.used, 5, "A"); // a trail byte
        EXPECT_EQ(screen_row(5).substr(std::size_t(c.col)), c.shown);
        EXPECT_EQ(screen_row(6), "");
    }
}

} // namespace
