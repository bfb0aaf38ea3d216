// The shipped dummy.ko in the host stand-in: the host calls of init, of its
// unwinding after a failure at each step, and of exit, compared whole with
// the steps; link requests, transmit and counters (also from several threads
// at once), and what the statistics operation writes and leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/el1.h"
#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/net/chipio.h"
#include "host/net/netdev.h"
#include "host/registry.h"
#include "tests/arm64/net/transcript.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using namespace tavro::host::net;
using tavro::test::script;

namespace {

// One device made by init: allocation (with the setup's host calls) and registration.
void device_steps(script& s, int registered = 0) {
    // The setup callback runs inside the allocation, so its three host calls come after the
    // allocation line and before the registration. The name is still the template dummy%d here.
    s.call("alloc_netdev_mqs 0 dummy%d 1 1 1").call("ether_setup").call("get_random_bytes 6").call("dev_addr_mod 0 6");
    // The result goes into the expected text as a number, so a failing case passes the negative
    // errno: -EIO gives "register_netdevice = -5".
    s.call("register_netdevice = " + std::to_string(registered));
}

// Gives each test a clean host and a recorder of host calls. The host keeps its state in globals
// shared by all tests of the process, so the fixture resets it both before and after a test. A
// test calls rec.start just before the steps it wants compared, so that loading and other
// preparation stay out of the transcript.
class dummy_fixture : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    // The order matters. Recording stops first so that the unload leaves no lines, the unload
    // comes before the counts so that whatever is still live is a leak, and the reset comes last
    // because it would wipe the evidence.
    void TearDown() override {
        rec.stop();
        unload_all();
        // Read after the unload, so a rule broken by the exit path is reported as well. A test
        // that breaks rules on purpose has to call reset_chipio itself before it ends.
        for (const auto& v : lock_violations()) ADD_FAILURE() << "host rule broken: " << v;
        // Nothing may outlive the module: devices, per-CPU memory, buffers.
        EXPECT_EQ(live_net_devices(), 0);
        EXPECT_EQ(live_percpu(), 0);
        EXPECT_EQ(skb_counts().live, 0);
        EXPECT_FALSE(rtnl_is_held());
        reset();
    }
    // Modules go first, while the devices and tables their exit code works on still exist.
    // Clearing the faults keeps a fault that was armed but not reached from hitting the next test,
    // and the processor returns to 0 because the transmit tests move it.
    static void reset() {
        unload_all();
        reset_net();
        reset_chipio();
        log_clear();
        fault_clear();
        reset_call_counts();
        set_current_cpu(0);
    }
    // Returns the result instead of asserting on it, because the failure cases need the error and
    // message. An empty list loads the module with its default parameters.
    static load_result load(const std::vector<std::string>& params = {}) {
        return load_module(tavro::test::read_bytes(DUMMY_KO), params, "dummy.ko");
    }
    // Compares the whole record, so an extra, missing or reordered call fails, and prints both
    // sides next to each other. It then restarts the recorder, so a second comparison in the same
    // test sees only what happened since the first.
    void expect_transcript(const script& s) {
        auto got = rec.lines();
        EXPECT_TRUE(got == s.lines) << tavro::test::side_by_side(s.lines, got);
        rec.start(0, 0);
    }
    // Keeps the order of the host's device list, which the tests expect to be the order of
    // creation.
    static std::vector<std::string> names() {
        std::vector<std::string> n;
        for (net_device* d : net_devices()) n.emplace_back(d->name);
        return n;
    }
    tavro::test::transcript_recorder rec;
};

TEST_F(dummy_fixture, loads_with_one_device_by_default_and_unload_removes_every_device) {
    auto r = load();
    ASSERT_EQ(r.error, 0) << r.message;
    ASSERT_NE(find_link_kind("dummy"), nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"dummy0"}));
    // A device made later through the link kind goes with the module too.
    auto l = create_link({.kind = "dummy", .name = "", .address = std::nullopt});
    // Fatal on failure because the next lines dereference l.dev.
    ASSERT_EQ(l.error, 0);
    // The request carried an empty name, so the device is named by the template with the next free
    // number: dummy0 was taken by init.
    EXPECT_STREQ(l.dev->name, "dummy1");
    EXPECT_EQ(l.dev->rtnl_link_ops, find_link_kind("dummy"));
    // Frees both devices, so l.dev must not be used from here on.
    ASSERT_EQ(unload_module("dummy", nullptr), 0);
    EXPECT_EQ(find_link_kind("dummy"), nullptr);
    EXPECT_TRUE(net_devices().empty());
    EXPECT_EQ(live_net_devices(), 0);
}

