// Simulated register blocks: a declared size costs only the pages touched,
// contents survive growth, and a block beyond the shared register space (or
// the address space) is refused without changing anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "host/clk/register_block.h"

namespace {

using tavro::host::clk::REGISTER_SPACE_BYTES;
using tavro::host::clk::register_block;

// Resident memory of this process (under qemu-aarch64: of the emulator), in bytes.
uint64_t resident_bytes() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

TEST(register_block, costs_the_pages_touched_not_the_size_declared) {
    const uint64_t before = resident_bytes();
    ASSERT_GT(before, 0u);
    register_block b;
    ASSERT_TRUE(b.grow(uint64_t{4} << 30));
    EXPECT_EQ(b.size(), uint64_t{4} << 30);
    EXPECT_EQ(b.data()[0], 0);
    b.data()[0] = 0x5a;
    b.data()[b.size() - 1] = 0xa5;
    EXPECT_EQ(b.data()[(uint64_t{4} << 30) - 1], 0xa5);
    // The emulator's own bookkeeping of the reserved pages stays well below this.
    EXPECT_LT(resident_bytes() - before, uint64_t{64} << 20);
}

TEST(register_block, keeps_its_contents_when_it_grows) {
    register_block b;
    ASSERT_TRUE(b.grow(0x100));
    EXPECT_EQ(b.size(), 0x100u);
    b.data()[0xff] = 7;
    ASSERT_TRUE(b.grow(0x40));  // smaller: nothing changes
    EXPECT_EQ(b.size(), 0x100u);
    ASSERT_TRUE(b.grow(uint64_t{1} << 30));
    EXPECT_EQ(b.data()[0xff], 7);
    EXPECT_EQ(b.data()[0x100], 0);
}

TEST(register_block, a_size_that_cannot_be_had_changes_nothing) {
    register_block b;
    ASSERT_TRUE(b.grow(0x1000));
    b.data()[1] = 3;
    uint8_t* const base = b.data();
    for (uint64_t size : {REGISTER_SPACE_BYTES + 1, uint64_t{64} << 30, uint64_t{1} << 63, UINT64_MAX - 1, UINT64_MAX}) {
        EXPECT_FALSE(b.grow(size)) << size;
        EXPECT_EQ(b.data(), base);
        EXPECT_EQ(b.size(), 0x1000u);
        EXPECT_EQ(b.data()[1], 3);
    }
}

TEST(register_block, the_register_space_is_shared_and_given_back) {
    const uint64_t most = REGISTER_SPACE_BYTES / 4 * 3;
    {
        register_block a, b;
        ASSERT_TRUE(a.grow(most));
        EXPECT_FALSE(b.grow(most)) << "two such blocks exceed the register space";
    }
    register_block c;
    EXPECT_TRUE(c.grow(most)) << "a released block's space is free again";
}

}  // namespace
