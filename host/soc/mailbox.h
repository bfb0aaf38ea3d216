#pragma once
// The host's mailbox layer: controllers registered on a device-tree node,
// channels requested by name from a client's node ("mboxes" with
// "#mbox-cells" of one cell, the channel number, and "mbox-names"), a queue
// of MBOX_TX_QUEUE_LEN messages per channel handed to the controller one at
// a time, receive delivery and the end of each transmission, reported by the
// controller or acknowledged by the client.
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "include/tavro/mailbox.h"

namespace tavro::host::soc {

enum class txdone_method { by_controller, by_client_ack };

class mbox_controller_ops {
public:
    virtual ~mbox_controller_ops() = default;
    // Takes the message (the controller reads it now); 0 or a negative error.
    virtual int send_data(unsigned channel, void* data) = 0;
    virtual int startup(unsigned channel) = 0;
    virtual void shutdown(unsigned channel) = 0;
};

// Registers a controller for the node at `node_path`, one channel per entry
// of `channels` (how its transmissions end); 0, or -EBUSY when the node has
// a controller already.
[[nodiscard]] int mbox_controller_register(const std::string& node_path, mbox_controller_ops* ops,
                                           std::vector<txdone_method> channels);
void mbox_controller_unregister(const std::string& node_path);
// Controller side: a message arrived on a channel; a transmission ended.
void mbox_chan_received(const std::string& node_path, unsigned channel, void* mssg);
void mbox_chan_txdone(const std::string& node_path, unsigned channel, int r);

// What the layer holds, for tests; a channel as "<controller node>:<index>".
std::string mbox_chan_label(const mbox_chan* ch);
size_t mbox_open_channels();
size_t mbox_queued(const std::string& node_path, unsigned channel);
void reset_mailbox();

}  // namespace tavro::host::soc
