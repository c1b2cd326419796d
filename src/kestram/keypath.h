// The keyboard path: every key goes to the port at once; the typed line is mirrored
// for backspace and handed to the history at CR. Also the two string senders.
#pragma once
#include <cstdint>

constexpr int TYPED_SIZE = 1024;

// What a backspace erases of the character that ends at a place of the typed line.
enum class TypedClass : uint8_t {
    None = 0,        // nothing typed there: nothing to erase
    Byte = 1,        // a character of one byte: one BS
    PairPerByte = 2, // the trail of a Shift-JIS pair, the TNC erasing a byte per BS: two BS
    Lead = 11,       // a lead byte still without its trail: one BS
    PairOneBs = 12,  // the trail of a pair that one BS erases whole: one BS, two bytes
};

extern uint8_t typed_line[TYPED_SIZE];
extern TypedClass typed_class[TYPED_SIZE];
extern int16_t typed_len;
extern uint8_t local_echo;
extern uint8_t esc_literal;

void key_to_port(int key);
void send_text_echo(const char *text);
void send_text(const char *text);
void keypath_reset(); // power-on state of this module (tests)
