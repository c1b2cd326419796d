// The upload: the TNC switched into transparent mode and back around the file, text and
// binary sending with their counts, the hex display, the abort prompt during an upload,
// and the menu with its fields and keys.
#include "transfer/upload.h"

#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fkey.h"
#include "console/window.h"
#include "history/history.h"
#include "kestram/escape.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "platform/base/charset.h"
#include "platform/model/condev.h"
#include "platform/model/textmem.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "ports/ports.h"
#include "support/harness.h"
#include "transfer/send_support.h"
#include "transfer/textsend.h"

namespace {

constexpr long ONE_SECOND = 100000; // busy_delay units
constexpr long CHAR_DELAY = 200;    // TXWAIT's default

class UploadTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        settings_defaults();   // EOFSTR "\r.\r", UPLOAD "upld.doc"
        host_terminal_begin(); // what is printed goes to the screen
        line = &test_port(0, "tnc0");
        clock_with_pauses(may_7_1994(), [this](long units) {
            flush_trace();
            if (units == ONE_SECOND) trace += "<1s>";
            // A key typed ahead would raise the abort prompt: the report's key comes as
            // the last byte that the abort check looks at goes out.
            if (units == CHAR_DELAY && !key_at.empty() && sent_text(*line).ends_with(key_at)) {
                key_script_bytes("x");
                key_at.clear();
            }
            if (on_pause) on_pause(units);
        });
    }
    void upload_file(const std::string &content) {
        set_text(settings.upload_name, files.write("up.txt", content).c_str());
    }
    // What went out, the breaks and the one-second waits, in the order they came.
    void flush_trace() {
        for (; traced_events < line->events.size(); traced_events++) {
            const auto &[what, at] = line->events[traced_events];
            append_tx(at);
            trace += what == "DRVBRK" ? "<brk>" : "<" + what + ">";
        }
        append_tx(line->tx.size());
    }
    void append_tx(std::size_t upto) {
        for (; traced_tx < upto; traced_tx++) trace += char(line->tx[traced_tx]);
    }
    std::string traced() {
        flush_trace();
        return trace;
    }
    // n cells from (col, row) in UTF-8.
    static std::string cells_at(int col, int row, int n) {
        return utf8_from_sjis(screen_sjis(col, row, n));
    }
    // Text from column col of a row whose columns before it hold one-byte characters.
    static std::string text_at(int row, int col) {
        std::string r = screen_row(row);
        return r.size() > std::size_t(col) ? r.substr(std::size_t(col)) : "";
    }
    // Runs the upload up to the key of its end report and leaves the report on the screen.
    void upload_to_report() { EXPECT_THROW(upload_start(), KeysExhausted); }

    TempDir files;
    MemoryLine *line = nullptr;
    std::string trace;
    std::size_t traced_tx = 0, traced_events = 0;
    std::function<void(long)> on_pause;
    std::string key_at; // what has gone out when the report's key is typed
};

struct SequenceCase {
    const char *what;
    int16_t format;
    char tnc;
    std::string trace;
};

const std::string EOF_KEY = "\r."; // the EOF string is sent with no abort check

