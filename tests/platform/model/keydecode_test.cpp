// The key decoder: terminal bytes (with their arrival times) in, logical keys out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/model/keydecode.h"

namespace {

using K = HostKey;

KeyEvent ch(char32_t c) {
    return KeyEvent{K::Char, c};
}
KeyEvent key(K k) {
    return KeyEvent{k, 0};
}

std::string show(const std::vector<KeyEvent> &v) {
    std::string s;
    for (const KeyEvent &e : v)
        s += "(" + std::to_string(int(e.key)) + "," + std::to_string(uint32_t(e.code)) + ")";
    return s;
}

struct Decoder {
    KeyDecoder d;
    std::vector<KeyEvent> out;
    void feed(const std::string &bytes, uint64_t now) {
        keydec_feed(d, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), now, out);
    }
    void tick(uint64_t now) { keydec_tick(d, now, out); }
};

// Bytes in one read, then long enough for any timeout.
std::vector<KeyEvent> decode(const std::string &bytes) {
    Decoder dec;
    dec.feed(bytes, 1000);
    dec.tick(1000 + ESC_TIMEOUT_MS);
    return dec.out;
}

struct SeqCase {
    std::string bytes;
    std::vector<KeyEvent> want;
};

TEST(KeyDecode, FunctionKeySequences) {
    const SeqCase cases[] = {
        {"\x1bOP", {key(K::F1)}},
        {"\x1bOQ", {key(K::F2)}},
        {"\x1bOR", {key(K::F3)}},
        {"\x1bOS", {key(K::F4)}},
        {"\x1b[11~", {key(K::F1)}},
        {"\x1b[12~", {key(K::F2)}},
        {"\x1b[13~", {key(K::F3)}},
        {"\x1b[14~", {key(K::F4)}},
        {"\x1b[[A", {key(K::F1)}},
        {"\x1b[[B", {key(K::F2)}},
        {"\x1b[[C", {key(K::F3)}},
        {"\x1b[[D", {key(K::F4)}},
        {"\x1b[[E", {key(K::F5)}},
        {"\x1b[15~", {key(K::F5)}},
        {"\x1b[17~", {key(K::F6)}},
        {"\x1b[18~", {key(K::F7)}},
        {"\x1b[19~", {key(K::F8)}},
        {"\x1b[20~", {key(K::F9)}},
        {"\x1b[21~", {key(K::F10)}},
        {"\x1b[23~", {key(K::ShiftToggle)}},
        {"\x1b[24~", {key(K::Grph)}},
        // Shift: xterm modifier forms, the old SS3 form, and the Linux console's F13-F20.
        {"\x1b[1;2P", {key(K::ShiftF1)}},
        {"\x1b[1;2Q", {key(K::ShiftF2)}},
        {"\x1b[1;2R", {key(K::ShiftF3)}},
        {"\x1b[1;2S", {key(K::ShiftF4)}},
        {"\x1bO2P", {key(K::ShiftF1)}},
        {"\x1b[15;2~", {key(K::ShiftF5)}},
        {"\x1b[17;2~", {key(K::ShiftF6)}},
        {"\x1b[18;2~", {key(K::ShiftF7)}},
        {"\x1b[19;2~", {key(K::ShiftF8)}},
        {"\x1b[20;2~", {key(K::ShiftF9)}},
        {"\x1b[21;2~", {key(K::ShiftF10)}},
        {"\x1b[25~", {key(K::ShiftF3)}},
        {"\x1b[26~", {key(K::ShiftF4)}},
        {"\x1b[28~", {key(K::ShiftF5)}},
        {"\x1b[29~", {key(K::ShiftF6)}},
        {"\x1b[31~", {key(K::ShiftF7)}},
        {"\x1b[32~", {key(K::ShiftF8)}},
        {"\x1b[33~", {key(K::ShiftF9)}},
        {"\x1b[34~", {key(K::ShiftF10)}},
        // Ctrl+F5 is no shift: the plain key.
        {"\x1b[15;5~", {key(K::F5)}},
        {"\x1b[15;6~", {key(K::ShiftF5)}},
    };
    for (const SeqCase &c : cases)
        EXPECT_EQ(show(decode(c.bytes)), show(c.want)) << c.bytes.substr(1);
}

