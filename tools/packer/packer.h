#pragma once
// Turns a kernel image into a boot image: compresses it into one zstd frame,
// appends the size trailer and the code size, links it with the boot stub and
// flattens the result into the PE file.
#include <cstdint>
#include <string>
#include <vector>

struct pack_request {
    std::string kernel_path;
    uint64_t code_size = 0;
    std::string output_path;
    std::string stub_object;    // relocatable object of the boot stub
    std::string linker_script;  // boot.ld
    std::string linker = "aarch64-linux-gnu-ld";
    std::string objcopy = "aarch64-linux-gnu-objcopy";
    int level = 19;
};

struct pack_result {
    bool ok = false;
    std::string error;  // one line naming what is wrong and where
    int signal = 0;     // SIGINT or SIGTERM that stopped the road, else 0
};

// Checks the kernel image against the container's limits; empty string when fine.
std::string pack_check_kernel(uint64_t kernel_size, uint64_t code_size);

// One zstd frame with the content checksum, no content size and a 2^27 window.
bool pack_compress(const std::vector<uint8_t>& kernel, int level, std::vector<uint8_t>& frame,
                   std::string& error);

// Payload blob: frame, u32 decompressed size, u32 code size (all little-endian).
std::vector<uint8_t> pack_blob(const std::vector<uint8_t>& frame, uint32_t kernel_size,
                               uint32_t code_size);

// The whole road. On any failure, and when stopped by SIGINT or SIGTERM (see
// interrupt.h), the output path keeps what it held and nothing the packer
// made stays behind.
pack_result pack_boot_image(const pack_request& request);
