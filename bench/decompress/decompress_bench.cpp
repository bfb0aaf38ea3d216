// Decompression of a kernel-sized payload, measured like with like: the native
// stub's stub_decompress_kernel and a direct one-shot ZSTD_decompressDCtx both
// decompress into fresh pages of a fresh simulated firmware with a static context
// in fresh workspace pages; a reused heap context and buffer is shown as a
// reference only. The destination pages come from the simulated firmware, which
// fills pages when it hands them out: both roads write into pages already
// faulted in. The whole native boot road, plain and with load options, an
// initrd, a TPM and an RNG, is split into the library call, the finalisation
// (cache maintenance over the simulated processor), the simulated firmware's
// other work (every service and protocol call) and what is left: the stub's
// own work.
// Every case runs once to warm up; then each round runs every case once, in
// forward order in even rounds and reversed in odd ones. Ratios are taken
// within each round and printed as their median with the smallest and largest.
// Never fails a test.
//
//   decompress_bench [--level N] [--rounds N] [--image build/out/bootimage.efi]
//                    [--stub build/out/stub/stub.o]
//                    [--only stub|direct|reused|road|devices]   (one case alone, for a profiler)
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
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
#include "fwsim/initrd_provider.h"
#include "fwsim/rng.h"
#include "fwsim/tcg2.h"
#include "tools/modcheck/elf_file.h"
#include "tools/packer/packer.h"

extern "C" efi_status stub_image_entry(efi_handle image_handle, efi_system_table* system_table);

using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The stub's library call and its finalisation, timed where the stub makes them
// (the link routes the stub's calls through the wrappers below). The library
// copies and fills through the stub's memmove and memset, hence through the
// firmware's CopyMem and SetMem: that firmware time is part of the library
// call and is noted so that it is not counted twice.
double library_seconds = 0;
double firmware_in_library_seconds = 0;
double finalisation_seconds = 0;
double firmware_in_finalisation_seconds = 0;

}  // namespace

extern "C" {
size_t __real_ZSTD_decompressDCtx(ZSTD_DCtx* dctx, void* dst, size_t capacity, const void* src,
                                  size_t size);
void __real_stub_finalize_image(efi_physical_address image, uint64_t image_size);

size_t __wrap_ZSTD_decompressDCtx(ZSTD_DCtx* dctx, void* dst, size_t capacity, const void* src,
                                  size_t size) {
    const double firmware_before = firmware_timer::seconds;
    const auto t0 = clock_type::now();
    const size_t n = __real_ZSTD_decompressDCtx(dctx, dst, capacity, src, size);
    library_seconds += seconds_since(t0);
    firmware_in_library_seconds += firmware_timer::seconds - firmware_before;
    return n;
}

void __wrap_stub_finalize_image(efi_physical_address image, uint64_t image_size) {
    const double firmware_before = firmware_timer::seconds;
    const auto t0 = clock_type::now();
    __real_stub_finalize_image(image, image_size);
    finalisation_seconds += seconds_since(t0);
    firmware_in_finalisation_seconds += firmware_timer::seconds - firmware_before;
}
}

namespace {

constexpr uint32_t IMAGE_SIZE = 58982400;  // 0x3840000
constexpr uint32_t CODE_SIZE = 0x2610000;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Per-round ratios a[i] / b[i] (both measured in round i).
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    return r;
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
        firmware_in_library_seconds = 0;
        finalisation_seconds = 0;
        firmware_in_finalisation_seconds = 0;
    }
};

// The firmware's work outside the library call.
double firmware_outside_library() { return firmware_timer::seconds - firmware_in_library_seconds; }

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
    double firmware;       // the firmware's work inside it, outside the library call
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
    stub_round r{t, finalisation_seconds, library_seconds, firmware_outside_library()};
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

// A road's time in parts that do not overlap: the library call (with the
// firmware's CopyMem and SetMem it makes), the finalisation (cache maintenance
// over the simulated processor, without its firmware calls), the firmware's
// other work, and the rest, which is the stub's own work.
struct road_round {
    double whole, library, finalisation, firmware;
    double own() const { return whole - library - finalisation - firmware; }
};

constexpr size_t INITRD_SIZE = 16u << 20;

