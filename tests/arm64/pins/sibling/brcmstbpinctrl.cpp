// Test-only stand-in of the generic set-top-box pin-control core module: it
// exports the core's probe, takes the device's match data as the description
// record and records what each call was handed. Never shipped.
#include "include/tavro/host.h"
#include "include/tavro/module.h"
#include "include/tavro/device_match.h"
#include "tests/arm64/pins/sibling/stand_in.h"

extern "C" {
brcmstb_stand_in_log brcmstb_stand_in_calls;

int brcmstb_pinctrl_probe(platform_device* pdev) {
    const auto* pdata = static_cast<const brcmstb_pdata*>(device_get_match_data(&pdev->dev));
    // A device without a description record cannot be driven.
    int result = pdata ? brcmstb_stand_in_calls.next_result : -EINVAL;
    uint32_t n = brcmstb_stand_in_calls.count++;
    if (n < BRCMSTB_STAND_IN_MAX_CALLS)
        brcmstb_stand_in_calls.calls[n] = {.pdev = pdev, .pdata = pdata, .result = result, .reserved = 0};
    return result;
}
}
