#pragma once
// The DSP mailbox link as its consumer sees it: the link record that the
// "oxa-dsp" child device holds as driver data, the handlers the consumer
// fills in, and the module's exports.
#include <stddef.h>
#include <stdint.h>

#include "include/tavro/mailbox.h"

enum {
    OXA_DSP_MBOX_REPLY = 0,
    OXA_DSP_MBOX_REQUEST = 1,
    OXA_DSP_MBOX_NUM = 2,
};

// Words a channel keeps for sends the controller has not taken yet: one more
// than the mailbox layer holds, so a new send never rewrites a pending word.
inline constexpr unsigned OXA_DSP_MSG_SLOTS = MBOX_TX_QUEUE_LEN + 1;

struct oxa_dsp_ipc;

struct oxa_dsp_chan {
    oxa_dsp_ipc* ipc;
    mbox_client cl;
    mbox_chan* ch;
    int32_t idx;
};
static_assert(sizeof(oxa_dsp_chan) == 80);
static_assert(offsetof(oxa_dsp_chan, cl) == 8);
static_assert(offsetof(oxa_dsp_chan, ch) == 64);
static_assert(offsetof(oxa_dsp_chan, idx) == 72);

struct oxa_dsp_ops {
    void (*handle_reply)(oxa_dsp_ipc* ipc);
    void (*handle_request)(oxa_dsp_ipc* ipc);
};

// Storage of sent words, per channel, behind the consumer's members.
struct oxa_dsp_msg_store {
    uint32_t next[OXA_DSP_MBOX_NUM];
    uint32_t words[OXA_DSP_MBOX_NUM][OXA_DSP_MSG_SLOTS];
};

struct oxa_dsp_ipc {
    device* dev;
    oxa_dsp_ops* ops;
    oxa_dsp_chan chans[OXA_DSP_MBOX_NUM];
    void* private_data;
    oxa_dsp_msg_store msgs;
};
static_assert(offsetof(oxa_dsp_ipc, ops) == 8);
static_assert(offsetof(oxa_dsp_ipc, chans) == 16);
static_assert(offsetof(oxa_dsp_ipc, private_data) == 176);
static_assert(offsetof(oxa_dsp_ipc, msgs) == 184);

extern "C" {
int oxa_dsp_request_mbox(oxa_dsp_ipc* ipc);
int oxa_dsp_ipc_send(oxa_dsp_ipc* ipc, uint32_t idx, uint32_t msg);
void oxa_dsp_free_mbox(oxa_dsp_ipc* ipc);
}
