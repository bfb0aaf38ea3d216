/*
 * Connects mailbox clients with the controllers that carry their messages. A request resolves a
 * name in the client's device-tree node to a controller path and channel number, then claims that
 * channel. Sent messages wait in the channel's queue: submit hands over the first one, and tick,
 * run when a transmission ends, removes it, starts the next and tells the client. All state hangs
 * off the controllers() map, so controllers must be registered before clients can get channels,
 * and removing one destroys its channel records.
 */
#include "host/soc/mailbox.h"

#include <libfdt.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "host/el1.h"
#include "host/faults.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/registry.h"
#include "include/tavro/energy_model.h"

// One channel and its single client; a non-null cl marks it as taken. While in_flight is set, the
// front of the queue is with the controller and stays there until tick removes it.
struct mbox_chan {
    // Plain back pointer, valid for the channel's whole life because the controller owns the
    // channel and does not move in memory.
    struct controller* owner;
    unsigned index;
    mbox_client* cl = nullptr;
    tavro::host::soc::txdone_method txdone;
    std::deque<void*> queue;  // queued messages, the one in flight first
    bool in_flight = false;
};

// Owns its channels but not ops, which must stay alive for as long as the controller is
// registered.
struct controller {
    std::string path;
    tavro::host::soc::mbox_controller_ops* ops;
    std::vector<std::unique_ptr<mbox_chan>> chans;
};

namespace tavro::host::soc {
namespace {
std::map<std::string, std::unique_ptr<controller>>& controllers() {
    static std::map<std::string, std::unique_ptr<controller>> c;
    return c;
}

mbox_chan* find_chan(const std::string& path, unsigned channel) {
    auto it = controllers().find(path);
    if (it == controllers().end() || channel >= it->second->chans.size()) return nullptr;
    return it->second->chans[channel].get();
}

// Hands the first queued message to the controller if none is in flight.
void submit(mbox_chan* ch) {
    if (ch->in_flight || ch->queue.empty()) return;
    // A refused message stays at the front and is offered again at the next send. Controllers must
    // report the end of a transmission after send_data returns, since in_flight is still unset
    // during the call and tick would ignore the report.
    if (ch->owner->ops->send_data(ch->index, ch->queue.front()) == 0) ch->in_flight = true;
}

// Ends the current transmission with result r, which is only passed to the client: a failed
// message is not sent again. Without a message in flight the call does nothing.
void tick(mbox_chan* ch, int r) {
    if (!ch->in_flight) return;
    void* mssg = ch->queue.front();
    ch->queue.pop_front();
    ch->in_flight = false;
    // The next message starts before the client hears of the finished one, so its callback already
    // sees the queue moved on, and the controller is not left idle meanwhile.
    submit(ch);
    if (ch->cl && ch->cl->tx_done) ch->cl->tx_done(ch->cl, mssg, r);
}

// A channel record of a registered controller; anything else is a client's
// fault, reported instead of followed.
bool known(const mbox_chan* ch) {
    // Only addresses are compared, so null, an error pointer or a channel of a removed controller
    // is rejected without being read.
    for (auto& [path, c] : controllers())
        for (auto& own : c->chans)
            if (own.get() == ch) return true;
    return false;
}
bool usable(const mbox_chan* ch, const char* call) {
    if (known(ch)) return true;
    log_add(3, std::string("mailbox: ") + call + " on an unknown channel");
    return false;
}

std::string client_name(const mbox_client* cl) { return cl ? device_identity(cl->dev) : "(no client)"; }
}  // namespace

int mbox_controller_register(const std::string& node_path, mbox_controller_ops* ops,
                             std::vector<txdone_method> channels) {
    // One controller per path; the path must equal the full tree path of the node, since requests
    // look it up that way.
    if (!ops || controllers().count(node_path)) return -EBUSY;
    auto c = std::make_unique<controller>();
    c->path = node_path;
    c->ops = ops;
    // Channel numbers follow the order of the vector. The owner pointer taken from c stays valid
    // after the move into the map, which transfers ownership without relocating the controller.
    for (unsigned i = 0; i < channels.size(); ++i)
        c->chans.push_back(std::make_unique<mbox_chan>(mbox_chan{.owner = c.get(), .index = i, .txdone = channels[i]}));
    controllers()[node_path] = std::move(c);
    return 0;
}

// Destroys the channels directly, without calling shutdown or tx_done. Client calls on a channel
// they still hold are then reported as unknown.
void mbox_controller_unregister(const std::string& node_path) { controllers().erase(node_path); }

// Received messages are not queued: the client's callback runs within this call, and a message for
// an unclaimed or nonexistent channel is logged and dropped.
void mbox_chan_received(const std::string& node_path, unsigned channel, void* mssg) {
    mbox_chan* ch = find_chan(node_path, channel);
    if (!ch || !ch->cl) {
        log_add(4, "mailbox " + node_path + ": message on channel " + std::to_string(channel) + " without client");
        return;
    }
    if (ch->cl->rx_callback) ch->cl->rx_callback(ch->cl, mssg);
}

void mbox_chan_txdone(const std::string& node_path, unsigned channel, int r) {
    mbox_chan* ch = find_chan(node_path, channel);
    if (!ch) return;
    // Each channel has one party that ends its transmissions. Accepting the other as well could
    // finish the next message too early.
    if (ch->txdone != txdone_method::by_controller) {
        log_add(3, "mailbox " + node_path + ": controller can't run the TX ticker");
        return;
    }
    tick(ch, r);
}

std::string mbox_chan_label(const mbox_chan* ch) {
    for (auto& [path, c] : controllers())
        for (auto& own : c->chans)
            if (own.get() == ch) return path + ":" + std::to_string(own->index);
    return "unknown channel";
}

size_t mbox_open_channels() {
    size_t n = 0;
    for (auto& [path, c] : controllers())
        for (auto& ch : c->chans) n += ch->cl != nullptr;
    return n;
}

size_t mbox_queued(const std::string& node_path, unsigned channel) {
    mbox_chan* ch = find_chan(node_path, channel);
    return ch ? ch->queue.size() : 0;
}

void reset_mailbox() { controllers().clear(); }

}  // namespace tavro::host::soc

