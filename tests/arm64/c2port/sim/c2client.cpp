/*
 * Turns each callback of the core into one journal event and, for the four line callbacks, one
 * action on the simulated target. The callbacks find their client through the port's ops pointer,
 * so no global client is needed. A write is journalled before the target acts on it, while a read
 * samples the level first so that its event can carry it.
 */
#include "tests/arm64/c2port/sim/c2client.h"

#include "host/kernel/lib.h"
#include "tests/arm64/c2port/sim/transcript.h"

namespace tavro::test {

namespace {
void check_locked(c2port_device* port, const char* what) {
    // A missing lock is noted in the client's list and the callback goes on, so one run can gather
    // several violations.
    if (!host::mutex_held_by_current(&port->mutex))
        c2_client::of(port)->violations.push_back(std::string(what) + " without the port's mutex");
}

journal& j() { return journal::get(); }

// Also called by the registration, outside the port's mutex.
void client_access(c2port_device*, int status) {
    j().line(ev::access, status);
}
void client_c2d_dir(c2port_device* port, int dir) {
    check_locked(port, "c2d_dir");
    j().line(ev::dir, dir);
    c2_client::of(port)->target->direction(dir);
}
int client_c2d_get(c2port_device* port) {
    check_locked(port, "c2d_get");
    int level = c2_client::of(port)->target->data_level();
    j().line(ev::get, level);
    return level;
}
void client_c2d_set(c2port_device* port, int status) {
    check_locked(port, "c2d_set");
    j().line(ev::set, status);
    c2_client::of(port)->target->data(status);
}
void client_c2ck_set(c2port_device* port, int status) {
    check_locked(port, "c2ck_set");
    j().line(ev::ck, status);
    c2_client::of(port)->target->clock(status);
}
}  // namespace

c2port_exports c2port_exports::from(host::loaded_module& m) {
    c2port_exports e{};
    for (auto& x : m.exports) {
        if (x.name == "c2port_device_register") e.device_register = reinterpret_cast<decltype(e.device_register)>(x.address);
        if (x.name == "c2port_device_unregister")
            e.device_unregister = reinterpret_cast<decltype(e.device_unregister)>(x.address);
    }
    // An export that was not found leaves its pointer null, because e starts zeroed.
    return e;
}

c2_client::c2_client(c2_target* t, uint16_t block_size, uint16_t blocks_num) : target(t) {
    ops.block_size = block_size;
    ops.blocks_num = blocks_num;
    ops.access = client_access;
    ops.c2d_dir = client_c2d_dir;
    ops.c2d_get = client_c2d_get;
    ops.c2d_set = client_c2d_set;
    ops.c2ck_set = client_c2ck_set;
}

// The cast relies on ops being the first member and on the port having been registered with a
// c2_client's ops.
c2_client* c2_client::of(c2port_device* port) { return reinterpret_cast<c2_client*>(port->ops); }

}  // namespace tavro::test