// One load of the module: its parameter, at most one injected host failure, and what must be
// recorded and left behind.
struct init_case {
    const char* name;
    // An empty string means that no parameter is passed at all.
    const char* param;
    const char* fail_call;  // host call failed at its n-th call, or null
    unsigned nth;
    // The injected error and the expected result are separate fields because they can differ: an
    // allocation that fails with -EIO reaches the module as a null pointer, and init then returns
    // -ENOMEM.
    int error;
    int result;
    std::vector<std::string> devices;  // left registered
    // Called after the load to write the expected transcript, up to but not including the loader's
    // own failure message.
    std::function<void(script&)> expect;
};
// Found by googletest through the argument's namespace; it makes a failure show the case name
// instead of the raw bytes of the struct.
void PrintTo(const init_case& c, std::ostream* os) { *os << c.name; }

class dummy_init : public dummy_fixture, public ::testing::WithParamInterface<init_case> {};

TEST_P(dummy_init, host_calls_of_init_and_its_unwinding) {
    const auto& c = GetParam();
    // Armed before the load, as init runs inside load_module. The count is 1-based, so nth = 3
    // lets two calls pass.
    if (c.fail_call) fault_arm(c.fail_call, c.nth, c.error);
    rec.start(0, 0);
    auto r = load(*c.param ? std::vector<std::string>{c.param} : std::vector<std::string>{});
    EXPECT_EQ(r.error, c.result) << r.message;
    script s;
    c.expect(s);
    // The loader logs a failed init after the module has unwound, so the message at level 3 closes
    // the transcript of each failing case.
    if (c.result) s.msg(3, "dummy.ko: init failed with error " + std::to_string(c.result));
    expect_transcript(s);
    EXPECT_EQ(names(), c.devices);
    EXPECT_EQ(find_link_kind("dummy") != nullptr, c.result == 0) << "the kind stays only when init succeeds";
    EXPECT_EQ(find_module("dummy") != nullptr, c.result == 0);
    EXPECT_FALSE(rtnl_is_held());
    // Checked here and not only in TearDown, so that a leak is tied to the unwinding of init,
    // before any further unload or reset can hide it.
    if (c.result != 0) {
        EXPECT_EQ(live_net_devices(), 0);
        EXPECT_EQ(live_percpu(), 0);
    }
}

