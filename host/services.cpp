#include "host/services.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/el1.h"
#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/registry.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"
#include "tools/common/number_reader.h"

namespace tavro::host {
namespace {
uint64_t clock_ns = 0;
unsigned hardening = 0;

// Formats in two passes, one to measure and one to write. On a formatting error the raw format
// string is returned, so the log still shows something.
std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves ap intact for
    // the second pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return fmt;
    std::string s(static_cast<size_t>(n), '\0');
    // The extra byte is for vsnprintf's terminator, which lands on the string's own closing NUL.
    std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
    return s;
}

// Splits a leading level mark ("\001" and a digit) off a format.
int take_level(const char*& fmt, int fallback) {
    // For an empty format the first test fails, so fmt[1] is not read beyond the terminator.
    // "\0013text" gives level 3 and leaves fmt at "text".
    if (fmt[0] == '\001' && fmt[1] >= '0' && fmt[1] <= '7') {
        int l = fmt[1] - '0';
        fmt += 2;
        return l;
    }
    return fallback;
}

// "module+0xoffset" for an address in a loaded module's image, else the address.
std::string code_location(uintptr_t address) {
    char text[80];
    // With a module based at 0x1000, address 0x1040 is shown as the module's name followed by
    // "+0x40". Offsets stay comparable between runs that load the module at different addresses.
    if (const loaded_module* m = module_containing(address)) {
        std::snprintf(text, sizeof text, "%s+0x%zx", m->name.c_str(),
                      static_cast<size_t>(address - reinterpret_cast<uintptr_t>(m->base)));
        return text;
    }
    std::snprintf(text, sizeof text, "0x%zx", static_cast<size_t>(address));
    return text;
}
}  // namespace

uint64_t virtual_clock_ns() { return clock_ns; }
void virtual_clock_reset() { clock_ns = 0; }
unsigned hardening_reports() { return hardening; }

}  // namespace tavro::host

using namespace tavro::host;

extern "C" {

// A nonzero fault_check result is returned at once and nothing is logged. Otherwise the result is
// the length of the message without its level mark, because take_level moves fmt past the mark
// before formatting. Unmarked messages get level 4.
static int host_printk(const char* fmt, ...) {
    if (int e = fault_check("_printk")) return e;
    int level = take_level(fmt, 4);
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    log_add(level, s);
    return static_cast<int>(s.size());
}

// The level comes from the calling function, so a level mark inside fmt is not split off here.
static void dev_log(int level, const device* dev, const char* fmt, va_list ap) {
    log_add(level, device_identity(dev) + ": " + vformat(fmt, ap));
}

// With no return value there is no way to pass on a fault_check result, so the message is logged
// whatever it says.
static void host_dev_err(const device* dev, const char* fmt, ...) {
    (void)fault_check("_dev_err");
    va_list ap;
    va_start(ap, fmt);
    dev_log(3, dev, fmt, ap);
    va_end(ap);
}

static void host_dev_info(const device* dev, const char* fmt, ...) {
    (void)fault_check("_dev_info");
    va_list ap;
    va_start(ap, fmt);
    dev_log(6, dev, fmt, ap);
    va_end(ap);
}

// The call trace as far as the stand-in knows it: the caller, named by the
// module that holds it and the offset into that module.
__attribute__((noinline)) static void host_dump_stack(void) {
    // This relies on noinline: were the function inlined, return address 0 would belong to its
    // caller's caller.
    auto from = reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)));
    log_add(4, "dump_stack: Call trace:");
    log_add(4, " " + code_location(from));
}

// Prints the message only; a site that wants the stack calls dump_stack itself.
static void host_dynamic_dev_dbg(_ddebug*, const device* dev, const char* fmt, ...) {
    (void)fault_check("__dynamic_dev_dbg");
    va_list ap;
    va_start(ap, fmt);
    dev_log(7, dev, fmt, ap);
    va_end(ap);
}

