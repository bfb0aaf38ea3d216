/*
 * Implements the kernel services that modules import, such as allocation, locks, ids and string
 * helpers, on top of the C and C++ libraries. Modules reach them through the export table at the
 * end. Misuse such as a double free or a recursive lock is logged and kept as a violation for
 * kernel_violations, and lock errors that cannot continue also abort the guarded call. The
 * preemption count lives in the emulated task. reset_kernel_lib frees what is still allocated and
 * clears the records.
 */
#include "host/kernel/lib.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "host/el1.h"
#include "host/faults.h"
#include "host/log.h"
#include "host/registry.h"
#include "include/tavro/kernel_lib.h"

namespace tavro::host {
namespace {
std::map<const void*, size_t> allocations;
std::vector<std::string> violations;
unsigned schedule_calls = 0;
thread_local unsigned irq_spin_held = 0;
constexpr uint64_t MUTEX_MAGIC = 0x6d75746578696e69ull;

struct idr_state {
    std::map<int, void*> ids;
};
std::map<const idr*, idr_state> idrs;

void violation(std::string what) {
    log_add(3, "BUG: " + what);
    violations.push_back(std::move(what));
}

uint32_t thread_tag() {
    // The low bit is forced on so that a tag is never 0, the value that means no owner.
    return static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()) | 1);
}

uint64_t& preempt_word() { return *reinterpret_cast<uint64_t*>(current_task() + TASK_PREEMPT_OFFSET); }
// True while this thread holds an interrupt-disabling spinlock or while DAIF bit 6 or 7 is set, as
// after daifset #2, which gives 0x80.
bool atomic_context() { return irq_spin_held != 0 || (el1_daif() & 0xc0) != 0; }
}  // namespace

// One kmem_cache per size class; the host only needs the object size.
}  // namespace tavro::host

struct kmem_cache {
    size_t object_size;
};