// The file "ab\r\ncd\r\n" with the EOF string "\r.\r" and a key for the end report.
TEST_F(UploadTest, TransparentModeAroundTheFileAsTheFormatAndTncAllow) {
    const std::string binary = "ab\r\ncd\r\n";
    const SequenceCase cases[] = {
        {"ASCII, TNC-2", UPLOAD_ASCII, 'T', "<brk><1s>T\r<1s>ab\rcd\r\r.\r<brk><1s>CONV\r"},
        {"BINARY, TNC-2", UPLOAD_BINARY, 'T', "<brk><1s>T\r<1s>" + binary + "<brk><1s>CONV\r"},
        {"ASCII, KPC", UPLOAD_ASCII, 'K', "<brk><1s>T\r<1s>ab\rcd\r\r.\r<brk><1s>CONV\r"},
        // A PAX's break is three Ctrl-C a second after it is asked for.
        {"ASCII, PAX", UPLOAD_ASCII, 'P',
         "<1s>\x03\x03\x03<1s>T\r<1s>ab\rcd\r\r.\r<1s>\x03\x03\x03<1s>CONV\r"},
        {"CONV, TNC-2", UPLOAD_CONV, 'T', "ab\rcd\r\r.\r"},
        {"ASCII, MODEM", UPLOAD_ASCII, 'M', "ab\rcd\r\r.\r"},
        {"ASCII, CROSS", UPLOAD_ASCII, 'X', "ab\rcd\r\r.\r"},
        {"BINARY, MODEM", UPLOAD_BINARY, 'M', binary},
    };
    upload_file("ab\r\ncd\r\n");
    for (const SequenceCase &c : cases) {
        SCOPED_TRACE(c.what);
        line->tx.clear();
        line->events.clear();
        trace.clear();
        traced_tx = traced_events = 0;
        port_table[0].tnc_type = c.tnc;
        upload_format = c.format;
        eof_pending = 1;
        key_at = c.format == UPLOAD_BINARY ? "cd\r" : EOF_KEY;
        upload_start();
        EXPECT_EQ(traced(), c.trace);
        EXPECT_EQ(key_poll(), -1); // the report took the key
    }
}

// Nothing of the way back goes out before the operator's key at the report.
TEST_F(UploadTest, ConverseModeComesBackOnlyAfterTheKey) {
    upload_file("ab\r\n");
    eof_pending = 1;
    upload_to_report();
    EXPECT_EQ(traced(), "<brk><1s>T\r<1s>ab\r\r.\r");
    EXPECT_EQ(text_at(2, 5), "End upload. 3 Bytes. 1 lines.");
    EXPECT_EQ(text_at(3, 5), "STA-LED が消えてから何かキーを押して下さい");
    EXPECT_TRUE(screen_reversed_at(5, 3));
    EXPECT_EQ(screen_colour_at(5, 3), 5);
    win_close();
}

struct PromptCase {
    const char *answer; // what the TNC has sent when the break's pause ends
    bool dropped;
};

TEST_F(UploadTest, ExactlyFourCharactersAfterABreakAreDropped) {
    const PromptCase cases[] = {{"cmd:", true}, {"cmd:\r\n", false}, {"cm", false}};
    upload_file("ab\r\n");
    for (const PromptCase &c : cases) {
        SCOPED_TRACE(c.answer);
        con_putc(0x1A);
        line->rx.clear();
        on_pause = [&](long units) {
            if (units != 3000) return; // the pause that ends every break
            for (char ch : std::string(c.answer)) line->rx.push_back(uint8_t(ch));
        };
        eof_pending = 1;
        key_at = EOF_KEY;
        upload_start();
        const std::string after_the_last = c.dropped ? "" : c.answer;
        // What was not dropped at the first break is shown with the file; the second
        // break's answer waits on the port for the main loop.
        EXPECT_EQ(std::string(line->rx.begin(), line->rx.end()), after_the_last);
        EXPECT_EQ(screen_dump().find("cm") != std::string::npos, !c.dropped) << screen_dump();
    }
}

TEST_F(UploadTest, TextUploadTellsItIsTransparentAndClearsTheKeysButF1) {
    upload_file("ab\r\n");
    std::string f1, f2;
    on_pause = [&](long units) { // the last is of the EOF string
        if (units != CHAR_DELAY) return;
        f1 = reinterpret_cast<const char *>(fkey_work);
        f2 = reinterpret_cast<const char *>(fkey_work + 16);
    };
    upload_to_report();
    EXPECT_EQ(screen_row(0), "透過モードでアップロードします");
    EXPECT_EQ(screen_colour_at(0, 0), 6);
    EXPECT_EQ(f1, "\xfe"
                  "CANCL\xfe");
    EXPECT_EQ(f2, "");
    win_close();
}

struct ReportCase {
    const char *what;
    int16_t format;
    std::string content;
    std::string report;
};

