#pragma once
// What the test-only stand-in of the pin-control core module records of each
// call of its probe; shared by the stand-in and the tests that read it.
#include <stdint.h>

#include "include/tavro/brcmstb_pinctrl.h"

inline constexpr unsigned BRCMSTB_STAND_IN_MAX_CALLS = 16;

struct brcmstb_stand_in_call {
    const platform_device* pdev;
    const brcmstb_pdata* pdata;  // the device's match data as the core sees it
    int result;                  // what the probe returned
    int reserved;
};
static_assert(sizeof(brcmstb_stand_in_call) == 24);

struct brcmstb_stand_in_log {
    uint32_t count;  // calls so far (records kept for the first MAX_CALLS)
    int next_result;  // returned by calls with match data (set by the tests)
    brcmstb_stand_in_call calls[BRCMSTB_STAND_IN_MAX_CALLS];
};
static_assert(sizeof(brcmstb_stand_in_log) == 8 + 24 * BRCMSTB_STAND_IN_MAX_CALLS);
