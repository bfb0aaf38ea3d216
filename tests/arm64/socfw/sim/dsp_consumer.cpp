#include "tests/arm64/socfw/sim/dsp_consumer.h"

#include "host/registry.h"
#include "host/soc/mailbox.h"

namespace tavro::test {
namespace {
dsp_consumer state;

template <typename F>
F host_call(const char* name) {
    const host::host_export* e = host::find_host_export(name);
    return e ? reinterpret_cast<F>(const_cast<void*>(e->address)) : nullptr;
}

void on_reply(oxa_dsp_ipc* ipc) {
    auto* c = static_cast<dsp_consumer*>(ipc->private_data);
    c->events.push_back("reply");
    c->queued_at_reply = host::soc::mbox_queued("/mailbox@0", OXA_DSP_MBOX_REPLY);
}
void on_request(oxa_dsp_ipc* ipc) { static_cast<dsp_consumer*>(ipc->private_data)->events.push_back("request"); }

oxa_dsp_ops consumer_ops = {.handle_reply = on_reply, .handle_request = on_request};

int consumer_probe(platform_device* pdev) {
    static auto register_data =
        host_call<platform_device* (*)(device*, const char*, int, const void*, size_t)>("platform_device_register_data");
    static auto unregister = host_call<void (*)(platform_device*)>("platform_device_unregister");
    dsp_consumer& c = state;
    c.self = pdev;
    platform_device* child = register_data(&pdev->dev, "oxa-dsp", PLATFORM_DEVID_NONE, nullptr, 0);
    if (IS_ERR(child)) return c.probe_result = static_cast<int>(PTR_ERR(child));
    auto* ipc = static_cast<oxa_dsp_ipc*>(platform_get_drvdata(child));
    if (!ipc) {  // the link did not bind
        unregister(child);
        return c.probe_result = -EPROBE_DEFER;
    }
    ipc->ops = &consumer_ops;
    ipc->private_data = &c;
    if (int r = c.request_mbox(ipc)) {
        unregister(child);
        return c.probe_result = r;
    }
    c.child = child;
    c.ipc = ipc;
    c.open = true;
    return c.probe_result = 0;
}

void consumer_remove(platform_device*) {
    static auto unregister = host_call<void (*)(platform_device*)>("platform_device_unregister");
    dsp_consumer& c = state;
    if (c.open) c.free_mbox(c.ipc);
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

int dsp_consumer::start(host::loaded_module& link) {
    state = dsp_consumer{};
    state.request_mbox = link_export<int (*)(oxa_dsp_ipc*)>(link, "oxa_dsp_request_mbox");
    state.ipc_send = link_export<int (*)(oxa_dsp_ipc*, uint32_t, uint32_t)>(link, "oxa_dsp_ipc_send");
    state.free_mbox = link_export<void (*)(oxa_dsp_ipc*)>(link, "oxa_dsp_free_mbox");
    if (!state.request_mbox || !state.ipc_send || !state.free_mbox) return -ENOENT;
    static auto reg = host_call<int (*)(platform_driver*, module*)>("__platform_driver_register");
    return reg(&consumer_driver, nullptr);
}

void dsp_consumer::stop() {
    static auto unreg = host_call<void (*)(platform_driver*)>("platform_driver_unregister");
    unreg(&consumer_driver);
}

dsp_consumer& dsp_consumer::get() { return state; }

}  // namespace tavro::test
