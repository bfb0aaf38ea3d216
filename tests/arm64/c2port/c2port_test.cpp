// The shipped core.ko in the host stand-in: the "c2port" class, registration
// and unregistration by the test client driver, the attributes, and the C2
// protocol and flash programming against the simulated target. Operations
// with fixed steps are compared whole with their expected transcripts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/calls/recorder.h"
#include "host/class/class.h"
#include "host/el1.h"
#include "host/faults.h"
#include "host/kernel/lib.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/services.h"
#include "tests/arm64/c2port/expected_steps.h"
#include "tests/arm64/c2port/sim/c2client.h"
#include "tests/arm64/c2port/sim/c2target.h"
#include "tests/arm64/c2port/sim/transcript.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using tavro::test::c2_behaviour;
using tavro::test::c2_client;
using tavro::test::c2_expect;
using tavro::test::c2_knob;
using tavro::test::c2_step;
using tavro::test::c2_target;
using tavro::test::c2port_exports;
using tavro::test::ev;
using tavro::test::event;
using tavro::test::journal;
using tavro::test::same_transcript;

namespace {

// Expected host call. The two numeric fields stay 0 because the name, arguments and result are all
// compared as one text.
event call(std::string text) { return {ev::call, 0, 0, std::move(text)}; }
// Expected log line with its kernel level. The tests use 6 for information and 3 for errors.
event log_event(int level, std::string text) { return {ev::log, 0, level, std::move(text)}; }

// Fixture that gives each test a freshly loaded module and checks afterwards that nothing is left
// behind. Targets and clients are simulated hardware owned here. Ports belong to the module and
// must be unregistered before it is unloaded.
class c2port : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an earlier test left, before load() so that the new module's class and call
        // routing survive.
        reset();
        load();
    }
    void TearDown() override {
        // Ports still registered go first, while the module's code is loaded. Null entries were
        // already unregistered by remove(). A port registered straight through core is not in this
        // list, so its test must unregister it itself.
        for (auto& p : ports)
            if (p) core.device_unregister(p);
        ports.clear();
        // Module exit destroys the class, so the checks for leftover classes and allocations hold
        // only after this.
        unload_all();
        EXPECT_TRUE(class_names().empty());
        EXPECT_EQ(live_allocations(), 0u);
        // gtest evaluates the streamed message only when the check fails, so front() is not called
        // on an empty list. The same holds for the checks below.
        EXPECT_TRUE(kernel_violations().empty()) << kernel_violations().front();
        EXPECT_TRUE(class_violations().empty()) << class_violations().front();
        // The arm64 interrupt mask bits must be clear again. A spin_lock_irq left without its
        // unlock would show here.
        EXPECT_EQ(el1_daif(), 0u);
        for (auto& t : targets) EXPECT_TRUE(t->violations.empty()) << t->violations.front();
        for (auto& c : clients) EXPECT_TRUE(c->violations.empty()) << c->violations.front();
        // Comes after the checks, which need the recorded state that this wipes.
        reset();
    }
    // Returns the host to a blank state. Modules are unloaded first, because their exit code still
    // makes host calls that need the class bookkeeping and would add to the journal and log
    // cleared after it.
    static void reset() {
        unload_all();
        journal::get().reset();
        reset_classes();
        reset_kernel_lib();
        log_clear();
        fault_clear();
        reset_call_counts();
        virtual_clock_reset();
    }
    void load() {
        // The count of routed calls must grow during the load. Otherwise the module's calls would
        // bypass the journal, and a test that expects an empty transcript would pass without
        // proving anything.
        size_t routed = tavro::host::calls::interposed();
        auto r = load_module(tavro::test::read_bytes(C2PORT_CORE_KO), {}, "core.ko");
        // A fatal failure here leaves only load(), but gtest then skips the test body because
        // SetUp failed. TearDown still runs and makes no call through the null core, since no port
        // exists yet.
        ASSERT_EQ(r.error, 0) << r.message;
        ASSERT_GT(tavro::host::calls::interposed(), routed) << "the core's host calls are recorded";
        // These addresses belong to this load. A test that unloads or reloads the module must not
        // call through core afterwards unless it resolves the exports again.
        core = c2port_exports::from(*r.mod);
        ASSERT_NE(core.device_register, nullptr);
        ASSERT_NE(core.device_unregister, nullptr);
    }
    // A client with a new target; registration is up to the caller.
    c2_client& client(uint16_t block_size = 512, uint16_t blocks_num = 2) {
        // One operand is widened first, because two uint16_t values would be multiplied as int and
        // large ones could overflow. Holding targets by unique_ptr keeps their addresses fixed
        // while the vector grows, which matters for the raw pointer given to the client.
        targets.push_back(std::make_unique<c2_target>(size_t{block_size} * blocks_num));
        // Also held by pointer, because a registered port keeps the address of the client's ops
        // for as long as it lives.
        clients.push_back(std::make_unique<c2_client>(targets.back().get(), block_size, blocks_num));
        return *clients.back();
    }
    // Registers a port for a new target; the port is null on failure.
    c2port_device* add(const std::string& name, uint16_t block_size = 512, uint16_t blocks_num = 2) {
        c2_client& c = client(block_size, blocks_num);
        // device_register takes a writable char pointer, hence the copy. It may die on return,
        // since registration copies the name into the port's record.
        std::string n = name;
        c2port_device* p = core.device_register(n.data(), &c.ops, nullptr);
        // The error code is dropped here. Tests that need it call core.device_register directly.
        if (IS_ERR(p)) return nullptr;
        ports.push_back(p);
        return p;
    }
    // Unregisters a port early and nulls its entry, so that TearDown does not unregister it a
    // second time.
    void remove(c2port_device* p) {
        core.device_unregister(p);
        for (auto& q : ports)
            if (q == p) q = nullptr;
    }
    // Folds failure into the text, so one string comparison covers both outcomes: -EBUSY reads as
    // "error -16", success as the attribute's data with its newline.
    std::string show(const std::string& attr, const std::string& dev = "c2port0") {
        attr_result r = attr_show(dev, attr);
        return r.ret < 0 ? "error " + std::to_string(r.ret) : r.data;
    }
    // Returns the number of bytes taken, newline included, or a negative errno: storing "7\n"
    // gives 2.
    long store(const std::string& attr, const std::string& text, const std::string& dev = "c2port0") {
        return attr_store(dev, attr, text);
    }
    // A 1 KiB port with access and flash programming on.
    c2_target& programmed() {
        // The order matters: flash_access is refused with -EBUSY until access is on. The checks
        // are EXPECT because gtest's ASSERT macros need a function returning void.
        add("prog", 512, 2);
        EXPECT_EQ(store("access", "1"), 1);
        EXPECT_EQ(store("flash_access", "1"), 1);
        EXPECT_TRUE(targets.back()->programming);
        return *targets.back();
    }

    // Members are destroyed in reverse order, so clients go before the targets they point to. The
    // empty initializer leaves the function pointers null until load() fills them.
    c2port_exports core{};
    std::vector<std::unique_ptr<c2_target>> targets;
    std::vector<std::unique_ptr<c2_client>> clients;
    std::vector<c2port_device*> ports;
};

