// The keyboard path: sending, local echo, the Shift-JIS-aware backspace and the typed
// line handed on at CR.
#include <string>

#include "history/history.h"
#include "kestram/keypath.h"
#include "kestram/settings.h"
#include "platform/model/condev.h"
#include "ports/ports.h"
#include "support/harness.h"

namespace {

// Types keys through key_to_port into port 0's in-memory line and compares the bytes sent, the
// echo on the screen and typed_len, the number of bytes kept of the line being typed.
class KeyPathTest : public KstTest {
  protected:
    MemoryLine *line = nullptr;
    void SetUp() override {
        KstTest::SetUp();
        settings_defaults();
        history_init();
        condev_goto(0, 0);
        line = &test_port(0, "tnc0");
        cur_port = 0;
        local_echo = 1;
    }
    static void type(const std::string &keys) {
        // unsigned char, so that a Shift-JIS byte such as 0x82 arrives as 130 and not as a
        // negative key.
        for (unsigned char k : keys) key_to_port(k);
    }
};

TEST_F(KeyPathTest, Backspace) {
    struct Case {
        const char *name;
        std::string keys;
        int bs_per_byte; // system parameter 4
        std::string sent;
        std::string screen;
        int typed;
    };
    // 0x82 0xA0 is one character of two bytes. BS takes both off the screen and off typed_len (3
    // to 1) in either mode; the parameter decides whether two BS go out or one. A lone lead byte
    // counts as a single byte, and with nothing typed the BS is not sent.
    const Case cases[] = {
        {"BS first sends and shows nothing", "\b", 1, "", "", 0},
        {"three letters then BS", "abc\b", 1, "abc\b", "ab", 2},
        {"double-byte then BS, per byte", "x\x82\xa0\b", 1, "x\x82\xa0\b\b", "x", 1},
        {"double-byte then BS, per character", "x\x82\xa0\b", 0, "x\x82\xa0\b", "x", 1},
        {"a lone lead byte then BS", "x\x82\b", 1, "x\x82\b", "x", 1},
        {"BS after BS at the start", "a\b\b", 1, "a\b", "", 0},
    };
    for (const Case &c : cases) {
        // Run again for each case, so that the line, the screen and typed_len start empty.
        SetUp();
        sysparams.sjis_bs_per_byte = uint8_t(c.bs_per_byte);
        type(c.keys);
        EXPECT_EQ(sent_text(*line), c.sent) << c.name;
        EXPECT_EQ(screen_row(0), c.screen) << c.name;
        EXPECT_EQ(typed_len, c.typed) << c.name;
    }
}

TEST_F(KeyPathTest, EchoColoursAndControlKeys) {
    type("a\x03");
    // 0x03 is echoed as 0x03 + 0x40 = 0x43, "C", while the line gets the raw byte.
    EXPECT_EQ(screen_row(0), "aC");
    EXPECT_EQ(screen_colour_at(0, 0), 5);
    EXPECT_EQ(screen_colour_at(1, 0), 3);
    EXPECT_EQ(sent_text(*line), "a\x03");
}

TEST_F(KeyPathTest, EscapeLiteralsFromTheEscapeCommands) {
    esc_literal = 1;
    key_to_port(0x1B);
    EXPECT_EQ(screen_row(0), "[");
    EXPECT_EQ(screen_colour_at(0, 0), 3);
    EXPECT_EQ(esc_literal, 0);
    EXPECT_EQ(typed_len, 1);
    // The flag covers one key: the ESC above cleared it, so it has to be set again.
    esc_literal = 1;
    key_to_port(0x08); // sent as typed, erases nothing
    EXPECT_EQ(screen_row(0), "[H");
    EXPECT_EQ(typed_len, 2);
    EXPECT_EQ(sent_text(*line), "\x1b\b");
}

TEST_F(KeyPathTest, LineEndByTncType) {
    type("hi\r");
    EXPECT_EQ(sent_text(*line), "hi\r");
    // The first line's bytes would otherwise stand in front of the second's.
    line->tx.clear();
    port_table[0].tnc_type = 'X';
    type("hi\r");
    EXPECT_EQ(sent_text(*line), "hi\r\n");
}

TEST_F(KeyPathTest, TypedLineGoesToHistoryAtCrWithEchoOn) {
    type("ab");
    EXPECT_EQ(history_line(0), "");
    type("\r");
    EXPECT_EQ(history_line(0), "ab\r\n");
    EXPECT_EQ(typed_len, 0);
    EXPECT_EQ(condev_row(), 1);
}

TEST_F(KeyPathTest, EchoOffShowsAndKeepsNothing) {
    local_echo = 0;
    type("ab\b\r");
    // With echo off nothing is kept, yet the BS goes out; with echo on a BS that finds nothing
    // typed is dropped.
    EXPECT_EQ(sent_text(*line), "ab\b\r");
    EXPECT_EQ(screen_row(0), "");
    EXPECT_EQ(history_line(0), "");
    EXPECT_EQ(typed_len, 0);
}

TEST_F(KeyPathTest, AnOverlongLineIsStillSentButNeverOverflows) {
    std::string keys(3000, 'k');
    type(keys);
    EXPECT_EQ(line->tx.size(), 3000u);
    // The count stops two short of TYPED_SIZE while the remaining keys still go out, and CR then
    // empties the line as usual.
    EXPECT_EQ(typed_len, TYPED_SIZE - 2);
    type("\r");
    EXPECT_EQ(typed_len, 0);
}

TEST_F(KeyPathTest, SendTextEchoGoesThroughTheReceivePath) {
    send_text_echo("C JA1XYZ\r");
    EXPECT_EQ(sent_text(*line), "C JA1XYZ\r");
    EXPECT_EQ(screen_row(0), "C JA1XYZ");
    EXPECT_EQ(screen_colour_at(0, 0), 5);
    EXPECT_EQ(history_line(0), "C JA1XYZ\r\n");
    local_echo = 0;
    send_text("T\r");
    EXPECT_EQ(sent_text(*line), "C JA1XYZ\rT\r");
    // Row 1 is where the CR of the first text left the cursor, so an echo of "T" would show there.
    EXPECT_EQ(screen_row(1), "");
}

// The local echo shows only what reached the TNC: keys, erases and texts that did not
// go out are neither shown nor kept.
TEST_F(KeyPathTest, WhatDidNotGoOutIsNeitherEchoedNorKept) {
    type("ab");
    line->gone = true;
    type("cd\b");
    send_text_echo("X\r");
    EXPECT_EQ(sent_text(*line), "ab");
    EXPECT_EQ(screen_row(0), "ab");
    // Three keys and a text fail to go out, but the message appears once: row 2 stays empty.
    EXPECT_EQ(screen_row(1), "*** 回線が切れました: tnc0");
    EXPECT_EQ(screen_row(2), "");
    // The unsent BS took nothing off, so "a" and "b" are still kept.
    EXPECT_EQ(typed_len, 2);
    EXPECT_EQ(history_line(0), "");
}

} // namespace
