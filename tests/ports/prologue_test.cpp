// ESC A and the prologue and epilogue files: which ports get what, in which order, and
// what the screen shows.
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/window.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/model/condev.h"
#include "platform/system/system.h"
#include "platform/terminal/console_out.h"
#include "platform/terminal/keyboard.h"
#include "ports/port_change.h"
#include "ports/port_io.h"
#include "ports/ports.h"
#include "support/harness.h"
#include "transfer/send_support.h"

namespace {

using Events = std::vector<std::pair<std::string, std::size_t>>;
const std::string DAYTIME = "DAYTIME 940507130509\r";
const Events ONE_BREAK = {{"DRVBRK", 0}};

class PortFilesTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        line0 = &test_port(0, "tnc0");
        line1 = &test_port(1, "tnc1");
        set_test_time(may_7_1994());
    }
    void prologue(int p, const std::string &content) {
        set_text(settings.prologue[p], files.write("pro" + std::to_string(p), content).c_str());
    }
    void epilogue(int p, const std::string &content) {
        set_text(settings.epilogue[p], files.write("epi" + std::to_string(p), content).c_str());
    }
    void clear_lines() {
        for (MemoryLine *m : {line0, line1}) {
            m->tx.clear();
            m->events.clear();
        }
    }

    TempDir files;
    MemoryLine *line0 = nullptr;
    MemoryLine *line1 = nullptr;
};

// Start-up: the prologues, then the start port selected and announced.
TEST_F(PortFilesTest, StartupVisitsPortsInOrderAndComesBack) {
    prologue(0, "P0A\r\n");
    prologue(1, "P1A\r\nP1B"); // a last line without its end still ends with CR
    for (char c : std::string("cmd:\r\n")) line1->rx.push_back(uint8_t(c)); // port 1's answer
    prologue_send(0);
    EXPECT_EQ(cur_port, 0);
    port_select(cur_port);
    port_banner();

    EXPECT_EQ(line0->events, ONE_BREAK);
    EXPECT_EQ(sent_text(*line0), "P0A\r" + DAYTIME);
    EXPECT_EQ(line1->events, ONE_BREAK);
    EXPECT_EQ(sent_text(*line1), "P1A\rP1B\r" + DAYTIME);
    EXPECT_TRUE(line1->rx.empty());

    const char *rows[] = {"P0A", "DAYTIME 940507130509", "[ Current Port = 1 ]", "cmd:", "P1A",
                          "P1B", "DAYTIME 940507130509", "[ Current Port = 0 ]", ""};
    for (int r = 0; r < int(std::size(rows)); r++) EXPECT_EQ(screen_row(r), rows[r]) << "row " << r;
}

TEST_F(PortFilesTest, EpiloguesSendNoDaytime) {
    prologue(0, "P0\r\n");
    prologue(1, "P1\r\n");
    epilogue(0, "E0\r\n");
    epilogue(1, "E1");
    prologue_send(1);
    EXPECT_EQ(line0->events, ONE_BREAK);
    EXPECT_EQ(sent_text(*line0), "E0\r");
    EXPECT_EQ(line1->events, ONE_BREAK);
    EXPECT_EQ(sent_text(*line1), "E1\r");
    EXPECT_EQ(cur_port, 0);
}

// The files are named the DOS way ("\" before the name, in capitals) and written in
// UTF-8 or Shift-JIS on the host: the TNC gets Shift-JIS either way.
TEST_F(PortFilesTest, FilesNamedTheDosWayGoOutInShiftJis) {
    const std::string NIHON_SJIS = "\x93\xFA\x96\x7B"; // 日本
    files.write("pro0.txt", "日本\r\n");
    files.write("epi1.kst", NIHON_SJIS + "\r\n");
    set_text(settings.prologue[0], (files.root() + "\\PRO0.TXT").c_str());
    set_text(settings.epilogue[1], (files.root() + "\\Epi1.Kst").c_str());
    prologue_send(0);
    EXPECT_EQ(sent_text(*line0), NIHON_SJIS + "\r" + DAYTIME);
    clear_lines();
    prologue_send(1);
    EXPECT_EQ(sent_text(*line1), NIHON_SJIS + "\r");
}

