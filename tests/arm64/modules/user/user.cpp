// Test-only module that binds an export of the fixture module (its declared
// dependency) and keeps a read-mostly record.
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" long fixture_add(long a, long b);

struct user_ops {
    const char* kind;
    long (*add)(long, long);
};
static user_ops user_link_ops asm("user_link_ops") __attribute__((section(".data..read_mostly"))) = {
    .kind = "user", .add = fixture_add};

extern "C" {
long user_result;
int user_count = 1;
}

static int user_init(void) asm("user_init");
__init static int user_init(void) {
    user_result = user_link_ops.add(40, user_count + 1);
    _printk(KERN_INFO "user: %s sum %ld\n", user_link_ops.kind, user_result);
    return 0;
}
module_init(user_init);

static void user_exit(void) asm("user_exit");
__exit static void user_exit(void) { _printk(KERN_INFO "user: exit\n"); }
module_exit(user_exit);
