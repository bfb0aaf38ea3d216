// Byte classes: white space (0x09-0x0D, 0x20, 0xA0), decimal digits and the
// hexadecimal letters; computed at compile time, no run-time initialisation.
#include "boot/cmdline/char_class.h"

namespace {

constexpr char_class_entries make_char_classes() {
    char_class_entries t{};
    for (uint32_t b = 0x09; b <= 0x0D; ++b) t.entry[b] |= CHAR_CLASS_SPACE;
    t.entry[0x20] |= CHAR_CLASS_SPACE;
    t.entry[0xA0] |= CHAR_CLASS_SPACE;
    for (uint32_t b = '0'; b <= '9'; ++b) t.entry[b] |= CHAR_CLASS_DIGIT;
    for (uint32_t b = 'A'; b <= 'F'; ++b) t.entry[b] |= CHAR_CLASS_HEX_LETTER;
    for (uint32_t b = 'a'; b <= 'f'; ++b) t.entry[b] |= CHAR_CLASS_HEX_LETTER;
    return t;
}

}  // namespace

extern "C" constinit const char_class_entries char_class_table = make_char_classes();

static_assert(make_char_classes()[0] == 0);
static_assert(make_char_classes()[0xA0] == CHAR_CLASS_SPACE);
static_assert(make_char_classes()['f'] == CHAR_CLASS_HEX_LETTER);
