#pragma once
// The C2 port bus core's records: the port record the core owns and the
// operations record a client driver supplies, with the two exports.
#include "include/tavro/device_class.h"
#include "include/tavro/kernel_lib.h"

struct c2port_ops;

struct c2port_device {
    unsigned int access : 1;        // lines connected to the target
    unsigned int flash_access : 1;  // flash programming enabled
    int id;
    char name[32];
    c2port_ops* ops;
    ::mutex mutex;  // serialises every exchange with the target
    device* dev;  // the class device
    void* private_data;
};
static_assert(offsetof(c2port_device, id) == 4);
static_assert(offsetof(c2port_device, name) == 8);
static_assert(offsetof(c2port_device, ops) == 40);
static_assert(offsetof(c2port_device, mutex) == 48);
static_assert(offsetof(c2port_device, dev) == 80);
static_assert(sizeof(c2port_device) == 96);

// Owned by the client; must stay valid while the port exists.
struct c2port_ops {
    uint16_t block_size;
    uint16_t blocks_num;
    void (*access)(c2port_device* dev, int status);
    void (*c2d_dir)(c2port_device* dev, int dir);
    int (*c2d_get)(c2port_device* dev);
    void (*c2d_set)(c2port_device* dev, int status);
    void (*c2ck_set)(c2port_device* dev, int status);
};
static_assert(offsetof(c2port_ops, access) == 8);
static_assert(sizeof(c2port_ops) == 48);

extern "C" {
c2port_device* c2port_device_register(char* name, c2port_ops* ops, void* devdata);
void c2port_device_unregister(c2port_device* dev);
}