TEST_F(UploadTest, EndReportCountsWhatWentOut) {
    port_table[0].tnc_type = 'M';
    const ReportCase cases[] = {
        {"text, two lines", UPLOAD_CONV, "ab\r\ncd\r\n", "End upload. 6 Bytes. 2 lines."},
        {"text, last line as it is", UPLOAD_CONV, "ab\r\ncd", "End upload. 5 Bytes. 1 lines."},
        {"text ends at Ctrl-Z", UPLOAD_CONV,
         "ab\r\n\x1A"
         "cd\r\n",
         "End upload. 3 Bytes. 1 lines."},
        {"binary sends Ctrl-Z", UPLOAD_BINARY,
         "ab\r\n\x1A"
         "cd\r\n",
         "End upload. 9 Bytes."},
        {"empty text", UPLOAD_CONV, "", "End upload. 0 Bytes. 0 lines."},
    };
    for (const ReportCase &c : cases) {
        SCOPED_TRACE(c.what);
        con_putc(0x1A);
        line->tx.clear();
        upload_file(c.content);
        upload_format = c.format;
        eof_pending = 0;
        upload_to_report();
        EXPECT_EQ(text_at(2, 5), c.report);
        EXPECT_TRUE(screen_reversed_at(4, 1));
        EXPECT_TRUE(screen_reversed_at(47, 4));
        EXPECT_FALSE(screen_reversed_at(48, 2));
        EXPECT_EQ(text_at(3, 5), ""); // no STA-LED line without transparent mode
        win_close();
        window_reset();
    }
}

// The counts are of the bytes the line took: here it goes away after the first line.
TEST_F(UploadTest, CountsStopWhereTheLineStoppedTaking) {
    port_table[0].tnc_type = 'M';
    for (int16_t format : {UPLOAD_CONV, UPLOAD_BINARY}) {
        SCOPED_TRACE(format);
        con_putc(0x1A);
        line->gone = false;
        line->tx.clear();
        upload_file("ab\r\ncd\r\n");
        upload_format = format;
        on_pause = [&](long units) {
            if (units == CHAR_DELAY && line->tx.size() == 3) line->gone = true;
        };
        upload_to_report();
        EXPECT_EQ(sent_text(*line), "ab\r");
        EXPECT_EQ(text_at(2, 5), format == UPLOAD_BINARY ? "End upload. 3 Bytes."
                                                         : "End upload. 3 Bytes. 1 lines.");
        win_close();
        window_reset();
    }
}

// A binary file with nothing to pace or show goes in runs: the same bytes as one at a
// time, through a line that takes it in parts, counted as it took them.
TEST_F(UploadTest, BinaryRunsSendTheSameBytesAsOneAtATime) {
    port_table[0].tnc_type = 'M';
    local_echo = 0;
    std::string content;
    for (int i = 0; i < 10000; i++) content += char((i * 7) % 256);
    upload_file(content);
    upload_format = UPLOAD_BINARY;
    line->on_wait = [&](MemoryLine &m) {
        m.held = false;
        m.tx_room = 1500;
    };
    for (int16_t delay : {int16_t(CHAR_DELAY), int16_t(0)}) {
        SCOPED_TRACE(delay);
        char_delay = delay;
        con_putc(0x1A);
        line->tx.clear();
        line->tx_room = 1000;
        upload_to_report();
        EXPECT_EQ(sent_text(*line), content);
        EXPECT_EQ(text_at(2, 5), "End upload. 10000 Bytes.");
        win_close();
        window_reset();
    }
}

// The abort key is looked at between runs: the run under way ends, the next does not
// start, and the count is what went out.
TEST_F(UploadTest, BinaryRunsStopAtTheAbortPrompt) {
    port_table[0].tnc_type = 'M';
    local_echo = 0;
    char_delay = 0;
    const std::string content(100000, 'x');
    upload_file(content);
    upload_format = UPLOAD_BINARY;
    line->tx_room = 3000;
    line->on_wait = [&](MemoryLine &m) {
        key_script_bytes("\xfe"
                         "A");
        m.held = false;
        m.tx_room = -1;
    };
    upload_to_report();
    const std::size_t sent = line->tx.size();
    EXPECT_GT(sent, 3000u);
    EXPECT_LT(sent, 3000u + 4096u);
    EXPECT_EQ(text_at(2, 5), "End upload. " + std::to_string(sent) + " Bytes.");
}

struct AbortCase {
    const char *what;
    int16_t format;
    const char *answer; // typed at the prompt that a key raises after "ab\r"
    const char *key_at; // empty: the report's key follows the answer
    std::string trace;
    std::string report;
};