// Devices of the road with devices, on the fresh firmware; their protocol
// members count as firmware work.
struct boot_devices {
    fwsim::rng rng;
    fwsim::event_log log = fwsim::event_log::sha1();
    fwsim::tcg2_protocol tpm;
    fwsim::initrd_provider initrd;

    explicit boot_devices(fwsim::firmware& fw)
        : rng(fw, fwsim::rng_kind::raw_capable), tpm(fw), initrd(fw, std::vector<uint8_t>(INITRD_SIZE, 0x5a)) {
        for (uint32_t pcr = 0; pcr < 8; ++pcr) (void)log.add_sha1_event(pcr, 8, std::vector<uint8_t>(64, 0x11));
        tpm.set_log(1, &log);
        fw.set_load_options(u"console=ttyAMA0 root=/dev/vda2 rw efi=disable_early_pci_dma");
        void* rng_interface = nullptr;
        void* initrd_interface = nullptr;
        efi_boot_services& bs = *fw.boot_services();
        if (bs.locate_protocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &rng_interface) != EFI_SUCCESS ||
            bs.handle_protocol(initrd.handle(), &EFI_LOAD_FILE2_PROTOCOL_GUID, &initrd_interface) != EFI_SUCCESS)
            fail("the simulated devices are not installed");
        firmware_timer::install(*static_cast<efi_rng_protocol*>(rng_interface));
        firmware_timer::install(*static_cast<efi_load_file2_protocol*>(initrd_interface));
        firmware_timer::install(*tpm.protocol());
        firmware_timer::seconds = 0;
    }
};

// The whole native boot road, from the entry to the branch into the kernel;
// with_devices adds load options, an initrd, a TPM with its log and an RNG.
road_round whole_road(bool with_devices) {
    fresh_boot boot;
    std::optional<boot_devices> devices;
    if (with_devices) devices.emplace(boot.fw);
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
    road_round r{t, library_seconds, finalisation_seconds - firmware_in_finalisation_seconds,
                 firmware_outside_library()};
    boot.fw.release_all();
    return r;
}

void print_ms(const char* what, double seconds, const char* note = "") {
    std::printf("  %-44s %9.3f ms%s\n", what, seconds * 1e3, note);
}

void print_ratio(const char* what, const std::vector<double>& r, const char* note = "") {
    std::printf("  %-46s %7.3f  (%.3f .. %.3f)%s\n", what, median(r), *std::min_element(r.begin(), r.end()),
                *std::max_element(r.begin(), r.end()), note);
}

// The boot stub's own bytes by kind, from its relocatable object: section sizes
// add up without the alignment padding between sections and without the
// header page, which is printed apart.
void print_stub_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const tavro::elf::file object(bytes);
    if (bytes.empty() || !object.ok()) {
        std::printf("boot stub: %s not found or not an ELF object\n", path.c_str());
        return;
    }
    uint64_t header = 0, code = 0, read_only = 0, data = 0, zeroed = 0;
    for (const tavro::elf::section& s : object.sections()) {
        if (!(s.flags & tavro::elf::SHF_ALLOC)) continue;
        if (s.name == ".head.text") header += s.size;
        else if (s.flags & tavro::elf::SHF_EXECINSTR) code += s.size;
        else if (!(s.flags & tavro::elf::SHF_WRITE)) read_only += s.size;
        else if (s.type == tavro::elf::SHT_NOBITS) zeroed += s.size;
        else data += s.size;
    }
    std::printf("boot stub %s, without padding: code %llu bytes, read-only data %llu, data %llu, "
                "zero-initialised data %llu; PE header %llu bytes (in a page of its own)\n",
                path.c_str(), static_cast<unsigned long long>(code), static_cast<unsigned long long>(read_only),
                static_cast<unsigned long long>(data), static_cast<unsigned long long>(zeroed),
                static_cast<unsigned long long>(header));
}

}  // namespace

