// Decompression of a kernel-sized payload: the native stub against the simulated
// firmware, side by side with a direct one-shot ZSTD_decompressDCtx into a
// preallocated buffer and with a memcpy of the same size; and the whole native
// boot road against the decompression alone. Prints ratios; never fails a test.
//
//   decompress_bench [--level N] [--rounds N] [--image build/out/bootimage.efi]
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "boot/arch/sim/arch_sim.h"
#include "boot/cmdline/options.h"
#include "boot/decompress/decompress.h"
#include "boot/finalize/finalize.h"
#include "boot/memory/pages.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"
#include "fwsim/firmware.h"
#include "tools/packer/packer.h"

extern "C" efi_status stub_image_entry(efi_handle image_handle, efi_system_table* system_table);

namespace {

constexpr uint32_t IMAGE_SIZE = 58982400;  // 0x3840000
constexpr uint32_t CODE_SIZE = 0x2610000;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Code-like bytes: instruction words drawn from a skewed set with random
// immediates, and stretches of zeroes and repeated tables: about 3 : 1 under
// zstd, near the 4 : 1 of a real kernel image.
std::vector<uint8_t> kernel_like_image() {
    std::vector<uint8_t> image(IMAGE_SIZE);
    std::mt19937 rng(12345);
    std::vector<uint32_t> opcodes(512);
    for (auto& op : opcodes) op = rng() & 0xffc00000u;
    size_t i = 0;
    while (i + 4 <= image.size()) {
        const uint32_t what = rng() % 16;
        const size_t run = 64 + rng() % 4096;
        for (size_t k = 0; k < run && i + 4 <= image.size(); ++k, i += 4) {
            uint32_t w = 0;
            if (what < 11) w = opcodes[(rng() % 64) * (rng() % 8)] | (rng() & 0xfff & -((rng() & 3) == 0));
            else if (what < 13) w = 0;
            else w = opcodes[k % 32];
            std::memcpy(&image[i], &w, 4);
        }
    }
    return image;
}

void reset_stub(fwsim::firmware& fw) {
    stub_state = {};
    stub_options = {};
    log_threshold = 5;
    arch_sim::reset();
    for (int i = 0; i < 4; ++i) kernel_code_size[i] = static_cast<uint8_t>(CODE_SIZE >> (8 * i));
    stub_state.system_table = fw.system_table();
}

// The default layout offers close to 1 GiB of conventional memory.
fwsim::firmware* make_firmware() { return new fwsim::firmware(); }

// One decompression through the stub: workspace and image pages outside the
// timed part, stub_decompress_kernel (with its finalisation) inside it.
struct stub_times {
    double decompression;  // stub_decompress_kernel, finalisation included
    double finalisation;   // stub_finalize_image alone, over the same image
};

stub_times stub_decompression(const std::vector<uint8_t>& kernel) {
    fwsim::firmware* fw = make_firmware();
    reset_stub(*fw);
    uint64_t size = 0;
    efi_physical_address image = 0;
    if (stub_alloc_decompress_workspace(&size) != EFI_SUCCESS ||
        stub_alloc_pages_below(size, &image, ~0ull) != EFI_SUCCESS) {
        std::fprintf(stderr, "decompress_bench: the simulated firmware refused the pages\n");
        std::exit(1);
    }
    std::memset(reinterpret_cast<void*>(image), 0, size);  // fault the pages in first
    const auto t0 = clock_type::now();
    const efi_status status = stub_decompress_kernel(image, size);
    const double t = seconds_since(t0);
    if (status != EFI_SUCCESS ||
        std::memcmp(reinterpret_cast<void*>(image), kernel.data(), kernel.size()) != 0) {
        std::fprintf(stderr, "decompress_bench: the stub's decompression failed\n");
        std::exit(1);
    }
    arch_sim::reset();
    const auto t1 = clock_type::now();
    stub_finalize_image(image, size);
    const double f = seconds_since(t1);
    stub_free_pages(size, image);
    delete fw;
    return {t, f};
}

// The whole native boot road, from the entry to the branch into the kernel.
double whole_road() {
    fwsim::firmware* fw = make_firmware();
    reset_stub(*fw);
    const auto t0 = clock_type::now();
    bool entered = false;
    try {
        (void)stub_image_entry(fw->image_handle(), fw->system_table());
    } catch (const arch_sim::kernel_entered&) {
        entered = true;
    }
    const double t = seconds_since(t0);
    if (!entered) {
        std::fprintf(stderr, "decompress_bench: the native boot did not reach the kernel\n%s",
                     fw->con_out_text().c_str());
        std::exit(1);
    }
    fw->release_all();
    delete fw;
    return t;
}

uint32_t le32_at(const std::vector<char>& file, size_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, file.data() + offset, 4);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    int level = 19;  // the packer's level
    int rounds = 5;
    std::string image_path = std::string(TAVRO_OUT) + "/bootimage.efi";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--level") level = std::atoi(argv[i + 1]);
        else if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--image") image_path = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--level N] [--rounds N] [--image FILE]\n", argv[0]);
            return 2;
        }
    }

    const std::vector<uint8_t> kernel = kernel_like_image();
    std::vector<uint8_t> blob;
    std::string error;
    std::printf("compressing %u bytes at level %d ...\n", IMAGE_SIZE, level);
    if (!pack_compress(kernel, level, blob, error)) {
        std::fprintf(stderr, "decompress_bench: %s\n", error.c_str());
        return 1;
    }
    const size_t frame_length = blob.size();
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(IMAGE_SIZE >> (8 * i)));
    stub_native_payload = {blob.data(), frame_length};
    std::printf("payload: %zu bytes (%.2f : 1)\n", frame_length,
                static_cast<double>(IMAGE_SIZE) / static_cast<double>(frame_length));

    ZSTD_DCtx* direct = ZSTD_createDCtx();
    std::vector<uint8_t> out(IMAGE_SIZE, 0);
    std::vector<double> t_stub, t_final, t_direct, t_copy, t_road;
    for (int r = 0; r < rounds; ++r) {
        const stub_times st = stub_decompression(kernel);
        t_stub.push_back(st.decompression);
        t_final.push_back(st.finalisation);

        auto t0 = clock_type::now();
        const size_t n = ZSTD_decompressDCtx(direct, out.data(), out.size(), blob.data(), frame_length);
        t_direct.push_back(seconds_since(t0));
        if (ZSTD_isError(n) || n != IMAGE_SIZE) {
            std::fprintf(stderr, "decompress_bench: direct decompression failed\n");
            return 1;
        }

        t0 = clock_type::now();
        std::memcpy(out.data(), kernel.data(), IMAGE_SIZE);
        t_copy.push_back(seconds_since(t0));

        t_road.push_back(whole_road());
    }
    ZSTD_freeDCtx(direct);

    const double stub = median(t_stub), fin = median(t_final), dir = median(t_direct),
                 copy = median(t_copy), road = median(t_road);
