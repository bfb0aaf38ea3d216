// The arm64 half's test road: a static GoogleTest program cross-built and run
// under qemu-aarch64 sees an arm64 machine.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <atomic>
#include <cstring>

TEST(arm64_toolchain, runs_as_aarch64) {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_STREQ(u.machine, "aarch64");
}

TEST(arm64_toolchain, atomics_work_without_outline_helpers) {
    std::atomic<unsigned> counter{0};
    for (int i = 0; i < 1000; ++i) counter.fetch_add(1, std::memory_order_relaxed);
    EXPECT_EQ(counter.load(), 1000u);
}