namespace tavro::host {
namespace {
kmem_cache caches[KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
}

size_t live_allocations() { return allocations.size(); }
const std::vector<std::string>& kernel_violations() { return violations; }
bool mutex_held_by_current(const mutex* lock) { return lock->locked && lock->owner == thread_tag(); }
bool spin_irq_held() { return irq_spin_held != 0; }
void set_need_resched(bool due) {
    uint64_t& w = preempt_word();
    // The bit is inverted: clear means a reschedule is due. With the preemption count in the low
    // half, a word of zero says both that the count is zero and that a reschedule is due, so one
    // comparison tests both.
    w = due ? (w & ~PREEMPT_NEED_RESCHED) : (w | PREEMPT_NEED_RESCHED);
}
unsigned preempt_schedule_calls() { return schedule_calls; }
unsigned preempt_depth() { return static_cast<uint32_t>(preempt_word()); }
void reset_kernel_lib() {
    for (auto& [p, size] : allocations) std::free(const_cast<void*>(p));
    allocations.clear();
    violations.clear();
    idrs.clear();
    schedule_calls = 0;
    irq_spin_held = 0;
    preempt_word() = PREEMPT_NEED_RESCHED;  // count 0, no reschedule due
}

}  // namespace tavro::host

using namespace tavro::host;

kmem_cache* kmalloc_caches[KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];

namespace {
// Fills the cache table before any module can be loaded.
struct cache_table_setup {
    cache_table_setup() {
        for (int t = 0; t < KMALLOC_TYPES; ++t)
            for (int s = 0; s <= KMALLOC_SHIFT_HIGH; ++s) {
                // The size follows the second index alone: s = 7 gives 128-byte objects for every
                // type.
                tavro::host::caches[t][s].object_size = size_t{1} << s;
                kmalloc_caches[t][s] = &tavro::host::caches[t][s];
            }
        // The maps cleared here already exist, because they are defined earlier in this same
        // source file. The call also gives the preemption word its starting value.
        reset_kernel_lib();
    }
} cache_table_setup_instance;
}  // namespace

extern "C" {

static void* host_kmalloc_cache(kmem_cache* s, gfp_t flags, size_t size) {
    // An armed failure returns before the checks, so it adds neither a violation nor an
    // allocation.
    if (fault_check("__kmalloc_cache_noprof")) return nullptr;
    if (!s || size > s->object_size) {
        violation("kmalloc: " + std::to_string(size) + " bytes from a cache of smaller objects");
        return nullptr;
    }
    if ((flags & 0x400) && atomic_context()) violation("kmalloc: sleeping allocation in atomic context");
    void* p = std::malloc(s->object_size);
    if (!p) return nullptr;
    if (flags & 0x100) std::memset(p, 0, s->object_size);
    else std::memset(p, 0x6b, s->object_size);  // poison: uninitialised reads show
    // Records the full object size, not the requested one, so kfree overwrites the same range that
    // was filled here.
    allocations[p] = s->object_size;
    return p;
}

static void host_kfree(const void* p) {
    if (!p) return;
    // The lookup comes before the memory is touched, so an unknown pointer is reported and left
    // alone. The entry is erased last because its size is needed for the overwrite.
    auto it = allocations.find(p);
    if (it == allocations.end()) {
        violation("kfree of memory that is not allocated (double free?)");
        return;
    }
    std::memset(const_cast<void*>(p), 0x6b, it->second);
    std::free(const_cast<void*>(p));
    allocations.erase(it);
}

static void host_mutex_init(mutex* lock) {
    lock->locked = 0;
    lock->owner = 0;
    lock->magic = MUTEX_MAGIC;
}

static void host_mutex_lock(mutex* lock) {
    if (lock->magic != MUTEX_MAGIC) {
        violation("mutex_lock on a mutex that was never initialised");
        abort_guarded("uninitialised mutex");
    }
    if (atomic_context()) violation("mutex_lock in atomic context (interrupts masked or spinlock held)");
    // Waiting could never end, since the only thread able to release the mutex is this one, so the
    // call is aborted instead.
    if (lock->locked && lock->owner == thread_tag()) {
        violation("mutex taken twice by one task (deadlock)");
        abort_guarded("recursive mutex");
    }
    uint32_t expected = 0;
    while (!__atomic_compare_exchange_n(&lock->locked, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        // A failed exchange stores the current value in `expected`. Left at 1, the next try would
        // swap 1 for 1 and let a second thread in.
        expected = 0;
        std::this_thread::yield();
    }
    lock->owner = thread_tag();
}

static void host_mutex_unlock(mutex* lock) {
    if (!lock->locked || lock->owner != thread_tag()) {
        violation("mutex released by a task that does not hold it");
        return;
    }
    // Cleared before the releasing store; afterwards another thread may already have taken the
    // lock and written its own tag.
    lock->owner = 0;
    __atomic_store_n(&lock->locked, 0u, __ATOMIC_RELEASE);
}

static void host_spin_lock_irq(spinlock_t* lock) {
    if (__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE) && lock->owner == thread_tag()) {
        violation("spinlock taken twice by one task (deadlock)");
        abort_guarded("recursive spinlock");
    }
    uint32_t expected = 0;
    while (!__atomic_compare_exchange_n(&lock->locked, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        expected = 0;
        std::this_thread::yield();
    }
    lock->owner = thread_tag();
    // From here atomic_context is true for this thread, so sleeping calls are reported until the
    // matching unlock. The emulated DAIF is not changed.
    ++irq_spin_held;
}

static void host_spin_unlock_irq(spinlock_t* lock) {
    if (!__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) || lock->owner != thread_tag()) {
        violation("spinlock released by a task that does not hold it");
        return;
    }
    lock->owner = 0;
    --irq_spin_held;
    __atomic_store_n(&lock->locked, 0u, __ATOMIC_RELEASE);
}

// Preloading disables preemption until the caller's idr_preload_end.
static void host_idr_preload(gfp_t) { preempt_word() += 1; }

static int host_idr_alloc(idr* table, void* ptr, int start, int end, gfp_t gfp) {
    if (int e = fault_check("idr_alloc")) return e;
    if (start < 0) return -EINVAL;
    if ((gfp & 0x400) && atomic_context()) violation("idr_alloc: sleeping allocation in atomic context");
    // State is keyed by the table's address and created empty on first use; the module's own idr
    // is not written.
    auto& ids = idrs[table].ids;
    // An end of 0 or less allows ids up to the largest int, and the long counter can reach that
    // limit without overflow. With ids 0, 1 and 3 taken and start 0, the result is 2.
    long limit = end > 0 ? end : 0x80000000l;
    for (long id = start; id < limit; ++id)
        if (!ids.count(static_cast<int>(id))) {
            ids[static_cast<int>(id)] = ptr;
            return static_cast<int>(id);
        }
    return -ENOSPC;
}

static void* host_idr_remove(idr* table, unsigned long id) {
    auto& ids = idrs[table].ids;
    auto it = ids.find(static_cast<int>(id));
    if (it == ids.end()) return nullptr;
    void* p = it->second;
    ids.erase(it);
    return p;
}

static void host_preempt_schedule(void) { ++schedule_calls; }

static int host_sprintf(char* buf, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The result is the full formatted length, even when the stored text is cut at 4095
    // characters.
    int n = std::vsnprintf(buf, 4096, fmt, ap);  // the callers write into one page
    va_end(ap);
    return n;
}

static int host_sscanf(const char* buf, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsscanf(buf, fmt, ap);
    va_end(ap);
    // vsscanf returns -1 when the input ends before the first conversion, while the kernel's
    // sscanf reports 0 there.
    return n < 0 ? 0 : n;
}

static size_t host_strnlen(const char* s, size_t max) { return ::strnlen(s, max); }

// Copies at most count - 1 characters and always terminates; -E2BIG when cut.
static long host_sized_strscpy(char* dest, const char* src, size_t count) {
    if (count == 0) return -E2BIG;
    size_t len = ::strnlen(src, count);
    // No terminator within count bytes means the text does not fit. With count 4, "abcd" stores
    // "abc" and returns -E2BIG, while "abc" copies four bytes and returns 3.
    if (len == count) {
        std::memcpy(dest, src, count - 1);
        dest[count - 1] = '\0';
        return -E2BIG;
    }
    std::memcpy(dest, src, len + 1);
    return static_cast<long>(len);
}

}  // extern "C"

// The names are the symbols modules import, so they must stay the same even if a host function is
// renamed. The first entry exports data, the cache pointer table itself; the others are functions.
TAVRO_HOST_EXPORTS(kernel_lib_services,
    {.name = "kmalloc_caches", .address = reinterpret_cast<const void*>(&kmalloc_caches), .flags = 0},
    {.name = "__kmalloc_cache_noprof", .address = reinterpret_cast<const void*>(&host_kmalloc_cache), .flags = 0},
    {.name = "kfree", .address = reinterpret_cast<const void*>(&host_kfree), .flags = 0},
    {.name = "mutex_init_generic", .address = reinterpret_cast<const void*>(&host_mutex_init), .flags = 0},
    {.name = "mutex_lock", .address = reinterpret_cast<const void*>(&host_mutex_lock), .flags = 0},
    {.name = "mutex_unlock", .address = reinterpret_cast<const void*>(&host_mutex_unlock), .flags = 0},
    {.name = "_raw_spin_lock_irq", .address = reinterpret_cast<const void*>(&host_spin_lock_irq), .flags = 0},
    {.name = "_raw_spin_unlock_irq", .address = reinterpret_cast<const void*>(&host_spin_unlock_irq), .flags = 0},
    {.name = "idr_preload", .address = reinterpret_cast<const void*>(&host_idr_preload), .flags = 0},
    {.name = "idr_alloc", .address = reinterpret_cast<const void*>(&host_idr_alloc), .flags = 0},
    {.name = "idr_remove", .address = reinterpret_cast<const void*>(&host_idr_remove), .flags = 0},
    {.name = "preempt_schedule", .address = reinterpret_cast<const void*>(&host_preempt_schedule), .flags = 0},
    {.name = "sprintf", .address = reinterpret_cast<const void*>(&host_sprintf), .flags = 0},
    {.name = "sscanf", .address = reinterpret_cast<const void*>(&host_sscanf), .flags = 0},
    {.name = "strnlen", .address = reinterpret_cast<const void*>(&host_strnlen), .flags = 0},
    {.name = "sized_strscpy", .address = reinterpret_cast<const void*>(&host_sized_strscpy), .flags = 0})