TEST_F(UploadTest, AbortPromptDuringAnUpload) {
    const AbortCase cases[] = {
        {"A stops, converse mode after", UPLOAD_ASCII, "A", "",
         "<brk><1s>T\r<1s>ab\r<brk><1s>CONV\r", "End upload. 3 Bytes. 1 lines."},
        {"E finishes without the EOF string", UPLOAD_CONV, "E", "cd", "ab\rcd\r",
         "End upload. 6 Bytes. 2 lines."},
        {"C goes on", UPLOAD_CONV, "C", "\r.", "ab\rcd\r\r.\r", "End upload. 6 Bytes. 2 lines."},
        {"A in a binary upload", UPLOAD_BINARY, "a", "", "<brk><1s>T\r<1s>ab\r<brk><1s>CONV\r",
         "End upload. 3 Bytes."},
    };
    upload_file("ab\r\ncd\r\n");
    for (const AbortCase &c : cases) {
        SCOPED_TRACE(c.what);
        upload_format = c.format;
        for (bool to_report : {true, false}) {
            con_putc(0x1A);
            window_reset();
            line->tx.clear();
            line->events.clear();
            trace.clear();
            traced_tx = traced_events = 0;
            key_script_clear();
            eof_pending = 1;
            // f1 (0xFE) as "\r" goes out, seen before the next byte; the answer; the key for
            // the report, the second time round.
            bool typed = false;
            on_pause = [&](long units) {
                const std::string sent = sent_text(*line);
                if (typed || units != CHAR_DELAY || !sent.ends_with("ab")) return;
                typed = true;
                const bool key_follows = !to_report && c.key_at[0] == '\0';
                key_script_bytes(std::string("\xfe") + c.answer + (key_follows ? "x" : ""));
            };
            key_at = to_report ? "" : c.key_at;
            if (to_report) {
                upload_to_report();
                EXPECT_EQ(text_at(2, 5), c.report);
            } else {
                upload_start();
                EXPECT_EQ(traced(), c.trace);
            }
        }
    }
}

// The TNC holds the line at the file's first byte and the operator gives the send up
// with ESC: what is left of the file is not sent, the operator is told so before the
// report, and the way back to converse mode still goes out.
TEST_F(UploadTest, HeldSendGivenUpStillTakesTheTncBack) {
    upload_file("ab\r\ncd\r\n");
    eof_pending = 1;
    int waits = 0;
    on_pause = [&](long units) {
        if (units == CHAR_DELAY && waits == 0 && sent_text(*line) == "T\r") line->held = true;
        if (units == 1000) line->held = false; // the wait for the transmitter before the break
    };
    line->on_wait = [&](MemoryLine &) {
        // Past the 2 s after which ESC gives the send up: ESC; then a key raises the abort
        // prompt and A ends the file; the report's key.
        if (++waits == 25) key_script_bytes("\x1bkAy");
    };
    upload_start();
    EXPECT_EQ(traced(), "<brk><1s>T\r<1s><brk><1s>CONV\r");
    EXPECT_NE(screen_dump().find("*** 送信を中止しました: 1 バイト未送信"), std::string::npos)
        << screen_dump();
}

TEST_F(UploadTest, SignatureFollowsTheFileWhenChosen) {
    struct Case {
        const char *what;
        int16_t choice;
        bool present;
        std::string sent;
        const char *report;
    };
    const Case cases[] = {
        {"YES", 0, true, "ab\r73\r\r.\r", "End upload. 6 Bytes. 2 lines."},
        {"NO", 1, true, "ab\r\r.\r", "End upload. 3 Bytes. 1 lines."},
        {"YES, no such file", 0, false, "ab\r\r.\r", "End upload. 3 Bytes. 1 lines."},
    };
    upload_file("ab\r\n");
    upload_format = UPLOAD_CONV;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        line->tx.clear();
        signature_choice = c.choice;
        set_text(settings.signature_name, c.present ? files.write("sig.txt", "73\r\n").c_str()
                                                    : files.path("no.txt").c_str());
        eof_pending = 1;
        upload_to_report();
        EXPECT_EQ(sent_text(*line), c.sent);
        EXPECT_EQ(text_at(2, 5), c.report);
        win_close();
    }
}