// ---- Module init and exit ----

// The banner's text after its fixed beginning is the module's own; the
// loader's own report of a failed init is not the module's.
std::vector<event> with_banner_cut(std::vector<event> v) {
    // Only this beginning is compared. What follows it is replaced by "...", which is the form the
    // expected lists use.
    const std::string banner = "Silicon Labs C2 port support v. 0.51.0";
    // rfind with position 0 can match only at the start, so this is a prefix test.
    for (auto& e : v)
        if (e.kind == ev::log && e.text.rfind(banner, 0) == 0) e.text = banner + "...";
    // The loader's lines begin with the name passed to load_module, so that name and this prefix
    // must stay the same.
    std::erase_if(v, [](const event& e) { return e.kind == ev::log && e.text.rfind("core.ko: ", 0) == 0; });
    return v;
}

TEST_F(c2port, InitCreatesTheClassAndExitDestroysIt) {
    // SetUp has already loaded the module. It is unloaded before recording starts, so that the
    // transcript holds exactly one init and one exit.
    unload_all();
    journal::get().start();
    auto r = load_module(tavro::test::read_bytes(C2PORT_CORE_KO), {}, "core.ko");
    ASSERT_EQ(r.error, 0) << r.message;
    unload_all();
    const std::vector<event> want = {
        log_event(6, "Silicon Labs C2 port support v. 0.51.0..."),
        call("class_create \"c2port\" = class:c2port"),
        call("class_destroy class:c2port"),
    };
    EXPECT_TRUE(same_transcript(want, with_banner_cut(journal::get().stop())));
    EXPECT_TRUE(class_names().empty());
}

// When class_create fails, init must pass its error on, log one line and stop. There is no
// class_destroy in the transcript, as there is no class to destroy. The -12 is -ENOMEM.
TEST_F(c2port, InitFailsWhenTheClassCannotBeCreated) {
    unload_all();
    fault_arm("class_create", 1, -ENOMEM);
    journal::get().start();
    auto r = load_module(tavro::test::read_bytes(C2PORT_CORE_KO), {}, "core.ko");
    EXPECT_EQ(r.error, -ENOMEM);
    const std::vector<event> want = {
        log_event(6, "Silicon Labs C2 port support v. 0.51.0..."),
        call("class_create \"c2port\" = error -12"),
        log_event(3, "c2port: failed to allocate class"),
    };
    EXPECT_TRUE(same_transcript(want, with_banner_cut(journal::get().stop())));
    EXPECT_TRUE(class_names().empty());
}

// ---- Registration and unregistration ----

struct register_case {
    // Also the test's name in gtest, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* port_name;
    int missing;         // which callback is null: 0 access .. 4 c2ck_set, -1 none
    const char* fault;   // host call made to fail with -ENOSPC (-ENOMEM for the allocator)
    bool resched;        // a reschedule is due when the preload ends
    long error;          // 0: registered
};
// gtest finds this by argument type. Without it a failing case would be printed as the raw bytes
// of the struct.
void PrintTo(const register_case& c, std::ostream* os) { *os << c.name; }

