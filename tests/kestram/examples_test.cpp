// The example files of examples/, in Shift-JIS (CR LF) and in UTF-8 (LF), read through the
// terminal's own readers: the parameter file of -f, the lists of ESC C, ESC V and ESC S,
// and the TNC parameter file of ESC T. Both forms read without an error and give the
// same entries.
#include <string>
#include <vector>

#include "connect/lists.h"
#include "console/console.h"
#include "kestram/params.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "ports/ports.h"
#include "support/harness.h"
#include "tnc/daytime.h"

namespace {

const std::string CTRL_V = "\x16";

class ExamplesTest : public KstTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        line = &test_port(0, "tnc");
        con_colour(6); // as the escape commands leave it
    }
    std::string path(const char *name) const {
        return std::string(KST_EXAMPLES) + "/" + GetParam() + "/" + name;
    }
    std::vector<std::string> rows(int from, int to) const {
        std::vector<std::string> r;
        for (int i = from; i <= to; i++) r.push_back(screen_row(i));
        return r;
    }
    MemoryLine *line = nullptr;
};

// Every setting it writes differs from what the test puts there first, so a line that
// was not read shows.
TEST_P(ExamplesTest, TheParameterFileSetsWhatItSays) {
    screen_colour = 3;
    char_delay = 0;
    settings.scrollstep = 5;
    for (PortEntry &e : port_table) {
        e.tnc_type = 'K';
        e.echo = 0;
    }
    for (auto *f :
         {&settings.param_name, &settings.clist_name, &settings.dlist_name, &settings.slist_name,
          &settings.download_name, &settings.upload_name, &settings.eofstr})
        set_text(*f, "x");
    apply_argument("-b300");
    apply_argument("-mE72X");
    apply_argument("-a3KN");
    apply_argument("@RTSCTS=Y");
    const PortConfig changed = port_config;
    const std::string file = "-f" + path("config.kst");
    ASSERT_EQ(exit_code_of([&] { apply_argument(file.c_str()); }), -1) << host_take_stdout();
    EXPECT_EQ(host_take_stdout(), "");
    EXPECT_EQ(port_config.speed & 0x0F, 8) << "9600 bit/s";
    EXPECT_NE(port_config.mode, changed.mode);
    const uint8_t mode = port_config.mode;
    apply_argument("-mN81N");
    EXPECT_EQ(port_config.mode, mode);
    EXPECT_EQ(port_config.rtscts, 0);
    EXPECT_EQ(cur_port, 0);
    EXPECT_EQ(sysparams.after_wait, 0);
    EXPECT_EQ(sysparams.daytime_at_start, 1);
    EXPECT_EQ(screen_colour, 7);
    EXPECT_EQ(char_delay, 200);
    EXPECT_EQ(settings.scrollstep, 20);
    for (const PortEntry &e : port_table) {
        EXPECT_EQ(e.tnc_type, 'T');
        EXPECT_EQ(e.echo, 1);
    }
    EXPECT_STREQ(settings.param_name.data(), "param.kst");
    EXPECT_STREQ(settings.clist_name.data(), "clist.kst");
    EXPECT_STREQ(settings.dlist_name.data(), "dlist.kst");
    EXPECT_STREQ(settings.slist_name.data(), "slist.kst");
    EXPECT_STREQ(settings.download_name.data(), "dnld.doc");
    EXPECT_STREQ(settings.upload_name.data(), "upld.doc");
    EXPECT_STREQ(settings.eofstr.data(), "\r.\r");
    // What the file leaves as comments stays as it was.
    EXPECT_STREQ(port_table[0].device_name.data(), "tnc");
    EXPECT_STREQ(settings.signature_name.data(), "");
    EXPECT_STREQ(settings.prologue[0].data(), "");
    EXPECT_EQ(settings.editor_given, 0);
}

TEST_P(ExamplesTest, TheStationListListsAndConnects) {
    set_text(settings.clist_name, path("clist.kst").c_str());
    EXPECT_THROW(station_command(), KeysExhausted); // stopped at the number prompt
    EXPECT_EQ(rows(0, 4), (std::vector<std::string>{
                              " No.    Connect station",
                              "    1 : JA1XYZ      : 東京 の BBS",
                              "    2 : JH3ABC-1    : 大阪 のノード",
                              "    3 : JR6ZZZ-15   : 沖縄 の友人",
                              "Select No. of connect station. ><",
                          }));
    key_script_bytes("2\r");
    station_command();
    EXPECT_EQ(sent_text(*line), "C JH3ABC-1\r");
}

TEST_P(ExamplesTest, TheRouteListListsAndConnectsThroughTheChosenRoute) {
    set_text(settings.dlist_name, path("dlist.kst").c_str());
    key_script_bytes("JA1XYZ\r");
    EXPECT_THROW(route_command(), KeysExhausted);
    EXPECT_EQ(rows(2, 5), (std::vector<std::string>{
                              "    1 : JA1DIG               : 一段",
                              "    2 : JA1DIG,JA2DIG        : 二段、名古屋経由",
                              "    3 : JA1DIG,JA2DIG,JA3DIG : 三段、大阪経由",
                              "Select No. of route. ><",
                          }));
    key_script_bytes("JA1XYZ\r3\r");
    route_command();
    EXPECT_EQ(sent_text(*line), "C JA1XYZ VIA JA1DIG,JA2DIG,JA3DIG\r");
}

TEST_P(ExamplesTest, TheStringListHasAnEntryOfThreeLines) {
    set_text(settings.slist_name, path("slist.kst").c_str());
    EXPECT_THROW(string_command(), KeysExhausted);
    EXPECT_EQ(screen_row(1), "  1 : こんにちは、こちらは JA1XYZ です。");
    // A continued line ends with its Ctrl-V, as the console shows it.
    EXPECT_TRUE(screen_row(2).starts_with("  2 : CQ CQ CQ de JA1XYZ")) << screen_row(2);
    EXPECT_TRUE(screen_row(3).starts_with("QTH 東京都 ops 太郎")) << screen_row(3);
    EXPECT_EQ(screen_row(4), "pse K");
    EXPECT_EQ(screen_row(5), "  3 : 73 de JA1XYZ");
    key_script_bytes("2\r");
    string_command();
    EXPECT_EQ(sent_text(*line), "CQ CQ CQ de JA1XYZ" + CTRL_V + "\r" +
                                    sjis_from_utf8("QTH 東京都 ops 太郎") + CTRL_V + "\rpse K\r");
}

TEST_P(ExamplesTest, TheTncParameterFileGoesLineByLine) {
    set_text(settings.param_name, path("param.kst").c_str());
    tnc_setup_command();
    EXPECT_EQ(sent_text(*line),
              "DAYTIME 940507130509\r"
              "MYCALL JA1XYZ\rMONITOR ON\rTXDELAY 30\rFRACK 5\rRETRY 10\rMAXFRAME 4\r"
              "PACLEN 128\r" +
                  sjis_from_utf8("CTEXT こちらは JA1XYZ です。ただいま留守にしています。\r"
                                 "BTEXT JA1XYZ 東京都 144.66MHz\r"));
    for (int row = 0; row < 25; row++)
        EXPECT_EQ(screen_row(row).find("ファイルが在りません"), std::string::npos) << row;
}

INSTANTIATE_TEST_SUITE_P(BothCharsets, ExamplesTest, ::testing::Values("sjis", "utf8"));

} // namespace