TEST_F(UploadTest, Utf8TextIsSentAsShiftJisAndBinaryAsItIs) {
    upload_file("\xe3\x81\x82\r\n"); // あ
    upload_format = UPLOAD_CONV;
    eof_pending = 1;
    key_at = EOF_KEY;
    upload_start();
    EXPECT_EQ(sent_text(*line), "\x82\xa0\r\r.\r");
    line->tx.clear();
    upload_format = UPLOAD_BINARY;
    port_table[0].tnc_type = 'M';
    key_at = "\x82\r";
    upload_start();
    EXPECT_EQ(sent_text(*line), "\xe3\x81\x82\r\n");
}

TEST_F(UploadTest, MissingFileIsToldAndNothingIsSent) {
    con_options.after_wait = 2;
    set_text(settings.upload_name, files.path("nothere.txt").c_str());
    std::string shown = "ファイル'" + files.path("nothere.txt") + "'がありません.";
    EXPECT_THROW(upload_start(), KeysExhausted); // the message waits for a key
    EXPECT_EQ(text_at(2, 5), shown);
    EXPECT_TRUE(screen_reversed_at(5, 2));
    EXPECT_EQ(screen_colour_at(5, 2), 5);
    win_close();
    EXPECT_TRUE(line->tx.empty());
    EXPECT_TRUE(line->events.empty());
    EXPECT_TRUE(test_delays.empty());

    // A name too long for the box keeps its end, the cut marked, and the box its text.
    window_reset();
    con_putc(0x1A);
    std::string name = files.path(std::string(100, 'n'));
    set_text(settings.upload_name, name.c_str());
    EXPECT_THROW(upload_start(), KeysExhausted);
    EXPECT_EQ(text_at(2, 5), "ファイル'<" + std::string(46, 'n') + "'がありません."); // to 74
    EXPECT_EQ(screen_colour_at(14, 2), 6);
}

// A folder exists but is no file: it sends nothing, the rest of the upload runs.
TEST_F(UploadTest, UploadThatCannotBeOpenedStillSwitchesTheTnc) {
    std::filesystem::create_directory(files.path("folder"));
    set_text(settings.upload_name, files.path("folder").c_str());
    eof_pending = 1;
    key_script_bytes("x");
    upload_start();
    EXPECT_EQ(traced(), "<brk><1s>T\r<1s>\r.\r<brk><1s>CONV\r");
}

// Twenty bytes with ECHO on: a full row and a row of four, its characters under the
// first row's. Controls and DEL show as "_".
TEST_F(UploadTest, BinaryHexDisplayRowByRow) {
    const std::string content = std::string("ABCDEFGHIJKLMNO\r") + "\x1A" + "x\x7F~";
    upload_file(content);
    upload_format = UPLOAD_BINARY;
    port_table[0].tnc_type = 'M';
    local_echo = 1;
    ASSERT_EQ(history_init(), 0);
    con_putc(0x1A); // the cursor home
    key_at = "x\x7F";
    upload_start();
    EXPECT_EQ(sent_text(*line), content);
    EXPECT_EQ(screen_row(1), "");
    EXPECT_EQ(screen_row(2), "00000000:  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 0D   "
                             "ABCDEFGHIJKLMNO_");
    EXPECT_EQ(screen_row(3), "00000010:  1A 78 7F 7E" + std::string(13 * 3, ' ') + "_x_~");
    EXPECT_EQ(screen_colour_at(0, 2), 5);
    EXPECT_EQ(con_row(), 4);
    EXPECT_EQ(con_col(), 0);
    // The console's alone: neither the history nor the receive path saw it.
    for (int i = 0; i < 400; i++)
        EXPECT_EQ(std::string(history_line(i)).find("00000000"), std::string::npos);

    // ECHO off: nothing shown; a full last row ends without a line of its own.
    con_putc(0x1A);
    line->tx.clear();
    local_echo = 0;
    key_at = "x\x7F";
    upload_start();
    EXPECT_EQ(sent_text(*line), content);
    EXPECT_EQ(screen_row(2), "");

    con_putc(0x1A);
    upload_file(content.substr(0, 16));
    local_echo = 1;
    line->tx.clear();
    key_at = "NO";
    upload_start();
    EXPECT_EQ(screen_row(3), "");
    EXPECT_EQ(con_row(), 2);
    EXPECT_EQ(con_col(), 77);
}

