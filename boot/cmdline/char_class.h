#pragma once
// Byte classes of the command-line scanner.
#include <stdint.h>

constexpr uint8_t CHAR_CLASS_DIGIT = 0x04;
constexpr uint8_t CHAR_CLASS_SPACE = 0x20;
constexpr uint8_t CHAR_CLASS_HEX_LETTER = 0x40;

struct char_class_entries {
    uint8_t entry[256];
    constexpr uint8_t operator[](uint8_t byte) const { return entry[byte]; }
};

extern "C" {
// One set of class bits per byte value.
extern const char_class_entries char_class_table;
}

inline bool char_has_class(char byte, uint8_t classes) {
    return (char_class_table[static_cast<uint8_t>(byte)] & classes) != 0;
}
