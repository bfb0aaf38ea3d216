// Payload decompression against the simulated firmware: the workspace, the
// one-shot decode into the kernel's pages and the payloads that must fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/decompress/decompress.h"
#include "boot/memory/pages.h"
#include "boot/stub_state.h"
#include "fwsim/fixture.h"
#include "tools/packer/packer.h"

namespace {

std::vector<uint8_t> sample_kernel(size_t size) {
    std::vector<uint8_t> k(size);
    for (size_t i = 0; i < size; ++i) k[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    return k;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& kernel) {
    std::vector<uint8_t> frame;
    std::string error;
    EXPECT_TRUE(pack_compress(kernel, 3, frame, error)) << error;
    return frame;
}

class decompress : public fwsim::fixture {
protected:
    ~decompress() override { stub_native_payload = {}; }

    // The frame followed by its size trailer, as the packer lays them out.
    void carry(const std::vector<uint8_t>& frame, uint32_t trailer) {
        blob = frame;
        for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(trailer >> (8 * i)));
        stub_native_payload = {blob.data(), frame.size()};
    }

    std::vector<uint8_t> blob;
};

TEST_F(decompress, workspace_is_reported_with_the_trailer_size) {
    carry(compress(sample_kernel(4096)), 0x3840000);
    uint64_t size = 0;
    ASSERT_EQ(stub_alloc_decompress_workspace(&size), EFI_SUCCESS);
    EXPECT_EQ(size, 0x3840000u);
    EXPECT_EQ(stub_state.workspace_size, STUB_DECOMPRESS_WORKSPACE_SIZE);
    EXPECT_EQ(stub_state.workspace % 0x10000, 0u);
    EXPECT_EQ(fw.pages_type(stub_state.workspace), EfiLoaderData);
    stub_free_pages(stub_state.workspace_size, stub_state.workspace);
}

TEST_F(decompress, refused_workspace_pages_return_the_firmware_status) {
    carry(compress(sample_kernel(4096)), 4096);
    fw.fail_from("AllocatePages", 1, EFI_OUT_OF_RESOURCES);
    uint64_t size = 0;
    EXPECT_EQ(stub_alloc_decompress_workspace(&size), EFI_OUT_OF_RESOURCES);
}

struct payload_case {
    const char* name;
    size_t kernel_size;
    uint64_t capacity;       // bytes of pages offered
    int corrupt_from_end;    // flip this byte counted from the frame's end (0: none)
    size_t truncate_by;      // bytes cut off the frame's end
    bool ok;
    int zstd_error;          // library error number in the message
};

void PrintTo(const payload_case& c, std::ostream* os) { *os << c.name; }

const payload_case payload_cases[] = {
    {.name = "exact_fit", .kernel_size = 300000, .capacity = 300000, .ok = true},
    {.name = "fewer_bytes_than_capacity", .kernel_size = 200000, .capacity = 300000, .ok = true},
    {.name = "bad_checksum", .kernel_size = 300000, .capacity = 300000, .corrupt_from_end = 1,
     .ok = false, .zstd_error = 22},
    {.name = "more_than_capacity", .kernel_size = 300000, .capacity = 200000, .ok = false,
     .zstd_error = 70},
    {.name = "truncated", .kernel_size = 300000, .capacity = 300000, .truncate_by = 9,
     .ok = false, .zstd_error = 72},
};

class decompress_payload : public decompress, public testing::WithParamInterface<payload_case> {};

TEST_P(decompress_payload, decodes_or_fails_with_the_library_error) {
    const payload_case& c = GetParam();
    const std::vector<uint8_t> kernel = sample_kernel(c.kernel_size);
    std::vector<uint8_t> frame = compress(kernel);
    if (c.corrupt_from_end) frame[frame.size() - c.corrupt_from_end] ^= 0x55;
    frame.resize(frame.size() - c.truncate_by);
    carry(frame, static_cast<uint32_t>(c.capacity));

    uint64_t size = 0;
    ASSERT_EQ(stub_alloc_decompress_workspace(&size), EFI_SUCCESS);
    efi_physical_address image = 0;
    ASSERT_EQ(stub_alloc_pages_below(size, &image, ~0ull), EFI_SUCCESS);
    auto* bytes = reinterpret_cast<uint8_t*>(image);

    const efi_status status = stub_decompress_kernel(image, size);
    const std::string text = fw.con_out_text();
    if (c.ok) {
        EXPECT_EQ(status, EFI_SUCCESS);
        EXPECT_EQ(std::memcmp(bytes, kernel.data(), kernel.size()), 0);
        // A shorter frame is accepted as it is. The bytes behind it are not
        // checked: the library may use the unused tail of the buffer as scratch.
        EXPECT_EQ(text.find("ZSTD"), std::string::npos) << text;
    } else {
        EXPECT_EQ(status, EFI_LOAD_ERROR);
        EXPECT_NE(text.find("EFI stub: ERROR: ZSTD-decompression failed with status " +
                            std::to_string(c.zstd_error) + "\r\n"),
                  std::string::npos)
            << text;
    }
    // The workspace is gone on both roads; only the image pages remain, and go.
    EXPECT_EQ(fw.live_page_allocations(), 1u);
    stub_free_pages(size, image);
}

INSTANTIATE_TEST_SUITE_P(cases, decompress_payload, testing::ValuesIn(payload_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A workspace smaller than the library needs gets no context: a clean failure.
TEST_F(decompress, refused_context_fails_instead_of_crashing) {
    const std::vector<uint8_t> kernel = sample_kernel(100000);
    carry(compress(kernel), 100000);
    stub_state.workspace_size = 1024;
    ASSERT_EQ(stub_alloc_pages_below(stub_state.workspace_size, &stub_state.workspace, ~0ull),
              EFI_SUCCESS);
    efi_physical_address image = 0;
    ASSERT_EQ(stub_alloc_pages_below(kernel.size(), &image, ~0ull), EFI_SUCCESS);

    EXPECT_EQ(stub_decompress_kernel(image, kernel.size()), EFI_LOAD_ERROR);
    EXPECT_NE(fw.con_out_text().find("ERROR: ZSTD-decompression failed with status"),
              std::string::npos)
        << fw.con_out_text();
    EXPECT_EQ(fw.live_page_allocations(), 1u) << "workspace not freed";
    stub_free_pages(kernel.size(), image);
}

}  // namespace
