// The settings' defaults and the decoding of the system parameter string.
#include <cstring>
#include <string>

#include "console/console.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "ports/ports.h"
#include "support/harness.h"

namespace {

// Decodes system parameter strings and checks where the results land: cur_port, sysparams and the
// console's own con_options. It also checks the values settings_defaults leaves before any option
// is read, and how set_text fits a string into a fixed field. The table-driven tests call SetUp
// again for each row, so that no row rests on the one before it.
class SettingsTest : public KstTest {};

TEST_F(SettingsTest, SystemParameterTable) {
    struct Case {
        const char *value;
        int port, wait, daytime, bs_per_byte, pf_keys, transparent;
    };
    // Character one is the port digit minus 48. In two, N gives 0, T gives 1 and anything else 2;
    // in three, N gives 0; in four, Y gives 0; in nine and ten, N gives 0. Either case counts, so
    // "4kxy....nn" reads as 4, 2, 1, 0, 0, 0.
    const Case cases[] = {
        {"2tny0000kt", 2, 1, 0, 0, 1, 1}, {"1KDNddddKT", 1, 2, 1, 1, 1, 1},
        {"0NNNNNNNNN", 0, 0, 0, 1, 0, 0}, {"4kxy....nn", 4, 2, 1, 0, 0, 0},
        {"3", 3, 2, 1, 1, 1, 1},  // missing positions are none of the tested letters
        {"9T", 9, 1, 1, 1, 1, 1}, // stored unchecked
        {"", -48, 2, 1, 1, 1, 1}, // an empty value gives no port number
    };
    for (const Case &c : cases) {
        SetUp();
        char value[16];
        // The decoder gets a local copy; the longest row has ten characters, so the 16 bytes hold
        // it with its terminator.
        std::snprintf(value, sizeof value, "%s", c.value);
        sysparams_decode(value);
        EXPECT_EQ(cur_port, c.port) << c.value;
        EXPECT_EQ(sysparams.after_wait, c.wait) << c.value;
        EXPECT_EQ(sysparams.daytime_at_start, c.daytime) << c.value;
        EXPECT_EQ(sysparams.sjis_bs_per_byte, c.bs_per_byte) << c.value;
        EXPECT_EQ(sysparams.init_pf_keys, c.pf_keys) << c.value;
        EXPECT_EQ(sysparams.upload_transparent, c.transparent) << c.value;
    }
}

// These are not what decoding an empty string gives: after_wait is 0 here but 2 there, and
// cur_port is 0 instead of -48.
TEST_F(SettingsTest, DefaultsWithoutAnyOption) {
    settings_defaults();
    EXPECT_EQ(cur_port, 0);
    EXPECT_EQ(sysparams.after_wait, 0);
    EXPECT_EQ(sysparams.daytime_at_start, 1);
    EXPECT_EQ(sysparams.sjis_bs_per_byte, 1);
    EXPECT_EQ(sysparams.init_pf_keys, 1);
    EXPECT_EQ(sysparams.upload_transparent, 1);
    EXPECT_EQ(screen_colour, 7);
    EXPECT_STREQ(settings.download_name.data(), "dnld.doc");
    EXPECT_STREQ(settings.upload_name.data(), "upld.doc");
    EXPECT_STREQ(settings.param_name.data(), "param.kst");
    EXPECT_STREQ(settings.clist_name.data(), "clist.kst");
    EXPECT_STREQ(settings.eofstr.data(), "\r.\r");
    EXPECT_STREQ(settings.usercmd.data(), "fe!");
    EXPECT_STREQ(settings.editor_cmd.data(), "fe");
    EXPECT_EQ(settings.scrollstep, 20);
    for (int p = 0; p < PORT_COUNT; p++) {
        EXPECT_EQ(settings.prologue[p][0], '\0');
        EXPECT_EQ(port_table[p].echo, 1);
        EXPECT_EQ(port_table[p].tnc_type, 'T');
    }
    EXPECT_STREQ(port_table[0].device_name.data(), "kst19");
    EXPECT_STREQ(port_table[4].device_name.data(), "nul");
}

// The console's windows and key sets read these two from its own options record.
TEST_F(SettingsTest, SystemParametersTwoAndNineReachTheConsole) {
    EXPECT_EQ(con_options.after_wait, 0);
    EXPECT_EQ(con_options.key_settings, 1);
    struct Case {
        const char *value;
        int wait, key_settings;
    };
    // The last row has no ninth character, which counts as not N and so leaves key_settings at 1.
    for (Case c : {Case{"1TDNddddKT", 1, 1}, Case{"1KDNddddNT", 2, 0}, Case{"0N", 0, 1}}) {
        SetUp();
        char value[16];
        std::snprintf(value, sizeof value, "%s", c.value);
        sysparams_decode(value);
        EXPECT_EQ(con_options.after_wait, c.wait) << c.value;
        EXPECT_EQ(con_options.key_settings, c.key_settings) << c.value;
    }
}

TEST(SetText, CutsToTheField) {
    std::array<char, TEXT_FIELD> field;
    // With no NUL in the field beforehand, the length below is right only if set_text writes the
    // terminator itself.
    field.fill('#');
    std::string longer(300, 'x');
    set_text(field, longer.c_str());
    EXPECT_EQ(std::strlen(field.data()), std::size_t(TEXT_FIELD - 1));
    // A null source empties the field instead of keeping the old text.
    set_text(field, nullptr);
    EXPECT_STREQ(field.data(), "");
}

} // namespace