int main(int argc, char** argv) {
    int level = 19;  // the packer's level
    int rounds = 7;
    std::string image_path = std::string(TAVRO_OUT) + "/bootimage.efi";
    std::string stub_path = std::string(TAVRO_OUT) + "/stub/stub.o";
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--level") level = std::atoi(argv[i + 1]);
        else if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--image") image_path = argv[i + 1];
        else if (arg == "--stub") stub_path = argv[i + 1];
        else if (arg == "--only") only = argv[i + 1];
        else {
            std::fprintf(stderr,
                         "usage: %s [--level N] [--rounds N] [--image FILE] [--stub FILE] "
                         "[--only stub|direct|reused|road|devices]\n",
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
    struct road_figures {
        std::vector<double> whole, library, finalisation, firmware, own;
    } plain, devices;
    const auto record_road = [](road_figures& f, const road_round& r) {
        f.whole.push_back(r.whole);
        f.library.push_back(r.library);
        f.finalisation.push_back(r.finalisation);
        f.firmware.push_back(r.firmware);
        f.own.push_back(r.own());
    };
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
        [&] { record_road(plain, whole_road(false)); },
        [&] { record_road(devices, whole_road(true)); },
    };
    const std::vector<std::string> names = {"stub", "direct", "reused", "road", "devices"};
    const auto chosen = std::find(names.begin(), names.end(), only);
    if (!only.empty()) {
        if (chosen == names.end()) fail("--only takes stub, direct, reused, road or devices");
        for (int r = 0; r < rounds; ++r) cases[static_cast<size_t>(chosen - names.begin())]();
        std::printf("ran only %s, %d rounds\n", only.c_str(), rounds);
        return 0;
    }
    for (const auto& c : cases) c();  // warm-up, not counted
    for (auto* v : {&s_call, &s_decomp, &s_final, &s_lib, &s_fw, &d_pages, &d_heap, &copy}) v->clear();
    plain = {};
    devices = {};
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < cases.size(); ++k) cases[r % 2 == 0 ? k : cases.size() - 1 - k]();
    ZSTD_freeDCtx(heap_context);

    std::printf("%d rounds after one warm-up, %u bytes each; times are medians:\n", rounds, IMAGE_SIZE);
    std::printf("decompression into fresh firmware pages (already faulted in), static context in fresh "
                "workspace pages:\n");
    print_ms("stub_decompress_kernel", median(s_call));
    print_ms("  its library call", median(s_lib));
    print_ms("  its finalisation", median(s_final), " (simulated cache maintenance, attributes)");
    print_ms("  its firmware calls", median(s_fw), " (FreePages of the workspace, look-ups)");
    print_ms("stub decompression (without finalisation)", median(s_decomp));
    print_ms("direct one-shot ZSTD_decompressDCtx", median(d_pages));
    std::printf("reference, not like with like:\n");
    print_ms("direct, heap context and buffer reused", median(d_heap));
    print_ms("memcpy of the image into that buffer", median(copy));
    for (const auto* road : {&plain, &devices}) {
        std::printf(road == &plain ? "whole native road (entry to kernel branch), plain:\n"
                                   : "whole native road with load options, a %zu MiB initrd, TPM and RNG:\n",
                    INITRD_SIZE >> 20);
        print_ms("whole road", median(road->whole));
        print_ms("  library call (decompression)", median(road->library), " (with its CopyMem and SetMem)");
        print_ms("  finalisation", median(road->finalisation), " (simulated cache maintenance, counted apart)");
        print_ms("  simulated firmware's other work", median(road->firmware), " (counted apart)");
        print_ms("  the stub's own work", median(road->own));
    }
    std::printf("ratios, median of the per-round ratios (smallest .. largest):\n");
    print_ratio("stub decompression / direct call, same pages", ratios(s_decomp, d_pages), "  goal <= 1.05");
    print_ratio("stub's own work / decompression, plain road", ratios(plain.own, plain.library), "  goal <= 0.02");
    print_ratio("stub's own work / decompression, with devices", ratios(devices.own, devices.library),
                "  goal <= 0.02");
    print_ratio("direct into reused buffer / into fresh pages", ratios(d_heap, d_pages));
    print_ratio("direct call / memcpy", ratios(d_pages, copy));

    std::ifstream in(image_path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 0x40 || std::memcmp(file.data() + 4, "zimg", 4) != 0) {
        std::printf("boot image: %s not found or not a boot image\n", image_path.c_str());
    } else {
        uint32_t payload = 0;
        std::memcpy(&payload, file.data() + 0x0c, 4);
        std::printf("boot image %s: %zu bytes, payload %u bytes\n", image_path.c_str(), file.size(), payload);
    }
    print_stub_size(stub_path);
    return 0;
}
