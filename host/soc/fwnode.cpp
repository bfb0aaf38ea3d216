/*
 * Answers firmware-node property queries from the flattened device tree. A firmware node handle is
 * a device_node pointer in disguise, holding the tree and an offset into it, so each query casts
 * it back and reads the property with libfdt. Following a reference creates a new record for the
 * target node, owned by the list behind referred(), and hands its address out as another handle.
 * Those handles work in the same queries until reset_fwnode destroys the records.
 */
#include "host/soc/fwnode.h"

#include <libfdt.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "host/faults.h"
#include "host/platform.h"
#include "host/registry.h"
#include "include/tavro/energy_model.h"
#include "include/tavro/mailbox.h"

namespace tavro::host::soc {
namespace {
// Holding each record through its own pointer keeps handed-out addresses stable while the list
// grows.
std::deque<std::unique_ptr<device_node>>& referred() {
    static std::deque<std::unique_ptr<device_node>> r;
    return r;
}

// The host's firmware node is its device-tree node record.
const device_node* node_of(const fwnode_handle* fwnode) { return reinterpret_cast<const device_node*>(fwnode); }

// Makes a fresh record on each call, even for a node referred to before, so two handles may differ
// and still mean the same node. Compare nodes by path, not by pointer.
device_node* make_referred(const void* fdt, int offset) {
    auto n = std::make_unique<device_node>();
    n->fdt = fdt;
    n->offset = offset;
    char path[512];
    // If the path does not fit the buffer, full_name stays empty, and lookups by path, such as the
    // mailbox layer's search for a controller, will not find the node.
    if (fdt_get_path(fdt, offset, path, sizeof path) == 0) n->full_name = path;
    n->name = fdt_get_name(fdt, offset, nullptr);
    referred().push_back(std::move(n));
    return referred().back().get();
}

// Device-tree cells are big-endian. Assembling bytes works for either host byte order, and the
// copy avoids an unaligned read: 00 00 01 2c gives 300.
uint32_t be32(const void* p) {
    uint8_t b[4];
    std::memcpy(b, p, 4);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}
}  // namespace

size_t referred_nodes() { return referred().size(); }

// Compares the pointer with the known records before reading through it, so an unknown handle
// yields an empty string instead of being followed.
std::string fwnode_path(const fwnode_handle* fwnode) {
    const device_node* n = node_of(fwnode);
    if (!n) return {};
    for (auto& r : referred())
        if (r.get() == n) return r->full_name;
    for (auto& hd : platform_devices())
        if (hd->node.get() == n) return n->full_name;
    return {};
}
void reset_fwnode() { referred().clear(); }

}  // namespace tavro::host::soc

using namespace tavro::host;
using namespace tavro::host::soc;

extern "C" {

// Both fields get the same record because the host's two node types share it. A null fwnode clears
// both.
static void host_device_set_node(device* dev, fwnode_handle* fwnode) {
    (void)fault_check("device_set_node");
    if (!dev) return;
    dev->fwnode = fwnode;
    dev->of_node = reinterpret_cast<device_node*>(fwnode);
}

// Index of `string` in the string list `propname`: -EINVAL without the
// property (or node), -ENODATA when the string is not in it.
int fwnode_property_match_string(const fwnode_handle* fwnode, const char* propname,
                                 const char* string) {
    if (int e = fault_check("fwnode_property_match_string")) return e;
    // This is only a cast, so the handle must be null or a real host node record; nothing here
    // verifies it.
    const device_node* n = node_of(fwnode);
    if (!n || !propname || !string) return -EINVAL;
    int len = 0;
    const char* p = static_cast<const char*>(fdt_getprop(n->fdt, n->offset, propname, &len));
    if (!p || len < 0) return -EINVAL;
    int index = 0;
    // For "tx\0rx\0" (len 6) and "rx", the first string has l = 2, so i moves to 3 and the match
    // there returns 1. An empty property skips the loop and gives -ENODATA.
    for (int i = 0; i < len; ++index) {
        size_t l = strnlen(p + i, static_cast<size_t>(len - i));
        // strnlen returns the whole remaining length when it finds no NUL. Stopping here keeps
        // strcmp from reading past the property.
        if (static_cast<int>(l) == len - i) return -EILSEQ;  // not NUL-terminated
        if (std::strcmp(p + i, string) == 0) return index;
        i += static_cast<int>(l) + 1;
    }
    return -ENODATA;
}

// The index-th reference of a phandle list; each entry is a phandle and the
// number of cells that the referred node's `nargs_prop` says (or `nargs`
// when no cells property is named).
int fwnode_property_get_reference_args(const fwnode_handle* fwnode, const char* prop,
                                                   const char* nargs_prop, unsigned int nargs,
                                                   unsigned int index, fwnode_reference_args* args) {
    // The mailbox layer calls this function directly too, so a fault reported under this name also
    // makes its channel requests fail.
    if (int e = fault_check("fwnode_property_get_reference_args")) return e;
    const device_node* n = node_of(fwnode);
    if (!n || !prop || !args) return -EINVAL;
    int len = 0;
    const uint8_t* p = static_cast<const uint8_t*>(fdt_getprop(n->fdt, n->offset, prop, &len));
    if (!p) return -ENOENT;
    if (len % 4) return -EINVAL;
    size_t cells = static_cast<size_t>(len) / 4, at = 0;
    // Entries vary in length, so the list has to be walked from the start; at counts cells and i
    // counts entries. With one argument cell per target, <&a 1 &b 2> and index 1 skip two cells,
    // read &b at cell 2 and return the argument 2.
    for (unsigned i = 0; at < cells; ++i) {
        uint32_t phandle = be32(p + at * 4);
        ++at;
        // An empty entry is a single cell without arguments, yet it uses up an index, so later
        // entries keep their position relative to parallel name lists.
        if (phandle == 0) {  // an empty entry
            if (i == index) return -ENOENT;
            continue;
        }
        int target = fdt_node_offset_by_phandle(n->fdt, phandle);
        // A broken phandle ends the lookup even before the wanted index, because without its
        // target the entry's length is unknown.
        if (target < 0) return -EINVAL;
        unsigned count = nargs;
        if (nargs_prop) {
            int clen = 0;
            const void* c = fdt_getprop(n->fdt, target, nargs_prop, &clen);
            if (!c || clen != 4) return -EINVAL;
            count = be32(c);
        }
        // Bounds both the fixed args array and the property itself, so the copy below cannot run
        // past either.
        if (count > NR_FWNODE_REFERENCE_ARGS || at + count > cells) return -EINVAL;
        if (i == index) {  // cells beyond the count keep what the caller left there
            // The record is made only for the matching entry, so failed lookups add nothing to the
            // list and leave args untouched.
            args->fwnode = reinterpret_cast<fwnode_handle*>(make_referred(n->fdt, target));
            args->nargs = count;
            for (unsigned k = 0; k < count; ++k) args->args[k] = be32(p + (at + k) * 4);
            return 0;
        }
        at += count;
    }
    // Reached when the index lies beyond the last entry, which includes an empty property.
    return -ENOENT;
}

}  // extern "C"

TAVRO_HOST_EXPORTS(fwnode_properties,
    {.name = "device_set_node", .address = reinterpret_cast<const void*>(&host_device_set_node), .flags = 0},
    {.name = "fwnode_property_match_string", .address = reinterpret_cast<const void*>(&fwnode_property_match_string), .flags = 0},
    {.name = "fwnode_property_get_reference_args", .address = reinterpret_cast<const void*>(&fwnode_property_get_reference_args), .flags = 0})
