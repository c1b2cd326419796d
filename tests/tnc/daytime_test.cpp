// The clock record and its format, DAYTIME, ESC Y and ESC T.
#include "tnc/daytime.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "console/console.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/params.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/files/dosname.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "ports/port_io.h"
#include "ports/ports.h"
#include "support/env.h"
#include "support/harness.h"
#include "support/tempdir.h"
#include "tnc/clock.h"
#include "transfer/send_support.h"

namespace {

HostTime at(int year, int month, int day, int wday, int hour, int min, int sec) {
    HostTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.wday = wday;
    t.hour = hour;
    t.min = min;
    t.sec = sec;
    return t;
}

struct ClockCase {
    HostTime time;
    const char *shown;   // clock_format
    const char *daytime; // what daytime_send sends
};

const ClockCase clock_cases[] = {
    {at(1994, 5, 7, 6, 13, 5, 9), "13:05:09 May. 7,'94(Sat)", "DAYTIME 940507130509\r"},
    {at(2000, 1, 1, 6, 0, 0, 0), "00:00:00 Jan. 1,' 0(Sat)", "DAYTIME 000101000000\r"},
    {at(1999, 12, 31, 5, 23, 59, 59), "23:59:59 Dec.31,'99(Fri)", "DAYTIME 991231235959\r"},
    {at(2007, 2, 11, 0, 9, 8, 7), "09:08:07 Feb.11,' 7(Sun)", "DAYTIME 070211090807\r"},
};

class ClockTest : public KstTest {};

TEST_F(ClockTest, ReadsTheLocalTimeAndFormatsIt) {
    for (const ClockCase &c : clock_cases) {
        SCOPED_TRACE(c.shown);
        set_test_time(c.time);
        ClockRecord r;
        clock_read(r);
        EXPECT_EQ(r.year, c.time.year % 100);
        EXPECT_EQ(r.wday, c.time.wday);
        EXPECT_STREQ(clock_format(r), c.shown);
    }
}

TEST_F(ClockTest, RecordOutsideTheTablesStaysInsideTheText) {
    // quit before the start time was read prints an all-zero record
    EXPECT_STREQ(clock_format(ClockRecord{}), "00:00:00 ???. 0,' 0(Sun)");
    // fields out of range neither index past the name tables nor overrun the text
    ClockRecord bad{9, 255, 13, 255, 255, 255, 255};
    std::string shown = clock_format(bad);
    EXPECT_EQ(shown.size(), 24u);
    EXPECT_NE(shown.find("???."), std::string::npos);
    EXPECT_NE(shown.find("(?\?\?)"), std::string::npos);
}

class DaytimeTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        line = &test_port(0, "tnc0");
        set_text(settings.param_name, files.path("param.kst").c_str());
    }
    // Runs during the two-second pause that ends ESC T when system parameter 2 is the
    // timer: the message box is on the screen then.
    void snapshot_during_wait() {
        clock_with_pauses(may_7_1994(), [this](long units) {
            if (units >= 100000) {
                row2 = screen_row(2);
                row3 = screen_row(3);
            }
        });
        con_options.after_wait = 1;
    }

    TempDir files;
    MemoryLine *line = nullptr;
    std::string row2, row3;
};

TEST_F(DaytimeTest, SendsTheDateAndTimeAsTwelveDigits) {
    for (const ClockCase &c : clock_cases) {
        SCOPED_TRACE(c.daytime);
        line->tx.clear();
        set_test_time(c.time);
        daytime_send();
        EXPECT_EQ(sent_text(*line), c.daytime);
    }
    EXPECT_TRUE(line->events.empty()); // no break of its own
}

TEST_F(DaytimeTest, EchoFollowsLocalEcho) {
    set_test_time(may_7_1994());
    local_echo = 1;
    daytime_send();
    EXPECT_EQ(screen_row(0), "DAYTIME 940507130509");
    EXPECT_EQ(screen_colour_at(0, 0), 5);
    EXPECT_EQ(con_row(), 1);
    EXPECT_EQ(con_col(), 0);

    local_echo = 0;
    daytime_send();
    EXPECT_EQ(screen_row(1), "");
    EXPECT_EQ(sent_text(*line), "DAYTIME 940507130509\rDAYTIME 940507130509\r");
}

TEST_F(DaytimeTest, EscYSendsABreakThenDaytime) {
    set_test_time(may_7_1994());
    daytime_command();
    ASSERT_EQ(line->events.size(), 1u);
    EXPECT_EQ(line->events[0].first, "DRVBRK");
    EXPECT_EQ(line->events[0].second, 0u);
    EXPECT_EQ(sent_text(*line), "DAYTIME 940507130509\r");
}