// Registration step by step, up to the failing step: the record, a port
// number under the allocator's lock after a preload, the name, the mutex, the
// class device, the client told to disconnect, two information lines.
std::vector<event> expected_registration(const register_case& c, uint16_t block_size, uint16_t blocks_num) {
    // Labels such as alloc1, obj1 and obj2 name the same object wherever they recur in a
    // transcript. That is how it shows that the record freed is the one allocated, and that one
    // lock guards both taking and returning a number.
    std::vector<event> v;
    // A missing callback is refused before the first host call, so nothing is recorded.
    if (c.missing >= 0) return v;
    const bool no_memory = c.fault && std::string(c.fault) == "__kmalloc_cache_noprof";
    v.push_back(call(std::string("__kmalloc_cache_noprof kmalloc-128 0xdc0 96 = ") + (no_memory ? "null" : "alloc1")));
    if (no_memory) return v;
    const bool no_number = c.fault && std::string(c.fault) == "idr_alloc";
    // idr_preload sets memory aside while sleeping is still allowed, since idr_alloc then runs
    // under a spinlock. It also leaves preemption off until the preload ends.
    v.push_back(call("idr_preload 0xcc0"));
    v.push_back(call("_raw_spin_lock_irq obj1"));
    // Port numbers start at 0. The -28 is -ENOSPC, the error the test arms for this call.
    v.push_back(call(std::string("idr_alloc obj2 alloc1 0 0 0x2800 = ") + (no_number ? "-28" : "0")));
    v.push_back(call("_raw_spin_unlock_irq obj1"));
    // Ending the preload turns preemption back on, which calls the scheduler only if a reschedule
    // is due. This comes before the result of idr_alloc is acted on, so it would precede the kfree
    // of a failed case too.
    if (c.resched) v.push_back(call("preempt_schedule"));
    if (no_number) {
        v.push_back(call("kfree alloc1"));
        return v;
    }
    // The size of 32 includes the terminating zero, so at most 31 characters of the name are kept.
    v.push_back(call(std::string("sized_strscpy alloc1+8 \"") + c.port_name + "\" 32"));
    v.push_back(call("mutex_init_generic alloc1+48"));
    const bool no_device = c.fault && std::string(c.fault) == "device_create";
    v.push_back(call(std::string("device_create class:c2port null 0 alloc1 \"c2port%d\" \"c2port0\" = ") +
                     (no_device ? "error -28" : "dev:c2port0")));
    // Undoes the finished steps in reverse: the number goes back under the lock, then the record
    // is freed. The client is not called at all on this path.
    if (no_device) {
        v.push_back(call("_raw_spin_lock_irq obj1"));
        v.push_back(call("idr_remove obj2 0"));
        v.push_back(call("_raw_spin_unlock_irq obj1"));
        v.push_back(call("kfree alloc1"));
        return v;
    }
    // The client hears of the port only once its class device exists, and is told access 0,
    // matching the port's initial flag.
    v.push_back({ev::access, 0, 0, {}});
    const std::string dev = "c2port c2port0: ";
    // Both lines print the name as the caller passed it, uncut. The removal line prints the stored
    // copy, so the two differ for a name longer than 31 characters.
    v.push_back(log_event(6, dev + "C2 port " + c.port_name + " added"));
    // With the 32 blocks of 512 bytes used by the test, the total reads 16384.
    v.push_back(log_event(6, dev + c.port_name + " flash has " + std::to_string(blocks_num) + " blocks x " +
                                 std::to_string(block_size) + " bytes (" +
                                 std::to_string(block_size * blocks_num) + " bytes total)"));
    return v;
}

// Unregistration: the removal line with the stored name, the number given
// back under the lock, the class device removed, the record freed last.
std::vector<event> expected_unregistration(const std::string& stored_name) {
    // The log line needs both the class device and the stored name, so it comes before either is
    // gone. The client gets no call on removal.
    return {
        log_event(6, "c2port c2port0: C2 port " + stored_name + " removed"),
        call("_raw_spin_lock_irq obj1"),
        call("idr_remove obj2 0"),
        call("_raw_spin_unlock_irq obj1"),
        call("device_unregister dev:c2port0"),
        call("kfree alloc1"),
    };
}

class c2port_register : public c2port, public ::testing::WithParamInterface<register_case> {};

