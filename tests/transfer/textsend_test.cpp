// The text file sender: DOS text mode, line ends, counters, echo, the TNC's answers
// after each line, and the abort prompt.
#include "transfer/textsend.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/window.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "support/harness.h"
#include "transfer/send_support.h"

namespace {

constexpr long LINE_PAUSE = 5000;

class TextSendTest : public KstTest {
  protected:
    void SetUp() override {
        KstTest::SetUp();
        line = &test_port(0, "tnc0");
        clock_with_pauses(may_7_1994(), [this](long units) {
            if (units == LINE_PAUSE && on_line_pause) on_line_pause();
        });
    }
    int send(const std::string &content, LastLine last = LastLine::EndWithCr) {
        return send_text_file(files.write("t.txt", content).c_str(), bytes, lines, LINE_PAUSE,
                              last);
    }
    long pauses_of(long units) const {
        return std::count(test_delays.begin(), test_delays.end(), units);
    }

    TempDir files;
    MemoryLine *line = nullptr;
    int32_t bytes = 0;
    int16_t lines = 0;
    std::function<void()> on_line_pause; // runs at each pause after a line
};

struct Sent {
    std::string bytes_out;
    int32_t bytes;
    int16_t lines;
};

struct FileCase {
    const char *what;
    std::string content;
    Sent with_cr; // a file of TNC commands: its last line always ends
    Sent as_is;   // an upload: the file as it is
};

TEST_F(TextSendTest, SendsDosTextLineByLine) {
    const Sent none{"", 0, 0};
    const FileCase cases[] = {
        {"CR LF lines", "ab\r\ncd\r\n", {"ab\rcd\r", 6, 2}, {"ab\rcd\r", 6, 2}},
        {"CR alone separates nothing", "ab\rcd\r", {"abcd\r", 5, 1}, {"abcd", 4, 0}},
        {"LF alone ends a line", "ab\ncd\n", {"ab\rcd\r", 6, 2}, {"ab\rcd\r", 6, 2}},
        {"last line without an end", "ab\r\ncd", {"ab\rcd\r", 6, 2}, {"ab\rcd", 5, 1}},
        {"Ctrl-Z ends the file",
         "ab\r\n\x1A"
         "cd\r\n",
         {"ab\r", 3, 1},
         {"ab\r", 3, 1}},
        {"Ctrl-Z right after a last line", "ab\r\ncd\x1A", {"ab\rcd\r", 6, 2}, {"ab\rcd", 5, 1}},
        {"Ctrl-Z first",
         "\x1A"
         "ab\r\n",
         none, none},
        {"empty file", "", none, none},
        {"Shift-JIS bytes unchanged", "\x82\xA0\r\n", {"\x82\xA0\r", 3, 1}, {"\x82\xA0\r", 3, 1}},
    };
    for (const FileCase &c : cases) {
        for (LastLine last : {LastLine::EndWithCr, LastLine::AsIs}) {
            SCOPED_TRACE(testing::Message()
                         << c.what << (last == LastLine::AsIs ? ", as is" : ", with CR"));
            const Sent &want = last == LastLine::AsIs ? c.as_is : c.with_cr;
            line->tx.clear();
            test_delays.clear();
            bytes = 0;
            lines = 0;
            EXPECT_EQ(send(c.content, last), 1);
            EXPECT_EQ(sent_text(*line), want.bytes_out);
            EXPECT_EQ(bytes, want.bytes);
            EXPECT_EQ(lines, want.lines);
            // One pause after every CR that went out, none elsewhere.
            EXPECT_EQ(pauses_of(LINE_PAUSE),
                      std::count(want.bytes_out.begin(), want.bytes_out.end(), '\r'));
        }
    }
}

TEST_F(TextSendTest, CountersGrowAndAreNeverReset) {
    bytes = 100;
    lines = 7;
    send("ab\r\ncd\r\n");
    send("x\r\n");
    EXPECT_EQ(bytes, 100 + 6 + 2);
    EXPECT_EQ(lines, 7 + 2 + 1);
}

TEST_F(TextSendTest, MissingFileSendsNothingAndAnswersOne) {
    line->rx.push_back('!');
    bytes = 3;
    lines = 1;
    EXPECT_EQ(send_text_file(files.path("absent.txt").c_str(), bytes, lines, LINE_PAUSE), 1);
    EXPECT_TRUE(line->tx.empty());
    EXPECT_EQ(bytes, 3);
    EXPECT_EQ(lines, 1);
    // It returns before looking at the port: what had arrived is still waiting.
    EXPECT_EQ(line->rx.size(), 1u);
    EXPECT_EQ(screen_row(0), "");
}

TEST_F(TextSendTest, EmptyNameSendsNothing) {
    EXPECT_EQ(send_text_file("", bytes, lines, LINE_PAUSE), 1);
    EXPECT_TRUE(line->tx.empty());
}

TEST_F(TextSendTest, PendingAnswerIsShownBeforeTheFile) {
    local_echo = 1;
    for (char c : std::string("cmd:\r\n")) line->rx.push_back(uint8_t(c));
    send("ab\r\n");
    EXPECT_EQ(screen_row(0), "cmd:");
    EXPECT_EQ(screen_row(1), "ab");
}

struct EchoCase {
    uint8_t transparent;
    uint8_t echo;
    bool shown;
};

// The TNC answers the first line during its pause; the answer is shown right after
// that line whether or not the file itself is echoed.
TEST_F(TextSendTest, EchoRuleAndAnswersAfterEachLine) {
    const EchoCase cases[] = {{1, 0, true}, {0, 1, true}, {1, 1, true}, {0, 0, false}};
    for (const EchoCase &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "transparent " << int(c.transparent) << " echo " << int(c.echo));
        con_putc(0x1A); // clear the screen, cursor home
        line->tx.clear();
        sysparams.upload_transparent = c.transparent;
        local_echo = c.echo;
        bool answered = false;
        on_line_pause = [&] {
            if (answered) return;
            answered = true;
            for (char ch : std::string("ok\r\n")) line->rx.push_back(uint8_t(ch));
        };
        EXPECT_EQ(send("ab\r\ncd\r\n"), 1);
        EXPECT_EQ(sent_text(*line), "ab\rcd\r");
        if (c.shown) {
            EXPECT_EQ(screen_row(0), "ab");
            EXPECT_EQ(screen_colour_at(0, 0), 5);
            EXPECT_EQ(screen_row(1), "ok");
            EXPECT_EQ(screen_row(2), "cd");
            EXPECT_EQ(screen_colour_at(0, 2), 5);
        } else {
            EXPECT_EQ(screen_row(0), "ok");
            EXPECT_EQ(screen_row(1), "");
        }
        EXPECT_TRUE(line->rx.empty());
    }
}

