// Decompression of a kernel-sized payload, measured like with like: the native
// stub's stub_decompress_kernel and a direct one-shot ZSTD_decompressDCtx both
// decompress into fresh pages of a fresh simulated firmware with a static context
// in fresh workspace pages; a reused heap context and buffer is shown as a
// reference only. The whole native boot road is split into the library call, the
// simulated firmware's own work, the simulated processor's and what is left: the
// stub's own work. Cases are interleaved round by round; medians are printed.
// Never fails a test.
//
//   decompress_bench [--level N] [--rounds N] [--image build/out/bootimage.efi]
//                    [--only stub|direct|reused|road]   (one case alone, for a profiler)
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/decompress/firmware_timer.h"
#include "boot/arch/arch.h"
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

using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The stub's library call and its finalisation, timed where the stub makes them
// (the link routes the stub's calls through the wrappers below).
double library_seconds = 0;
double finalisation_seconds = 0;

}  // namespace

extern "C" {
size_t __real_ZSTD_decompressDCtx(ZSTD_DCtx* dctx, void* dst, size_t capacity, const void* src,
                                  size_t size);
void __real_stub_finalize_image(efi_physical_address image, uint64_t image_size);

size_t __wrap_ZSTD_decompressDCtx(ZSTD_DCtx* dctx, void* dst, size_t capacity, const void* src,
                                  size_t size) {
    const auto t0 = clock_type::now();
    const size_t n = __real_ZSTD_decompressDCtx(dctx, dst, capacity, src, size);
    library_seconds += seconds_since(t0);
    return n;
}

void __wrap_stub_finalize_image(efi_physical_address image, uint64_t image_size) {
    const auto t0 = clock_type::now();
    __real_stub_finalize_image(image, image_size);
    finalisation_seconds += seconds_since(t0);
}
}

namespace {

constexpr uint32_t IMAGE_SIZE = 58982400;  // 0x3840000
constexpr uint32_t CODE_SIZE = 0x2610000;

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

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "decompress_bench: %s\n", what);
    std::exit(1);
}

// A fresh simulated firmware (default layout: close to 1 GiB of conventional
// memory) with its services timed, and the stub's state reset onto it.
struct fresh_boot {
    fwsim::firmware fw;
    fresh_boot() {
        stub_state = {};
        stub_options = {};
        log_threshold = 5;
        arch_sim::reset();
        for (int i = 0; i < 4; ++i) kernel_code_size[i] = static_cast<uint8_t>(CODE_SIZE >> (8 * i));
        stub_state.system_table = fw.system_table();
        firmware_timer::install(*fw.system_table());
        firmware_timer::seconds = 0;
        library_seconds = 0;
        finalisation_seconds = 0;
    }
};

// Workspace and image pages as the stub takes them: the firmware hands out fresh
// pages and fills them, so both roads write into pages already faulted in.
efi_physical_address take_pages(uint64_t* size) {
    efi_physical_address image = 0;
    if (stub_alloc_decompress_workspace(size) != EFI_SUCCESS ||
        stub_alloc_pages_below(*size, &image, ~0ull) != EFI_SUCCESS)
        fail("the simulated firmware refused the pages");
    return image;
}

void check_image(efi_physical_address image, const std::vector<uint8_t>& kernel) {
    if (std::memcmp(reinterpret_cast<void*>(image), kernel.data(), kernel.size()) != 0)
        fail("the decompressed image differs from the kernel");
}

struct stub_round {
    double call;           // stub_decompress_kernel, whole
    double finalisation;   // its stub_finalize_image
    double library;        // its ZSTD_decompressDCtx
    double firmware;       // the firmware's work inside it (FreePages, attribute look-up)
};

stub_round stub_decompression(const std::vector<uint8_t>& kernel) {
    fresh_boot boot;
    uint64_t size = 0;
    const efi_physical_address image = take_pages(&size);
    firmware_timer::seconds = 0;
    const auto t0 = clock_type::now();
    const efi_status status = stub_decompress_kernel(image, size);
    const double t = seconds_since(t0);
    if (status != EFI_SUCCESS) fail("the stub's decompression failed");
    check_image(image, kernel);
    stub_round r{t, finalisation_seconds, library_seconds, firmware_timer::seconds};
    stub_free_pages(size, image);
    return r;
}