// Zero and negative counts both give an empty loop between lock and unlock. The failing cases
// cover each step of init: the kind, the first and a later allocation, the first and a later
// registration, and the counters.
INSTANTIATE_TEST_SUITE_P(steps, dummy_init,
    ::testing::ValuesIn(std::vector<init_case>{
        {.name = "one_by_default", .param = "", .fail_call = nullptr, .nth = 0, .error = 0, .result = 0,
         .devices = {"dummy0"},
         .expect = [](script& s) {
             // The kind is registered before the lock is taken, because the host reports
             // rtnl_link_register under that lock as a violation.
             s.call("rtnl_link_register dummy = 0").call("rtnl_lock");
             device_steps(s);
             s.call("rtnl_unlock");
         }},
        {.name = "three", .param = "numdummies=3", .fail_call = nullptr, .nth = 0, .error = 0, .result = 0,
         .devices = {"dummy0", "dummy1", "dummy2"},
         .expect = [](script& s) {
             s.call("rtnl_link_register dummy = 0").call("rtnl_lock");
             // One lock section covers the whole loop; the lock is not dropped between devices.
             for (int i = 0; i < 3; ++i) device_steps(s);
             s.call("rtnl_unlock");
         }},
        {.name = "zero", .param = "numdummies=0", .fail_call = nullptr, .nth = 0, .error = 0, .result = 0,
         .devices = {},
         .expect = [](script& s) { s.call("rtnl_link_register dummy = 0").call("rtnl_lock").call("rtnl_unlock"); }},
        {.name = "negative", .param = "numdummies=-4", .fail_call = nullptr, .nth = 0, .error = 0, .result = 0,
         .devices = {},
         .expect = [](script& s) { s.call("rtnl_link_register dummy = 0").call("rtnl_lock").call("rtnl_unlock"); }},
        {.name = "kind_registration_fails", .param = "numdummies=3", .fail_call = "rtnl_link_register", .nth = 1,
         .error = -EBUSY, .result = -EBUSY, .devices = {},
         .expect = [](script& s) { s.call("rtnl_link_register dummy = -16"); }},
        {.name = "first_allocation_fails", .param = "numdummies=3", .fail_call = "alloc_netdev_mqs", .nth = 1,
         .error = -EIO, .result = -ENOMEM, .devices = {},
         .expect = [](script& s) {
             s.call("rtnl_link_register dummy = 0").call("rtnl_lock").call("alloc_netdev_mqs 0 dummy%d 1 1 1 = null");
             // Unwinding releases the lock before it unregisters the kind, since the host forbids
             // rtnl_link_unregister with the lock held.
             s.call("rtnl_unlock").call("rtnl_link_unregister dummy");
         }},
        {.name = "third_allocation_fails", .param = "numdummies=3", .fail_call = "alloc_netdev_mqs", .nth = 3,
         .error = -EIO, .result = -ENOMEM, .devices = {},
         .expect = [](script& s) {
             s.call("rtnl_link_register dummy = 0").call("rtnl_lock");
             device_steps(s);
             device_steps(s);
             // The two devices already registered are not freed one by one. Unregistering the kind
             // removes them, which the empty device list and the zero live counts confirm.
             s.call("alloc_netdev_mqs 0 dummy%d 1 1 1 = null").call("rtnl_unlock").call("rtnl_link_unregister dummy");
         }},
        {.name = "first_registration_fails", .param = "numdummies=3", .fail_call = "register_netdevice", .nth = 1,
         .error = -EIO, .result = -EIO, .devices = {},
         .expect = [](script& s) {
             s.call("rtnl_link_register dummy = 0").call("rtnl_lock");
             device_steps(s, -EIO);
             // The device whose registration failed is not on the host's list, so unregistering
             // the kind would not reach it. Init has to free it itself, and does so before it
             // releases the lock.
             s.call("free_netdev").call("rtnl_unlock").call("rtnl_link_unregister dummy");
         }},
        {.name = "second_registration_fails", .param = "numdummies=3", .fail_call = "register_netdevice", .nth = 2,
         .error = -EBUSY, .result = -EBUSY, .devices = {},
         .expect = [](script& s) {
             s.call("rtnl_link_register dummy = 0").call("rtnl_lock");
             device_steps(s);
             device_steps(s, -EBUSY);
             s.call("free_netdev").call("rtnl_unlock").call("rtnl_link_unregister dummy");
         }},
        {.name = "third_counters_fail", .param = "numdummies=3", .fail_call = "pcpu_alloc", .nth = 3,
         .error = -ENOMEM, .result = -ENOMEM, .devices = {},
         .expect = [](script& s) {
             s.call("rtnl_link_register dummy = 0").call("rtnl_lock");
             device_steps(s);
             device_steps(s);
             // The per-CPU counters are allocated inside register_netdevice, so the third
             // pcpu_alloc failure shows up as the result of the third registration, -12. The
             // allocation has no line of its own.
             device_steps(s, -ENOMEM);
             s.call("free_netdev").call("rtnl_unlock").call("rtnl_link_unregister dummy");
         }},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(dummy_fixture, exit_unregisters_the_kind_with_every_device_outside_the_lock) {
    ASSERT_EQ(load({"numdummies=2"}).error, 0);
    ASSERT_EQ(create_link({.kind = "dummy", .name = "", .address = std::nullopt}).error, 0);
    ASSERT_EQ(names(), (std::vector<std::string>{"dummy0", "dummy1", "dummy2"}));
    rec.start(0, 0);
    ASSERT_EQ(unload_module("dummy", nullptr), 0);
    script s;
    // One line is the whole exit: the three devices, two from init and one from the link request,
    // are removed by the host inside this call.
    s.call("rtnl_link_unregister dummy");
    expect_transcript(s);
    EXPECT_EQ(find_link_kind("dummy"), nullptr);
    EXPECT_TRUE(net_devices().empty());
    EXPECT_EQ(live_net_devices(), 0);
}

// The host's rules that the module must keep are enforced, not only logged.
TEST_F(dummy_fixture, host_catches_the_link_lock_misused) {
    // Looks the functions up by export name, the same table a module links against. The signatures
    // in the casts below are written by hand and must match the exports.
    auto call = [](const char* name) { return const_cast<void*>(find_host_export(name)->address); };
    auto lock = reinterpret_cast<void (*)()>(call("rtnl_lock"));
    auto unlock = reinterpret_cast<void (*)()>(call("rtnl_unlock"));
    auto link_register = reinterpret_cast<int (*)(rtnl_link_ops*)>(call("rtnl_link_register"));
    auto link_unregister = reinterpret_cast<void (*)(rtnl_link_ops*)>(call("rtnl_link_unregister"));
    auto register_dev = reinterpret_cast<int (*)(net_device*)>(call("register_netdevice"));
    auto alloc = reinterpret_cast<net_device* (*)(int, const char*, unsigned char, void (*)(net_device*), unsigned,
                                                  unsigned)>(call("alloc_netdev_mqs"));
    auto free_dev = reinterpret_cast<void (*)(net_device*)>(call("free_netdev"));
    rtnl_link_ops ops{};
    ops.kind = "probe";
    // Both link calls are made under the lock to provoke one violation each. The first unlock then
    // matches this lock, and the second has nothing to release and gives the third violation.
    lock();
    EXPECT_NE(link_register(&ops), 0);
    link_unregister(&ops);
    unlock();
    unlock();
    net_device* d = alloc(0, "probe%d", 1, [](net_device*) {}, 1, 1);
    ASSERT_NE(d, nullptr);
    // The fourth violation: registering without the lock fails with -EINVAL. The device stays
    // unregistered, so the test must free it itself.
    EXPECT_EQ(register_dev(d), -EINVAL);
    free_dev(d);
    std::vector<std::string> expected{
        "rtnl_link_register called with the link-configuration lock held",
        "rtnl_link_unregister called with the link-configuration lock held",
        "rtnl_unlock without the link-configuration lock held by this task",
        "register_netdevice without the link-configuration lock",
    };
    EXPECT_EQ(lock_violations(), expected);
    // Drops the recorded violations, which TearDown would otherwise report as failures.
    reset_chipio();
}

// Fails each host call of the load in turn, at each of its calls: the load
// either fails with that error and leaves nothing, or succeeds whole.
TEST_F(dummy_fixture, fault_sweep_over_the_load) {
    for (const char* call : {"rtnl_link_register", "alloc_netdev_mqs", "register_netdevice", "pcpu_alloc"}) {
        // Three devices make three calls of each per-device function, so the fourth round arms a
        // fault that is not reached and shows that the load then succeeds whole.
        for (unsigned nth = 1; nth <= 4; ++nth) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth));
            // Removes a fault still armed from an earlier round that was not reached; it could
            // otherwise fire in this load.
            fault_clear();
            fault_arm(call, nth, -EIO);
            auto r = load({"numdummies=3"});
            // The kind is registered once per load, so only its first call can fail; the others
            // are called three times.
            bool reached = nth <= (std::string(call) == "rtnl_link_register" ? 1u : 3u);
            if (reached) {
                // A failed allocation reaches the module as a null pointer or as -ENOMEM from the
                // registration, so the injected -EIO is visible only for the two functions that
                // return an error code.
                EXPECT_EQ(r.error, std::string(call) == "alloc_netdev_mqs" || std::string(call) == "pcpu_alloc"
                                       ? -ENOMEM : -EIO);
                EXPECT_EQ(find_link_kind("dummy"), nullptr);
                EXPECT_TRUE(net_devices().empty());
            } else {
                ASSERT_EQ(r.error, 0) << r.message;
                EXPECT_EQ(net_devices().size(), 3u);
                ASSERT_EQ(unload_module("dummy", nullptr), 0);
            }
            EXPECT_EQ(live_net_devices(), 0);
            EXPECT_EQ(live_percpu(), 0);
            EXPECT_FALSE(rtnl_is_held());
        }
    }
}

