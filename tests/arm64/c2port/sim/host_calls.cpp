// Interposers in front of the host exports that the C2 port core calls: each
// writes the call and its arguments to the journal and passes it on to the
// host's own export unchanged. This table registers before the host's tables
// (the test's objects come first in the link), so modules bind to it;
// unbound_interposers() tells a test when that no longer holds.
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "host/registry.h"
#include "include/tavro/c2port.h"
#include "tests/arm64/c2port/sim/transcript.h"

using tavro::test::journal;

namespace {

std::string hex(unsigned long v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%lx", v);
    return b;
}

std::string cache_name(const kmem_cache* s) {
    for (int t = 0; t < KMALLOC_TYPES; ++t)
        for (int i = 0; i <= KMALLOC_SHIFT_HIGH; ++i)
            if (kmalloc_caches[t][i] == s)
                return "kmalloc-" + std::string(t ? std::to_string(t) + "-" : "") + std::to_string(1u << i);
    return journal::get().name_of(s);
}

const void* real(const char* name);

template <typename F>
F host(const char* name) {
    return reinterpret_cast<F>(const_cast<void*>(real(name)));
}

journal& j() { return journal::get(); }

}  // namespace

extern "C" {

static void rec_udelay(unsigned long xloops) {
    // xloops = microseconds x 4295
    j().line(tavro::test::ev::delay, xloops % 4295 ? -static_cast<int>(xloops) : static_cast<int>(xloops / 4295));
    static const auto pass_on = host<void (*)(unsigned long)>("__const_udelay");  // called often: looked up once
    pass_on(xloops);
}

static void rec_mutex_init(mutex* m) {
    j().call("mutex_init_generic " + j().name_of(m));
    host<void (*)(mutex*)>("mutex_init_generic")(m);
}

static void rec_mutex_lock(mutex* m) {
    j().call("mutex_lock " + j().name_of(m));
    host<void (*)(mutex*)>("mutex_lock")(m);
}

static void rec_mutex_unlock(mutex* m) {
    j().call("mutex_unlock " + j().name_of(m));
    host<void (*)(mutex*)>("mutex_unlock")(m);
}

static void* rec_kmalloc(kmem_cache* s, gfp_t flags, size_t size) {
    void* p = host<void* (*)(kmem_cache*, gfp_t, size_t)>("__kmalloc_cache_noprof")(s, flags, size);
    if (p) j().name_allocation(p, size);
    j().call("__kmalloc_cache_noprof " + cache_name(s) + " " + hex(flags) + " " + std::to_string(size) + " = " +
             j().name_of(p));
    return p;
}

static void rec_kfree(const void* p) {
    j().call("kfree " + j().name_of(p));
    host<void (*)(const void*)>("kfree")(p);
}

static void rec_idr_preload(gfp_t flags) {
    j().call("idr_preload " + hex(flags));
    host<void (*)(gfp_t)>("idr_preload")(flags);
}

static int rec_idr_alloc(idr* table, void* ptr, int start, int end, gfp_t flags) {
    int r = host<int (*)(idr*, void*, int, int, gfp_t)>("idr_alloc")(table, ptr, start, end, flags);
    j().call("idr_alloc " + j().name_of(table) + " " + j().name_of(ptr) + " " + std::to_string(start) + " " +
             std::to_string(end) + " " + hex(flags) + " = " + std::to_string(r));
    return r;
}

static void* rec_idr_remove(idr* table, unsigned long id) {
    j().call("idr_remove " + j().name_of(table) + " " + std::to_string(id));
    return host<void* (*)(idr*, unsigned long)>("idr_remove")(table, id);
}

static void rec_spin_lock_irq(spinlock_t* l) {
    j().call("_raw_spin_lock_irq " + j().name_of(l));
    host<void (*)(spinlock_t*)>("_raw_spin_lock_irq")(l);
}

static void rec_spin_unlock_irq(spinlock_t* l) {
    j().call("_raw_spin_unlock_irq " + j().name_of(l));
    host<void (*)(spinlock_t*)>("_raw_spin_unlock_irq")(l);
}

static void rec_preempt_schedule(void) {
    j().call("preempt_schedule");
    host<void (*)()>("preempt_schedule")();
}

static long rec_strscpy(char* dest, const char* src, size_t count) {
    j().call("sized_strscpy " + j().name_of(dest) + " \"" + src + "\" " + std::to_string(count));
    return host<long (*)(char*, const char*, size_t)>("sized_strscpy")(dest, src, count);
}

static device_class* rec_class_create(const char* name) {
    device_class* c = host<device_class* (*)(const char*)>("class_create")(name);
    if (!IS_ERR(c)) j().name(c, std::string("class:") + name);
    j().call(std::string("class_create \"") + name + "\" = " +
             (IS_ERR(c) ? "error " + std::to_string(PTR_ERR(c)) : j().name_of(c)));
    return c;
}

static void rec_class_destroy(const device_class* c) {
    j().call("class_destroy " + j().name_of(c));
    host<void (*)(const device_class*)>("class_destroy")(c);
}

static device* rec_device_create(const device_class* cls, device* parent, uint32_t devt, void* drvdata,
                                 const char* fmt, ...) {
    char name[64];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(name, sizeof name, fmt, ap);
    va_end(ap);
    using create_fn = device* (*)(const device_class*, device*, uint32_t, void*, const char*, ...);
    device* d = host<create_fn>("device_create")(cls, parent, devt, drvdata, "%s", name);
    if (!IS_ERR(d)) j().name(d, std::string("dev:") + name);
    j().call("device_create " + j().name_of(cls) + " " + j().name_of(parent) + " " + std::to_string(devt) + " " +
             j().name_of(drvdata) + " \"" + fmt + "\" \"" + name + "\" = " +
             (IS_ERR(d) ? "error " + std::to_string(PTR_ERR(d)) : j().name_of(d)));
    return d;
}

static void rec_device_unregister(device* d) {
    j().call("device_unregister " + j().name_of(d));
    host<void (*)(device*)>("device_unregister")(d);
}

}  // extern "C"