// The same library call made directly, with the same kind of context (static,
// in fresh workspace pages) and destination (fresh firmware pages).
double direct_into_firmware_pages(const std::vector<uint8_t>& kernel) {
    fresh_boot boot;
    uint64_t size = 0;
    const efi_physical_address image = take_pages(&size);
    const stub_payload_view payload = stub_payload();
    const auto t0 = clock_type::now();
    ZSTD_DCtx* context = ZSTD_initStaticDCtx(reinterpret_cast<void*>(stub_state.workspace),
                                             stub_state.workspace_size);
    const size_t n = context ? __real_ZSTD_decompressDCtx(context, reinterpret_cast<void*>(image),
                                                          size, payload.frame, payload.frame_length)
                             : 0;
    const double t = seconds_since(t0);
    if (context == nullptr || ZSTD_isError(n) || n != IMAGE_SIZE) fail("direct decompression failed");
    check_image(image, kernel);
    stub_free_pages(stub_state.workspace_size, stub_state.workspace);
    stub_free_pages(size, image);
    return t;
}

// Reference only: a heap context and destination reused round after round.
double direct_into_reused_buffer(ZSTD_DCtx* context, std::vector<uint8_t>& out) {
    const stub_payload_view payload = stub_payload();
    const auto t0 = clock_type::now();
    const size_t n = __real_ZSTD_decompressDCtx(context, out.data(), out.size(), payload.frame,
                                                payload.frame_length);
    const double t = seconds_since(t0);
    if (ZSTD_isError(n) || n != IMAGE_SIZE) fail("direct decompression failed");
    return t;
}

// What the simulated processor costs for the operations a road logged: the same
// DC CIVAC runs issued again, plus the other logged operations.
double simulated_processor_seconds() {
    const std::vector<arch_sim::operation> log = arch_sim::cpu().log;
    arch_sim::reset();
    const auto t0 = clock_type::now();
    for (const arch_sim::operation& op : log) {
        if (op.kind == arch_sim::op_kind::dc_civac)
            for (uint64_t i = 0; i < op.count; ++i) stub_arch_dc_civac(op.address + i * op.stride);
        else if (op.kind != arch_sim::op_kind::enter_kernel)
            stub_arch_isb();
    }
    const double t = seconds_since(t0);
    arch_sim::reset();
    return t;
}

struct road_round {
    double whole, library, firmware, processor;
};

// The whole native boot road, from the entry to the branch into the kernel.
road_round whole_road() {
    fresh_boot boot;
    const auto t0 = clock_type::now();
    bool entered = false;
    try {
        (void)stub_image_entry(boot.fw.image_handle(), boot.fw.system_table());
    } catch (const arch_sim::kernel_entered&) {
        entered = true;
    }
    const double t = seconds_since(t0);
    if (!entered) {
        std::fprintf(stderr, "%s", boot.fw.con_out_text().c_str());
        fail("the native boot did not reach the kernel");
    }
    road_round r{t, library_seconds, firmware_timer::seconds, simulated_processor_seconds()};
    boot.fw.release_all();
    return r;
}

uint32_t le32_at(const std::vector<char>& file, size_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, file.data() + offset, 4);
    return v;
}

void print_ms(const char* what, double seconds, const char* note = "") {
    std::printf("  %-44s %9.3f ms%s\n", what, seconds * 1e3, note);
}

}  // namespace

int main(int argc, char** argv) {
    int level = 19;  // the packer's level
    int rounds = 7;
    std::string image_path = std::string(TAVRO_OUT) + "/bootimage.efi";
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--level") level = std::atoi(argv[i + 1]);
        else if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--image") image_path = argv[i + 1];
        else if (arg == "--only") only = argv[i + 1];
        else {
            std::fprintf(stderr,
                         "usage: %s [--level N] [--rounds N] [--image FILE] "
                         "[--only stub|direct|reused|road]\n",
                         argv[0]);
            return 2;
        }
    }
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
    std::printf("(not a release build: configure with -DTAVRO_SANITIZE=OFF "
                "-DCMAKE_BUILD_TYPE=Release for release figures)\n");
