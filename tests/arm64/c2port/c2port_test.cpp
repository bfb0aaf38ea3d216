// The shipped core.ko in the host stand-in: the "c2port" class, registration
// and unregistration by the test client driver, the attributes, and the C2
// protocol and flash programming against the simulated target.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/class/class.h"
#include "host/el1.h"
#include "host/faults.h"
#include "host/kernel/lib.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/services.h"
#include "tests/arm64/c2port/sim/c2client.h"
#include "tests/arm64/c2port/sim/c2target.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using tavro::test::c2_client;
using tavro::test::c2_target;
using tavro::test::c2port_exports;

namespace {

bool log_has(int level, const std::string& text) {
    for (auto& l : log_lines())
        if (l.level == level && l.text == text) return true;
    return false;
}

class c2port : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        load();
    }
    void TearDown() override {
        for (auto& p : ports)
            if (p) core.device_unregister(p);
        ports.clear();
        unload_all();
        EXPECT_TRUE(class_names().empty());
        EXPECT_EQ(live_allocations(), 0u);
        EXPECT_TRUE(kernel_violations().empty()) << kernel_violations().front();
        EXPECT_TRUE(class_violations().empty()) << class_violations().front();
        EXPECT_EQ(el1_daif(), 0u);
        for (auto& t : targets) EXPECT_TRUE(t->violations.empty()) << t->violations.front();
        for (auto& c : clients) EXPECT_TRUE(c->violations.empty()) << c->violations.front();
        reset();
    }
    static void reset() {
        unload_all();
        reset_classes();
        reset_kernel_lib();
        log_clear();
        fault_clear();
        reset_call_counts();
        virtual_clock_reset();
    }
    void load() {
        auto r = load_module(tavro::test::read_bytes(C2PORT_CORE_KO), {}, "core.ko");
        ASSERT_EQ(r.error, 0) << r.message;
        core = c2port_exports::from(*r.mod);
        ASSERT_NE(core.device_register, nullptr);
        ASSERT_NE(core.device_unregister, nullptr);
    }
    // Registers a port for a new target; the port is null on failure.
    c2port_device* add(const std::string& name, uint16_t block_size = 512, uint16_t blocks_num = 2) {
        targets.push_back(std::make_unique<c2_target>(size_t{block_size} * blocks_num));
        clients.push_back(std::make_unique<c2_client>(targets.back().get(), block_size, blocks_num));
        std::string n = name;
        c2port_device* p = core.device_register(n.data(), &clients.back()->ops, nullptr);
        if (IS_ERR(p)) {
            last_error = PTR_ERR(p);
            return nullptr;
        }
        ports.push_back(p);
        return p;
    }
    void remove(c2port_device* p) {
        core.device_unregister(p);
        for (auto& q : ports)
            if (q == p) q = nullptr;
    }
    std::string show(const std::string& attr, const std::string& dev = "c2port0") {
        attr_result r = attr_show(dev, attr);
        return r.ret < 0 ? "error " + std::to_string(r.ret) : r.data;
    }
    long store(const std::string& attr, const std::string& text, const std::string& dev = "c2port0") {
        return attr_store(dev, attr, text);
    }
    // A 1 KiB port with access and flash programming on.
    c2_target& programmed() {
        add("prog", 512, 2);
        EXPECT_EQ(store("access", "1"), 1);
        EXPECT_EQ(store("flash_access", "1"), 1);
        EXPECT_TRUE(targets.back()->programming);
        return *targets.back();
    }

    c2port_exports core{};
    std::vector<std::unique_ptr<c2_target>> targets;
    std::vector<std::unique_ptr<c2_client>> clients;
    std::vector<c2port_device*> ports;
    long last_error = 0;
};

TEST_F(c2port, InitCreatesTheClassAndUnloadDestroysIt) {
    EXPECT_EQ(class_names(), std::vector<std::string>{"c2port"});
    ASSERT_FALSE(log_lines().empty());
    EXPECT_EQ(log_lines().front().level, 6);
    EXPECT_EQ(log_lines().front().text.rfind("Silicon Labs C2 port support v. 0.51.0", 0), 0u);
    unload_all();
    EXPECT_TRUE(class_names().empty());
}

