// Sending on a line whose transmitter the test holds: ready only when idle, the order
// ready - delay - send, nothing lost while held, the notice after two seconds, giving
// up with ESC, quit and a line that goes away during a hold; and the receive overflow
// notice.
#include <string>
#include <vector>

#include "console/console.h"
#include "kestram/kestram.h"
#include "kestram/keypath.h"
#include "kestram/receive.h"
#include "kestram/settings.h"
#include "platform/system/system.h"
#include "platform/terminal/keyboard.h"
#include "ports/port_io.h"
#include "ports/ports.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

const std::string NOTICE = "回線が止まっています　ESC)送信中止";

class PortHoldTest : public KstTest {
  protected:
    MemoryLine *line = nullptr;
    int waits = 0; // waits that found the transmitter not ready
    std::function<void()> at_wait;
    void SetUp() override {
        KstTest::SetUp();
        settings_defaults();
        line = &test_port(0, "tnc0");
        cur_port = 0;
        local_echo = 1;
        line->on_wait = [this](MemoryLine &) {
            waits++;
            if (at_wait) at_wait();
        };
    }
    bool notice_shown() const { return screen_row(2).find(NOTICE) != std::string::npos; }
};

TEST_F(PortHoldTest, ReadyOnlyWhenTheTransmitterIsIdle) {
    struct Case {
        bool held;
        int queued;
        int ready;
    };
    for (const Case &c :
         {Case{false, 0, 1}, Case{false, 1, 0}, Case{false, 2048, 0}, Case{true, 0, 0}}) {
        line->held = c.held;
        line->out_queue = c.queued;
        EXPECT_EQ(port_tx_ready(), c.ready) << c.held << " " << c.queued;
    }
}

// Each byte waits for the queue to empty, then the character delay, then goes.
TEST_F(PortHoldTest, WaitForReadyThenTheDelayThenSend) {
    std::vector<std::string> log;
    clock_set_hooks(ClockHooks{{}, [&](long units) {
                                   log.push_back("delay " + std::to_string(units) + " at " +
                                                 std::to_string(line->tx.size()));
                               }});
    at_wait = [&] {
        log.push_back("wait at " + std::to_string(line->tx.size()));
        line->out_queue--;
    };
    line->out_queue = 2;
    EXPECT_EQ(port_putc('a'), 1);
    EXPECT_EQ(port_putc('b'), 1);
    EXPECT_EQ(sent_text(*line), "ab");
    EXPECT_EQ(log, (std::vector<std::string>{"wait at 0", "wait at 0", "delay 200 at 0",
                                             "delay 200 at 1"}));
}

// The first byte is held for 2.5 s, the fifth for 0.5 s: everything arrives in order and
// is echoed once sent; the notice comes after two seconds of a hold, and only then, and
// what it covered comes back.
TEST_F(PortHoldTest, HeldLineLosesNothingAndTellsAfterTwoSeconds) {
    con_goto(0, 1);
    show_text("row one\r\nrow two, under the notice\r\nrow three\r\n");
    con_goto(0, 10);
    const std::string top = screen_row(1) + screen_row(2) + screen_row(3);
    std::vector<int> shown_at;
    int hold_left = 25;
    at_wait = [&] {
        if (notice_shown()) shown_at.push_back(waits);
        if (--hold_left == 0) line->held = false;
    };
    clock_set_hooks(ClockHooks{{}, [&](long) {
                                   if (line->tx.size() == 4 && hold_left == 0) {
                                       hold_left = 5;
                                       line->held = true;
                                   }
                               }});
    line->held = true;
    send_text_echo("DAYTIME 9405071305\r");
    EXPECT_EQ(sent_text(*line), "DAYTIME 9405071305\r");
    EXPECT_EQ(screen_row(10), "DAYTIME 9405071305");
    EXPECT_EQ(waits, 30);
    // Shown from the 21st wait (2 s of 100 ms steps) to the end of the first hold.
    EXPECT_EQ(shown_at, (std::vector<int>{21, 22, 23, 24, 25}));
    EXPECT_EQ(screen_row(1) + screen_row(2) + screen_row(3), top);
}