const std::string PROMPT = "A)中止　E)ＥＯＦ中止  C)続行(default)";

TEST_F(TextSendTest, KeyRaisesThePromptOverTheText) {
    local_echo = 1;
    key_script_bytes("x"); // no answer to the prompt: the wait runs out of keys
    EXPECT_THROW(send("ab\r\n"), KeysExhausted);
    EXPECT_EQ(screen_row(3).substr(6, PROMPT.size()), PROMPT);
    EXPECT_TRUE(screen_reversed_at(5, 2));
    EXPECT_TRUE(screen_reversed_at(45, 4));
    EXPECT_FALSE(screen_reversed_at(46, 3));
    EXPECT_EQ(screen_colour_at(6, 3), 5);
    EXPECT_TRUE(line->tx.empty()); // the key that raised it is not sent
    win_close();
}

struct AbortCase {
    const char *answer; // typed at the prompt raised after the first line
    int result;
    std::string sent;
    uint8_t eof_after;
};

TEST_F(TextSendTest, PromptAnswers) {
    const AbortCase cases[] = {
        {"A", 0, "ab\r", 0},     {"a", 0, "ab\r", 0},     {"E", 1, "ab\rcd\r", 0},
        {"e", 1, "ab\rcd\r", 0}, {"C", 1, "ab\rcd\r", 1}, {"\r", 1, "ab\rcd\r", 1},
        {"z", 1, "ab\rcd\r", 1},
    };
    for (const AbortCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << int(c.answer[0]));
        line->tx.clear();
        key_script_clear();
        eof_pending = 1;
        // Text under the prompt that must come back when it closes.
        con_goto(0, 3);
        show_text("under the prompt\r\n");
        const std::string row3 = screen_row(3);
        bool typed = false;
        on_line_pause = [&] {
            if (typed) return;
            typed = true;
            key_script_bytes(std::string("k") + c.answer);
        };
        EXPECT_EQ(send("ab\r\ncd\r\n"), c.result);
        EXPECT_EQ(sent_text(*line), c.sent);
        EXPECT_EQ(eof_pending, c.eof_after);
        EXPECT_EQ(screen_row(3), row3);
        EXPECT_EQ(key_poll(), -1); // the prompt took both keys
    }
}

TEST_F(TextSendTest, NoKeyNoPrompt) {
    eof_pending = 1;
    EXPECT_EQ(upload_abort_check(), 0);
    EXPECT_EQ(eof_pending, 1);
    EXPECT_EQ(screen_row(3), "");
}

// Each byte is echoed once it went out, never before; what did not go out is not
// echoed or counted.
TEST_F(TextSendTest, EchoFollowsTheSend) {
    local_echo = 1;
    std::vector<std::string> at_delay;
    clock_with_pauses(may_7_1994(), [&](long units) {
        if (units == 200) at_delay.push_back(screen_row(0));
    });
    send("ab\r\n");
    EXPECT_EQ(at_delay, (std::vector<std::string>{"", "a", "ab"}));
    EXPECT_EQ(screen_row(0), "ab");

    con_putc(0x1A);
    line->gone = true;
    bytes = 0;
    lines = 0;
    EXPECT_EQ(send("cd\r\n"), 1);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(screen_row(0), "");
    EXPECT_EQ(screen_row(1), "*** 回線が切れました: tnc0");
    EXPECT_EQ(screen_row(2), "");
}

} // namespace