TEST_F(c2port, InitFailsWhenTheClassCannotBeCreated) {
    unload_all();
    log_clear();
    fault_arm("class_create", 1, -ENOMEM);
    auto r = load_module(tavro::test::read_bytes(C2PORT_CORE_KO), {}, "core.ko");
    EXPECT_EQ(r.error, -ENOMEM);
    EXPECT_TRUE(log_has(3, "c2port: failed to allocate class"));
    EXPECT_TRUE(class_names().empty());
}

TEST_F(c2port, PortsAreNumberedAndNumbersAreReused) {
    c2port_device* a = add("first");
    c2port_device* b = add("second");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(class_device_names("c2port"), (std::vector<std::string>{"c2port0", "c2port1"}));
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(b->id, 1);
    EXPECT_EQ(a->access, 0u);
    EXPECT_EQ(a->flash_access, 0u);
    EXPECT_EQ(a->private_data, nullptr);
    EXPECT_EQ(clients[0]->calls, std::vector<std::string>{"access 0"});  // starts disconnected
    EXPECT_EQ(find_class_device("c2port0")->driver_data, a);
    remove(a);
    EXPECT_TRUE(log_has(6, "c2port c2port0: C2 port first removed"));
    c2port_device* c = add("third");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, 0);
    EXPECT_EQ(show("name"), "third\n");
    EXPECT_EQ(preempt_depth(), 0u);
}

TEST_F(c2port, AttributesInTheirOrderAndModes) {
    ASSERT_TRUE(add("p"));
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
    EXPECT_EQ(store("name", "x"), -EACCES);
    EXPECT_EQ(attr_show("c2port0", "reset").ret, -EACCES);
}

TEST_F(c2port, GeometryAndRegistrationMessages) {
    ASSERT_TRUE(add("flashy", 512, 32));
    EXPECT_EQ(show("flash_size"), "16384\n");
    EXPECT_EQ(show("flash_block_size"), "512\n");
    EXPECT_EQ(show("flash_blocks_num"), "32\n");
    EXPECT_EQ(bin_attribute_size("c2port0", "flash_data"), 16384u);
    EXPECT_TRUE(log_has(6, "c2port c2port0: C2 port flashy added"));
    EXPECT_TRUE(log_has(6, "c2port c2port0: flashy flash has 32 blocks x 512 bytes (16384 bytes total)"));
}

TEST_F(c2port, LongNameIsStoredAsItsFirst31Characters) {
    const std::string name40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    ASSERT_TRUE(add(name40));
    EXPECT_EQ(show("name"), name40.substr(0, 31) + "\n");
    EXPECT_TRUE(log_has(6, "c2port c2port0: C2 port " + name40 + " added"));
    remove(ports[0]);
    EXPECT_TRUE(log_has(6, "c2port c2port0: C2 port " + name40.substr(0, 31) + " removed"));
}

TEST_F(c2port, UnregisterIgnoresNullAndLeavesTheLines) {
    core.device_unregister(nullptr);
    ASSERT_TRUE(add("p"));
    ASSERT_EQ(store("access", "1"), 1);
    clients[0]->calls.clear();
    remove(ports[0]);
    EXPECT_TRUE(clients[0]->calls.empty());
    EXPECT_TRUE(class_device_names("c2port").empty());
    EXPECT_EQ(live_allocations(), 0u);
}

TEST_F(c2port, RescheduleDueAtTheEndOfThePreload) {
    set_need_resched(true);
    ASSERT_TRUE(add("p"));
    EXPECT_EQ(preempt_schedule_calls(), 1u);
    set_need_resched(false);
    ASSERT_TRUE(add("q"));
    EXPECT_EQ(preempt_schedule_calls(), 1u);
    EXPECT_EQ(preempt_depth(), 0u);
}

// ---- Registration errors ----

struct register_case {
    const char* name;
    int missing;  // which callback is null: 0 access .. 4 c2ck_set, -1 none
    const char* fault;
    long error;
};