// Each row registers once with its fault or missing callback and compares the whole transcript. A
// failing row then proves that nothing leaked by registering a good port. A successful row checks
// the record and unregisters.
TEST_P(c2port_register, TranscriptAndCleanUp) {
    const register_case& c = GetParam();
    c2_client& cl = client(512, 32);
    // A reference, so the changes below reach the client's own ops, whose address the port keeps.
    c2port_ops& ops = cl.ops;
    if (c.missing == 0) ops.access = nullptr;
    if (c.missing == 1) ops.c2d_dir = nullptr;
    if (c.missing == 2) ops.c2d_get = nullptr;
    if (c.missing == 3) ops.c2d_set = nullptr;
    if (c.missing == 4) ops.c2ck_set = nullptr;
    // Armed after the module is loaded and just before the registration, so that the failure falls
    // on that call.
    if (c.fault) fault_arm(c.fault, 1, std::string(c.fault) == "__kmalloc_cache_noprof" ? -ENOMEM : -ENOSPC);
    set_need_resched(c.resched);
    std::string name = c.port_name;
    journal::get().start();
    // Called directly rather than through add(), to see the error pointer and to keep the port out
    // of TearDown's list, since this test unregisters it itself.
    c2port_device* p = core.device_register(name.data(), &ops, nullptr);
    EXPECT_TRUE(same_transcript(expected_registration(c, 512, 32), journal::get().stop()));
    // The preload's hold on preemption must be released on the failing paths as well.
    EXPECT_EQ(preempt_depth(), 0u);
    if (c.error) {
        ASSERT_TRUE(IS_ERR(p));
        EXPECT_EQ(PTR_ERR(p), c.error);
        EXPECT_TRUE(class_device_names("c2port").empty());
        EXPECT_EQ(live_allocations(), 0u);
        // With the fault gone the next port must get number 0. In the no_class_device row this
        // shows that the number already taken was returned.
        fault_clear();
        ASSERT_TRUE(add("good"));
        EXPECT_EQ(ports.back()->id, 0);  // the number stayed free
        return;
    }
    ASSERT_FALSE(IS_ERR(p));
    EXPECT_EQ(p->id, 0);
    EXPECT_EQ(p->ops, &ops);
    EXPECT_EQ(p->access, 0u);
    EXPECT_EQ(p->flash_access, 0u);
    EXPECT_EQ(find_class_device("c2port0")->driver_data, p);
    // The 40-character name in the table is stored up to "...xyz01234": 26 letters and 5 digits,
    // plus the terminating zero, fill the 32 bytes.
    const std::string stored = name.substr(0, 31);
    EXPECT_EQ(show("name"), stored + "\n");
    // Recording starts again here, so the attribute read above is not part of the removal's
    // transcript.
    journal::get().start();
    core.device_unregister(p);
    EXPECT_TRUE(same_transcript(expected_unregistration(stored), journal::get().stop()));
    EXPECT_TRUE(class_device_names("c2port").empty());
}

