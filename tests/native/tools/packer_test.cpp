// The packer: limits of the container, the frame it writes, and bad input that
// leaves no output file behind.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/packer/packer.h"

namespace {

struct kernel_case {
    const char* name;
    uint64_t kernel_size;
    uint64_t code_size;
    const char* error_part;  // nullptr when the kernel is acceptable
};

const kernel_case kernel_cases[] = {
    {"empty_kernel", 0, 1, "empty"},
    {"zero_code_size", 16, 0, "must not be 0"},
    {"code_larger_than_image", 16, 17, "larger than the kernel image"},
    {"code_equal_to_image", 16, 16, nullptr},
    {"one_byte_code", 16, 1, nullptr},
    {"largest_trailer_value", 0xffffffffull, 1, nullptr},
    {"beyond_the_32_bit_trailer", 0x100000000ull, 1, "does not fit the 32-bit size trailer"},
};

class packer_kernel_check : public testing::TestWithParam<kernel_case> {};

TEST_P(packer_kernel_check, applies_the_container_limits) {
    const kernel_case& c = GetParam();
    std::string e = pack_check_kernel(c.kernel_size, c.code_size);
    if (c.error_part == nullptr) {
        EXPECT_EQ(e, "");
    } else {
        EXPECT_NE(e.find(c.error_part), std::string::npos) << e;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, packer_kernel_check, testing::ValuesIn(kernel_cases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    return v;
}

TEST(packer_frame, has_checksum_no_content_size_and_a_2_27_window) {
    std::vector<uint8_t> kernel = pattern(300000), frame;
    std::string error;
    ASSERT_TRUE(pack_compress(kernel, 3, frame, error)) << error;
    ASSERT_GE(frame.size(), 6u);
    EXPECT_EQ(frame[0] | frame[1] << 8 | frame[2] << 16 | uint32_t(frame[3]) << 24, 0xfd2fb528u);
    EXPECT_EQ(frame[4], 0x04) << "only the checksum flag: no content size, window present";
    EXPECT_EQ(frame[5], (27 - 10) << 3);
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);

    std::vector<uint8_t> back(kernel.size());
    size_t n = ZSTD_decompress(back.data(), back.size(), frame.data(), frame.size());
    ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    EXPECT_EQ(back, kernel);
    // A flipped payload byte is caught by the checksum.
    frame[frame.size() / 2] ^= 0x40;
    n = ZSTD_decompress(back.data(), back.size(), frame.data(), frame.size());
    EXPECT_TRUE(ZSTD_isError(n));
}

TEST(packer_blob, places_trailer_and_code_size_behind_the_frame) {
    std::vector<uint8_t> frame = {1, 2, 3};
    std::vector<uint8_t> blob = pack_blob(frame, 0x03840000, 0x02610000);
    EXPECT_EQ(blob, (std::vector<uint8_t>{1, 2, 3, 0x00, 0x00, 0x84, 0x03, 0x00, 0x00, 0x61, 0x02}));
}

class packer_bad_input : public testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("tavro-packer-test-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    pack_result pack(const std::string& kernel, uint64_t code_size) {
        pack_request rq;
        rq.kernel_path = kernel;
        rq.code_size = code_size;
        rq.output_path = (dir / "out.efi").string();
        rq.stub_object = TAVRO_OUT "/stub/stub.o";
        rq.linker_script = TAVRO_OUT "/stub/boot.ld";
        return pack_boot_image(rq);
    }
    void write(const std::string& name, size_t n) {
        std::ofstream(dir / name, std::ios::binary).write(std::string(n, 'k').data(), n);
    }
};

TEST_F(packer_bad_input, refuses_each_bad_kernel_and_writes_nothing) {
    write("empty", 0);
    write("small", 64);
    struct {
        std::string kernel;
        uint64_t code_size;
        const char* error_part;
    } cases[] = {
        {(dir / "missing").string(), 16, "cannot open"},
        {(dir / "empty").string(), 16, "empty"},
        {(dir / "small").string(), 0, "must not be 0"},
        {(dir / "small").string(), 65, "larger than the kernel image"},
    };
    for (const auto& c : cases) {
        pack_result r = pack(c.kernel, c.code_size);
        EXPECT_FALSE(r.ok) << c.kernel;
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(c.kernel), std::string::npos) << "names the file: " << r.error;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.efi"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.efi.tmp"));
    }
}

TEST_F(packer_bad_input, a_failing_link_leaves_no_output) {
    write("small", 64);
    pack_request rq;
    rq.kernel_path = (dir / "small").string();
    rq.code_size = 16;
    rq.output_path = (dir / "out.efi").string();
    rq.stub_object = (dir / "no-such-stub.o").string();
    rq.linker_script = TAVRO_OUT "/stub/boot.ld";
    pack_result r = pack_boot_image(rq);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.efi"));
}

TEST_F(packer_bad_input, packs_a_good_kernel) {
    write("small", 64);
    pack_result r = pack((dir / "small").string(), 64);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GT(std::filesystem::file_size(dir / "out.efi"), 0x1000u);
}

}  // namespace
