#pragma once
// A small DSP consumer, as a driver outside the system would be: bound by
// device tree to "oxa,dsp-sim", its probe creates the "oxa-dsp" child, takes
// the link record from the child's driver data, fills in its handlers and
// opens the channels; its remove closes them and deletes the child. The
// link's exports are bound by name from the loaded oxa_dsp module and called
// through request(), send() and free(), which put each call and its result
// into the host-call record, as the handlers do when they run.
#include <cstdint>

#include "host/loader.h"
#include "include/tavro/oxa_dsp.h"

namespace tavro::test {

struct dsp_consumer {
    // Registers the consumer driver; 0 or the registration's error. Without
    // `open_in_probe` the probe stops once the link record is set up.
    [[nodiscard]] static int start(host::loaded_module& link, bool open_in_probe = true);
    static void stop();
    static dsp_consumer& get();

    [[nodiscard]] int request(oxa_dsp_ipc* link);
    [[nodiscard]] int send(oxa_dsp_ipc* link, uint32_t idx, uint32_t msg);
    void free(oxa_dsp_ipc* link);

    int (*request_mbox)(oxa_dsp_ipc*) = nullptr;
    int (*ipc_send)(oxa_dsp_ipc*, uint32_t, uint32_t) = nullptr;
    void (*free_mbox)(oxa_dsp_ipc*) = nullptr;

    platform_device* self = nullptr;   // the consumer's own device
    platform_device* child = nullptr;  // "oxa-dsp"
    oxa_dsp_ipc* ipc = nullptr;
    bool open = false;                 // channels open (a request succeeded, no free since)
    bool open_in_probe = true;
    int probe_result = 1;              // last probe's result (1: never probed)
};

}  // namespace tavro::test
