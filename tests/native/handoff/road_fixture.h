#pragma once
// A whole boot of the native stub against the simulated firmware: a small
// kernel compressed as the packer does, the entry run until the simulated
// processor branches into the kernel or the entry returns.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "boot/arch/sim/arch_sim.h"
#include "boot/cmdline/options.h"
#include "boot/cmdline/video_option.h"
#include "boot/decompress/decompress.h"
#include "boot/efi/guids.h"
#include "boot/finalize/finalize.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"
#include "fwsim/firmware.h"
#include "fwsim/smbios.h"
#include "tools/packer/packer.h"

extern "C" efi_status stub_image_entry(efi_handle image_handle, efi_system_table* system_table);

namespace road {

constexpr uint32_t KERNEL_SIZE = 0x30000;
constexpr uint32_t CODE_SIZE = 0x10000;

inline std::vector<uint8_t> sample_kernel(size_t size) {
    std::vector<uint8_t> k(size);
    for (size_t i = 0; i < size; ++i) k[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    return k;
}

// The frame and its size trailer, laid out as in the boot image.
inline std::vector<uint8_t> payload_blob(const std::vector<uint8_t>& kernel, uint32_t trailer) {
    std::vector<uint8_t> frame;
    std::string error;
    EXPECT_TRUE(pack_compress(kernel, 3, frame, error)) << error;
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(trailer >> (8 * i)));
    return frame;
}

// The globals a boot writes, back to their state at image load.
inline void reset_stub_globals() {
    stub_state = {};
    stub_options = {};
    display_request = {};
    log_threshold = 5;
    arch_sim::reset();
    for (int i = 0; i < 4; ++i) kernel_code_size[i] = static_cast<uint8_t>(CODE_SIZE >> (8 * i));
}

struct outcome {
    efi_status status = EFI_SUCCESS;                // when the entry returned
    std::optional<arch_sim::kernel_entered> entered;  // when the kernel was entered
};

// An SMBIOS processor record (type 4) whose version string (string 2) names a
// processor whose firmware takes a virtual map.
inline void add_listed_processor(fwsim::smbios_sim& smbios) {
    std::vector<uint8_t> r(0x2a, 0);
    r[0] = 4;
    r[4] = 1;
    r[0x10] = 2;
    smbios.add(r, {"CPU0", "eMAG"});
}

// One boot's firmware and payload; construct, adjust the firmware, run().
struct boot_harness {
    boot_harness() {
        reset_stub_globals();
        kernel = sample_kernel(KERNEL_SIZE);
        carry(payload_blob(kernel, KERNEL_SIZE), 4);
    }
    ~boot_harness() { stub_native_payload = {}; }
    boot_harness(const boot_harness&) = delete;
    boot_harness& operator=(const boot_harness&) = delete;

    void carry(std::vector<uint8_t> with_trailer, size_t trailer_bytes) {
        blob = std::move(with_trailer);
        stub_native_payload = {blob.data(), blob.size() - trailer_bytes};
    }

    outcome run() {
        outcome o;
        try {
            o.status = stub_image_entry(fw.image_handle(), fw.system_table());
        } catch (const arch_sim::kernel_entered& e) {
            o.entered = e;
        }
        return o;
    }

    // A property of "/chosen" in a tree.
    static const void* chosen_prop(const void* fdt, const char* name, int* len) {
        const int node = fdt_path_offset(fdt, "/chosen");
        if (node < 0) return nullptr;
        return fdt_getprop(fdt, node, name, len);
    }

    // What a successful boot leaves: the kernel's and the tree's pages, a
    // "dtb=" buffer and the initrd when loaded, the command-line pool, the
    // runtime-map pool unless "novamap", and the memory that installed tables
    // point at. Counted exactly, so a leaked workspace or pool shows.
    // `dtb_file`: whether a "dtb=" buffer was loaded (default: read off the console).
    void expect_clean_after_entry(const outcome& o, std::optional<bool> dtb_file = {}) {
        ASSERT_TRUE(o.entered.has_value());
        {
            size_t table_pools = 0;
            const efi_system_table* st = fw.system_table();
            for (uint64_t i = 0; i < st->number_of_table_entries; ++i)
                table_pools += fw.pool_type(st->configuration_table[i].vendor_table).has_value();
            EXPECT_EQ(fw.live_pools(), table_pools + 1 + (stub_options.novamap ? 0 : 1))
                << "pools beyond the command line, the runtime map and the tables";
            if (!dtb_file)
                dtb_file = fw.con_out_text().find("Using DTB from command line") != std::string::npos;
            const bool initrd = fw.config_table(TAVRO_EFI_INITRD_MEDIA_GUID) != nullptr;
            EXPECT_EQ(fw.live_page_allocations(), 2u + *dtb_file + initrd)
                << "pages beyond the kernel, the tree, the dtb= buffer and the initrd";
        }
        fw.leave_tables();
        fw.leave_pages(o.entered->entry);
        fw.leave_pages(o.entered->x0);
        fw.leave_type(EfiLoaderData);  // the pools and pages counted above
        fw.expect_clean();
    }

    fwsim::firmware fw;
    std::vector<uint8_t> kernel;
    std::vector<uint8_t> blob;
};

class boot_fixture : public testing::Test, public boot_harness {};

// A tree whose root node is never closed: its last END_NODE becomes a NOP.
// The header stays sound.
inline std::vector<uint8_t> root_never_closed(std::vector<uint8_t> tree) {
    const uint32_t struct_start = fdt_off_dt_struct(tree.data());
    const uint32_t struct_size = fdt_size_dt_struct(tree.data());
    const uint32_t end_node = cpu_to_fdt32(FDT_END_NODE);
    const uint32_t nop = cpu_to_fdt32(FDT_NOP);
    // The struct block ends END_NODE (root), END.
    uint8_t* last = tree.data() + struct_start + struct_size - 8;
    EXPECT_EQ(std::memcmp(last, &end_node, 4), 0);
    std::memcpy(last, &nop, 4);
    EXPECT_EQ(fdt_check_header(tree.data()), 0);
    return tree;
}

// A tree whose strings block ends without the NUL of its last string.
inline std::vector<uint8_t> last_string_unterminated(std::vector<uint8_t> tree) {
    uint8_t* last = tree.data() + fdt_off_dt_strings(tree.data()) + fdt_size_dt_strings(tree.data()) - 1;
    EXPECT_EQ(*last, 0);
    *last = 'x';
    EXPECT_EQ(fdt_check_header(tree.data()), 0);
    return tree;
}

inline uint64_t be64(const void* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline uint32_t be32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

}  // namespace road
