#pragma once
// Simulated doorbell mailbox controller: a node's channels, each taking one
// 32-bit word when the mailbox layer hands it a message (read at that
// moment, not at the send), with start-up and shut-down counts, a way to
// ring a channel towards its client, and knobs for a channel that fails to
// start and a controller that refuses to take a word (the layer keeps it
// queued). What it takes and rings goes into the host-call record.
#include <cstdint>
#include <string>
#include <vector>

#include "host/soc/mailbox.h"

namespace tavro::test {

class mbox_sim : public host::soc::mbox_controller_ops {
public:
    mbox_sim(std::string node_path, std::vector<host::soc::txdone_method> channels);
    ~mbox_sim() override;
    mbox_sim(const mbox_sim&) = delete;
    mbox_sim& operator=(const mbox_sim&) = delete;

    int send_data(unsigned channel, void* data) override;
    int startup(unsigned channel) override;
    void shutdown(unsigned channel) override;

    // The remote side rings a channel; the controller ends a transmission.
    void ring(unsigned channel);
    void complete(unsigned channel, int r = 0);

    std::string path;
    int registered;                            // result of the registration
    std::vector<std::vector<uint32_t>> taken;  // words taken, per channel
    std::vector<unsigned> startups, shutdowns;
    std::vector<int> startup_error;            // knob: a channel's start-up fails with this (0: starts)
    int refuse_words = 0;                      // knob: the next this many words are not taken (busy)
};

}  // namespace tavro::test
