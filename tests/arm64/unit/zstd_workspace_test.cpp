// The workspace the boot image allocates fits the arm64 zstd library it links.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <gtest/gtest.h>

#include "boot/decompress/decompress.h"

TEST(decompress_workspace, matches_the_linked_library) {
    EXPECT_EQ(ZSTD_estimateDCtxSize(), STUB_DECOMPRESS_WORKSPACE_SIZE);
}