TEST_F(DaytimeTest, EscYOnPaxSendsThreeCtrlCFirst) {
    port_table[0].tnc_type = 'P';
    set_test_time(may_7_1994());
    daytime_command();
    EXPECT_TRUE(line->events.empty());
    EXPECT_EQ(sent_text(*line), "\x03\x03\x03"
                                "DAYTIME 940507130509\r");
    // a second by the clock before the Ctrl-C, the break's pause after them
    auto second = std::find(test_delays.begin(), test_delays.end(), 100000L);
    auto pause = std::find(test_delays.begin(), test_delays.end(), 3000L);
    EXPECT_NE(second, test_delays.end());
    EXPECT_LT(second, pause);
}

TEST_F(DaytimeTest, EscTSendsDaytimeThenTheParameterFile) {
    files.write("param.kst", "MYCALL JA1XYZ\r\nMONITOR ON\r\n");
    set_test_time(may_7_1994());
    tnc_setup_command();
    EXPECT_EQ(sent_text(*line), "DAYTIME 940507130509\rMYCALL JA1XYZ\rMONITOR ON\r");
    EXPECT_TRUE(line->events.empty()); // ESC T sends no break
    EXPECT_EQ(std::count(test_delays.begin(), test_delays.end(), 5000L), 2);
}

// An old parameter file names the TNC's file the DOS way: "\" between folders, any case,
// a drive letter that the drive table maps. The terminal runs in the test's folder.
TEST_F(DaytimeTest, EscTSendsTheFileThatAParameterFileNamesTheDosWay) {
    namespace fs = std::filesystem;
    std::string root = fs::canonical(files.root()).string();
    fs::create_directory(files / "SUB");
    fs::create_directory(files / "kestram");
    files.write("SUB/PARAM.KST", "MYCALL JA1SUB\r\n");
    files.write("kestram/param.kst", "MYCALL JA1OLD\r\n");
    std::string kst = files.write("kestram.kst", "");
    struct Case {
        const char *param;  // the PARAM line's value
        const char *drives; // KESTRAM_DRIVES; nullptr: unset
        const char *sent;
    };
    std::string c_drive = "C=" + root;
    const Case cases[] = {
        {"sub\\param.kst", nullptr, "MYCALL JA1SUB\r"},
        {"C:\\KESTRAM\\PARAM.KST", c_drive.c_str(), "MYCALL JA1OLD\r"},
        {".\\Sub\\Param.Kst", c_drive.c_str(), "MYCALL JA1SUB\r"},
    };
    struct InRoot { // the folder the terminal started in, and the drive table read there
        fs::path before = fs::current_path();
        explicit InRoot(const std::string &folder) { fs::current_path(folder); }
        ~InRoot() {
            std::error_code ec;
            fs::current_path(before, ec);
            dos_drives_load();
        }
    } in_root(root);
    set_test_time(may_7_1994());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param);
        EnvSetting drives("KESTRAM_DRIVES", c.drives);
        dos_drives_load();
        files.write("kestram.kst", std::string("@PARAM=") + c.param + "\r\n");
        apply_argument(("-f" + kst).c_str());
        line->tx.clear();
        tnc_setup_command();
        EXPECT_EQ(sent_text(*line), std::string("DAYTIME 940507130509\r") + c.sent);
    }
}

TEST_F(DaytimeTest, EscTWithoutTheFileStillSendsDaytimeThenSaysSo) {
    con_goto(0, 2);
    show_text("row two\r\nrow three\r\n");
    snapshot_during_wait();
    tnc_setup_command();
    EXPECT_EQ(sent_text(*line), "DAYTIME 940507130509\r");
    EXPECT_EQ(row2, "row  ファイルが在りません");
    EXPECT_EQ(row3, "row  " + files.path("param.kst"));
    // the box is gone afterwards and the text under it back
    EXPECT_EQ(screen_row(2), "row two");
    EXPECT_EQ(screen_row(3), "row three");
}

TEST_F(DaytimeTest, EscTBoxColours) {
    set_text(settings.param_name, "nothere.kst");
    con_options.after_wait = 1;
    bool checked = false;
    clock_with_pauses(may_7_1994(), [&](long units) {
        if (units < 100000 || checked) return;
        checked = true;
        EXPECT_EQ(screen_colour_at(5, 2), 2);
        EXPECT_TRUE(screen_reversed_at(5, 2));
        EXPECT_EQ(screen_colour_at(5, 3), 6);
        EXPECT_EQ(screen_colour_at(4, 1), 6);
        EXPECT_TRUE(screen_reversed_at(60, 3));
        EXPECT_FALSE(screen_reversed_at(61, 3));
    });
    tnc_setup_command();
    EXPECT_TRUE(checked);
}