// ESC once told gives the send up: the held byte and the rest of the turn's sending are
// dropped and not echoed, the count is told when the turn ends, and the key typed
// meanwhile is still there. The next turn sends again.
TEST_F(PortHoldTest, EscGivesUpAndTheCountIsToldAtTheTurnEnd) {
    line->held = true;
    at_wait = [&] {
        if (waits == 3) key_script_bytes("x");
        if (waits == 30) key_script_bytes("\x1b");
    };
    con_goto(0, 10);
    send_text_echo("DAYTIME\r");
    EXPECT_EQ(waits, 30);
    EXPECT_EQ(port_putc('Z'), 0);
    send_text("MYCALL\r");
    EXPECT_TRUE(line->tx.empty());
    EXPECT_EQ(screen_row(10), "");
    EXPECT_FALSE(notice_shown());
    port_turn_end();
    EXPECT_EQ(screen_row(11), "*** 送信を中止しました: 16 バイト未送信");
    EXPECT_EQ(screen_colour_at(0, 11), 6);
    EXPECT_EQ(key_poll(), 'x');
    EXPECT_EQ(key_poll(), -1);

    line->held = false;
    port_turn_end(); // told once
    EXPECT_EQ(screen_row(12), "");
    EXPECT_EQ(port_putc('Z'), 1);
    EXPECT_EQ(sent_text(*line), "Z");
}

// The same through the main loop: a typed key held, ESC, and the notice after the turn.
TEST_F(PortHoldTest, MainLoopTurnTellsWhatWasNotSent) {
    line->held = true;
    at_wait = [&] {
        if (waits == 21) key_script_bytes("\x1b");
    };
    key_script_bytes("a");
    main_turn();
    EXPECT_TRUE(line->tx.empty());
    EXPECT_EQ(typed_len, 0); // the key the TNC did not get is not in the typed line
    EXPECT_NE(screen_dump().find("*** 送信を中止しました: 1 バイト未送信"), std::string::npos)
        << screen_dump();
}

// SIGTERM during a hold ends the run through quit; quit's own epilogue on the held line
// waits two seconds at most, then is dropped.
TEST_F(PortHoldTest, QuitDuringAHoldEndsTheRunWithinItsBound) {
    TempDir files;
    std::snprintf(settings.epilogue[0].data(), settings.epilogue[0].size(), "%s",
                  files.write("epi", "EPILOGUE\r\n").c_str());
    host_set_quit_handler(quit);
    line->held = true;
    int asked_at = 0;
    at_wait = [&] {
        if (waits == 5) {
            host_request_quit();
            asked_at = waits;
        }
    };
    EXPECT_EQ(exit_code_of([] { send_text_echo("DAYTIME\r"); }), 0);
    EXPECT_TRUE(line->tx.empty());
    EXPECT_EQ(line->events.size(), 1u); // the epilogue's break
    // Twenty 100 ms steps for the epilogue's break and file together.
    EXPECT_GE(waits - asked_at, 19);
    EXPECT_LE(waits - asked_at, 21);
    host_set_quit_handler(nullptr);
}

TEST_F(PortHoldTest, LineGoneDuringAHoldEndsTheWaitWithItsNotice) {
    line->held = true;
    at_wait = [&] {
        if (waits == 3) line->gone = true;
    };
    con_goto(0, 10);
    send_text_echo("DAYTIME\r");
    EXPECT_EQ(waits, 3); // no more waits once gone
    EXPECT_TRUE(line->tx.empty());
    EXPECT_EQ(screen_row(10), "");
    EXPECT_EQ(screen_row(11), "*** 回線が切れました: tnc0");
}

// A run that the line takes in parts, held between them: every byte arrives once, in
// order; a hold counts from the line's last stop, so no notice for short holds.
TEST_F(PortHoldTest, RunHeldMidwayLosesNothing) {
    std::string run;
    for (int i = 0; i < 300; i++) run += char(i);
    line->tx_room = 7;
    at_wait = [&] {
        if (waits % 5 != 0) return;
        line->held = false;
        line->tx_room = 50;
    };
    EXPECT_EQ(port_write(reinterpret_cast<const uint8_t *>(run.data()), int(run.size())), 300);
    EXPECT_EQ(sent_text(*line), run);
    EXPECT_EQ(waits, 5 * 6); // held after 7, then after each 50 but the last
    EXPECT_FALSE(notice_shown());
}

// Giving up mid-run: what was taken counts as sent, the rest of the run and what follows
// in the turn are counted unsent; a line that goes away ends the run with its notice.
TEST_F(PortHoldTest, RunGivenUpOrGoneStopsWhereTheLineStopped) {
    const std::string run = "0123456789";
    const auto *p = reinterpret_cast<const uint8_t *>(run.data());
    line->tx_room = 4;
    at_wait = [&] {
        if (waits == 30) key_script_bytes("\x1b");
    };
    con_goto(0, 10);
    EXPECT_EQ(port_write(p, 10), 4);
    EXPECT_EQ(waits, 30);
    EXPECT_EQ(port_write(p, 5), 0);
    EXPECT_EQ(port_putc('Z'), 0);
    EXPECT_EQ(sent_text(*line), "0123");
    port_turn_end();
    EXPECT_EQ(screen_row(11), "*** 送信を中止しました: 12 バイト未送信");

    line->tx.clear();
    line->held = false;
    line->tx_room = 3;
    waits = 0;
    at_wait = [&] { line->gone = true; };
    EXPECT_EQ(port_write(p, 10), 3);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(sent_text(*line), "012");
    EXPECT_EQ(screen_row(13), "*** 回線が切れました: tnc0");
    EXPECT_EQ(port_write(p, 10), 0); // gone: nothing more
    EXPECT_EQ(sent_text(*line), "012");
}