void PrintTo(const register_case& c, std::ostream* os) { *os << c.name; }

class c2port_register : public c2port, public ::testing::WithParamInterface<register_case> {};

TEST_P(c2port_register, FailsCleanlyAndTheNumberStaysFree) {
    const register_case& c = GetParam();
    targets.push_back(std::make_unique<c2_target>(1024));
    clients.push_back(std::make_unique<c2_client>(targets.back().get(), 512, 2));
    c2port_ops& ops = clients.back()->ops;
    if (c.missing == 0) ops.access = nullptr;
    if (c.missing == 1) ops.c2d_dir = nullptr;
    if (c.missing == 2) ops.c2d_get = nullptr;
    if (c.missing == 3) ops.c2d_set = nullptr;
    if (c.missing == 4) ops.c2ck_set = nullptr;
    if (c.fault) fault_arm(c.fault, 1, -ENOSPC);
    char name[] = "bad";
    c2port_device* p = core.device_register(name, &ops, nullptr);
    ASSERT_TRUE(IS_ERR(p));
    EXPECT_EQ(PTR_ERR(p), c.error);
    EXPECT_TRUE(class_device_names("c2port").empty());
    EXPECT_EQ(live_allocations(), 0u);
    EXPECT_TRUE(clients.back()->calls.empty());
    fault_clear();
    ASSERT_TRUE(add("good"));
    EXPECT_EQ(ports.back()->id, 0);
}

TEST_F(c2port, NullOpsIsRefused) {
    char name[] = "x";
    EXPECT_EQ(PTR_ERR(core.device_register(name, nullptr, nullptr)), -EINVAL);
}

