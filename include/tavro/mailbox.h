#pragma once
// Host interface for mailbox clients: channels requested by name from the
// client device's firmware node, non-blocking sends, receive callbacks and
// transmit-done reports; plus the platform-device calls a mailbox consumer
// uses to create its child devices.
#include <stddef.h>

#include "include/tavro/host.h"

// The host's channel record (opaque to clients).
struct mbox_chan;

struct mbox_client {
    device* dev;
    bool tx_block;
    unsigned long tx_tout;
    bool knows_txdone;
    void (*rx_callback)(mbox_client* cl, void* mssg);
    void (*tx_prepare)(mbox_client* cl, void* mssg);
    void (*tx_done)(mbox_client* cl, void* mssg, int r);
};
static_assert(sizeof(mbox_client) == 56);
static_assert(offsetof(mbox_client, rx_callback) == 32);

// Messages a channel holds (in flight and queued) before a send is refused.
inline constexpr unsigned MBOX_TX_QUEUE_LEN = 20;
inline constexpr int PLATFORM_DEVID_NONE = -1;

extern "C" {
mbox_chan* mbox_request_channel_byname(mbox_client* cl, const char* name);
int mbox_send_message(mbox_chan* chan, void* mssg);
void mbox_client_txdone(mbox_chan* chan, int r);
void mbox_free_channel(mbox_chan* chan);

void device_set_node(device* dev, fwnode_handle* fwnode);
platform_device* platform_device_register_data(device* parent, const char* name, int id, const void* data,
                                               size_t size);
void platform_device_unregister(platform_device* pdev);
}