// A name longer than the box keeps its end inside it, the cut marked, so nothing of it
// is left on the screen when the box closes.
TEST_F(DaytimeTest, EscTLongNameStaysInsideTheBox) {
    const std::string name = "/no/such/dir/" + std::string(110, 'n');
    set_text(settings.param_name, name.c_str());
    con_goto(0, 3);
    show_text("row three\r\nrow four\r\n");
    snapshot_during_wait();
    tnc_setup_command();
    EXPECT_EQ(row3, "row  <" + name.substr(name.size() - 54));
    EXPECT_EQ(screen_row(3), "row three");
    EXPECT_EQ(screen_row(4), "row four");
}

// ESC T of a parameter file with one long line: once the send has run three seconds the
// operator is told, once, that ESC gives it up; ESC then does, and what was not sent is
// counted and told when the turn ends. A shorter send offers nothing.
TEST_F(DaytimeTest, EscTOfALongLineCanBeGivenUpWithEscAfterThreeSeconds) {
    const std::string OFFER = "*** 送信中です　ESC)送信中止";
    struct Case {
        const char *name;
        int line;           // characters of the file's one line, 2 ms each
        std::size_t esc_at; // ESC typed once this much has gone out; 0: never
        std::size_t sent;
        int offers;
        const char *told; // at the turn's end
    };
    const Case cases[] = {
        {"ESC at 4 s gives up the rest", 3000, 2000, 2001, 1,
         "*** 送信を中止しました: 1021 バイト未送信"},
        {"no ESC: everything goes", 3000, 0, 21 + 3001, 1, nullptr},
        {"two seconds: no offer", 1000, 0, 21 + 1001, 0, nullptr},
    };
    set_test_time(may_7_1994());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        files.write("param.kst", std::string(std::size_t(c.line), 'x') + "\r\n");
        line->tx.clear();
        con_putc(0x1A);
        bool typed = false;
        clock_with_pauses(may_7_1994(), [&](long) {
            if (c.esc_at != 0 && !typed && line->tx.size() == c.esc_at) {
                key_script_bytes("\x1b");
                typed = true;
            }
        });
        tnc_setup_command();
        EXPECT_EQ(line->tx.size(), c.sent);
        std::string shown = screen_dump();
        int offers = 0;
        for (auto at = shown.find(OFFER); at != std::string::npos; at = shown.find(OFFER, at + 1))
            offers++;
        EXPECT_EQ(offers, c.offers) << shown;
        port_turn_end();
        if (c.told != nullptr)
            EXPECT_NE(screen_dump().find(c.told), std::string::npos) << screen_dump();
        else
            EXPECT_EQ(screen_dump().find("送信を中止しました"), std::string::npos) << screen_dump();
        EXPECT_EQ(key_poll(), -1) << "ESC was taken";
    }
}

// SIGTERM while ESC T sends a long parameter file ends the run through quit before the
// next character goes out: asked during a character's delay, or before the command on a
// port paced with no delay at all.
TEST_F(DaytimeTest, QuitAskedDuringEscTEndsTheRunBeforeTheNextCharacter) {
    struct Case {
        const char *name;
        int16_t delay;    // the character delay
        int ask_at;       // asked during this character's delay; 0: before the command
        std::size_t sent; // characters that went out
    };
    const Case cases[] = {
        {"during the 100th character's delay", 200, 100, 99},
        {"before, with no character delay", 0, 0, 0},
    };
    std::string param;
    for (int n = 0; n < 2000; n++) param += "BTEXT a line of a long parameter file\r\n";
    files.write("param.kst", param);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        line->tx.clear();
        char_delay = c.delay;
        int delays = 0;
        clock_with_pauses(may_7_1994(), [&](long units) {
            if (units == c.delay && ++delays == c.ask_at) host_request_quit();
        });
        host_set_quit_handler(quit);
        if (c.ask_at == 0) host_request_quit();
        EXPECT_EQ(exit_code_of(tnc_setup_command), 0);
        EXPECT_EQ(line->tx.size(), c.sent) << sent_text(*line).substr(0, 200);
        EXPECT_NE(screen_dump().find("User terminated."), std::string::npos) << screen_dump();
        host_set_quit_handler(nullptr);
        host_set_test_mode(true);
    }
}

} // namespace