#endif

    const std::vector<uint8_t> kernel = kernel_like_image();
    std::vector<uint8_t> blob;
    std::string error;
    std::printf("compressing %u bytes at level %d ...\n", IMAGE_SIZE, level);
    if (!pack_compress(kernel, level, blob, error)) fail(error.c_str());
    const size_t frame_length = blob.size();
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(IMAGE_SIZE >> (8 * i)));
    stub_native_payload = {blob.data(), frame_length};
    std::printf("payload: %zu bytes (%.2f : 1)\n", frame_length,
                static_cast<double>(IMAGE_SIZE) / static_cast<double>(frame_length));

    ZSTD_DCtx* heap_context = ZSTD_createDCtx();
    std::vector<uint8_t> out(IMAGE_SIZE, 0);
    std::vector<double> s_call, s_decomp, s_final, s_lib, s_fw, d_pages, d_heap, copy;
    std::vector<double> r_whole, r_lib, r_fw, r_cpu, r_own, r_own_share;
    // Each round runs every case once; the order rotates so no case always runs
    // first, or always right after the same neighbour.
    const std::vector<std::function<void()>> cases = {
        [&] {
            const stub_round s = stub_decompression(kernel);
            s_call.push_back(s.call);
            s_decomp.push_back(s.call - s.finalisation);
            s_final.push_back(s.finalisation);
            s_lib.push_back(s.library);
            s_fw.push_back(s.firmware);
        },
        [&] { d_pages.push_back(direct_into_firmware_pages(kernel)); },
        [&] {
            d_heap.push_back(direct_into_reused_buffer(heap_context, out));
            const auto t0 = clock_type::now();
            std::memcpy(out.data(), kernel.data(), IMAGE_SIZE);
            copy.push_back(seconds_since(t0));
        },
        [&] {
            const road_round r = whole_road();
            const double own = r.whole - r.library - r.firmware - r.processor;
            r_whole.push_back(r.whole);
            r_lib.push_back(r.library);
            r_fw.push_back(r.firmware);
            r_cpu.push_back(r.processor);
            r_own.push_back(own);
            r_own_share.push_back(own / r.library);
        },
    };
    const std::vector<std::string> names = {"stub", "direct", "reused", "road"};
    const auto chosen = std::find(names.begin(), names.end(), only);
    if (!only.empty()) {
        if (chosen == names.end()) fail("--only takes stub, direct, reused or road");
        for (int r = 0; r < rounds; ++r) cases[static_cast<size_t>(chosen - names.begin())]();
        std::printf("ran only %s, %d rounds\n", only.c_str(), rounds);
        return 0;
    }
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < cases.size(); ++k) cases[(k + r) % cases.size()]();
    ZSTD_freeDCtx(heap_context);

    const double stub = median(s_decomp), direct = median(d_pages);
    std::printf("median of %d interleaved rounds, %u bytes each:\n", rounds, IMAGE_SIZE);
    std::printf("decompression into fresh firmware pages, static context in fresh workspace pages:\n");
    print_ms("stub_decompress_kernel", median(s_call));
    print_ms("  its library call", median(s_lib));
    print_ms("  its finalisation", median(s_final), " (simulated cache maintenance, attributes)");
    print_ms("  its firmware calls", median(s_fw), " (FreePages of the workspace, look-ups)");
    print_ms("stub decompression (without finalisation)", stub);
    print_ms("direct one-shot ZSTD_decompressDCtx", direct);
    std::printf("reference, not like with like:\n");
    print_ms("direct, heap context and buffer reused", median(d_heap));
    print_ms("memcpy of the image into that buffer", median(copy));
    std::printf("whole native road (entry to kernel branch):\n");
    print_ms("whole road", median(r_whole));
    print_ms("  library call (decompression)", median(r_lib));
    print_ms("  simulated firmware's own work", median(r_fw), " (counted apart)");
    print_ms("  simulated processor (cache maintenance)", median(r_cpu), " (counted apart)");
    print_ms("  the stub's own work", median(r_own));
    std::printf("ratios:\n");
    std::printf("  stub decompression / direct call, same pages  %9.3f  (goal <= 1.05)\n",
                stub / direct);
    std::printf("  stub's own work on the road / decompression   %9.3f  (goal <= 0.02)\n",
                median(r_own_share));
    std::printf("  direct into reused buffer / into fresh pages  %9.3f\n", median(d_heap) / direct);
    std::printf("  direct call / memcpy                          %9.3f\n", direct / median(copy));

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