// Adding 4294 before dividing rounds up, so a short nonzero delay still moves the clock. 42950
// loops (10 us) add 10000 ns, and a single loop adds 1 ns.
static void host_const_udelay(unsigned long xloops) {
    (void)fault_check("__const_udelay");
    // xloops = microseconds x 4295 (2^32 / 10^6): back to nanoseconds.
    clock_ns += (static_cast<uint64_t>(xloops) * 1000 + 4294) / 4295;
}

static void* host_memset(void* s, int c, size_t n) { return std::memset(s, c, n); }

// The count and the log entry come before abort_guarded, so both are recorded even if that call
// does not come back.
static void host_stack_chk_fail(void) {
    ++hardening;
    log_add(0, "stack-protector: kernel stack is corrupted");
    abort_guarded("stack guard changed");
}

// The index arrives as the pointer's value and must not be dereferenced. It is printed unsigned,
// so a negative index shows up as a very large number. Unlike the stack check, this handler
// returns to the module.
static void host_ubsan_out_of_bounds(void*, void* index) {
    ++hardening;
    log_add(3, "UBSAN: array-index-out-of-bounds, index " +
                   std::to_string(reinterpret_cast<uintptr_t>(index)));
}

// An int parameter's value: decimal or 0x hex, with a leading '-' for a negative one.
static int param_set_int(const char* val, const kernel_param* kp) {
    int64_t v = 0;
    if (!val || !tavro::cli::parse_signed_number(val, v, INT32_MIN, INT32_MAX)) return -EINVAL;
    *static_cast<int*>(kp->arg) = static_cast<int>(v);
    return 0;
}

// Returns the text length with its newline: 42 gives "42\n" and 3. The caller's buffer must have
// room for the text, up to the 4096 bytes assumed here.
static int param_get_int(char* buffer, const kernel_param* kp) {
    return std::snprintf(buffer, 4096, "%d\n", *static_cast<int*>(kp->arg));
}

static const kernel_param_ops host_param_ops_int = {
    .flags = 0, .set = param_set_int, .get = param_get_int, .free = nullptr};

// Replaces the patched instructions by NOPs.
static void host_alt_cb_patch_nops(alt_instr*, int32_t*, int32_t* updptr, int nr_inst) {
    for (int i = 0; i < nr_inst; ++i) updptr[i] = static_cast<int32_t>(0xd503201f);
}

}  // extern "C"

// The param_ops_int row exports the address of a data object, the table of set and get callbacks,
// while the other rows export functions.
TAVRO_HOST_EXPORTS(core_services,
    {.name = "_printk", .address = reinterpret_cast<const void*>(&host_printk), .flags = 0},
    {.name = "_dev_err", .address = reinterpret_cast<const void*>(&host_dev_err), .flags = 0},
    {.name = "_dev_info", .address = reinterpret_cast<const void*>(&host_dev_info), .flags = 0},
    {.name = "dump_stack", .address = reinterpret_cast<const void*>(&host_dump_stack), .flags = 0},
    {.name = "__dynamic_dev_dbg", .address = reinterpret_cast<const void*>(&host_dynamic_dev_dbg), .flags = 0},
    {.name = "__const_udelay", .address = reinterpret_cast<const void*>(&host_const_udelay), .flags = 0},
    {.name = "memset", .address = reinterpret_cast<const void*>(&host_memset), .flags = 0},
    {.name = "__stack_chk_fail", .address = reinterpret_cast<const void*>(&host_stack_chk_fail), .flags = 0},
    {.name = "__ubsan_handle_out_of_bounds", .address = reinterpret_cast<const void*>(&host_ubsan_out_of_bounds), .flags = 0},
    {.name = "param_ops_int", .address = &host_param_ops_int, .flags = 0},
    {.name = "alt_cb_patch_nops", .address = reinterpret_cast<const void*>(&host_alt_cb_patch_nops), .flags = 0})
