#pragma once
// A small client driver for the simulated C2 target: it supplies the line
// callbacks in its own `c2port_ops` record (which stays valid while its port
// exists) and registers and unregisters its port through the core's exports.
// Every callback is written to the journal; line callbacks check that the
// port's mutex is held. Test-only.
#include <string>
#include <vector>

#include "host/loader.h"
#include "include/tavro/c2port.h"
#include "tests/arm64/c2port/sim/c2target.h"

namespace tavro::test {

struct c2port_exports {
    c2port_device* (*device_register)(char* name, c2port_ops* ops, void* devdata);
    void (*device_unregister)(c2port_device* dev);
    static c2port_exports from(host::loaded_module& m);
};

struct c2_client {
    c2port_ops ops{};  // first: the callbacks find the client through the port's ops
    c2_target* target = nullptr;
    std::vector<std::string> violations;

    c2_client(c2_target* t, uint16_t block_size, uint16_t blocks_num);
    static c2_client* of(c2port_device* port);
};

}  // namespace tavro::test
