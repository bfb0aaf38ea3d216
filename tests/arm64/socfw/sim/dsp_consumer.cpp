/*
 * Runs a platform driver against a loaded link module, with one static record shared by the driver
 * callbacks and the test. start() resets that record, binds the link's exports and registers the
 * driver; the probe then creates the child device, takes the link record from its driver data and
 * may open the channels. Calls into the link go through request(), send() and free(), which trace
 * them and, for request() and free(), keep the open flag that remove relies on.
 */
#include "tests/arm64/socfw/sim/dsp_consumer.h"

#include <cstdio>

#include "host/registry.h"
#include "tests/arm64/socfw/sim/host_call_trace.h"

namespace tavro::test {
namespace {
// The platform callbacks receive just a platform_device, so probe and remove find their data here.
dsp_consumer state;

// Gives null for a name the registry lacks. F must match the export's real signature, as the cast
// checks nothing.
template <typename F>
F host_call(const char* name) {
    const host::host_export* e = host::find_host_export(name);
    return e ? reinterpret_cast<F>(const_cast<void*>(e->address)) : nullptr;
}

void on_reply(oxa_dsp_ipc* ipc) { trace::note("handle_reply(" + trace::pointer(ipc) + ")"); }
void on_request(oxa_dsp_ipc* ipc) { trace::note("handle_request(" + trace::pointer(ipc) + ")"); }

// Names the link record and its channels' clients in the record.
void name_link(oxa_dsp_ipc* ipc) {
    trace::name_range(ipc, sizeof *ipc, [](size_t off) {
        for (size_t i = 0; i < OXA_DSP_MBOX_NUM; ++i) {
            size_t cl = offsetof(oxa_dsp_ipc, chans) + i * sizeof(oxa_dsp_chan) + offsetof(oxa_dsp_chan, cl);
            if (off == cl) return "link.chans[" + std::to_string(i) + "].cl";
        }
        return off ? "link+" + std::to_string(off) : std::string("link");
    });
}

// Has static storage because the link record keeps its address after the probe returns.
oxa_dsp_ops consumer_ops = {.handle_reply = on_reply, .handle_request = on_request};

int consumer_probe(platform_device* pdev) {
    static auto register_data =
        host_call<platform_device* (*)(device*, const char*, int, const void*, size_t)>("platform_device_register_data");
    static auto unregister = host_call<void (*)(platform_device*)>("platform_device_unregister");
    dsp_consumer& c = state;
    c.self = pdev;
    platform_device* child = register_data(&pdev->dev, "oxa-dsp", PLATFORM_DEVID_NONE, nullptr, 0);
    // A failed registration comes back as an error pointer; PTR_ERR turns it into the negative
    // errno the probe returns.
    if (IS_ERR(child)) return c.probe_result = static_cast<int>(PTR_ERR(child));
    auto* ipc = static_cast<oxa_dsp_ipc*>(platform_get_drvdata(child));
    if (!ipc) {  // the link did not bind
        unregister(child);
        return c.probe_result = -EPROBE_DEFER;
    }
    // Handlers and names are set before the channels open, so a message that arrives during the
    // request finds its handler and is traced by name.
    ipc->ops = &consumer_ops;
    ipc->private_data = &c;
    name_link(ipc);
    if (c.open_in_probe) {
        if (int r = c.request(ipc)) {
            unregister(child);
            return c.probe_result = r;
        }
    }
    // Stored on success alone: after a failed probe both pointers stay null.
    c.child = child;
    c.ipc = ipc;
    return c.probe_result = 0;
}

void consumer_remove(platform_device*) {
    static auto unregister = host_call<void (*)(platform_device*)>("platform_device_unregister");
    dsp_consumer& c = state;
    // The channels close before the child goes, because the link record came from the child's
    // driver data.
    if (c.open) c.free(c.ipc);
    if (c.child) unregister(c.child);
    c.open = false;
    c.child = nullptr;
    c.ipc = nullptr;
}

const of_device_id consumer_match[] = {
    {.name = "", .type = "", .compatible = "oxa,dsp-sim", .data = nullptr},
    {},
};

platform_driver consumer_driver = {
    .probe = consumer_probe,
    .remove = consumer_remove,
    .driver = {.name = "dsp-consumer", .of_match_table = consumer_match, .suppress_bind_attrs = false,
               .owner = nullptr, .host_private = nullptr},
};

template <typename F>
F link_export(host::loaded_module& m, const char* name) {
    for (auto& e : m.exports)
        if (e.name == name) return reinterpret_cast<F>(e.address);
    return nullptr;
}
}  // namespace

int dsp_consumer::start(host::loaded_module& link, bool open_in_probe) {
    state = dsp_consumer{};
    state.open_in_probe = open_in_probe;
    state.request_mbox = link_export<int (*)(oxa_dsp_ipc*)>(link, "oxa_dsp_request_mbox");
    state.ipc_send = link_export<int (*)(oxa_dsp_ipc*, uint32_t, uint32_t)>(link, "oxa_dsp_ipc_send");
    state.free_mbox = link_export<void (*)(oxa_dsp_ipc*)>(link, "oxa_dsp_free_mbox");
    // Checked before registering, since registration can run the probe at once and that calls
    // through request_mbox.
    if (!state.request_mbox || !state.ipc_send || !state.free_mbox) return -ENOENT;
    static auto reg = host_call<int (*)(platform_driver*, module*)>("__platform_driver_register");
    return reg(&consumer_driver, nullptr);
}

void dsp_consumer::stop() {
    static auto unreg = host_call<void (*)(platform_driver*)>("platform_driver_unregister");
    unreg(&consumer_driver);
}

dsp_consumer& dsp_consumer::get() { return state; }

int dsp_consumer::request(oxa_dsp_ipc* link) {
    int r = trace::entry("oxa_dsp_request_mbox(" + trace::pointer(link) + ")", [&] { return request_mbox(link); });
    // A failed request leaves the flag as it was.
    if (r == 0) open = true;
    return r;
}

int dsp_consumer::send(oxa_dsp_ipc* link, uint32_t idx, uint32_t msg) {
    char m[16];
    std::snprintf(m, sizeof m, "0x%x", msg);
    return trace::entry("oxa_dsp_ipc_send(" + trace::pointer(link) + ", " + std::to_string(idx) + ", " + m + ")",
                        [&] { return ipc_send(link, idx, msg); });
}

void dsp_consumer::free(oxa_dsp_ipc* link) {
    trace::entry_void("oxa_dsp_free_mbox(" + trace::pointer(link) + ")", [&] { free_mbox(link); });
    open = false;
}

}  // namespace tavro::test
