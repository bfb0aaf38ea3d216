// The DSP mailbox link: a platform driver for the "oxa-dsp" child device
// that a DSP consumer creates, and the operations that open the reply
// ("txdb") and request ("rxdb") doorbell channels, send a word on either and
// close them again. What arrives is handed to the consumer's handlers.
#include "include/tavro/dynamic_debug.h"
#include "include/tavro/host.h"
#include "include/tavro/mailbox.h"
#include "include/tavro/module.h"
#include "include/tavro/oxa_dsp.h"

extern "C" {

static int oxa_dsp_probe(platform_device* pdev) asm("oxa_dsp_probe");
static void oxa_dsp_rx_callback(mbox_client* cl, void* mssg) asm("oxa_dsp_rx_callback");

static platform_driver oxa_dsp_driver asm("oxa_dsp_driver") = {
    .probe = oxa_dsp_probe,
    .remove = nullptr,
    .driver = {.name = "oxa-dsp", .of_match_table = nullptr, .suppress_bind_attrs = false, .owner = nullptr,
               .host_private = nullptr},
};

// Channel names in the consumer's "mbox-names", by channel index.
static const char* const oxa_dsp_chan_names[] asm("oxa_dsp_chan_names") = {
    "txdb",  // OXA_DSP_MBOX_REPLY
    "rxdb",  // OXA_DSP_MBOX_REQUEST
};
static_assert(sizeof(oxa_dsp_chan_names) / sizeof(oxa_dsp_chan_names[0]) == OXA_DSP_MBOX_NUM);

static int oxa_dsp_probe(platform_device* pdev) {
    device* dev = &pdev->dev;
    // The child takes over the consumer's node, where the channels are named.
    device_set_node(dev, dev->parent ? dev->parent->fwnode : nullptr);
    auto* ipc = static_cast<oxa_dsp_ipc*>(devm_kmalloc(dev, sizeof(oxa_dsp_ipc), GFP_KERNEL_ZERO));
    if (!ipc) return -ENOMEM;
    ipc->dev = dev;
    platform_set_drvdata(pdev, ipc);
    dev_dbg(dev, "OXA DSP IPC initialized\n");
    return 0;
}

// Opens one channel; 0 or the request's error (printed unless deferred).
static int oxa_dsp_open_chan(oxa_dsp_ipc* ipc, int idx) asm("oxa_dsp_open_chan");
static int oxa_dsp_open_chan(oxa_dsp_ipc* ipc, int idx) {
    oxa_dsp_chan* c = &ipc->chans[idx];
    c->ipc = ipc;
    c->cl.dev = ipc->dev;
    c->cl.tx_block = false;
    c->cl.knows_txdone = false;
    c->cl.rx_callback = oxa_dsp_rx_callback;
    c->cl.tx_prepare = nullptr;
    c->idx = idx;
    c->ch = mbox_request_channel_byname(&c->cl, oxa_dsp_chan_names[idx]);
    if (!IS_ERR(c->ch)) return 0;
    int ret = static_cast<int>(PTR_ERR(c->ch));
    if (ret != -EPROBE_DEFER)
        _dev_err(ipc->dev, "Failed to request mbox chan %s ret %d\n", oxa_dsp_chan_names[idx], ret);
    return ret;
}

int oxa_dsp_request_mbox(oxa_dsp_ipc* ipc) {
    int ret = oxa_dsp_open_chan(ipc, OXA_DSP_MBOX_REPLY);
    if (ret) return ret;
    ret = oxa_dsp_open_chan(ipc, OXA_DSP_MBOX_REQUEST);
    if (ret) {
        mbox_free_channel(ipc->chans[OXA_DSP_MBOX_REPLY].ch);
        return ret;
    }
    dev_dbg(ipc->dev, "OXA DSP IPC mailbox channels requested\n");
    return 0;
}

int oxa_dsp_ipc_send(oxa_dsp_ipc* ipc, uint32_t idx, uint32_t msg) {
    if (idx > OXA_DSP_MBOX_REQUEST) return -EINVAL;
    // The mailbox layer keeps the pointer until the controller takes the
    // word, so each send gets its own slot of the channel's ring; a refused
    // send gives its slot back unless another send took the next one since.
    uint32_t* next = &ipc->msgs.next[idx];
    uint32_t n = __atomic_fetch_add(next, 1, __ATOMIC_RELAXED);
    uint32_t* word = &ipc->msgs.words[idx][n % OXA_DSP_MSG_SLOTS];
    *word = msg;
    int r = mbox_send_message(ipc->chans[idx].ch, word);
    if (r < 0) {
        uint32_t taken = n + 1;
        __atomic_compare_exchange_n(next, &taken, n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
        return r;
    }
    return 0;
}

static void oxa_dsp_rx_callback(mbox_client* cl, void* mssg) {
    (void)mssg;
    oxa_dsp_chan* c = reinterpret_cast<oxa_dsp_chan*>(reinterpret_cast<char*>(cl) - offsetof(oxa_dsp_chan, cl));
    oxa_dsp_ipc* ipc = c->ipc;
    if (c->idx == OXA_DSP_MBOX_REPLY) {
        ipc->ops->handle_reply(ipc);
        mbox_client_txdone(c->ch, 0);
    } else if (c->idx == OXA_DSP_MBOX_REQUEST) {
        ipc->ops->handle_request(ipc);
    } else {
        _dev_err(cl->dev, "wrong mbox chan %d\n", c->idx);
    }
}

void oxa_dsp_free_mbox(oxa_dsp_ipc* ipc) {
    mbox_free_channel(ipc->chans[OXA_DSP_MBOX_REPLY].ch);
    mbox_free_channel(ipc->chans[OXA_DSP_MBOX_REQUEST].ch);
    dev_dbg(ipc->dev, "OXA DSP IPC mailbox channels freed\n");
}

static int __init oxa_dsp_driver_init(void) asm("oxa_dsp_driver_init");
static int __init oxa_dsp_driver_init(void) { return __platform_driver_register(&oxa_dsp_driver, THIS_MODULE); }

}  // extern "C"

module_init(oxa_dsp_driver_init);