// ---- the menu ----

TEST_F(UploadTest, MenuShowsTheSettingsAndProgramsF1) {
    set_text(settings.upload_name, "upld.doc");
    EXPECT_THROW(upload_command(), KeysExhausted); // waiting in the first field
    EXPECT_EQ(text_at(1, 7), "アップロードメニュー  開始:[RET] 変更:[SP] 中止:[ESC]");
    EXPECT_TRUE(screen_reversed_at(7, 1));
    EXPECT_EQ(text_at(2, 5), "アップロードファイル名:upld.doc");
    EXPECT_EQ(text_at(3, 5), "　 Signatureファイル名:");
    EXPECT_EQ(text_at(4, 5), "   Signatureを付加する:NO  アップロード形式:ASCII");
    EXPECT_EQ(text_at(5, 5), "          ＥＯＦ文字列:M.M<");
    EXPECT_EQ(screen_colour_at(5, 2), 5);
    EXPECT_FALSE(screen_reversed_at(5, 2));
    EXPECT_EQ(screen_colour_at(28, 4), 7);
    EXPECT_EQ(screen_colour_at(28, 5), 4);  // a control character, made visible
    EXPECT_TRUE(screen_reversed_at(28, 2)); // the first field has the focus
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(fkey_work)), "\xfeSTARTU");
    EXPECT_EQ(signature_choice, 1); // no signature file: NO
}

// Every value keeps to its field: a long EOF string shows what fits and the mark of its
// cut, a name with a newline shows it as a letter instead of breaking the menu's rows,
// and the screen is as it was once the menu closes.
TEST_F(UploadTest, MenuKeepsEveryValueToItsField) {
    struct Case {
        const char *what;
        std::string eofstr, upload, signature;
        std::string row2, row3, row5; // from column 28 to the window's last column, 75
        int colour_at;                // a column of row 5 or 2 whose colour is checked
        int row, colour;
    };
    const std::string e47(47, 'e');
    const Case cases[] = {
        {"an EOF string of 47 characters shows all 47", e47, "up.doc", "", "up.doc", "", e47, 74, 5,
         7},
        {"one of 46 shows its end marker", e47.substr(1), "up.doc", "", "up.doc", "",
         e47.substr(1) + "<", 74, 5, 6},
        {"one of 100 is cut, the cut marked", std::string(100, 'e'), "up.doc", "", "up.doc", "",
         e47.substr(1) + ">", 74, 5, 6},
        {"names with a newline", "\r", "new\nline.doc", "sig\n", "newJline.doc", "sigJ", "M<", 31,
         2, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        window_reset();
        for (int row = 0; row < 24; row++) con_print_at(3, 0, 0, row, std::string(79, '#').c_str());
        con_goto(10, 12);
        const std::vector<uint8_t> before = screen_cells();
        set_text(settings.eofstr, c.eofstr.c_str());
        set_text(settings.upload_name, c.upload.c_str());
        set_text(settings.signature_name, c.signature.c_str());
        EXPECT_THROW(upload_command(), KeysExhausted); // waiting in the first field
        auto field = [](const std::string &s) { return s + std::string(48 - s.size(), ' '); };
        EXPECT_EQ(cells_at(28, 2, 48), field(c.row2));
        EXPECT_EQ(cells_at(28, 3, 48), field(c.row3));
        EXPECT_EQ(cells_at(28, 5, 48), field(c.row5));
        EXPECT_EQ(screen_colour_at(c.colour_at, c.row), c.colour);
        for (int row = 1; row <= 6; row++) EXPECT_EQ(cells_at(76, row, 3), "###") << row;
        EXPECT_EQ(screen_row(7), std::string(79, '#'));
        window_reset();
        key_script_bytes("\x1b");
        for (int row = 0; row < 24; row++) con_print_at(3, 0, 0, row, std::string(79, '#').c_str());
        con_goto(10, 12);
        upload_command();
        EXPECT_TRUE(screen_cells() == before) << screen_dump();
    }
}

TEST_F(UploadTest, MenuOpensOnConvWithoutTransparentUploads) {
    for (uint8_t transparent : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(transparent));
        window_reset();
        sysparams.upload_transparent = transparent;
        upload_format = UPLOAD_ASCII;
        EXPECT_THROW(upload_command(), KeysExhausted);
        EXPECT_TRUE(screen_row(4).ends_with(transparent ? "形式:ASCII" : "形式:CONV"))
            << screen_row(4);
    }
}