struct TypeCase {
    char type0; // the current port's
    char type1;
    bool sent;
};

TEST_F(PortFilesTest, OnlyTheCurrentPortsTypeStopsThem) {
    prologue(0, "P0\r\n");
    prologue(1, "P1\r\n");
    epilogue(0, "E0\r\n");
    epilogue(1, "E1\r\n");
    const TypeCase cases[] = {
        {'M', 'T', false}, {'X', 'T', false}, {'M', 'M', false},
        {'T', 'M', true},  {'T', 'X', true},  {'P', 'K', true},
    };
    for (const TypeCase &c : cases) {
        for (int epi : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.type0 << c.type1 << " epilogue " << epi);
            clear_lines();
            port_table[0].tnc_type = c.type0;
            port_table[1].tnc_type = c.type1;
            prologue_send(epi);
            const std::string file1 = epi ? "E1\r" : "P1\r";
            if (c.sent) {
                EXPECT_EQ(sent_text(*line1).substr(0, 3), file1);
                EXPECT_FALSE(line0->tx.empty());
            } else {
                EXPECT_TRUE(line0->tx.empty());
                EXPECT_TRUE(line1->tx.empty());
                EXPECT_TRUE(line0->events.empty());
                EXPECT_TRUE(line1->events.empty());
            }
            EXPECT_EQ(cur_port, 0);
        }
    }
}

TEST_F(PortFilesTest, DaytimeOnlyWhenAskedAndOnlyAfterAPrologue) {
    prologue(1, "P1\r\n");
    sysparams.daytime_at_start = 0;
    prologue_send(0);
    EXPECT_EQ(sent_text(*line1), "P1\r");
    EXPECT_TRUE(line0->tx.empty());
    EXPECT_TRUE(line0->events.empty()); // no file, no break

    clear_lines();
    set_text(settings.prologue[1], "");
    sysparams.daytime_at_start = 1;
    prologue_send(0);
    EXPECT_TRUE(line0->tx.empty());
    EXPECT_TRUE(line1->tx.empty());
    EXPECT_TRUE(line1->events.empty());
}

TEST_F(PortFilesTest, MissingFileStillGetsItsBreakAndDaytime) {
    set_text(settings.prologue[1], files.path("absent.kst").c_str());
    for (char c : std::string("cmd:\r\n")) line1->rx.push_back(uint8_t(c));
    prologue_send(0);
    EXPECT_EQ(line1->events, ONE_BREAK);
    EXPECT_EQ(sent_text(*line1), DAYTIME);
    // the TNC's answer to the break is shown even though no file follows
    EXPECT_EQ(screen_row(0), "[ Current Port = 1 ]");
    EXPECT_EQ(screen_row(1), "cmd:");
    EXPECT_TRUE(line1->rx.empty());
}

// The current port is put back directly: the echo flag and the label stay as the last
// visited port left them, and no banner is shown for the way back.
TEST_F(PortFilesTest, WayBackIsNotASelection) {
    port_table[0].echo = 1;
    port_table[1].echo = 0;
    port_select(0);
    prologue(1, "P1\r\n");
    prologue_send(0);
    EXPECT_EQ(cur_port, 0);
    EXPECT_EQ(local_echo, 0);
    EXPECT_EQ(screen_row(0), "[ Current Port = 1 ]");
    EXPECT_EQ(screen_row(1), "P1"); // the file is echoed; DAYTIME is not (echo off)
    EXPECT_EQ(screen_row(2), "");
    EXPECT_EQ(sent_text(*line1), "P1\r" + DAYTIME);
}

TEST_F(PortFilesTest, PaxPortGetsThreeCtrlCInsteadOfABreak) {
    port_table[1].tnc_type = 'P';
    prologue(1, "P1\r\n");
    prologue_send(0);
    EXPECT_TRUE(line1->events.empty());
    EXPECT_EQ(sent_text(*line1), "\x03\x03\x03P1\r" + DAYTIME);
}