TEST(KeyDecode, EditingKeySequences) {
    const SeqCase cases[] = {
        {"\x1b[A", {key(K::Up)}},
        {"\x1b[B", {key(K::Down)}},
        {"\x1b[C", {key(K::Right)}},
        {"\x1b[D", {key(K::Left)}},
        {"\x1bOA", {key(K::Up)}},
        {"\x1bOB", {key(K::Down)}},
        {"\x1bOC", {key(K::Right)}},
        {"\x1bOD", {key(K::Left)}},
        {"\x1b[1;5A", {key(K::Up)}},
        {"\x1b[1;2D", {key(K::Left)}},
        {"\x1b[a", {key(K::Up)}}, // rxvt Shift+Up
        {"\x1b[H", {key(K::Home)}},
        {"\x1bOH", {key(K::Home)}},
        {"\x1b[1~", {key(K::Home)}},
        {"\x1b[7~", {key(K::Home)}},
        {"\x1b[1;2H", {key(K::ShiftHome)}},
        {"\x1b[7$", {key(K::ShiftHome)}},
        {"\x1b[1;5H", {key(K::Home)}},
        {"\x1b[F", {key(K::Help)}},
        {"\x1bOF", {key(K::Help)}},
        {"\x1b[4~", {key(K::Help)}},
        {"\x1b[8~", {key(K::Help)}},
        {"\x1b[2~", {key(K::Ins)}},
        {"\x1b[3~", {key(K::Del)}},
        {"\x1b[3;5~", {key(K::Del)}},
        {"\x1b[5~", {key(K::RollDown)}},
        {"\x1b[6~", {key(K::RollUp)}},
        {"\x1bOM", {ch('\r')}},
        {"\x1bOq", {ch('1')}}, // application keypad
    };
    for (const SeqCase &c : cases)
        EXPECT_EQ(show(decode(c.bytes)), show(c.want)) << c.bytes.substr(1);
}

TEST(KeyDecode, CharactersAltKeysAndSwallowedSequences) {
    const SeqCase cases[] = {
        {"aZ\r\x03", {ch('a'), ch('Z'), ch('\r'), ch(0x03)}},
        {"\x7f", {ch(0x08)}}, // Backspace is the PC-98 BS key
        {"\x08", {ch(0x08)}},
        {"\x1bx", {ch(0x1B), ch('x')}}, // Alt+x
        {"\x1b\x1b", {ch(0x1B), ch(0x1B)}},
        {"\x1b\x1b[A", {ch(0x1B), key(K::Up)}},
        {"\x1b\xe3\x81\x82", {ch(0x1B), ch(0x3042)}},
        // Unknown sequences go whole, whatever their length and content.
        {"\x1b[99~a", {ch('a')}},
        {"\x1b[?1;2cb", {ch('b')}},
        {"\x1b[<0;12;5Mc", {ch('c')}},
        {"\x1b[1;2;3~d", {ch('d')}},
        {"\x1bOze", {ch('e')}},
        {"\x1b[I\x1b[O", {}},                               // focus in and out
        {"\x1b[200~hi\x1b[201~", {ch('h'), ch('i')}},       // bracketed paste markers
        {"\x1b[" + std::string(60, '1') + "~f", {ch('f')}}, // longer than the buffer
        // A control byte breaks a sequence off; the fragment is dropped, the byte kept.
        {"\x1b[1\x1b[B", {key(K::Down)}},
        {"\x1b[1\r", {ch('\r')}},
    };
    for (const SeqCase &c : cases) EXPECT_EQ(show(decode(c.bytes)), show(c.want)) << c.bytes;
}

TEST(KeyDecode, Utf8CharactersAndMalformedInput) {
    const SeqCase cases[] = {
        {"\xc3\xa9", {ch(0xE9)}},
        {"\xe3\x81\x82", {ch(0x3042)}},
        {"\xef\xbd\xb1", {ch(0xFF71)}},
        {"\xf0\x9f\x98\x80", {ch(0x1F600)}},
        {"\x80", {key(K::Invalid)}},                      // a lone continuation byte
        {"\xc3(", {key(K::Invalid), ch('(')}},            // cut short by ASCII
        {"\xc0\xaf", {key(K::Invalid), key(K::Invalid)}}, // overlong
        {"\xe0\x80\x80", {key(K::Invalid), key(K::Invalid), key(K::Invalid)}},
        {"\xed\xa0\x80", {key(K::Invalid), key(K::Invalid), key(K::Invalid)}}, // surrogate
        {"\xf5\x80", {key(K::Invalid), key(K::Invalid)}},
        {"\xe3\x81\x1b[A", {key(K::Invalid), key(K::Up)}},
        {"\xe3\x81", {key(K::Invalid)}}, // never completed
    };
    for (const SeqCase &c : cases) EXPECT_EQ(show(decode(c.bytes)), show(c.want)) << c.bytes;
}