const register_case register_cases[] = {
    {.name = "no_access", .missing = 0, .fault = nullptr, .error = -EINVAL},
    {.name = "no_c2d_dir", .missing = 1, .fault = nullptr, .error = -EINVAL},
    {.name = "no_c2d_get", .missing = 2, .fault = nullptr, .error = -EINVAL},
    {.name = "no_c2d_set", .missing = 3, .fault = nullptr, .error = -EINVAL},
    {.name = "no_c2ck_set", .missing = 4, .fault = nullptr, .error = -EINVAL},
    {.name = "no_memory", .missing = -1, .fault = "__kmalloc_cache_noprof", .error = -ENOMEM},
    {.name = "no_number", .missing = -1, .fault = "idr_alloc", .error = -ENOSPC},
    {.name = "no_class_device", .missing = -1, .fault = "device_create", .error = -ENOSPC},
};
INSTANTIATE_TEST_SUITE_P(cases, c2port_register, ::testing::ValuesIn(register_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Access, reset and identifiers ----

TEST_F(c2port, AccessSwitchesTheLines) {
    ASSERT_TRUE(add("p"));
    c2_client& c = *clients[0];
    c.calls.clear();
    EXPECT_EQ(store("access", "abc"), -EINVAL);
    EXPECT_TRUE(c.calls.empty());
    EXPECT_EQ(store("access", "7\n"), 2);
    EXPECT_EQ(c.calls, (std::vector<std::string>{"ck 1", "access 1", "dir 1"}));
    EXPECT_EQ(show("access"), "1\n");
    ASSERT_EQ(store("flash_access", "1"), 1);
    c.calls.clear();
    EXPECT_EQ(store("access", "0"), 1);
    EXPECT_EQ(c.calls, std::vector<std::string>{"access 0"});
    EXPECT_EQ(show("access"), "0\n");
    EXPECT_EQ(show("flash_access"), "1\n");  // survives switching access off
}

TEST_F(c2port, IdentifiersNeedAccessAndAnAcknowledge) {
    ASSERT_TRUE(add("idp"));
    c2_target& t = *targets[0];
    EXPECT_EQ(show("dev_id"), "error -16");
    EXPECT_EQ(show("rev_id"), "error -16");
    EXPECT_EQ(t.strobes, 0u);
    ASSERT_EQ(store("access", "1"), 1);
    EXPECT_EQ(show("dev_id"), "22\n");
    EXPECT_EQ(show("rev_id"), "2\n");
    t.ack = false;
    log_clear();
    unsigned before = t.strobes;
    uint64_t clock = virtual_clock_ns();
    EXPECT_EQ(show("dev_id"), "error -5");
    EXPECT_TRUE(log_has(3, "c2port c2port0: cannot read from idp"));
    // Address write (12 strobes), then start, four instruction and length
    // bits and 20 wait strobes, with no stop; 2 us per strobe, 1 us per miss.
    EXPECT_EQ(t.strobes - before, 12u + 5u + 20u);
    EXPECT_EQ(virtual_clock_ns() - clock, (12u + 5u + 20u) * 2000u + 20u * 1000u);
}

TEST_F(c2port, ResetPulsesTheClockAndEndsProgramming) {
    ASSERT_TRUE(add("p"));
    EXPECT_EQ(store("reset", "1"), -EBUSY);
    ASSERT_EQ(store("access", "1"), 1);
    ASSERT_EQ(store("flash_access", "1"), 1);
    c2_target& t = *targets[0];
    EXPECT_TRUE(t.programming);
    uint64_t clock = virtual_clock_ns();
    EXPECT_EQ(store("reset", "x"), 1);
    EXPECT_EQ(virtual_clock_ns() - clock, 26000u);
    EXPECT_EQ(t.resets, 1u);
    EXPECT_FALSE(t.programming);
    EXPECT_EQ(show("access"), "1\n");
    EXPECT_EQ(show("flash_access"), "0\n");
    EXPECT_EQ(store("flash_erase", "1"), -EBUSY);
    EXPECT_EQ(bin_read("c2port0", "flash_data", 0, 16).ret, -EBUSY);
    EXPECT_EQ(bin_write("c2port0", "flash_data", 0, "ab"), -EBUSY);
}

TEST_F(c2port, FlashAccessStates) {
    ASSERT_TRUE(add("fa"));
    c2_target& t = *targets[0];
    EXPECT_EQ(store("flash_access", "1"), -EBUSY);
    EXPECT_TRUE(log_has(3, "c2port c2port0: cannot enable fa flash programming"));
    EXPECT_EQ(show("flash_access"), "0\n");
    ASSERT_EQ(store("access", "1"), 1);
    EXPECT_EQ(store("flash_access", "on"), -EINVAL);
    EXPECT_EQ(store("flash_access", "0"), 1);
    EXPECT_EQ(t.strobes, 0u);
    uint64_t clock = virtual_clock_ns();
    EXPECT_EQ(store("flash_access", "1"), 1);
    EXPECT_TRUE(t.programming);
    EXPECT_GE(virtual_clock_ns() - clock, 25000000u);
    t.ack = false;
    log_clear();
    EXPECT_EQ(store("flash_access", "1"), -EIO);
    EXPECT_TRUE(log_has(3, "c2port c2port0: cannot enable fa flash programming"));
    EXPECT_EQ(show("flash_access"), "1\n");  // set even when the sequence fails
}

// ---- Flash programming ----

TEST_F(c2port, EraseFillsTheFlash) {
    add("er");
    EXPECT_EQ(store("flash_erase", "1"), -EBUSY);
    EXPECT_FALSE(log_has(3, "c2port c2port0: cannot erase er flash"));
    remove(ports[0]);
    c2_target& t = programmed();
    std::fill(t.flash.begin(), t.flash.end(), 0x12);
    EXPECT_EQ(store("flash_erase", "1"), 1);
    EXPECT_EQ(t.erases, 1u);
    EXPECT_EQ(t.flash, std::vector<uint8_t>(1024, 0xff));
    t.status_override = 0x00;
    EXPECT_EQ(store("flash_erase", "1"), -EBUSY);
    EXPECT_TRUE(log_has(3, "c2port c2port0: cannot erase prog flash"));
    t.status_override.reset();
    t.in_busy_stuck = true;
    EXPECT_EQ(store("flash_erase", "1"), -EIO);
}

TEST_F(c2port, WriteThenReadBack) {
    c2_target& t = programmed();
    std::string data(128, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1);
    EXPECT_EQ(bin_write("c2port0", "flash_data", 256, data + "tail beyond 128"), 128);
    EXPECT_EQ(std::string(t.flash.begin() + 256, t.flash.begin() + 384), data);
    EXPECT_EQ(t.flash[384], 0xff);
    attr_result r = bin_read("c2port0", "flash_data", 256, 128);
    EXPECT_EQ(r.ret, 128);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(t.block_addresses, (std::vector<uint16_t>{256, 256}));
}

struct read_case {
    const char* name;
    loff_t offset;
    size_t count;
    long result;
};
void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

class c2port_read : public c2port, public ::testing::WithParamInterface<read_case> {};

TEST_P(c2port_read, LengthIsBoundedByTheTransferAndTheEnd) {
    const read_case& c = GetParam();
    c2_target& t = programmed();
    for (size_t i = 0; i < t.flash.size(); ++i) t.flash[i] = static_cast<uint8_t>(i ^ 0x5a);
    log_clear();
    unsigned before = t.strobes;
    attr_result r = bin_read("c2port0", "flash_data", c.offset, c.count);
    EXPECT_EQ(r.ret, c.result);
    if (c.result == 0) EXPECT_EQ(t.strobes, before);  // no talk to the target
    for (long i = 0; i < r.ret; ++i)
        EXPECT_EQ(static_cast<uint8_t>(r.data[static_cast<size_t>(i)]), t.flash[static_cast<size_t>(c.offset + i)]);
    EXPECT_TRUE(log_lines().empty());
}

const read_case read_cases[] = {
    {.name = "three_hundred_at_start", .offset = 0, .count = 300, .result = 128},
    {.name = "near_the_end", .offset = 1000, .count = 300, .result = 24},
    {.name = "at_the_end", .offset = 1024, .count = 16, .result = 0},
    {.name = "past_the_end", .offset = 5000, .count = 16, .result = 0},
    {.name = "zero_bytes", .offset = 10, .count = 0, .result = 0},
    {.name = "short", .offset = 3, .count = 5, .result = 5},
};
INSTANTIATE_TEST_SUITE_P(cases, c2port_read, ::testing::ValuesIn(read_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(c2port, WriteErrors) {
    c2_target& t = programmed();
    EXPECT_EQ(bin_write("c2port0", "flash_data", 1024, "x"), -EINVAL);
    EXPECT_TRUE(log_has(3, "c2port c2port0: cannot write prog flash"));
    EXPECT_EQ(bin_write("c2port0", "flash_data", 1020, "abcdefgh"), 4);
    unsigned before = t.strobes;
    EXPECT_EQ(bin_write("c2port0", "flash_data", 0, ""), 0);
    EXPECT_EQ(t.strobes, before);
    log_clear();
    t.ack = false;
    EXPECT_EQ(bin_write("c2port0", "flash_data", 0, "abc"), -EIO);
    EXPECT_TRUE(log_has(3, "c2port c2port0: cannot write prog flash"));
    t.ack = true;
    t.status_override = 0x00;
    EXPECT_EQ(bin_write("c2port0", "flash_data", 0, "abc"), -EBUSY);
    t.status_override.reset();
    log_clear();
    t.in_busy_stuck = true;
    EXPECT_EQ(bin_read("c2port0", "flash_data", 0, 8).ret, -EIO);
    EXPECT_TRUE(log_has(3, "c2port c2port0: cannot read prog flash"));
}

TEST_F(c2port, OffsetsAreSentAsTheirLow16Bits) {
    add("big", 2048, 64);  // 128 KiB
    ASSERT_EQ(store("access", "1"), 1);
    ASSERT_EQ(store("flash_access", "1"), 1);
    c2_target& t = *targets[0];
    t.flash[10] = 0x42;
    attr_result r = bin_read("c2port0", "flash_data", 65536 + 10, 1);
    ASSERT_EQ(r.ret, 1);
    EXPECT_EQ(static_cast<uint8_t>(r.data[0]), 0x42);
    EXPECT_EQ(t.block_addresses, std::vector<uint16_t>{10});
}

}  // namespace