TEST_F(dummy_fixture, second_load_of_the_kind_is_refused_by_the_host) {
    ASSERT_EQ(load().error, 0);
    auto again = load();
    EXPECT_NE(again.error, 0);
    // The refused load must not disturb the first instance: its device stays and no second one
    // appears.
    EXPECT_EQ(names(), (std::vector<std::string>{"dummy0"}));
}

struct address_case {
    const char* name;
    // Without a value the request carries no address and the device keeps the one drawn by setup.
    std::optional<std::vector<uint8_t>> address;
    int expected;
};
void PrintTo(const address_case& c, std::ostream* os) { *os << c.name; }

class dummy_validate : public dummy_fixture, public ::testing::WithParamInterface<address_case> {};

TEST_P(dummy_validate, link_request_address) {
    // Loaded without devices, so that the device list shows just the result of the link request.
    ASSERT_EQ(load({"numdummies=0"}).error, 0);
    const auto& c = GetParam();
    auto l = create_link({.kind = "dummy", .name = "", .address = c.address});
    EXPECT_EQ(l.error, c.expected);
    if (c.expected == 0) {
        ASSERT_NE(l.dev, nullptr);
        if (c.address) {
            EXPECT_EQ(std::memcmp(l.dev->dev_addr, c.address->data(), 6), 0);
        }
        EXPECT_EQ(net_devices().size(), 1u);
    } else {
        EXPECT_TRUE(net_devices().empty());
        // Goes further than the list: a device allocated for the request but not registered would
        // still be counted here.
        EXPECT_EQ(live_net_devices(), 0);
    }
}