// A send that the line takes but that runs long (here 2000 characters of 2 ms): past
// three seconds the operator is told once that ESC gives it up, and ESC then does, as
// for a held send; an ESC typed before stays for whoever reads the keys next.
TEST_F(PortHoldTest, ALongSendCanBeGivenUpWithEscAfterThreeSeconds) {
    const std::string offer = "*** 送信中です　ESC)送信中止";
    const std::string text(2000, 'y');
    struct Case {
        const char *name;
        std::size_t esc_at; // ESC typed once this much has gone out
        std::size_t sent;
        int offer_row; // where the offer stands; -1: nowhere
    };
    const Case cases[] = {
        {"ESC at 3.2 s", 1600, 1601, 10},
        {"ESC at 1 s waits for the offer", 500, 1500, 10},
        {"ESC at 1 s of a send that ends at 2 s", 500, 1000, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        line->tx.clear();
        con_putc(0x1A);
        local_echo = 0;
        bool typed = false;
        clock_set_hooks(ClockHooks{{}, [&](long) {
                                       if (!typed && line->tx.size() == c.esc_at) {
                                           key_script_bytes("\x1b");
                                           typed = true;
                                       }
                                   }});
        con_goto(0, 9);
        const std::string sent = c.offer_row < 0 ? text.substr(0, 1000) : text;
        send_text(sent.c_str());
        EXPECT_EQ(line->tx.size(), c.sent);
        if (c.offer_row >= 0) {
            EXPECT_EQ(screen_row(c.offer_row), offer);
            EXPECT_EQ(screen_colour_at(0, c.offer_row), 6);
        }
        EXPECT_EQ(screen_dump().find(offer) != std::string::npos, c.offer_row >= 0);
        port_turn_end();
        if (c.offer_row >= 0) {
            EXPECT_EQ(screen_row(c.offer_row + 2),
                      "*** 送信を中止しました: " + std::to_string(2000 - c.sent) + " バイト未送信");
            EXPECT_EQ(key_poll(), -1);
        } else {
            EXPECT_EQ(key_poll(), 0x1b) << "no long send took it";
        }
        clock_set_hooks(ClockHooks{});
    }
}

// A break waits until what was sent has gone out, and throws nothing away.
TEST_F(PortHoldTest, BreakComesAfterTheQueueHasDrained) {
    EXPECT_EQ(port_table[0].driver, DRIVER_CCD);
    port_putc('a');
    line->out_queue = 3;
    std::vector<std::size_t> events_at_wait;
    at_wait = [&] {
        events_at_wait.push_back(line->events.size());
        line->out_queue--;
    };
    port_send_break();
    EXPECT_EQ(events_at_wait, (std::vector<std::size_t>{0, 0, 0}));
    ASSERT_EQ(line->events.size(), 1u);
    EXPECT_EQ(line->events[0].first, "DRVBRK");
    EXPECT_EQ(sent_text(*line), "a");
}

TEST_F(PortHoldTest, ReceiveOverflowIsToldOnceBeforeWhatCameAfter) {
    for (char c : std::string("after\r\n")) line->rx.push_back(uint8_t(c));
    line->rx_lost = 5000;
    receive_poll();
    EXPECT_EQ(screen_row(1), "*** 受信があふれ、5000 バイトが失われました");
    EXPECT_EQ(screen_colour_at(0, 1), 6);
    EXPECT_EQ(screen_row(2), "after");
    receive_poll();
    EXPECT_EQ(screen_dump().find("あふれ", screen_dump().find("after")), std::string::npos);
}

// The batch take reads the current port's line; a port number outside the table, or
// one not open, gives nothing.
TEST_F(PortHoldTest, ReadTakesFromTheCurrentPortOnly) {
    for (char c : std::string("abc")) line->rx.push_back(uint8_t(c));
    uint8_t buf[8] = {};
    EXPECT_EQ(port_read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, buf + 2), "ab");
    for (int16_t other : {int16_t(-1), int16_t(PORT_COUNT), int16_t(1)}) {
        SCOPED_TRACE(other);
        cur_port = other;
        EXPECT_EQ(port_read(buf, 8), 0);
    }
    cur_port = 0;
    EXPECT_EQ(port_read(buf, 8), 1);
    EXPECT_EQ(buf[0], 'c');
}

} // namespace