// A row has at most one cause of failure, so its error and the point where its transcript ends
// belong to that cause alone.
const register_case register_cases[] = {
    {.name = "registers", .port_name = "flashy", .missing = -1, .fault = nullptr, .resched = false, .error = 0},
    {.name = "long_name_is_cut_to_31", .port_name = "abcdefghijklmnopqrstuvwxyz0123456789ABCD", .missing = -1,
     .fault = nullptr, .resched = false, .error = 0},
    {.name = "reschedule_due_after_preload", .port_name = "p", .missing = -1, .fault = nullptr, .resched = true,
     .error = 0},
    {.name = "no_access", .port_name = "bad", .missing = 0, .fault = nullptr, .resched = false, .error = -EINVAL},
    {.name = "no_c2d_dir", .port_name = "bad", .missing = 1, .fault = nullptr, .resched = false, .error = -EINVAL},
    {.name = "no_c2d_get", .port_name = "bad", .missing = 2, .fault = nullptr, .resched = false, .error = -EINVAL},
    {.name = "no_c2d_set", .port_name = "bad", .missing = 3, .fault = nullptr, .resched = false, .error = -EINVAL},
    {.name = "no_c2ck_set", .port_name = "bad", .missing = 4, .fault = nullptr, .resched = false, .error = -EINVAL},
    {.name = "no_memory", .port_name = "bad", .missing = -1, .fault = "__kmalloc_cache_noprof", .resched = false,
     .error = -ENOMEM},
    {.name = "no_number", .port_name = "bad", .missing = -1, .fault = "idr_alloc", .resched = false,
     .error = -ENOSPC},
    {.name = "no_class_device", .port_name = "bad", .missing = -1, .fault = "device_create", .resched = false,
     .error = -ENOSPC},
};
INSTANTIATE_TEST_SUITE_P(cases, c2port_register, ::testing::ValuesIn(register_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(c2port, NullOpsIsRefusedAndNullPortIgnored) {
    char name[] = "x";
    // One recording spans both calls, so neither the refusal nor the ignored null may allocate,
    // lock or log.
    journal::get().start();
    EXPECT_EQ(PTR_ERR(core.device_register(name, nullptr, nullptr)), -EINVAL);
    core.device_unregister(nullptr);
    EXPECT_TRUE(same_transcript({}, journal::get().stop()));
}

// The lowest free number is used. With 0 and 1 taken and 0 removed, the third port gets 0 again
// and appears as c2port0, while the port at number 1 keeps its name and device.
TEST_F(c2port, PortsAreNumberedAndNumbersAreReused) {
    c2port_device* a = add("first");
    c2port_device* b = add("second");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(class_device_names("c2port"), (std::vector<std::string>{"c2port0", "c2port1"}));
    EXPECT_EQ(b->id, 1);
    remove(a);
    c2port_device* c = add("third");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, 0);
    EXPECT_EQ(show("name"), "third\n");
    EXPECT_EQ(show("name", "c2port1"), "second\n");
}

TEST_F(c2port, AttributesInTheirOrderAndModes) {
    ASSERT_TRUE(add("p", 512, 32));
    // Modes are octal as in sysfs: 0444 is read only, 0200 write only, and 0644 readable by all
    // and writable by the owner. The order counts as well, because the names are compared as a
    // list.
    const std::vector<std::pair<std::string, unsigned>> want = {
        {"name", 0444},          {"flash_blocks_num", 0444}, {"flash_block_size", 0444}, {"flash_size", 0444},
        {"access", 0644},        {"reset", 0200},            {"dev_id", 0444},           {"rev_id", 0444},
        {"flash_access", 0644},  {"flash_erase", 0200},      {"flash_data", 0644}};
    std::vector<std::string> names;
    for (auto& [n, mode] : want) {
        names.push_back(n);
        EXPECT_EQ(attribute_mode("c2port0", n), mode) << n;
    }
    EXPECT_EQ(attribute_names("c2port0"), names);
    EXPECT_EQ(show("flash_size"), "16384\n");
    EXPECT_EQ(show("flash_block_size"), "512\n");
    EXPECT_EQ(show("flash_blocks_num"), "32\n");
    EXPECT_EQ(show("access"), "0\n");
    EXPECT_EQ(show("flash_access"), "0\n");
    // The binary attribute's size is the port's flash size, 512 times 32, and not a fixed value.
    EXPECT_EQ(bin_attribute_size("c2port0", "flash_data"), 16384u);
}

// ---- Line transcripts of the attribute operations ----

enum class op { reset, access, flash_access, erase, dev_id, rev_id, read, write };

// Default for rows without knobs. Calling an empty std::function would throw, so there must be
// something to call.
void none(c2_target&) {}

// One operation on a prepared port. Rows name only what differs from the defaults: both flags on,
// text "1", offset 0 and a well-behaved target.
struct line_case {
    const char* name;
    bool access = true, flash_access = true;  // the port's flags before the operation
    std::function<void(c2_target&)> knobs = none;
    op what = op::reset;
    std::string text = "1";  // text stored, or bytes written
    long offset = 0;
    unsigned count = 0;  // bytes read
    long result = 0;     // what the operation must return
};
void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

// The target leaves this many wait strobes unanswered before it acknowledges. In the table 19
// misses still succeed and 20 run out. With carried_out false the target does not act on the byte
// either.
c2_knob ack(unsigned misses, bool carried_out = true) { return {.ack_misses = misses, .carry_out = carried_out}; }
c2_knob answer(uint8_t v) { return {.answer = v}; }
// Number of reads for which the target's input stays busy: 19 are tolerated, 20 end in -EIO.
c2_knob busy(unsigned reads) { return {.busy_reads = reads}; }
// Number of reads before the target's output is ready. After a command 10000 pass and 10001 fail.
// For a data byte being read the limit is one lower: 9999 pass and 10000 fail.
c2_knob ready(unsigned reads) { return {.ready_reads = reads}; }
// Changes one protocol step and leaves the others alone. The step and knob are captured by value,
// because the lambda sits in a static table long after the arguments are gone.
auto knob(c2_step s, c2_knob k) {
    return [s, k](c2_target& t) { t.knobs[s] = k; };
}
// Replaces the target's default behaviour, for rows where the whole target is slow and not just
// one step.
auto defaults(c2_behaviour b) {
    return [b](c2_target& t) { t.defaults = b; };
}
constexpr c2_step COMMAND{c2_step::command, 0};
// Indexes count from 0 within a sequence, so fpctl(1) is the second byte of the flash access
// sequence.
constexpr c2_step fpctl(unsigned i) { return {c2_step::fpctl, i}; }
constexpr c2_step arm(unsigned i) { return {c2_step::arm, i}; }
constexpr c2_step param(unsigned i) { return {c2_step::param, i}; }
constexpr c2_step data(unsigned k) { return {c2_step::data, k}; }
constexpr c2_step STATUS{c2_step::status, 0};
constexpr c2_step ID{c2_step::id, 0};

class c2port_line : public c2port, public ::testing::WithParamInterface<line_case> {};

// Puts the port in the row's state, lets c2_expect work out the events and result, then runs the
// real operation and compares events, result and flash contents.
TEST_P(c2port_line, TranscriptAndResult) {
    const line_case& c = GetParam();
    ASSERT_TRUE(add("prog", 512, 2));
    c2_target& t = *targets[0];
    // Flash access can be switched on only while access is on, so a row that wants just the flash
    // flag needs access for a moment too.
    if (c.access || c.flash_access) {
        ASSERT_EQ(store("access", "1"), 1);
    }
    if (c.flash_access) {
        ASSERT_EQ(store("flash_access", "1"), 1);
    }
    if (!c.access && c.flash_access) {
        // Only write_without_access takes this path. Its -EBUSY therefore comes from the access
        // flag alone.
        ASSERT_EQ(store("access", "0"), 1);  // the flag survives switching access off
    }
    // Neighbouring bytes differ, so a read from a wrong offset shows: offset 3 holds 0x59 and
    // offset 4 holds 0x5e. The pattern also gives erase something to change.
    for (size_t i = 0; i < t.flash.size(); ++i) t.flash[i] = static_cast<uint8_t>(i ^ 0x5a);
    // Applied only after the preparation, so that a slow or failing target cannot upset the stores
    // above.
    c.knobs(t);

    // Built on the same target once its knobs are set, so the prediction takes them into account.
    c2_expect x(t, "alloc1", "c2port c2port0", "prog");
    x.access_bit = c.access;
    x.flash_bit = c.flash_access;
    // Copied now because the operation may change the flash, and the checks at the end need the
    // old contents.
    const std::vector<uint8_t> flash_before = t.flash;
    // The prediction is made before the module runs. For the store operations the text's length is
    // passed along, as that is what a successful store returns.
    long want = 0;
    switch (c.what) {
    case op::reset: want = x.reset(static_cast<long>(c.text.size())); break;
    case op::access: want = x.access(c.text != "0", static_cast<long>(c.text.size())); break;
    case op::flash_access: want = x.flash_access(c.text != "0", static_cast<long>(c.text.size())); break;
    case op::erase: want = x.erase(static_cast<long>(c.text.size())); break;
    case op::dev_id: want = x.show_id(0x00); break;
    case op::rev_id: want = x.show_id(0x01); break;
    case op::read: want = x.read(c.offset, c.count); break;
    case op::write: want = x.write(c.offset, c.text); break;
    }
    // The model takes any text other than "0" as a number that switches on, so for text that is
    // not a number its events are dropped and its result replaced. Writes are left out, because
    // there the model itself must arrive at -EINVAL.
    if (c.result == -EINVAL && c.what != op::write) x.events.clear();  // refused text: nothing happens
    if (c.result == -EINVAL && c.what != op::write) want = -EINVAL;
    // Two independent expectations must agree before the module is tried, so that a mistake in a
    // row is not taken for one in the module.
    ASSERT_EQ(want, c.result) << "the expected table disagrees with the row";

    // Recording starts after the preparation, so the transcript holds only the operation under
    // test.
    journal::get().start();
    long got = 0;
    attr_result shown{};
    switch (c.what) {
    case op::reset: got = store("reset", c.text); break;
    case op::access: got = store("access", c.text); break;
    case op::flash_access: got = store("flash_access", c.text); break;
    case op::erase: got = store("flash_erase", c.text); break;
    case op::dev_id: shown = attr_show("c2port0", "dev_id"); break;
    case op::rev_id: shown = attr_show("c2port0", "rev_id"); break;
    case op::read: shown = bin_read("c2port0", "flash_data", c.offset, c.count); break;
    case op::write: got = bin_write("c2port0", "flash_data", c.offset, c.text); break;
    }
    const std::vector<event> actual = journal::get().stop();
    EXPECT_TRUE(same_transcript(x.events, actual));

    switch (c.what) {
    case op::dev_id:
    case op::rev_id:
        if (c.result < 0) {
            EXPECT_EQ(shown.ret, c.result);
        } else {
            // Identifiers are shown in decimal: 0x16 appears as "22\n".
            EXPECT_EQ(shown.data, std::to_string(c.result) + "\n");
        }
        break;
    case op::read:
        // Fatal on mismatch, because the loop below indexes the data by this length. For a
        // negative result the loop does not run.
        ASSERT_EQ(shown.ret, c.result);
        for (long i = 0; i < shown.ret; ++i)
            EXPECT_EQ(static_cast<uint8_t>(shown.data[static_cast<size_t>(i)]),
                      flash_before[static_cast<size_t>(c.offset + i)]);
        break;
    case op::erase:
        EXPECT_EQ(got, c.result);
        // A successful erase must leave the whole flash at 0xff. After a failed one the contents
        // are not checked.
        if (c.result > 0) {
            EXPECT_EQ(t.flash, std::vector<uint8_t>(t.flash.size(), 0xff));
        }
        break;
    case op::write: {
        EXPECT_EQ(got, c.result);
        std::vector<uint8_t> want_flash = flash_before;
        // Programming can only clear bits, hence the AND with the old contents. In write_four,
        // offset 16 holds 0x4a and is written with 0x12, which leaves 0x02, while the final 0xff
        // leaves offset 19 at 0x49.
        for (long i = 0; i < c.result; ++i) want_flash[static_cast<size_t>(c.offset + i)] &= static_cast<uint8_t>(c.text[static_cast<size_t>(i)]);
        // The whole flash is compared, so a write that touches bytes outside its range fails here.
        // After an error the contents are not compared.
        if (c.result >= 0) {
            EXPECT_EQ(t.flash, want_flash);
        }
        break;
    }
    default: EXPECT_EQ(got, c.result); break;
    }
}

// The length is given explicitly because the third byte is zero. Without it the string would end
// after two bytes.
const std::string four("\x12\x34\x00\xff", 4);

// Limits are tested in pairs, the last value that works and the first that fails. A missing
// acknowledgement is fatal for identifiers, status, data and flash access bytes, but a command,
// arming or parameter byte the target still took does not stop the operation. One call moves at
// most 128 bytes and is cut at the end of the 1024-byte flash: a read of 300 at offset 1000 gives
// 24. Starting at the end, a read returns 0 but a write -EINVAL.
const line_case line_cases[] = {
    // reset
    {.name = "reset", .what = op::reset, .result = 1},
    {.name = "reset_without_access", .access = false, .flash_access = false, .what = op::reset, .result = -EBUSY},
    // access
    {.name = "access_on", .access = false, .flash_access = false, .what = op::access, .text = "7\n", .result = 2},
    {.name = "access_off", .what = op::access, .text = "0", .result = 1},
    {.name = "access_not_a_number", .access = false, .flash_access = false, .what = op::access, .text = "abc",
     .result = -EINVAL},
    // flash_access
    {.name = "flash_access_on", .flash_access = false, .what = op::flash_access, .result = 1},
    {.name = "flash_access_off_sends_nothing", .what = op::flash_access, .text = "0", .result = 1},
    {.name = "flash_access_without_access", .access = false, .flash_access = false, .what = op::flash_access,
     .result = -EBUSY},
    {.name = "flash_access_not_a_number", .flash_access = false, .what = op::flash_access, .text = "on",
     .result = -EINVAL},
    {.name = "flash_access_ack_at_last_wait_strobe", .flash_access = false, .knobs = knob(fpctl(0), ack(19)),
     .what = op::flash_access, .result = 1},
    {.name = "flash_access_first_byte_unacknowledged", .flash_access = false, .knobs = knob(fpctl(0), ack(20)),
     .what = op::flash_access, .result = -EIO},
    {.name = "flash_access_second_byte_unacknowledged", .flash_access = false, .knobs = knob(fpctl(1), ack(20)),
     .what = op::flash_access, .result = -EIO},
    // identifiers
    {.name = "dev_id", .flash_access = false, .what = op::dev_id, .result = 0x16},
    {.name = "rev_id", .flash_access = false, .what = op::rev_id, .result = 0x02},
    {.name = "dev_id_without_access", .access = false, .flash_access = false, .what = op::dev_id, .result = -EBUSY},
    {.name = "dev_id_ack_at_last_wait_strobe", .flash_access = false, .knobs = knob(ID, ack(19)), .what = op::dev_id,
     .result = 0x16},
    {.name = "rev_id_unacknowledged", .flash_access = false, .knobs = knob(ID, ack(20)), .what = op::rev_id,
     .result = -EIO},
    // erase
    {.name = "erase", .what = op::erase, .result = 1},
    {.name = "erase_without_flash_access", .flash_access = false, .what = op::erase, .result = -EBUSY},
    {.name = "erase_slow_target_within_limits",
     .knobs = defaults({.ack_misses = 3, .busy_reads = 19, .ready_reads = 4}), .what = op::erase, .result = 1},
    {.name = "erase_input_busy_past_limit", .knobs = knob(arm(1), busy(20)), .what = op::erase, .result = -EIO},
    {.name = "erase_output_ready_at_limit", .knobs = knob(COMMAND, ready(10000)), .what = op::erase, .result = 1},
    {.name = "erase_output_ready_past_limit", .knobs = knob(COMMAND, ready(10001)), .what = op::erase,
     .result = -EIO},
    {.name = "erase_never_finishes", .knobs = knob(arm(2), ready(10001)), .what = op::erase, .result = -EIO},
    {.name = "erase_refused", .knobs = knob(COMMAND, answer(0x00)), .what = op::erase, .result = -EBUSY},
    {.name = "erase_command_taken_unacknowledged", .knobs = knob(COMMAND, ack(20)), .what = op::erase, .result = 1},
    {.name = "erase_arming_byte_taken_unacknowledged", .knobs = knob(arm(0), ack(20)), .what = op::erase,
     .result = 1},
    {.name = "erase_status_unacknowledged", .knobs = knob(STATUS, ack(20)), .what = op::erase, .result = -EIO},
    // flash_data read
    {.name = "read_300_at_start", .what = op::read, .count = 300, .result = 128},
    {.name = "read_near_the_end", .what = op::read, .offset = 1000, .count = 300, .result = 24},
    {.name = "read_at_the_end", .what = op::read, .offset = 1024, .count = 16, .result = 0},
    {.name = "read_past_the_end", .what = op::read, .offset = 5000, .count = 16, .result = 0},
    {.name = "read_zero_bytes", .what = op::read, .offset = 10, .result = 0},
    {.name = "read_without_flash_access", .flash_access = false, .what = op::read, .count = 4, .result = -EBUSY},
    {.name = "read_ack_at_last_wait_strobe", .knobs = defaults({.ack_misses = 19, .carry_out = true, .answer = {},
     .busy_reads = 1, .ready_reads = 0}), .what = op::read, .offset = 3, .count = 2, .result = 2},
    {.name = "read_slow_target_within_limits",
     .knobs = defaults({.ack_misses = 2, .busy_reads = 5, .ready_reads = 3}), .what = op::read, .offset = 7,
     .count = 4, .result = 4},
    {.name = "read_command_refused", .knobs = knob(COMMAND, answer(0x01)), .what = op::read, .offset = 3, .count = 5,
     .result = -EBUSY},
    {.name = "read_block_refused", .knobs = knob(param(2), answer(0x00)), .what = op::read, .offset = 3, .count = 5,
     .result = -EBUSY},
    {.name = "read_parameter_taken_unacknowledged", .knobs = knob(param(1), ack(20)), .what = op::read, .offset = 3,
     .count = 5, .result = 5},
    {.name = "read_parameter_busy_past_limit", .knobs = knob(param(0), busy(20)), .what = op::read, .offset = 3,
     .count = 5, .result = -EIO},
    {.name = "read_data_byte_unacknowledged", .knobs = knob(data(2), ack(20)), .what = op::read, .offset = 3,
     .count = 5, .result = -EIO},
    {.name = "read_data_byte_ready_at_limit", .knobs = knob(data(1), ready(9999)), .what = op::read, .offset = 3,
     .count = 3, .result = 3},
    {.name = "read_data_byte_ready_past_limit", .knobs = knob(data(1), ready(10000)), .what = op::read, .offset = 3,
     .count = 3, .result = -EIO},
    // flash_data write
    {.name = "write_four", .what = op::write, .text = four, .offset = 16, .result = 4},
    {.name = "write_cut_at_the_end", .what = op::write, .text = "abcdefgh", .offset = 1020, .result = 4},
    {.name = "write_cut_to_128", .what = op::write, .text = std::string(200, '\x5c'), .offset = 100, .result = 128},
    {.name = "write_slow_target_within_limits",
     .knobs = defaults({.ack_misses = 2, .busy_reads = 5, .ready_reads = 3}), .what = op::write, .text = four,
     .offset = 16, .result = 4},
    {.name = "write_zero_bytes_sends_nothing", .what = op::write, .text = "", .offset = 10, .result = 0},
    {.name = "write_at_the_end", .what = op::write, .text = "x", .offset = 1024, .result = -EINVAL},
    {.name = "write_without_access", .access = false, .what = op::write, .text = "x", .result = -EBUSY},
    {.name = "write_block_refused", .knobs = knob(param(2), answer(0x00)), .what = op::write, .text = four,
     .offset = 16, .result = -EBUSY},
    {.name = "write_parameter_taken_unacknowledged", .knobs = knob(param(0), ack(20)), .what = op::write,
     .text = four, .offset = 16, .result = 4},
    {.name = "write_data_byte_unacknowledged", .knobs = knob(data(1), ack(20, false)), .what = op::write,
     .text = four, .offset = 16, .result = -EIO},
    {.name = "write_data_byte_busy_past_limit", .knobs = knob(data(2), busy(20)), .what = op::write, .text = four,
     .offset = 16, .result = -EIO},
    {.name = "write_never_finishes", .knobs = knob(data(3), ready(10001)), .what = op::write, .text = four,
     .offset = 16, .result = -EIO},
};
INSTANTIATE_TEST_SUITE_P(cases, c2port_line, ::testing::ValuesIn(line_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// ---- End states across operations ----

TEST_F(c2port, ResetEndsProgrammingUntilFlashAccessAgain) {
    c2_target& t = programmed();
    // The text is not parsed: "x" works as well as "1", and the result is its length.
    EXPECT_EQ(store("reset", "x"), 1);
    EXPECT_EQ(t.resets, 1u);
    EXPECT_FALSE(t.programming);
    EXPECT_EQ(show("access"), "1\n");
    EXPECT_EQ(show("flash_access"), "0\n");
    // Emptied here so that the check below covers just the three refused operations, which must
    // fail without logging.
    log_clear();
    EXPECT_EQ(store("flash_erase", "1"), -EBUSY);
    EXPECT_EQ(bin_read("c2port0", "flash_data", 0, 16).ret, -EBUSY);
    EXPECT_EQ(bin_write("c2port0", "flash_data", 0, "ab"), -EBUSY);
    EXPECT_TRUE(log_lines().empty());
    // Reset left access on, so this single store is enough to start programming again.
    EXPECT_EQ(store("flash_access", "1"), 1);
    EXPECT_EQ(store("flash_erase", "1"), 1);
}

TEST_F(c2port, FlashAccessFlagSurvivesFailureAndAccessOff) {
    ASSERT_TRUE(add("fa"));
    ASSERT_EQ(store("access", "1"), 1);
    // The first byte gets through and the second is never acknowledged in time, so the sequence
    // fails halfway.
    targets[0]->knobs[fpctl(1)] = ack(20);
    EXPECT_EQ(store("flash_access", "1"), -EIO);
    EXPECT_EQ(show("flash_access"), "1\n");  // set even when the sequence fails
    EXPECT_EQ(store("access", "0"), 1);
    EXPECT_EQ(show("access"), "0\n");
    EXPECT_EQ(show("flash_access"), "1\n");  // survives switching access off
}

TEST_F(c2port, WriteThenReadBack) {
    c2_target& t = programmed();
    std::string bytes(128, '\0');
    // Multiplying by 7 gives 128 different values modulo 256, so bytes that were swapped or
    // repeated would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    // Needed for an exact read back: since writes only clear bits, the bytes land unchanged only
    // on flash that is all 0xff.
    EXPECT_EQ(store("flash_erase", "1"), 1);
    // 143 bytes are offered and 128 taken. The byte at 256 + 128 = 384 must therefore still be
    // erased.
    EXPECT_EQ(bin_write("c2port0", "flash_data", 256, bytes + "tail beyond 128"), 128);
    EXPECT_EQ(std::string(t.flash.begin() + 256, t.flash.begin() + 384), bytes);
    EXPECT_EQ(t.flash[384], 0xff);
    attr_result r = bin_read("c2port0", "flash_data", 256, 128);
    EXPECT_EQ(r.ret, 128);
    EXPECT_EQ(r.data, bytes);
    // One address for the write and one for the read: each transfer is sent as a single block.
    EXPECT_EQ(t.block_addresses, (std::vector<uint16_t>{256, 256}));
}

TEST_F(c2port, OffsetsAreSentAsTheirLow16Bits) {
    add("big", 2048, 64);  // 128 KiB
    ASSERT_EQ(store("access", "1"), 1);
    ASSERT_EQ(store("flash_access", "1"), 1);
    c2_target& t = *targets[0];
    t.flash[10] = 0x42;
    // 65546 lies inside the 131072-byte flash, so the read is not cut to nothing. It is 0x1000a,
    // whose low 16 bits are 10, the address the target must see and the byte set above.
    attr_result r = bin_read("c2port0", "flash_data", 65536 + 10, 1);
    ASSERT_EQ(r.ret, 1);
    EXPECT_EQ(static_cast<uint8_t>(r.data[0]), 0x42);
    EXPECT_EQ(t.block_addresses, std::vector<uint16_t>{10});
}

}  // namespace