struct MenuCase {
    const char *what;
    std::string keys;
    int16_t format;    // after the menu
    int16_t signature; // after the menu
    bool started;
};

// UPLOAD is missing here, so a start shows the missing-file box and sends nothing.
TEST_F(UploadTest, MenuKeysMoveChangeStartAndLeave) {
    const MenuCase cases[] = {
        {"ESC leaves", "\x1b", UPLOAD_ASCII, 0, false},
        {"CR starts", "\r", UPLOAD_ASCII, 0, true},
        {"U starts", "U", UPLOAD_ASCII, 0, true},
        {"u starts from the format field", "\x05\x05u", UPLOAD_ASCII, 0, true},
        // Ctrl-E from the first field to the EOF string, again to the format: SPACE.
        {"Ctrl-E wraps to the last field", "\x05\x05  \x1b", UPLOAD_CONV, 0, false},
        {"Ctrl-S moves back", "\x04\x04\x04\x13 \x1b", UPLOAD_ASCII, 1, false},
        // Down, right: the signature choice; the format after it; SPACE on each.
        {"other keys move on", "\x18\x04 \x04 \x1b", UPLOAD_BINARY, 1, false},
        {"from the last field to the first", "\x05\x04\x04\x04 \x1b", UPLOAD_ASCII, 1, false},
    };
    con_options.after_wait = 2; // the missing-file box waits for a key that never comes
    for (const MenuCase &c : cases) {
        SCOPED_TRACE(c.what);
        con_putc(0x1A);
        window_reset();
        key_script_clear();
        upload_format = UPLOAD_ASCII;
        signature_choice = 0;
        set_text(settings.signature_name, "sig.txt"); // not emptied: the choice stays
        set_text(settings.upload_name, files.path("nothere.txt").c_str());
        key_script_bytes(c.keys);
        if (c.started)
            EXPECT_THROW(upload_command(), KeysExhausted);
        else
            upload_command();
        EXPECT_EQ(upload_format, c.format);
        EXPECT_EQ(signature_choice, c.signature);
        EXPECT_EQ(screen_dump().find("がありません") != std::string::npos, c.started);
        EXPECT_EQ(screen_dump().find("アップロードメニュー"), std::string::npos); // closed
        EXPECT_TRUE(line->tx.empty());
    }
}

TEST_F(UploadTest, LeavingAnEmptySignatureFieldShowsNo) {
    set_text(settings.signature_name, "");
    signature_choice = 0;
    // SPACE on the choice makes it YES; back to the signature field and out of it again.
    key_script_bytes("\x04\x04 ");
    EXPECT_THROW(upload_command(), KeysExhausted);
    EXPECT_EQ(signature_choice, 0);
    EXPECT_NE(screen_row(4).find("する:YES"), std::string::npos) << screen_row(4);
    window_reset();
    key_script_bytes("\x04\x04 \x13\x04");
    EXPECT_THROW(upload_command(), KeysExhausted);
    EXPECT_EQ(signature_choice, 1);
    EXPECT_NE(screen_row(4).find("する:NO"), std::string::npos) << screen_row(4);
}

TEST_F(UploadTest, EscapeUOpensTheMenuInEitherCase) {
    for (const char *key : {"U", "u"}) {
        SCOPED_TRACE(key);
        window_reset();
        con_putc(0x1A);
        key_script_bytes(key);
        EXPECT_THROW(escape_command(), KeysExhausted);
        EXPECT_EQ(text_at(1, 7), "アップロードメニュー  開始:[RET] 変更:[SP] 中止:[ESC]");
    }
}

} // namespace
