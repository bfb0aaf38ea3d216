/*
 * Constructing the object registers it as a node's controller, after which the mailbox layer
 * drives it through send_data, startup and shutdown. In the other direction, a test calls ring or
 * complete, which report to the layer by path and channel. The per-channel vectors get their size
 * from the channel list and are reached with at(), so a channel outside it throws.
 */
#include "tests/arm64/socfw/sim/mbox_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/arm64/socfw/sim/host_call_trace.h"

namespace tavro::test {

mbox_sim::mbox_sim(std::string node_path, std::vector<host::soc::txdone_method> channels)
    : path(std::move(node_path)),
      taken(channels.size()),
      startups(channels.size()),
      shutdowns(channels.size()),
      startup_error(channels.size()) {
    registered = host::soc::mbox_controller_register(path, this, std::move(channels));
}

mbox_sim::~mbox_sim() {
    // An object whose registration failed doesn't own the path, so it must not unregister it.
    if (registered == 0) host::soc::mbox_controller_unregister(path);
}

int mbox_sim::send_data(unsigned channel, void* data) {
    // The count is shared by the channels: with 2, the next two calls return -EBUSY.
    if (refuse_words > 0) {
        --refuse_words;
        trace::note("controller " + path + ":" + std::to_string(channel) + " busy");
        return -EBUSY;
    }
    uint32_t word;
    std::memcpy(&word, data, sizeof word);
    taken.at(channel).push_back(word);
    char w[16];
    std::snprintf(w, sizeof w, "0x%x", word);
    trace::note("controller " + path + ":" + std::to_string(channel) + " takes " + w);
    return 0;
}

int mbox_sim::startup(unsigned channel) {
    if (int e = startup_error.at(channel)) return e;
    ++startups.at(channel);
    return 0;
}

void mbox_sim::shutdown(unsigned channel) { ++shutdowns.at(channel); }

void mbox_sim::ring(unsigned channel) {
    trace::entry_void("controller " + path + ":" + std::to_string(channel) + " rings",
                      [&] { host::soc::mbox_chan_received(path, channel, nullptr); });
}

void mbox_sim::complete(unsigned channel, int r) {
    trace::entry_void("controller " + path + ":" + std::to_string(channel) + " done",
                      [&] { host::soc::mbox_chan_txdone(path, channel, r); });
}

}  // namespace tavro::test