TEST_F(PortFilesTest, StartPortThatIsNoPortStillSendsAndStays) {
    cur_port = 7;
    prologue(0, "P0\r\n");
    prologue(1, "P1\r\n");
    prologue_send(0);
    EXPECT_EQ(sent_text(*line0), "P0\r" + DAYTIME);
    EXPECT_EQ(sent_text(*line1), "P1\r" + DAYTIME);
    EXPECT_EQ(cur_port, 7);
}

// ESC A.

struct ChangeCase {
    const char *key;
    bool xflow;
    int16_t port_after;
    const char *row0; // the banner, or nothing
    uint8_t echo_after;
    const char *xon0; // what line 0 and line 1 got
    const char *xon1;
};

TEST_F(PortFilesTest, PortChangeKeys) {
    port_table[0].echo = 1;
    port_table[1].echo = 0;
    constexpr uint8_t UNTOUCHED = 2; // a value no selection gives
    const ChangeCase cases[] = {
        {"1", false, 1, "[ Current Port = 1 ]", 0, "", ""},
        {"1", true, 1, "[ Current Port = 1 ]", 0, "", "\x11"},
        {"0", false, 0, "", 1, "", ""},
        {"0", true, 0, "", 1, "\x11", ""},
        {"5", true, 0, "", UNTOUCHED, "\x11", ""},
        {"9", false, 0, "", UNTOUCHED, "", ""},
        {"2", true, 0, "", UNTOUCHED, "\x11", ""}, // port 2 is not open
        {"a", true, 0, "", UNTOUCHED, "\x11", ""},
        {"/", false, 0, "", UNTOUCHED, "", ""},
    };
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " xflow " << c.xflow);
        cur_port = 0;
        local_echo = UNTOUCHED;
        port_config.mode = c.xflow ? 0x4F : 0x4E;
        con_putc(0x1A);
        clear_lines();
        key_script_bytes(c.key);
        port_change_command();
        EXPECT_EQ(cur_port, c.port_after);
        EXPECT_EQ(screen_row(0), c.row0);
        EXPECT_EQ(screen_row(1), "");
        EXPECT_EQ(local_echo, c.echo_after);
        EXPECT_EQ(sent_text(*line0), c.xon0);
        EXPECT_EQ(sent_text(*line1), c.xon1);
        EXPECT_FALSE(condev_cursor_on());
    }
}

// ESC A on a port whose line went away opens it again; when that fails the terminal runs
// on, and under the message is why; once the device is back, ESC A opens it.
TEST_F(PortFilesTest, PortChangeThatCannotOpenTheLineAgainSaysWhyAndRunsOn) {
    line0->gone = true;
    line0->open_error = "no such device";
    for (int i = 0; i < 2; i++) {
        key_script_bytes("0");
        (void)host_take_stdout();
        EXPECT_EQ(exit_code_of([] { port_change_command(); }), -1) << "no quit";
        EXPECT_EQ(host_take_stdout(),
                  std::string(sj("デバイス[tnc0]がｏｐｅｎできません\n")) + "  no such device\n")
            << "try " << i;
        EXPECT_EQ(port_table[1].kind, PORT_DEVICE);
        EXPECT_EQ(cur_port, 0);
        port_putc('x'); // a port without a line drops it, and nothing hangs
    }
    line0->gone = false;
    line0->open_error.clear();
    line0->tx.clear();
    key_script_bytes("0");
    port_change_command();
    ASSERT_GE(port_table[0].dos_handle, 0) << "the device back: ESC A opened it";
    port_putc('y');
    EXPECT_EQ(sent_text(*line0), "y");
}

TEST_F(PortFilesTest, PortChangeBannerStartsOnANewLine) {
    show_text("abc");
    key_script_bytes("1");
    port_change_command();
    EXPECT_EQ(screen_row(0), "abc");
    EXPECT_EQ(screen_row(1), "[ Current Port = 1 ]");
}

