// Fuzz target: load options to command line and the option scan. The input is
// the LoadOptions buffer itself, placed at an odd address and with its own
// (possibly odd) size.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot/cmdline/options.h"
#include "boot/cmdline/video_option.h"
#include "boot/efi/loaded_image.h"
#include "boot/text/log.h"
#include "tests/fuzz/fake_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    fuzz::install();
    stub_options = {};
    log_threshold = 5;
    display_request = {};

    std::vector<uint8_t> storage(size + 1);
    if (size != 0) std::memcpy(storage.data() + 1, data, size);
    efi_loaded_image_protocol image{};
    image.load_options = size != 0 ? storage.data() + 1 : nullptr;
    image.load_options_size = static_cast<uint32_t>(size);

    char* line = nullptr;
    if (stub_get_cmdline(&image, &line) != EFI_SUCCESS) std::abort();
    if (std::strlen(line) > STUB_CMDLINE_MAX) std::abort();
    if (fuzz::free_pool(line) != EFI_SUCCESS) std::abort();

    // The same bytes as a UTF-8 command line.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<char> before = text;
    if (stub_scan_cmdline_options(text.data()) != EFI_SUCCESS) std::abort();
    if (text != before) std::abort();  // the scan works on a copy
    if (stub_options.nokaslr > 1 || stub_options.nosoftreserve > 1) std::abort();
    fuzz::expect_no_pools();
    return 0;
}
