#pragma once
// The kernel command line and the boot stub's own option flags.
#include <stdint.h>

#include "boot/efi/efi_types.h"

extern "C" {

struct efi_loaded_image_protocol;

constexpr uint32_t STUB_CMDLINE_MAX = 2047;

struct stub_options_record {
    uint8_t nokaslr;
    uint8_t noinitrd;
    uint8_t nosoftreserve;
    uint8_t novamap;
    uint8_t disable_early_pci_dma;
};

extern stub_options_record stub_options;

[[nodiscard]] efi_status stub_get_cmdline(efi_loaded_image_protocol* loaded_image, char** cmdline);
[[nodiscard]] efi_status stub_scan_cmdline_options(const char* cmdline);
bool stub_soft_reserve_honoured();
// The UTF-8 command line from the load options, in a pool the caller owns; null
// when the pool cannot be had.
char* stub_load_options_to_cmdline(efi_loaded_image_protocol* loaded_image);
// Splits the word at cursor in place into parameter and value (null without
// "="); returns the start of the next word.
char* stub_split_next_param(char* cursor, char** param, char** value);
bool stub_option_has_word(const char* list, const char* word);
const char* stub_skip_spaces(const char* text);
uint64_t stub_parse_unsigned(const char* text, const char** end, uint32_t base);
}