TEST(KeyDecode, LoneEscIsTheEscKeyOnlyAfterTheTimeout) {
    Decoder dec;
    dec.feed("\x1b", 100);
    EXPECT_TRUE(dec.out.empty());
    EXPECT_EQ(keydec_wait_ms(dec.d, 100), ESC_TIMEOUT_MS);
    EXPECT_EQ(keydec_wait_ms(dec.d, 110), ESC_TIMEOUT_MS - 10);
    dec.tick(100 + ESC_TIMEOUT_MS - 1);
    EXPECT_TRUE(dec.out.empty());
    dec.tick(100 + ESC_TIMEOUT_MS);
    EXPECT_EQ(show(dec.out), show({ch(0x1B)}));
    EXPECT_EQ(keydec_wait_ms(dec.d, 200), -1);
}

TEST(KeyDecode, SequenceInOneReadLeavesNothingPending) {
    Decoder dec;
    dec.feed("\x1b[A", 100);
    EXPECT_EQ(show(dec.out), show({key(K::Up)}));
    EXPECT_EQ(keydec_wait_ms(dec.d, 100), -1);
}

TEST(KeyDecode, SequenceSplitAcrossReadsWithinTheTimeout) {
    Decoder dec;
    dec.feed("\x1b", 100);
    dec.feed("[1;", 105);
    dec.feed("2", 110);
    EXPECT_TRUE(dec.out.empty());
    dec.feed("P", 100 + ESC_TIMEOUT_MS - 1);
    EXPECT_EQ(show(dec.out), show({key(K::ShiftF1)}));
}

TEST(KeyDecode, BytesAfterTheTimeoutStartAfresh) {
    Decoder dec;
    dec.feed("\x1b", 100);
    dec.feed("[A", 100 + ESC_TIMEOUT_MS + 5); // no tick in between
    EXPECT_EQ(show(dec.out), show({ch(0x1B), ch('['), ch('A')}));
}

TEST(KeyDecode, CutShortSequencesAfterTheTimeout) {
    const SeqCase cases[] = {
        {"\x1b[", {ch(0x1B), ch('[')}}, // Alt+[
        {"\x1bO", {ch(0x1B), ch('O')}}, // Alt+O
        {"\x1b[1;", {}},                // a fragment: dropped
        {"\x1b[[", {}},
    };
    for (const SeqCase &c : cases) {
        Decoder dec;
        dec.feed(c.bytes, 100);
        EXPECT_TRUE(dec.out.empty()) << c.bytes.substr(1);
        dec.tick(100 + ESC_TIMEOUT_MS);
        EXPECT_EQ(show(dec.out), show(c.want)) << c.bytes.substr(1);
        EXPECT_EQ(keydec_wait_ms(dec.d, 1000), -1);
    }
}

TEST(KeyDecode, Utf8SplitAcrossReads) {
    Decoder dec;
    dec.feed("x\xe3", 100);
    dec.feed("\x81", 101);
    EXPECT_EQ(show(dec.out), show({ch('x')}));
    EXPECT_GE(keydec_wait_ms(dec.d, 101), 0);
    dec.feed("\x82y", 102);
    EXPECT_EQ(show(dec.out), show({ch('x'), ch(0x3042), ch('y')}));
}

} // namespace

namespace {

TEST(KeyDecode, ShiftJisTerminalTypesItsBytesAsTheyAre) {
    Decoder dec;
    dec.d.sjis_input = true;
    dec.feed("\x82\xa0"
             "A\x1bOP\xb1",
             1000);
    dec.tick(1000 + ESC_TIMEOUT_MS);
    const std::vector<KeyEvent> want = {KeyEvent{K::Byte, 0x82}, KeyEvent{K::Byte, 0xA0}, ch('A'),
                                        key(K::F1), KeyEvent{K::Byte, 0xB1}};
    EXPECT_EQ(show(dec.out), show(want));
}

} // namespace