// Two kinds of refusal: a length other than six gives -EINVAL, while six bytes that cannot be a
// station address, with bit 0 of the first byte set or all zero, give -EADDRNOTAVAIL.
INSTANTIATE_TEST_SUITE_P(addresses, dummy_validate,
    ::testing::ValuesIn(std::vector<address_case>{
        {.name = "absent", .address = std::nullopt, .expected = 0},
        {.name = "unicast", .address = std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, .expected = 0},
        {.name = "five_bytes", .address = std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44}, .expected = -EINVAL},
        {.name = "seven_bytes", .address = std::vector<uint8_t>{0x02, 1, 2, 3, 4, 5, 6}, .expected = -EINVAL},
        {.name = "multicast", .address = std::vector<uint8_t>{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, .expected = -EADDRNOTAVAIL},
        {.name = "all_zero", .address = std::vector<uint8_t>(6, 0), .expected = -EADDRNOTAVAIL},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(dummy_fixture, setup_sets_flags_features_and_a_random_local_address) {
    // Several seeds, so that the two fixed bits of the address are not right by the luck of one
    // random draw.
    for (uint64_t seed : {1ull, 2ull, 3ull, 0xffull}) {
        set_random_seed(seed);
        ASSERT_EQ(load({"numdummies=1"}).error, 0);
        net_device* d = find_net_device("dummy0");
        ASSERT_NE(d, nullptr);
        // Bit 0 must be clear and bit 1 set, whatever was drawn: a first byte of 0xfe passes, 0xff
        // and 0xfc do not.
        EXPECT_EQ(d->dev_addr[0] & 0x03, 0x02) << "unicast, locally administered";
        EXPECT_EQ(d->addr_assign_type, NET_ADDR_RANDOM);
        EXPECT_EQ(d->netdev_ops->ndo_validate_addr(d), 0);
        EXPECT_FALSE(d->flags & IFF_MULTICAST);
        EXPECT_TRUE(d->flags & IFF_NOARP);
        EXPECT_TRUE(d->flags & IFF_BROADCAST) << "Ethernet defaults come first";
        // Masked comparison, here and for the features: the named bits must all be set, and others
        // may be set beside them.
        EXPECT_EQ(d->priv_flags & 0x88000u, 0x88000u);
        EXPECT_EQ(d->features & 0xE4FDD0069ull, 0xE4FDD0069ull);
        EXPECT_EQ(d->hw_features & 0xE4FDD0069ull, 0xE4FDD0069ull);
        EXPECT_EQ(d->hw_enc_features & 0xE4FDD0069ull, 0xE4FDD0069ull);
        EXPECT_TRUE(d->lltx);
        EXPECT_TRUE(d->needs_free_netdev);
        EXPECT_TRUE(d->request_ops_lock);
        EXPECT_EQ(d->min_mtu, 0u);
        EXPECT_EQ(d->max_mtu, 0u);
        EXPECT_EQ(d->mtu, 1500u);
        EXPECT_EQ(d->pcpu_stat_type, NETDEV_PCPU_STAT_LSTATS);
        EXPECT_NE(d->qdisc_tx_busylock, nullptr);
        ASSERT_NE(d->ethtool_ops, nullptr);
        // Zeroed first, so that the -1 can come only from the operation.
        kernel_ethtool_ts_info ts{};
        EXPECT_EQ(d->ethtool_ops->get_ts_info(d, &ts), 0);
        EXPECT_EQ(ts.phc_index, -1);
        // Each seed needs a fresh load, and the host refuses a second load while the first is in
        // place.
        ASSERT_EQ(unload_module("dummy", nullptr), 0);
    }
}

TEST_F(dummy_fixture, devices_share_one_busylock_class) {
    ASSERT_EQ(load({"numdummies=2"}).error, 0);
    auto d = net_devices();
    ASSERT_EQ(d.size(), 2u);
    // Pointer equality: the class key is one object of the module, not one per device.
    EXPECT_EQ(d[0]->qdisc_tx_busylock, d[1]->qdisc_tx_busylock);
    EXPECT_NE(std::memcmp(d[0]->dev_addr, d[1]->dev_addr, 6), 0) << "each device draws its own address";
}

TEST_F(dummy_fixture, transmitted_frames_are_counted_and_freed) {
    ASSERT_EQ(load().error, 0);
    net_device* d = find_net_device("dummy0");
    ASSERT_NE(d, nullptr);
    constexpr unsigned N = 25, L = 98;
    for (unsigned i = 0; i < N; ++i) {
        set_current_cpu(i % 3);  // spread over processors: the host sums them
        ASSERT_EQ(send_frame(d, L), NETDEV_TX_OK);
    }
    // One frame with a software transmit time stamp asked for, one with BPF.
    set_current_cpu(0);
    rec.start(0, 0);
    ASSERT_EQ(send_frame(d, 60, SKBTX_SW_TSTAMP), NETDEV_TX_OK);
    ASSERT_EQ(send_frame(d, 60, SKBTX_BPF), NETDEV_TX_OK);
    ASSERT_EQ(send_frame(d, 60, SKBTX_HW_TSTAMP), NETDEV_TX_OK);
    script x;
    // Hardware time stamping alone does not call skb_tstamp_tx, hence the last false.
    for (bool stamp : {true, true, false}) {
        x.call("skb_clone_tx_timestamp");
        if (stamp) x.call("skb_tstamp_tx null");
        x.call("consume_skb");
    }
    expect_transcript(x);
    // Each frame landed in the counters of the processor that sent it.
    EXPECT_EQ(lstats_on(d, 0).packets, 9u + 3u);
    // 25 frames over three processors: i % 3 gives 0 nine times and 1 and 2 eight times each. The
    // three stamped frames add to processor 0.
    EXPECT_EQ(lstats_on(d, 1).packets, 8u);
    EXPECT_EQ(lstats_on(d, 2).packets, 8u);
    EXPECT_EQ(lstats_on(d, 1).bytes, 8u * L);
    EXPECT_EQ(lstats_on(d, 3).packets, 0u);
    // The statistics operation writes the two sums and leaves every other member.
    rtnl_link_stats64 s;
    // A known pattern in each byte lets changed_stats name the members that were written, even one
    // written with zero.
    std::memset(&s, 0xa5, sizeof(s));
    rec.start(0, 0);
    d->netdev_ops->ndo_get_stats64(d, &s);
    expect_transcript(script{}.call("dev_lstats_read"));
    // The sums are 25 + 3 = 28 packets and 25 * 98 + 3 * 60 = 2630 bytes.
    EXPECT_EQ(tavro::test::changed_stats(s, 0xa5a5a5a5a5a5a5a5ull),
              "tx_packets=" + std::to_string(N + 3) + " tx_bytes=" + std::to_string(N * L + 180));
    auto k = skb_counts();
    EXPECT_EQ(k.live, 0);
    // The frames count as consumed, not as dropped: the device took them successfully.
    EXPECT_EQ(k.consumed, static_cast<long>(N + 3));
    EXPECT_EQ(k.dropped, 0);
    EXPECT_EQ(k.clone_tx_timestamps, static_cast<long>(N + 3));
    EXPECT_EQ(k.tstamp_tx, 2);
}

TEST_F(dummy_fixture, counters_from_concurrent_transmit_sum_exactly) {
    ASSERT_EQ(load().error, 0);
    net_device* d = find_net_device("dummy0");
    ASSERT_NE(d, nullptr);
    constexpr unsigned THREADS = 8, FRAMES = 20000;
    std::vector<std::thread> t;
    // Each thread writes just its own element, so no lock is needed; it is read after the join.
    std::vector<int> bad(THREADS, 0);
    std::atomic<unsigned> ready{0};
    for (unsigned i = 0; i < THREADS; ++i)
        t.emplace_back([&, i] {
            set_current_cpu(i % 2);  // four threads per processor: same counters, atomic adds
            // Buffers are built before the start barrier, so the threads spend the contended phase
            // in the transmit operation and not in the allocator.
            std::vector<sk_buff*> skbs(FRAMES);
            for (auto& skb : skbs) {
                skb = alloc_skb_for_test(64 + i);
                // Set by hand because the operation is called directly, without send_frame.
                skb->dev = d;
                skb->len = 64 + i;
            }
            // All threads transmit at once, straight into the operation.
            ++ready;
            while (ready.load() < THREADS) std::this_thread::yield();
            for (sk_buff* skb : skbs)
                if (d->netdev_ops->ndo_start_xmit(skb, d) != NETDEV_TX_OK) ++bad[i];
        });
    for (auto& th : t) th.join();
    auto s = read_stats(d);
    uint64_t bytes = 0;
    for (unsigned i = 0; i < THREADS; ++i) {
        EXPECT_EQ(bad[i], 0);
        // Frame lengths run from 64 to 71 and sum to 540, so the total is 540 * 20000 = 10,800,000
        // bytes. The cast keeps the product in 64 bits.
        bytes += uint64_t{FRAMES} * (64 + i);
    }
    EXPECT_EQ(s.tx_packets, uint64_t{THREADS} * FRAMES);
    for (unsigned cpu = 0; cpu < 2; ++cpu) {
        EXPECT_EQ(lstats_on(d, cpu).packets, THREADS / 2 * FRAMES) << "processor " << cpu << " lost an update";
    }
    EXPECT_EQ(s.tx_bytes, bytes);
    EXPECT_EQ(skb_counts().live, 0);
}

TEST_F(dummy_fixture, carrier_follows_the_operation_and_receive_mode_keeps_nothing) {
    ASSERT_EQ(load().error, 0);
    net_device* d = find_net_device("dummy0");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(carrier_ok(d));
    rec.start(0, 0);
    EXPECT_EQ(d->netdev_ops->ndo_change_carrier(d, false), 0);
    EXPECT_FALSE(carrier_ok(d));
    EXPECT_EQ(d->netdev_ops->ndo_change_carrier(d, true), 0);
    EXPECT_TRUE(carrier_ok(d));
    expect_transcript(script{}.call("netif_carrier_off").call("netif_carrier_on"));
    // The device offers only the asynchronous form of the receive-mode operation; the call below
    // must leave the list as it was and make no host call.
    EXPECT_EQ(d->netdev_ops->ndo_set_rx_mode, nullptr);
    ASSERT_NE(d->netdev_ops->ndo_set_rx_mode_async, nullptr);
    netdev_hw_addr a{nullptr, {0x01, 0x00, 0x5e, 0, 0, 1}};
    netdev_hw_addr_list uc{nullptr, 0}, mc{&a, 1};
    d->netdev_ops->ndo_set_rx_mode_async(d, &uc, &mc);
    EXPECT_EQ(mc.head, &a);
    expect_transcript(script{});
    // The address may change while the device is up; bad ones are refused.
    ASSERT_EQ(open_device(d), 0);
    // Laid out as a sockaddr: two bytes of family, then the address from index 2. The value 0xaa
    // therefore lands in dev_addr[1].
    unsigned char sa[16] = {1, 0, 0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    EXPECT_EQ(d->netdev_ops->ndo_set_mac_address(d, sa), 0);
    EXPECT_EQ(d->dev_addr[1], 0xaa);
    unsigned char mcast[16] = {1, 0, 0x01, 0, 0x5e, 0, 0, 1};
    EXPECT_EQ(d->netdev_ops->ndo_set_mac_address(d, mcast), -EADDRNOTAVAIL);
    // A refused address leaves the previous one in place.
    EXPECT_EQ(d->dev_addr[1], 0xaa);
}

}  // namespace