using namespace tavro::host;
using namespace tavro::host::soc;

extern "C" {

// The channel that entry `name` of the client node's "mbox-names" names in
// its "mboxes"; -EPROBE_DEFER while no controller is registered for the
// referred node, -EBUSY when another client holds the channel.
static mbox_chan* host_mbox_request_channel_byname(mbox_client* cl, const char* name) {
    // The caller gets errors encoded in the pointer, so it must test for an error pointer and not
    // for null.
    auto err = [](int e) { return static_cast<mbox_chan*>(ERR_PTR(e)); };
    if (int e = fault_check("mbox_request_channel_byname")) return err(e);
    if (!cl || !cl->dev || !cl->dev->fwnode || !name) return err(-ENODEV);
    // The position in "mbox-names" selects the entry in "mboxes". With names "tx", "rx" and <&mb 0
    // &mb 1>, "rx" gives index 1 and so channel 1 of mb.
    int index = fwnode_property_match_string(cl->dev->fwnode, "mbox-names", name);
    if (index < 0) {
        log_add(3, client_name(cl) + ": mailbox channel " + name + " not found");
        return err(-EINVAL);
    }
    fwnode_reference_args args{};
    if (fwnode_property_get_reference_args(cl->dev->fwnode, "mboxes", "#mbox-cells", 0,
                                           static_cast<unsigned>(index), &args))
        return err(-ENODEV);
    const auto* target = reinterpret_cast<const device_node*>(args.fwnode);
    auto it = controllers().find(target->full_name);
    // Deferring lets the client's probe be tried again once the controller has been registered.
    if (it == controllers().end()) return err(-EPROBE_DEFER);
    // The single argument cell is the channel number and comes from the tree, so it is checked
    // before it indexes chans.
    if (args.nargs != 1 || args.args[0] >= it->second->chans.size()) return err(-EINVAL);
    mbox_chan* ch = it->second->chans[args.args[0]].get();
    if (ch->cl) return err(-EBUSY);
    // Startup runs before the channel is claimed, so a failure leaves it free for another request.
    if (int e = it->second->ops->startup(ch->index)) return err(e);
    // The client record is kept by pointer and must stay valid until the channel is freed.
    ch->cl = cl;
    ch->queue.clear();
    ch->in_flight = false;
    return ch;
}

// Queues a message; a non-negative token, -ENOBUFS when the queue is full.
static int host_mbox_send_message(mbox_chan* chan, void* mssg) {
    if (int e = fault_check("mbox_send_message")) return e;
    if (!usable(chan, "send") || !chan->cl) return -EINVAL;
    // The message in flight is still in the queue and counts towards the limit.
    if (chan->queue.size() >= MBOX_TX_QUEUE_LEN) return -ENOBUFS;
    // The token is the queue length before this message: 0 on an idle channel, 1 if one is still
    // in flight. Tokens repeat, so they do not identify a message.
    int token = static_cast<int>(chan->queue.size());
    chan->queue.push_back(mssg);
    submit(chan);
    return token;
}

static void host_mbox_client_txdone(mbox_chan* chan, int r) {
    (void)fault_check("mbox_client_txdone");
    if (!usable(chan, "txdone")) return;
    // The counterpart of the check in mbox_chan_txdone: only channels set up for client
    // acknowledgement may be ended from here.
    if (chan->txdone != txdone_method::by_client_ack) {
        log_add(3, client_name(chan->cl) + ": Client can't run the TX ticker");
        return;
    }
    tick(chan, r);
}

static void host_mbox_free_channel(mbox_chan* chan) {
    (void)fault_check("mbox_free_channel");
    // A channel already freed has no client, so freeing it twice stops here and shutdown is not
    // called again.
    if (!usable(chan, "free") || !chan->cl) return;
    // Messages not yet taken are dropped with the channel.
    for (void* m : chan->queue)
        if (chan->cl->tx_done) chan->cl->tx_done(chan->cl, m, -ESHUTDOWN);
    // The message in flight was among those reported with -ESHUTDOWN, so the flag is cleared too;
    // an end reported later is then ignored by tick.
    chan->queue.clear();
    chan->in_flight = false;
    chan->owner->ops->shutdown(chan->index);
    // Detached last, because the loop above needs the client's callback, and the channel becomes
    // available to others only after shutdown.
    chan->cl = nullptr;
}

}  // extern "C"

TAVRO_HOST_EXPORTS(mailbox,
    {.name = "mbox_request_channel_byname", .address = reinterpret_cast<const void*>(&host_mbox_request_channel_byname), .flags = 0},
    {.name = "mbox_send_message", .address = reinterpret_cast<const void*>(&host_mbox_send_message), .flags = 0},
    {.name = "mbox_client_txdone", .address = reinterpret_cast<const void*>(&host_mbox_client_txdone), .flags = 0},
    {.name = "mbox_free_channel", .address = reinterpret_cast<const void*>(&host_mbox_free_channel), .flags = 0})