namespace {

// What a terminal types of its own accord, mouse reports and the strings it answers with,
// is no key: it is swallowed whole, and the keys around it come through intact.
TEST(KeyDecode, MouseReportsAndTerminalRepliesAreSwallowed) {
    const std::string long_reply = "\x1b]52;c;" + std::string(300, 'A') + "\a";
    const SeqCase cases[] = {
        // X10: three bytes of any value after ESC [ M, also bytes from 80h on, and ones
        // that would begin a sequence or a UTF-8 character.
        {"a\x1b[M !!b", {ch('a'), ch('b')}},
        {"\x1b[M#\xff\xfe"
         "c",
         {ch('c')}},
        {"\x1b[M\xe3\x81\x82"
         "d",
         {ch('d')}},
        {"\x1b[M`[[e", {ch('e')}},
        {"\x1b[M \x1b\x1b"
         "f",
         {ch('f')}},
        {"\x1b[M !!\x1b[M#!!g", {ch('g')}},
        // SGR (1006), press and release; urxvt (1015).
        {"\x1b[<0;12;5Mh", {ch('h')}},
        {"\x1b[<64;200;100mi", {ch('i')}},
        {"\x1b[32;12;5Mj", {ch('j')}},
        // OSC replies ended by BEL or ESC \, also longer than any buffer.
        {"k\x1b]11;rgb:ffff/ffff/dddd\al", {ch('k'), ch('l')}},
        {"\x1b]10;rgb:0000/0000/0000\x1b\\m", {ch('m')}},
        {"\x1b]l"
         "title\x1b\\n",
         {ch('n')}}, // a window title report
        {long_reply + "o", {ch('o')}},
        {"\x1b]4;1;rgb:\xe3\x81\x82\ap", {ch('p')}}, // bytes from 80h on inside
        // DCS and APC strings.
        {"\x1bP1$r0;1m\x1b\\q", {ch('q')}},
        {"\x1bP>|xterm(390)\x1b\\r", {ch('r')}},
        {"\x1b_Gi=31;OK\x1b\\s", {ch('s')}},
        // A string cut off by a new sequence: the string goes, the sequence stays.
        {"\x1b]11;rgb:ff\x1b[At", {key(K::Up), ch('t')}},
        // Focus events and device reports, as before.
        {"\x1b[I\x1b[O\x1b[?64;1;2cu", {ch('u')}},
    };
    for (const SeqCase &c : cases)
        EXPECT_EQ(show(decode(c.bytes)), show(c.want)) << c.bytes.substr(1, 24);
}

// The openings of those strings are Alt+key (ESC and the key) when nothing, or a key that
// cannot follow them, comes next: ESC P is still the printer command typed with Alt.
TEST(KeyDecode, StringOpeningsAloneAreStillAltKeys) {
    const SeqCase cases[] = {
        {"\x1bP", {ch(0x1B), ch('P')}},
        {"\x1b]", {ch(0x1B), ch(']')}},
        {"\x1b_", {ch(0x1B), ch('_')}},
        {"\x1bP\x1bP", {ch(0x1B), ch('P'), ch(0x1B), ch('P')}}, // Alt+P held down
        {"\x1bP\r", {ch(0x1B), ch('P'), ch('\r')}},
        {"\x1bX", {ch(0x1B), ch('X')}},
        {"\x1bQ", {ch(0x1B), ch('Q')}},
        {"\x1bM", {ch(0x1B), ch('M')}},
    };
    for (const SeqCase &c : cases) EXPECT_EQ(show(decode(c.bytes)), show(c.want)) << c.bytes;

    // ESC, then P a moment later, as an operator types them.
    Decoder dec;
    dec.feed("\x1b", 100);
    dec.feed("P", 100 + ESC_TIMEOUT_MS + 20);
    dec.feed("x", 100 + ESC_TIMEOUT_MS + 40);
    dec.tick(100 + 3 * ESC_TIMEOUT_MS);
    EXPECT_EQ(show(dec.out), show({ch(0x1B), ch('P'), ch('x')}));
}

// A reply split across reads is still swallowed; one that never ends stops swallowing
// once nothing has come for the timeout, and what is typed after that is keys again.
TEST(KeyDecode, RepliesSplitAcrossReadsAndRepliesCutShort) {
    Decoder dec;
    // Once begun, a reply read in pieces by a busy program goes on: each piece comes
    // within the reply's timeout of the last, far past a lone ESC's.
    dec.feed("\x1b]11;rgb:", 100);
    dec.feed("ffff/ffff", 100 + REPLY_TIMEOUT_MS - 1);
    dec.feed("/ffff\x1b", 100 + 2 * REPLY_TIMEOUT_MS - 2);
    dec.feed("\\a", 100 + 3 * REPLY_TIMEOUT_MS - 3);
    dec.feed("\x1b[M", 5000);
    dec.feed(" ", 5000 + REPLY_TIMEOUT_MS - 1);
    dec.feed("!!b", 5000 + 2 * REPLY_TIMEOUT_MS - 2);
    dec.tick(10000);
    EXPECT_EQ(show(dec.out), show({ch('a'), ch('b')}));

    const std::string cut[] = {"\x1b]11;rgb:ffff", "\x1bP1$r", "\x1b_G", "\x1b[M", "\x1b[M !"};
    for (const std::string &c : cut) {
        Decoder d;
        d.feed(c, 100);
        EXPECT_EQ(keydec_wait_ms(d.d, 100), REPLY_TIMEOUT_MS) << c.substr(1);
        d.feed("x", 100 + REPLY_TIMEOUT_MS);
        d.tick(200 + REPLY_TIMEOUT_MS);
        EXPECT_EQ(show(d.out), show({ch('x')})) << c.substr(1);
        EXPECT_EQ(keydec_wait_ms(d.d, 1000), -1) << c.substr(1);
    }
}

} // namespace
