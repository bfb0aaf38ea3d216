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
uint64_t stub_parse_unsigned(const char* text, const char** end, uint32_t base);
}
