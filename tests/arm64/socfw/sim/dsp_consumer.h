#pragma once
// A small DSP consumer, as a driver outside the system would be: bound by
// device tree to "oxa,dsp-sim", its probe creates the "oxa-dsp" child, takes
// the link record from the child's driver data, fills in its handlers and
// opens the channels; its remove closes them and deletes the child. The
// link's exports are bound by name from the loaded oxa_dsp module.
#include <cstdint>
#include <string>
#include <vector>

#include "host/loader.h"
#include "include/tavro/oxa_dsp.h"

namespace tavro::test {

struct dsp_consumer {
    // Registers the consumer driver; 0 or the registration's error.
    [[nodiscard]] static int start(host::loaded_module& link);
    static void stop();
    static dsp_consumer& get();

    int (*request_mbox)(oxa_dsp_ipc*) = nullptr;
    int (*ipc_send)(oxa_dsp_ipc*, uint32_t, uint32_t) = nullptr;
    void (*free_mbox)(oxa_dsp_ipc*) = nullptr;

    platform_device* self = nullptr;   // the consumer's own device
    platform_device* child = nullptr;  // "oxa-dsp"
    oxa_dsp_ipc* ipc = nullptr;
    bool open = false;
    int probe_result = 1;              // last probe's result (1: never probed)
    std::vector<std::string> events;   // "reply" / "request", as the handlers ran
    size_t queued_at_reply = 0;        // messages the reply channel held when the handler ran
};

}  // namespace tavro::test