#if defined(__SANITIZE_ADDRESS__)
    std::printf("(built with the address sanitizer; -DTAVRO_SANITIZE=OFF gives release timings)\n");
#endif
    std::printf("median of %d rounds, %u bytes each:\n", rounds, IMAGE_SIZE);
    std::printf("  stub decompression    %9.3f ms\n", stub * 1e3);
    std::printf("  of which finalisation %9.3f ms (simulated cache maintenance, attributes)\n",
                fin * 1e3);
    std::printf("  direct one-shot zstd  %9.3f ms\n", dir * 1e3);
    std::printf("  memcpy                %9.3f ms\n", copy * 1e3);
    std::printf("  whole native road     %9.3f ms\n", road * 1e3);
    std::printf("ratios:\n");
    std::printf("  stub / direct zstd    %9.3f\n", stub / dir);
    std::printf("  stub without finalisation / direct zstd %9.3f\n", (stub - fin) / dir);
    std::printf("  stub / memcpy         %9.3f\n", stub / copy);
    std::printf("  direct zstd / memcpy  %9.3f\n", dir / copy);
    std::printf("  whole road / stub     %9.3f\n", road / stub);

    std::ifstream in(image_path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 0x40 || std::memcmp(file.data() + 4, "zimg", 4) != 0) {
        std::printf("boot image: %s not found or not a boot image\n", image_path.c_str());
        return 0;
    }
    const uint32_t payload = le32_at(file, 0x0c);
    std::printf("boot image %s: %zu bytes, payload %u bytes, stub (without payload, trailer "
                "and code-size word) %zu bytes\n",
                image_path.c_str(), file.size(), payload, file.size() - payload - 8);
    return 0;
}
