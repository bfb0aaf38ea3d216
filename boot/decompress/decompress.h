#pragma once
// The kernel payload: one zstd frame carried in the image, followed by a 32-bit
// little-endian size trailer, decompressed once into the kernel's pages.
#include <stdint.h>

#include "boot/efi/efi_types.h"

extern "C" {

// ZSTD_estimateDCtxSize() of the linked library, measured by the build
// (cmake/zstd_dctx_size.cmake); tests hold the two equal.
constexpr uint64_t STUB_DECOMPRESS_WORKSPACE_SIZE = STUB_ZSTD_DCTX_SIZE;

// Where the payload frame lies; the size trailer follows its last byte.
struct stub_payload_view {
    const uint8_t* frame;
    uint64_t frame_length;
};

stub_payload_view stub_payload();

#ifdef STUB_NATIVE
// The native build carries no payload of its own: a test points this at a frame
// followed by its four trailer bytes.
extern stub_payload_view stub_native_payload;
#endif

[[nodiscard]] efi_status stub_alloc_decompress_workspace(uint64_t* decompressed_size);
[[nodiscard]] efi_status stub_decompress_kernel(efi_physical_address image, uint64_t capacity);
}
