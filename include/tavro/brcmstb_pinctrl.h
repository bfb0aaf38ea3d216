#pragma once
// Description records that a set-top-box pin-controller module hands to the
// generic pin-control core module `brcmstbpinctrl` as a device's match data,
// and the core's probe. The core reads these layouts, so they are pinned.
#include <stddef.h>
#include <stdint.h>

#include "include/tavro/host.h"
#include "include/tavro/pinctrl.h"

// Per pin number: where its 4-bit function-select and 2-bit pad fields sit.
struct pin_regs {
    uint16_t mux_bit;  // 0x8000 | bit offset of the field; 0 for none
    uint16_t pad_bit;  // bit offset of the field; 0xffff for none
};
static_assert(sizeof(pin_regs) == 4);

inline constexpr uint16_t BRCMSTB_MUX_BIT_VALID = 0x8000;
inline constexpr uint16_t BRCMSTB_PAD_BIT_NONE = 0xffff;

// Per leading pin number: the functions its alternates 1 to n_funcs provide.
struct brcmstb_pin_funcs {
    uint32_t func_mask;
    const uint8_t* funcs;
    uint32_t n_funcs;
};
static_assert(sizeof(brcmstb_pin_funcs) == 24);
static_assert(offsetof(brcmstb_pin_funcs, funcs) == 8);
static_assert(offsetof(brcmstb_pin_funcs, n_funcs) == 16);

struct brcmstb_pdata {
    const pinctrl_desc* pctl_desc;
    const pinctrl_gpio_range* gpio_range;
    const struct pin_regs* pin_regs;  // the member shares the record type's name
    const brcmstb_pin_funcs* pin_funcs;
    uint32_t func_count;
    uint32_t func_gpio;
    const char* const* func_names;
};
static_assert(sizeof(brcmstb_pdata) == 48);
static_assert(offsetof(brcmstb_pdata, pin_funcs) == 24);
static_assert(offsetof(brcmstb_pdata, func_count) == 32);
static_assert(offsetof(brcmstb_pdata, func_gpio) == 36);
static_assert(offsetof(brcmstb_pdata, func_names) == 40);

extern "C" int brcmstb_pinctrl_probe(platform_device* pdev);
