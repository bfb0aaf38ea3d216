// Payload decompression: one call over the whole frame, straight into the
// kernel's pages, with the library's context placed in a preallocated workspace.
#include "boot/decompress/decompress.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "boot/memory/pages.h"
#include "boot/stub_state.h"
#include "boot/finalize/finalize.h"
#include "boot/text/log.h"

extern "C" {

#ifdef STUB_NATIVE
stub_payload_view stub_native_payload = {};

stub_payload_view stub_payload() { return stub_native_payload; }
#else
// Placed by the linker script around the payload blob the packer links in.
extern const uint8_t __payload_start[];
extern const uint8_t __payload_trailer[];

stub_payload_view stub_payload() {
    return {__payload_start, static_cast<uint64_t>(__payload_trailer - __payload_start)};
}
#endif

efi_status stub_alloc_decompress_workspace(uint64_t* decompressed_size) {
    stub_state.workspace_size = STUB_DECOMPRESS_WORKSPACE_SIZE;
    efi_status status =
        stub_alloc_pages_below(stub_state.workspace_size, &stub_state.workspace, ~0ull);
    if (efi_is_error(status)) return status;

    // The trailer sits right behind the frame, at no particular alignment.
    const stub_payload_view payload = stub_payload();
    const uint8_t* trailer = payload.frame + payload.frame_length;
    *decompressed_size = static_cast<uint64_t>(trailer[0]) | static_cast<uint64_t>(trailer[1]) << 8 |
                         static_cast<uint64_t>(trailer[2]) << 16 |
                         static_cast<uint64_t>(trailer[3]) << 24;
    return EFI_SUCCESS;
}

efi_status stub_decompress_kernel(efi_physical_address image, uint64_t capacity) {
    const stub_payload_view payload = stub_payload();
    ZSTD_DCtx* context = ZSTD_initStaticDCtx(reinterpret_cast<void*>(stub_state.workspace),
                                             stub_state.workspace_size);
    size_t result = 0;
    if (context != nullptr)
        result = ZSTD_decompressDCtx(context, reinterpret_cast<void*>(image), capacity,
                                     payload.frame, payload.frame_length);

    // The workspace goes before the result is looked at, on every road.
    stub_free_pages(stub_state.workspace_size, stub_state.workspace);

    // A workspace the library refuses is a failed decompression, not a crash.
    if (context == nullptr) result = static_cast<size_t>(-ZSTD_error_memory_allocation);
    if (ZSTD_isError(result)) {
        stub_log(STUB_LOG_ERR "ERROR: ZSTD-decompression failed with status %d\n",
                 static_cast<int32_t>(ZSTD_getErrorCode(result)));
        return EFI_LOAD_ERROR;
    }
    stub_finalize_image(image, capacity);
    return EFI_SUCCESS;
}
}