TAVRO_HOST_EXPORTS(c2port_test_calls,
    {.name = "__const_udelay", .address = reinterpret_cast<const void*>(&rec_udelay), .flags = 0},
    {.name = "mutex_init_generic", .address = reinterpret_cast<const void*>(&rec_mutex_init), .flags = 0},
    {.name = "mutex_lock", .address = reinterpret_cast<const void*>(&rec_mutex_lock), .flags = 0},
    {.name = "mutex_unlock", .address = reinterpret_cast<const void*>(&rec_mutex_unlock), .flags = 0},
    {.name = "__kmalloc_cache_noprof", .address = reinterpret_cast<const void*>(&rec_kmalloc), .flags = 0},
    {.name = "kfree", .address = reinterpret_cast<const void*>(&rec_kfree), .flags = 0},
    {.name = "idr_preload", .address = reinterpret_cast<const void*>(&rec_idr_preload), .flags = 0},
    {.name = "idr_alloc", .address = reinterpret_cast<const void*>(&rec_idr_alloc), .flags = 0},
    {.name = "idr_remove", .address = reinterpret_cast<const void*>(&rec_idr_remove), .flags = 0},
    {.name = "_raw_spin_lock_irq", .address = reinterpret_cast<const void*>(&rec_spin_lock_irq), .flags = 0},
    {.name = "_raw_spin_unlock_irq", .address = reinterpret_cast<const void*>(&rec_spin_unlock_irq), .flags = 0},
    {.name = "preempt_schedule", .address = reinterpret_cast<const void*>(&rec_preempt_schedule), .flags = 0},
    {.name = "sized_strscpy", .address = reinterpret_cast<const void*>(&rec_strscpy), .flags = 0},
    {.name = "class_create", .address = reinterpret_cast<const void*>(&rec_class_create), .flags = 0},
    {.name = "class_destroy", .address = reinterpret_cast<const void*>(&rec_class_destroy), .flags = 0},
    {.name = "device_create", .address = reinterpret_cast<const void*>(&rec_device_create), .flags = 0},
    {.name = "device_unregister", .address = reinterpret_cast<const void*>(&rec_device_unregister), .flags = 0})

namespace {
// The host's own export of a name: the first one in a table other than this one.
const void* real(const char* name) {
    for (tavro::host::export_table* t = tavro::host::export_tables(); t; t = t->next) {
        if (t == &c2port_test_calls_table) continue;
        for (const auto& e : t->rows)
            if (std::string_view(e.name) == name) return e.address;
    }
    std::fprintf(stderr, "no host export %s\n", name);
    std::abort();
}
}  // namespace

namespace tavro::test {
std::vector<std::string> unbound_interposers() {
    std::vector<std::string> out;
    for (const auto& e : c2port_test_calls_rows)
        if (host::find_host_export(e.name) != &e) out.push_back(e.name);
    return out;
}
}  // namespace tavro::test