TEST_F(PortFilesTest, PortChangePromptAndTheScreenUnderIt) {
    con_goto(0, 1);
    show_text("first row under the window\r\nsecond\r\nthird\r\n");
    const std::string under[] = {screen_row(1), screen_row(2), screen_row(3)};

    EXPECT_THROW(port_change_command(), KeysExhausted); // no key: still waiting
    EXPECT_EQ(screen_row(2), "seco  ポート番号 >");     // the window starts at column 4
    EXPECT_TRUE(screen_reversed_at(4, 1));
    EXPECT_TRUE(screen_reversed_at(23, 3));
    EXPECT_FALSE(screen_reversed_at(24, 2));
    EXPECT_EQ(screen_colour_at(6, 2), 7);
    EXPECT_TRUE(condev_cursor_on());
    win_close();

    key_script_bytes("9");
    port_change_command();
    for (int r = 1; r <= 3; r++) EXPECT_EQ(screen_row(r), under[r - 1]) << "row " << r;
}

// The whole start-up and quit with the own port and a device port on memory lines.
class StartupFilesTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        ::setenv("KESTRAM_KST19", "own", 1);
        own = &serial_memory_line("own");
        dev = &serial_memory_line("dev");
    }
    void TearDown() override {
        ::unsetenv("KESTRAM_KST19");
        KstTest::TearDown();
    }
    void start(std::vector<std::string> args) {
        args.insert(args.begin(), {"kestram", "-mN81X", "@DEVICE1=dev",
                                   "@PROLOGUE0=" + files.write("p0", "P0\r\n"),
                                   "@PROLOGUE1=" + files.write("p1", "P1\r\n"),
                                   "@EPILOGUE0=" + files.write("e0", "E0\r\n"),
                                   "@EPILOGUE1=" + files.write("e1", "E1\r\n")});
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        startup(int(argv.size()), argv.data());
    }

    TempDir files;
    MemoryLine *own = nullptr;
    MemoryLine *dev = nullptr;
};

TEST_F(StartupFilesTest, ProloguesAtStartEpiloguesAtQuit) {
    start({});
    const Events hw_break = {{"BRK+", 0}, {"BRK-", 0}};
    EXPECT_EQ(own->events, hw_break);
    EXPECT_EQ(sent_text(*own), "P0\r" + DAYTIME + "\x11"); // the XON once port 0 is back
    EXPECT_EQ(dev->events, ONE_BREAK);
    EXPECT_EQ(sent_text(*dev), "P1\r" + DAYTIME);
    const char *rows[] = {"P0", "DAYTIME 940507130509", "[ Current Port = 1 ]",
                          "P1", "DAYTIME 940507130509", "[ Current Port = 0 ]",
                          ""};
    for (int r = 0; r < int(std::size(rows)); r++)
        EXPECT_EQ(screen_row(3 + r), rows[r]) << "row " << 3 + r;

    EXPECT_EQ(exit_code_of([] { quit(); }), 0);
    const std::size_t at = sent_text(*own).size() - 3;
    const Events both_breaks = {{"BRK+", 0}, {"BRK-", 0}, {"BRK+", at}, {"BRK-", at}};
    EXPECT_EQ(own->events, both_breaks);
    EXPECT_EQ(sent_text(*own), "P0\r" + DAYTIME +
                                   "\x11"
                                   "E0\r");
    EXPECT_EQ(sent_text(*dev), "P1\r" + DAYTIME + "E1\r");
}

TEST_F(StartupFilesTest, ModemOnTheStartPortSendsNoFilesAtAll) {
    start({"@TNC=MT"});
    EXPECT_EQ(exit_code_of([] { quit(); }), 0);
    EXPECT_EQ(sent_text(*own), "\x11");
    EXPECT_TRUE(own->events.empty());
    EXPECT_TRUE(dev->tx.empty());
    EXPECT_TRUE(dev->events.empty());
}

} // namespace
