// kiss: lines: their device names, taken apart and keyed.
#include <gtest/gtest.h>

#include <string>

#include "platform/lines/serial.h"
#include "platform/lines/serial_kiss.h"
#include "platform/lines/serial_net.h"
#include "support/tempdir.h"

namespace {

struct KissNameCase {
    const char *name;
    const char *key; // null: malformed
};

void PrintTo(const KissNameCase &c, std::ostream *os) {
    *os << c.name;
}

class KissNames : public ::testing::TestWithParam<KissNameCase> {};

TEST_P(KissNames, TakenApartAndKeyed) {
    const KissNameCase &c = GetParam();
    std::string key = kiss_name_key(c.name);
    if (c.key == nullptr) {
        EXPECT_EQ(key, "");
        EXPECT_STRNE(serial_last_error(), "");
        return;
    }
    EXPECT_EQ(key, c.key);
    // The key is a name of the same line again.
    EXPECT_EQ(kiss_name_key(key.c_str()), key);
}

const KissNameCase KISS_NAME_CASES[] = {
    {"kiss:127.0.0.1:8001", "kiss:127.0.0.1:8001"},
    {"KISS:Radio.Example.ORG:8001", "kiss:radio.example.org:8001"},
    {"kiss:localhost:8001:0", "kiss:localhost:8001"},
    {"kiss:localhost:8001:3", "kiss:localhost:8001:3"},
    {"kiss:localhost:8001:15", "kiss:localhost:8001:15"},
    {"kiss:localhost:8001:07", "kiss:localhost:8001:7"},
    {"kiss:[::1]:08001:2", "kiss:[::1]:8001:2"},
    {"kiss:/dev/null", "kiss:/dev/null"},
    {"kiss:/dev/../dev/null:4", "kiss:/dev/null:4"},
    {"kiss:/dev/null:0", "kiss:/dev/null"},
    {"kiss:localhost:8001:16", nullptr},
    {"kiss:localhost:8001:", nullptr},
    {"kiss:localhost:8001:-1", nullptr},
    {"kiss:localhost:8001:one", nullptr},
    {"kiss:localhost:8001:100", nullptr},
    {"kiss:localhost", nullptr},
    {"kiss:localhost:0", nullptr},
    {"kiss:localhost:65536", nullptr},
    {"kiss::8001", nullptr},
    {"kiss:", nullptr},
    {"kiss:/dev/null:16", nullptr},
    {"kiss:/dev/null:", nullptr},
    {"kiss:/dev/null:x", nullptr},
    {"kiss:/no/such/tty", nullptr},
    {"kiss:/no/such/tty:1", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Names, KissNames, ::testing::ValuesIn(KISS_NAME_CASES));

// A path that exists as written is all path, colons and all; a kiss: name is never a
// path of the path back-end's.
TEST(KissNamesPaths, APathWithColonsOfItsOwnIsOnePath) {
    TempDir dir;
    const std::string path = dir.write("pci-0000:00:14.0-usb-0:1", "");
    KissName n;
    ASSERT_TRUE(kiss_name_parse(("kiss:" + path).c_str(), n));
    EXPECT_TRUE(n.tty);
    EXPECT_EQ(n.path, path);
    EXPECT_EQ(n.channel, 0);
    ASSERT_TRUE(kiss_name_parse(("kiss:" + path + ":9").c_str(), n));
    EXPECT_EQ(n.path, path);
    EXPECT_EQ(n.channel, 9);
    EXPECT_TRUE(net_name_reserved("Kiss:/dev/ttyUSB0"));
}

} // namespace
