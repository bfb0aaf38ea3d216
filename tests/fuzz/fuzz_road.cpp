// The whole boot road against the simulated firmware, its answers drawn from
// the input: failed calls, the memory-map descriptor size and key, load
// options, variables, graphics modes, SMBIOS records, the TPM's event log,
// the firmware's and the "dtb=" trees, initrd and seed sources. After every
// boot the simulator's ledger must be clean: nothing leaked, no violation.
// The firmware answers honestly about its own memory (a table is as long as
// it says); everything else may be broken.
#include <libfdt.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/arch/sim/arch_sim.h"
#include "boot/cmdline/options.h"
#include "boot/cmdline/video_option.h"
#include "boot/decompress/decompress.h"
#include "boot/efi/config_tables.h"
#include "boot/efi/guids.h"
#include "boot/finalize/finalize.h"
#include "boot/initrd/initrd.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"
#include "fwsim/firmware.h"
#include "fwsim/graphics_output.h"
#include "fwsim/initrd_provider.h"
#include "fwsim/memory_attribute.h"
#include "fwsim/rng.h"
#include "fwsim/smbios.h"
#include "fwsim/tcg2.h"
#include "fwsim/volume.h"
#include "tests/native/handoff/road_fixture.h"

namespace {

using road::KERNEL_SIZE;
constexpr uint32_t NV_BS_RT =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The input read as a stream of answers; past its end every answer is 0.
class answers {
public:
    answers(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    uint64_t u64() { return u32() | (static_cast<uint64_t>(u32()) << 32); }
    bool flag() { return (u8() & 1) != 0; }
    // A value below `bound` (bound > 0).
    uint32_t below(uint32_t bound) { return u16() % bound; }
    std::vector<uint8_t> bytes(size_t most) {
        const size_t n = std::min<size_t>(below(static_cast<uint32_t>(most + 1)), size_ - at_);
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    template <typename T, size_t N>
    const T& pick(const T (&table)[N]) {
        return table[u8() % N];
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Calls whose failure the road has to survive or report. Frees and closes stay
// out: a refused free is the firmware's leak, not the boot's.
const char* const FALLIBLE[] = {
    "AllocatePool", "AllocatePages", "GetMemoryMap", "ExitBootServices",
    "InstallConfigurationTable", "HandleProtocol", "LocateProtocol", "LocateHandleBuffer",
    "LocateDevicePath", "GetVariable", "SetVariable", "SetVirtualAddressMap",
    "CreateEvent", "SetTimer", "WaitForEvent", "ConIn.ReadKeyStroke",
    "SimpleFileSystem.OpenVolume", "File.Open", "File.Read", "File.GetInfo",
    "DevicePathFromText.ConvertTextToDevicePath", "Gop.QueryMode", "Gop.SetMode",
    "Rng.GetRNG", "Tcg2.GetEventLog", "Tcg2.HashLogExtendEvent", "Cc.GetEventLog",
    "Cc.HashLogExtendEvent", "Cc.MapPcrToMrIndex", "Smbios.GetNext", "LoadFile2.LoadFile",
    "MemoryAttribute.GetMemoryAttributes", "MemoryAttribute.SetMemoryAttributes",
    "MemoryAttribute.ClearMemoryAttributes", "ConOut.OutputString",
};
const efi_status STATUSES[] = {
    EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER, EFI_NOT_FOUND,
    EFI_UNSUPPORTED, EFI_BUFFER_TOO_SMALL, EFI_NOT_READY, EFI_TIMEOUT, EFI_SUCCESS,
};
const uint64_t DESCRIPTOR_SIZES[] = {48, 40, 41, 44, 47, 56, 64, 80, 128, 39, 24};
const char16_t* const WORDS[] = {
    u"nokaslr", u"quiet", u"noinitrd", u"efi=novamap", u"efi=debug",
    u"efi=disable_early_pci_dma", u"efi=nosoftreserve", u"video=efifb:auto",
    u"video=efifb:list", u"video=efifb:mode=1", u"video=efifb:mode=7",
    u"video=efifb:1024x768", u"video=efifb:640x480-bgr", u"video=efifb:800x600-16",
    u"initrd=\\a", u"initrd=\\b", u"initrd=\\missing", u"dtb=\\d", u"dtb=\\a", u"--",
    u"console=ttyAMA0", u"initrd=", u"dtb=", u"\"quoted word\"", u"efi=",
};
const fwsim::digest_bank BANKS[] = {
    {TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}, {TPM_ALG_SHA384, 48}, {TPM_ALG_SM3_256, 32},
    {TPM_ALG_SHA512, 64},
};

// The road tests' kernel compressed, and its size trailer, made once.
const std::vector<uint8_t>& payload() {
    static const std::vector<uint8_t> blob = [] {
        const std::vector<uint8_t> kernel = road::sample_kernel(KERNEL_SIZE);
        std::vector<uint8_t> frame(ZSTD_compressBound(kernel.size()));
        const size_t n = ZSTD_compress(frame.data(), frame.size(), kernel.data(), kernel.size(), 3);
        if (ZSTD_isError(n)) std::abort();
        frame.resize(n);
        // The decompressed size follows the frame, as in the boot image.
        for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(KERNEL_SIZE >> (8 * i)));
        return frame;
    }();
    return blob;
}

// The globals a boot writes back at their load state, and the payload carried.
void reset_stub_globals() {
    road::reset_stub_globals();
    stub_native_payload = {payload().data(), payload().size() - 4};
}

[[noreturn]] void fail(const fwsim::firmware& fw, const std::string& what) {
    std::fprintf(stderr, "fuzz_road: %s\n--- console ---\n%s\n", what.c_str(), fw.con_out_text().c_str());
    std::abort();
}

// A device tree from input bytes: a valid tree edited by them, or the bytes
// alone. Its header never claims more bytes than the buffer holds.
std::vector<uint8_t> tree_from(answers& in) {
    std::vector<uint8_t> tree;
    if (in.flag()) {
        tree.assign(512 + in.below(2048), 0);
        if (fdt_create_empty_tree(tree.data(), static_cast<int>(tree.size())) != 0) std::abort();
        const int node = fdt_add_subnode(tree.data(), 0, in.flag() ? "chosen" : "soc");
        (void)fdt_setprop_u32(tree.data(), node, "x", in.u32());
        if (in.flag()) {
            const uint64_t address = in.u64();
            const uint32_t size = in.u32();
            (void)fdt_add_mem_rsv(tree.data(), address, size);
        }
        for (int edits = in.below(4); edits > 0; --edits) {
            const uint32_t at = in.below(static_cast<uint32_t>(tree.size()));
            tree[at] = in.u8();
        }
    } else {
        tree = in.bytes(1024);
        if (tree.size() >= 8 && in.flag()) {  // a sound magic over the rest
            const uint32_t magic = cpu_to_fdt32(FDT_MAGIC);
            std::memcpy(tree.data(), &magic, 4);
        }
    }
    if (tree.size() >= 8) {
        const uint32_t claimed = fdt32_to_cpu(*reinterpret_cast<const fdt32_t*>(tree.data() + 4));
        if (claimed > tree.size()) {
            if (claimed <= (1u << 20)) {
                tree.resize(claimed, 0);
            } else {
                const uint32_t real = cpu_to_fdt32(static_cast<uint32_t>(tree.size()));
                std::memcpy(tree.data() + 4, &real, 4);
            }
        }
    }
    tree.resize(std::max<size_t>(tree.size(), 64), 0);
    return tree;
}

// An event log of well-formed events (their sizes agree with their digest
// banks); the answers may still place the location and last entry anywhere.
struct measured_firmware {
    fwsim::event_log log = fwsim::event_log::sha1();
    std::optional<fwsim::final_events_table> final_events;
    std::unique_ptr<fwsim::tcg2_protocol> tpm;
    std::unique_ptr<fwsim::cc_protocol> cc;

    measured_firmware(fwsim::firmware& fw, answers& in) {
        const uint8_t which = in.u8() % 4;  // none, TPM, CC, both
        if (which == 0) return;
        std::vector<fwsim::digest_bank> banks;
        const bool agile = in.flag();
        if (agile) {
            for (int n = 1 + in.below(3); n > 0; --n) banks.push_back(in.pick(BANKS));
            log = fwsim::event_log::crypto_agile(banks);
        }
        for (int n = in.below(4); n > 0; --n) {
            const uint32_t pcr = in.u8() % 24;
            const uint32_t type = in.u32();
            const std::vector<uint8_t> data = in.bytes(64);
            if (!agile) {
                (void)log.add_sha1_event(pcr, type, data);
            } else if (in.flag()) {
                (void)log.add_event2(pcr, type, data);
            } else {
                // Banks in another order, an unknown one, or a wrong count.
                std::vector<fwsim::digest_bank> digests = banks;
                if (in.flag()) std::swap(digests.front(), digests.back());
                if (in.flag()) digests.back().algorithm_id = 0x7777;
                (void)log.add_raw_event2(pcr, type, digests, data, in.flag() ? in.u8() % 5 : -1);
            }
        }
        if (agile && in.flag()) {
            final_events.emplace(banks);
            for (int n = in.below(3); n > 0; --n) (void)final_events->add_event2(9, 6, in.bytes(16));
            if (in.flag()) final_events->set_number_of_events(in.u64());
        }
        fwsim::measurement_protocol_base* protocol = nullptr;
        if (which & 1) {
            tpm = std::make_unique<fwsim::tcg2_protocol>(fw);
            protocol = tpm.get();
        }
        if (which & 2) {
            cc = std::make_unique<fwsim::cc_protocol>(fw);
            if (!protocol) protocol = cc.get();
        }
        protocol->set_log(agile ? 2 : 1, &log);
        if (tpm && final_events) tpm->install_final_events(&*final_events);
        if (!tpm && cc && final_events) cc->install_final_events(&*final_events);
        // The last entry is always an event's start or below the location:
        // anywhere else its size field would be whatever bytes lie there.
        switch (in.u8() % 5) {
        case 1: protocol->report_no_last_entry = true; break;
        case 2:  // the location moved up, the last event where it is
            protocol->location_offset = 1 + in.below(4096);
            break;
        case 3:  // the last entry below the location
            protocol->location_offset = 1 + in.below(4096);
            protocol->last_entry_offset = in.below(static_cast<uint32_t>(protocol->location_offset));
            break;
        case 4: protocol->last_entry_offset = 0; break;  // the first event is the last
        default: break;
        }
    }
};

struct display_firmware {
    std::vector<std::unique_ptr<fwsim::graphics_output>> devices;

    display_firmware(fwsim::firmware& fw, answers& in) {
        for (int d = in.below(3); d > 0; --d) {
            std::vector<fwsim::display_mode> modes;
            for (int m = in.below(5); m > 0; --m) {
                const uint32_t format = in.u8() % 5;
                const uint32_t width = in.u16();
                const uint32_t height = in.u16();
                const uint32_t pixels_per_scan_line = in.u16();
                efi_pixel_bitmask masks{};
                if (format == PixelBitMask)
                    masks = {.red_mask = in.u32(), .green_mask = in.u32(), .blue_mask = in.u32(),
                             .reserved_mask = in.u32()};
                const efi_graphics_output_mode_information info =
                    format == PixelBitMask
                        ? fwsim::bitmask_mode_info(width, height, masks, pixels_per_scan_line)
                        : fwsim::mode_info(width, height, format, pixels_per_scan_line);
                fwsim::display_mode mode{info, in.u64()};
                const uint64_t sizes[] = {sizeof info, sizeof info, sizeof info, 0, 1, 4, 8, 20, 35, 64};
                mode.info_size = in.pick(sizes);
                modes.push_back(mode);
            }
            const uint32_t current = modes.empty() ? 0 : in.below(static_cast<uint32_t>(modes.size() + 1));
            devices.push_back(std::make_unique<fwsim::graphics_output>(fw, modes, current, in.flag()));
            if (in.flag()) devices.back()->set_max_mode(in.u8());
            if (in.flag()) {
                const uint32_t mode = in.u8() % 5;
                const efi_status status = in.pick(STATUSES);
                devices.back()->fail_query(mode, {status, in.flag()});
            }
        }
    }
};

struct smbios_firmware {
    std::unique_ptr<fwsim::smbios_sim> smbios;

    smbios_firmware(fwsim::firmware& fw, answers& in) {
        if (!in.flag()) return;
        const auto layout = static_cast<fwsim::smbios_layout>(in.u8() % 3);
        smbios = std::make_unique<fwsim::smbios_sim>(fw, layout);
        for (int n = in.below(4); n > 0; --n) {
            if (in.flag()) {
                std::vector<uint8_t> area(in.below(0x40), 0);
                for (auto& b : area) b = in.u8();
                if (!area.empty()) area[0] = in.flag() ? 4 : area[0];
                std::vector<std::string> strings;
                for (int s = in.below(3); s > 0; --s) {
                    const std::vector<uint8_t> text = in.bytes(40);
                    strings.emplace_back(text.begin(), text.end());
                    strings.back().erase(std::remove(strings.back().begin(), strings.back().end(), '\0'),
                                         strings.back().end());
                }
                (void)smbios->add(area, strings);
            } else {
                std::vector<uint8_t> raw = in.bytes(64);
                if (!raw.empty() && in.flag()) raw[0] = 4;
                // A record handed out on its own is as long as its length byte
                // says; only a table can be shorter than a record in it.
                if (layout != fwsim::smbios_layout::in_table && raw.size() >= 2 && raw[1] > raw.size())
                    raw.resize(raw[1], 0);
                (void)smbios->add_raw(raw);
            }
        }
    }
};

void add_variables(fwsim::firmware& fw, answers& in) {
    struct var {
        const char16_t* name;
        const efi_guid* guid;
    };
    const var vars[] = {
        {u"SecureBoot", &EFI_GLOBAL_VARIABLE},
        {u"SetupMode", &EFI_GLOBAL_VARIABLE},
        {u"MokSBStateRT", &MOK_STATE_VENDOR_GUID},
        {u"RandomSeed", &TAVRO_EFI_ENTROPY_SEED_GUID},
        {u"MemoryOverwriteRequestControl", &MEMORY_ONLY_RESET_CONTROL_GUID},
    };
    for (const var& v : vars) {
        if (!in.flag()) continue;
        const uint32_t attributes = in.flag() ? NV_BS_RT : in.u32();
        fw.set_variable(v.name, *v.guid, attributes, in.bytes(in.flag() ? 2 : 700));
    }
}

std::u16string load_options(answers& in) {
    std::u16string text;
    for (int n = in.below(7); n > 0; --n) {
        if (!text.empty()) text += in.flag() ? u" " : u"\t";
        if (in.u8() % 8 == 0) {
            for (int c = in.below(12); c > 0; --c) text += static_cast<char16_t>(in.u16() | 1);
        } else {
            text += in.pick(WORDS);
        }
    }
    return text;
}

// What is live beyond the installed tables and the kernel's pages: the lines
// a count check failed on.
std::string live_beyond_tables(fwsim::firmware& fw, const arch_sim::kernel_entered& entered) {
    fw.leave_tables();
    fw.leave_pages(entered.entry);
    fw.leave_pages(entered.x0);
    std::string all;
    for (const std::string& line : fw.ledger_report()) all += "\n  " + line;
    return all;
}

void check_after_entry(fwsim::firmware& fw, const arch_sim::kernel_entered& entered,
                       const void* previous_seed_table) {
    // Pools: the tables', the command line, the runtime map unless "novamap",
    // and an earlier loader's seed table the boot did not take over.
    const efi_system_table* st = fw.system_table();
    size_t table_pools = 0;
    bool previous_installed = false;
    for (uint64_t i = 0; i < st->number_of_table_entries; ++i) {
        table_pools += fw.pool_type(st->configuration_table[i].vendor_table).has_value();
        previous_installed |= st->configuration_table[i].vendor_table == previous_seed_table;
    }
    const bool previous_kept = previous_seed_table != nullptr && !previous_installed &&
                               fw.pool_type(previous_seed_table).has_value();
    const size_t expected_pools = table_pools + 1 + (stub_options.novamap ? 0 : 1) + previous_kept;
    if (fw.live_pools() != expected_pools)
        fail(fw, "pools beyond the command line, the runtime map and the tables: " +
                     std::to_string(fw.live_pools()) + " live, " + std::to_string(expected_pools) + " expected" +
                     live_beyond_tables(fw, entered));
    // Pages: the kernel, the tree, the initrd, and the "dtb=" buffer when the
    // tree came from files (the only other pages that hold a tree).
    const auto* initrd = static_cast<const initrd_location_record*>(fw.config_table(TAVRO_EFI_INITRD_MEDIA_GUID));
    size_t unexplained = 0;
    size_t trees = 0;
    for (const auto& [start, pages] : fw.page_allocations()) {
        (void)pages;
        if (start == entered.entry || start == entered.x0) continue;
        if (initrd != nullptr && initrd->base >= start && initrd->base < start + pages * EFI_PAGE_SIZE) continue;
        if (fdt_check_header(reinterpret_cast<const void*>(start)) == 0 && trees++ == 0) continue;
        ++unexplained;
    }
    if (unexplained != 0)
        fail(fw, "page allocations beyond the kernel, the tree, a dtb= buffer and the initrd:" +
                     live_beyond_tables(fw, entered));
    if (fdt_check_full(reinterpret_cast<const void*>(entered.x0), fdt_totalsize(reinterpret_cast<const void*>(entered.x0))) != 0)
        fail(fw, "the kernel got a tree that is not sound");
    fw.leave_tables();
    fw.leave_pages(entered.entry);
    fw.leave_pages(entered.x0);
    fw.leave_type(EfiLoaderData);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    answers in(data, size);
    reset_stub_globals();
    fwsim::options opts;
    opts.descriptor_size = in.pick(DESCRIPTOR_SIZES);
    opts.descriptor_version = in.flag() ? in.u32() : EFI_MEMORY_DESCRIPTOR_VERSION;
    opts.pool_limit = 64ull << 20;
    fwsim::firmware fw(opts);
    stub_state.system_table = fw.system_table();

    // Devices and tables, in an order fixed by the input layout.
    std::optional<fwsim::rng> rng;
    if (const uint8_t r = in.u8() % 4; r != 0) {
        const fwsim::rng_kind kinds[] = {fwsim::rng_kind::raw_capable, fwsim::rng_kind::raw_unsupported,
                                         fwsim::rng_kind::failing};
        rng.emplace(fw, kinds[r - 1], in.pick(STATUSES));
    }
    std::optional<fwsim::memory_attribute_sim> attributes;
    if (in.flag()) attributes.emplace(fw, in.flag());
    measured_firmware measured(fw, in);
    display_firmware displays(fw, in);
    smbios_firmware smbios(fw, in);
    add_variables(fw, in);

    std::vector<uint8_t> firmware_tree;
    if (in.flag()) {
        firmware_tree = tree_from(in);
        fw.add_config_table(EFI_DTB_TABLE_GUID, firmware_tree.data());
    }
    efi_rt_properties_table rt = {.version = 1, .length = 8, .runtime_services_supported = in.u32()};
    if (in.flag()) fw.add_config_table(EFI_RT_PROPERTIES_TABLE_GUID, &rt);
    void* previous_seed_table = nullptr;
    if (in.flag()) {
        // An earlier loader's seed table, as long as it says (up to what is read of it).
        uint32_t length = 0;
        if (in.flag())
            length = in.below(600);
        else
            length = in.u32();
        std::vector<uint8_t> seed(std::min<uint32_t>(length, 600), 0x5e);
        // The firmware's pool: the boot frees it only when it takes the table over.
        previous_seed_table = fwsim::install_previous_seed_table(fw, length, seed);
        fw.leave_pool(previous_seed_table);
    }

    std::optional<fwsim::initrd_provider> provider;
    if (in.flag()) {
        provider.emplace(fw, in.bytes(4096));
        if (in.flag()) {
            const efi_status status = in.pick(STATUSES);
            provider->script_probe(status, in.below(1 << 15));
        }
        if (in.flag()) {
            const efi_status status = in.pick(STATUSES);
            provider->script_load(status, in.below(1 << 15));
        }
    }
    std::optional<fwsim::volume> volume;
    if (in.flag()) {
        volume.emplace(fw);
        fw.loaded_image()->device_handle = volume->handle();
        fwsim::read_script script;
        if (in.flag()) script.max_chunk = 1 + in.below(4096);
        volume->add_file(u"\\a", in.bytes(4096), script);
        volume->add_file(u"\\b", in.bytes(512));
        volume->add_file(u"\\d", tree_from(in));
    }

    std::vector<uint8_t> raw_options;
    if (in.u8() % 8 == 0) {
        raw_options = in.bytes(64);
        fw.loaded_image()->load_options = raw_options.empty() ? nullptr : raw_options.data();
        fw.loaded_image()->load_options_size = static_cast<uint32_t>(raw_options.size());
    } else {
        fw.set_load_options(load_options(in));
    }

    if (const uint8_t stale = in.u8() % 4; stale != 0 && stale < 3) fw.exit_stale(stale);
    for (int n = in.below(4); n > 0; --n) {
        const char* kind = in.pick(FALLIBLE);
        const uint64_t call = 1 + in.below(12);
        const efi_status status = in.pick(STATUSES);
        if (in.flag())
            fw.fail(kind, call, status);
        else
            fw.fail_from(kind, call, status);
    }

    std::optional<arch_sim::kernel_entered> entered;
    try {
        (void)stub_image_entry(fw.image_handle(), fw.system_table());
    } catch (const arch_sim::kernel_entered& e) {
        entered = e;
    }

    // FUZZ_ROAD_SHOW=1 prints each boot's console and outcome (to read a seed or a finding).
    if (std::getenv("FUZZ_ROAD_SHOW") != nullptr)
        std::fprintf(stderr, "%s--- %s\n", fw.con_out_text().c_str(),
                     entered ? "kernel entered" : "entry returned");
    if (entered) {
        check_after_entry(fw, *entered, previous_seed_table);
    } else {
        // A failed boot leaves its tables installed, and the initrd with its table.
        fw.leave_tables();
        if (auto* r = static_cast<const initrd_location_record*>(fw.config_table(TAVRO_EFI_INITRD_MEDIA_GUID)))
            fw.leave_pages(r->base);
    }
    const std::vector<std::string> report = fw.ledger_report();
    if (!report.empty()) {
        std::string all;
        for (const std::string& line : report) all += "\n  " + line;
        fail(fw, "ledger:" + all);
    }
    fw.release_all();
    stub_native_payload = {};
    stub_state = {};
    return 0;
}
