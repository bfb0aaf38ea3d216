// Firmware probe: a UEFI application built with the boot image's container and
// the boot stub's UEFI definitions, run under AAVMF to check those definitions
// against real firmware. It reads through every table and protocol the boot
// stub uses and prints "fwprobe: key=value" lines for the boot test to check,
// then powers the machine off.
//
// Entry state: boot services available, MMU and caches on as the firmware set
// them, the image's own relocations applied by stub_pe_entry.
#include "boot/efi/cc_measurement.h"
#include "boot/efi/config_tables.h"
#include "boot/efi/device_path.h"
#include "boot/efi/file.h"
#include "boot/efi/graphics_output.h"
#include "boot/efi/guids.h"
#include "boot/efi/load_file.h"
#include "boot/efi/loaded_image.h"
#include "boot/efi/memory_attribute.h"
#include "boot/efi/pci_io.h"
#include "boot/efi/rng.h"
#include "boot/efi/smbios.h"
#include "boot/efi/system_table.h"
#include "boot/efi/tcg2.h"
#include "boot/lib/mem_primitives.h"
#include "boot/stub_state.h"

// Runs a fixed sequence of probes against the firmware and turns each finding into one line of
// text on the UEFI console. stub_image_entry stores the system table and boot services pointers in
// st and bs before anything else runs, because the probes and the output helpers use them without
// a check. A probe that lacks something it needs returns early and the next one still runs; the
// file probe also depends on the loaded image that an earlier probe hands over. Text is built in
// one shared buffer, from begin through the put functions to end, so a line must be finished
// before another is started.
extern "C" char __image_header[];

namespace {

// Null until stub_image_entry sets it, so no output helper may run before that.
efi_system_table* st;
efi_boot_services* bs;

// ---- Output -------------------------------------------------------------------

char16 line[256];
// Index of the next free unit in line. The put functions stop at 250, which leaves room for the
// CR, LF and NUL that end adds: the NUL then lands at index 252 of 256 at most.
unsigned used;

// Widens each character to a 16-bit unit, as the console takes UTF-16 text. Text that would pass
// unit 250 is dropped silently, so an overlong value is cut and the line still ends properly.
void put(const char* s) {
    for (; *s && used < 250; ++s) line[used++] = static_cast<char16>(*s);
}

// The loop yields the lowest digit first, so the digits are parked and copied out backwards: 0x1f
// is stored as 'f', '1' and printed as 0x1f. Testing after the first digit makes zero print as
// 0x0. A 64-bit value has at most 16 digits.
void put_hex(uint64_t v) {
    put("0x");
    char digits[17];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 0xf];
        v >>= 4;
    } while (v != 0);
    while (n > 0 && used < 250) line[used++] = static_cast<char16>(digits[--n]);
}

// Same scheme as put_hex in base 10, without a prefix. The largest 64-bit value has 20 digits,
// which fits the array.
void put_dec(uint64_t v) {
    char digits[21];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0 && used < 250) line[used++] = static_cast<char16>(digits[--n]);
}

// Resetting used here discards whatever was in the buffer, including a line that was begun and not
// ended.
void begin(const char* key) {
    used = 0;
    put("fwprobe: ");
    put(key);
    put("=");
}

// The console needs the carriage return as well as the line feed to go back to the first column.
// The NUL is not counted in used. The output status is dropped, since the console is the place
// where a failure would be reported.
void end() {
    line[used++] = u'\r';
    line[used++] = u'\n';
    line[used] = 0;
    (void)st->con_out->output_string(st->con_out, line);
}

// Prints one complete line, so it must not be called between begin and end. Comparisons passed as
// the value print as 0x1 or 0x0.
void report(const char* key, uint64_t value) {
    begin(key);
    put_hex(value);
    end();
}

// UEFI error codes have the top bit set, so on this 64-bit target EFI_NOT_FOUND prints as
// 0x800000000000000e and success as 0x0.
void report_status(const char* key, efi_status status) { report(key, status); }

// A plain byte loop, so neither pointer needs alignment. A length of zero compares equal.
bool same_bytes(const void* a, const void* b, uint64_t n) {
    const auto* pa = static_cast<const uint8_t*>(a);
    const auto* pb = static_cast<const uint8_t*>(b);
    for (uint64_t i = 0; i < n; ++i)
        if (pa[i] != pb[i]) return false;
    return true;
}

// Gives the first instance of the protocol that the firmware finds, or null on any error. The
// interface belongs to the firmware and is not freed by the callers.
template <typename T>
T* locate(const efi_guid& guid) {
    void* p = nullptr;
    if (efi_is_error(bs->locate_protocol(&guid, nullptr, &p))) return nullptr;
    return static_cast<T*>(p);
}

// ---- Probes -----------------------------------------------------------------------

void probe_tables() {
    report("st.signature_ok", st->hdr.signature == EFI_SYSTEM_TABLE_SIGNATURE);
    report("st.header_size", st->hdr.header_size);
    report("bs.signature_ok", bs->hdr.signature == EFI_BOOT_SERVICES_SIGNATURE);
    report("bs.header_size", bs->hdr.header_size);
    report("rt.signature_ok", st->runtime_services->hdr.signature == EFI_RUNTIME_SERVICES_SIGNATURE);
    report("rt.header_size", st->runtime_services->hdr.header_size);
    // The header's CRC is defined with its own field taken as zero, so the field is cleared for
    // the calculation and put back before anything else reads the table. The length is the
    // firmware's header_size and not sizeof, because that is the range the stored CRC covers.
    uint32_t crc = 0;
    const uint32_t stored = st->hdr.crc32;
    st->hdr.crc32 = 0;
    efi_status s = bs->calculate_crc32(st, st->hdr.header_size, &crc);
    st->hdr.crc32 = stored;
    report("st.crc_ok", s == EFI_SUCCESS && crc == stored);

    struct known {
        const char* key;
        const efi_guid* guid;
    };
    // Each entry keeps the address of its GUID constant, because the code below picks a decoder by
    // comparing addresses with these same constants.
    static const known tables[] = {
        {.key = "table.dtb", .guid = &EFI_DTB_TABLE_GUID},
        {.key = "table.rt_properties", .guid = &EFI_RT_PROPERTIES_TABLE_GUID},
        {.key = "table.acpi20", .guid = &EFI_ACPI_20_TABLE_GUID},
        {.key = "table.smbios3", .guid = &SMBIOS3_TABLE_GUID},
        {.key = "table.tcg2_final_events", .guid = &EFI_TCG2_FINAL_EVENTS_TABLE_GUID},
        {.key = "table.memory_attributes", .guid = &EFI_MEMORY_ATTRIBUTES_TABLE_GUID},
    };
    // A missing table is reported as 0x0 and the loop goes on, so the set of table lines is the
    // same on every machine.
    for (const known& k : tables) {
        void* found = nullptr;
        // There is no break, so the last entry wins if a GUID appears twice.
        for (uint64_t i = 0; i < st->number_of_table_entries; ++i)
            if (efi_guid_equal(st->configuration_table[i].vendor_guid, *k.guid))
                found = st->configuration_table[i].vendor_table;
        report(k.key, found != nullptr);
        if (found == nullptr) continue;
        // Compares addresses, not GUID contents. That works because k.guid was initialised from
        // this very object; a copy of the GUID would not match.
        if (k.guid == &EFI_DTB_TABLE_GUID) {
            const auto* b = static_cast<const uint8_t*>(found);
            // A device tree is big-endian, so the word is put together from bytes: d0 0d fe ed
            // gives 0xd00dfeed. The first byte is widened to unsigned, since shifting it as an int
            // would reach the sign bit.
            report("dtb.magic", (uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
        } else if (k.guid == &EFI_RT_PROPERTIES_TABLE_GUID) {
            const auto* rtp = static_cast<const efi_rt_properties_table*>(found);
            report("rt_properties.version", rtp->version);
            report("rt_properties.length", rtp->length);
            report("rt_properties.supported", rtp->runtime_services_supported);
        } else if (k.guid == &EFI_TCG2_FINAL_EVENTS_TABLE_GUID) {
            const auto* fe = static_cast<const efi_tcg2_final_events_table*>(found);
            report("tcg2_final_events.version", fe->version);
        }
    }
}

// Fetches the map in two calls: the first has no buffer and is meant to fail with
// EFI_BUFFER_TOO_SMALL while it fills in the sizes, the second reads the map into pool memory.
void probe_memory_map() {
    uint64_t size = 0, key = 0, dsize = 0;
    uint32_t version = 0;
    efi_status s = bs->get_memory_map(&size, nullptr, &key, &dsize, &version);
    report_status("mmap.probe_status", s);
    report("mmap.descriptor_size", dsize);
    report("mmap.descriptor_version", version);
    void* buf = nullptr;
    // Allocating the buffer can itself split a region and add descriptors, so there is room for
    // eight more than the first call asked for. With 48-byte descriptors that is 384 bytes.
    size += 8 * dsize;
    if (efi_is_error(bs->allocate_pool(EfiLoaderData, size, &buf))) return;
    s = bs->get_memory_map(&size, static_cast<efi_memory_descriptor*>(buf), &key, &dsize, &version);
    report_status("mmap.read_status", s);
    uint64_t conventional = 0, runtime = 0, loader_code_holds_image = 0;
    const auto image = reinterpret_cast<uint64_t>(__image_header);
    // Steps by the descriptor size the firmware returned, which may be larger than the structure
    // known here; stepping by sizeof would then misread the second entry. If the read failed, the
    // loop does not run and the three results below print as 0x0.
    for (uint64_t off = 0; s == EFI_SUCCESS && off + dsize <= size; off += dsize) {
        const auto* d = reinterpret_cast<const efi_memory_descriptor*>(static_cast<uint8_t*>(buf) + off);
        if (d->type == EfiConventionalMemory) conventional += d->number_of_pages;
        if (d->attribute & EFI_MEMORY_RUNTIME) ++runtime;
        // The end of the range is exclusive: four pages from 0x40000000 cover addresses up to
        // 0x40003fff.
        if (d->type == EfiLoaderCode && image >= d->physical_start &&
            image < d->physical_start + d->number_of_pages * EFI_PAGE_SIZE)
            loader_code_holds_image = 1;
    }
    report("mmap.conventional_pages_nonzero", conventional != 0);
    report("mmap.runtime_descriptors_nonzero", runtime != 0);
    report("mmap.image_in_loader_code", loader_code_holds_image);
    (void)bs->free_pool(buf);
}

void probe_pages() {
    // An in-out argument: on entry the highest address the allocation may touch, on success the
    // start of the pages.
    efi_physical_address a = 0xffffffffull;
    efi_status s = bs->allocate_pages(AllocateMaxAddress, EfiLoaderData, 16, &a);
    report_status("pages.max_address_status", s);
    if (s != EFI_SUCCESS) return;
    // Checks the last byte and not the end address, so a block at 0xffff0000 passes: 0xffff0000 +
    // 0x10000 - 1 is 0xffffffff.
    report("pages.below_4g", a + 16 * EFI_PAGE_SIZE - 1 <= 0xffffffffull);
    // The memory primitives reach CopyMem and SetMem.
    auto* p = reinterpret_cast<uint8_t*>(a);
    // memset uses just the low byte of its value, so 0x141 must fill the page with 0x41.
    memset(p, 0x141, 4096);
    // Source and destination overlap by seven bytes. The bytes are all 0x41 already, so p[9], just
    // past the destination, must still be 0x41 afterwards.
    memmove(p + 1, p, 8);
    p[0] = 7;
    // Copies the 7 and the 0x41 behind it into the second page, which the memset did not touch, so
    // the values checked there can come from this move alone.
    memmove(p + 4096, p, 2);
    report("mem.set_and_move_ok", p[4096] == 7 && p[4097] == 0x41 && p[9] == 0x41);
    (void)bs->free_pages(a, 16);
}

// Writes *out on success and leaves it alone otherwise. The caller starts with null and uses that
// to skip the file probe.
void probe_loaded_image(efi_handle image, efi_loaded_image_protocol** out) {
    void* p = nullptr;
    efi_status s = bs->handle_protocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &p);
    report_status("loaded_image.status", s);
    if (s != EFI_SUCCESS) return;
    auto* li = static_cast<efi_loaded_image_protocol*>(p);
    *out = li;
    report("loaded_image.revision", li->revision);
    report("loaded_image.system_table_ok", li->system_table == st);
    // The symbol resolves to the address where the image runs, so this compares the firmware's
    // idea of the load address with the code's own.
    report("loaded_image.image_base_ok", li->image_base == __image_header);
    report("loaded_image.image_size", li->image_size);
    report("loaded_image.code_type", li->image_code_type);
    report("loaded_image.data_type", li->image_data_type);
    report("loaded_image.load_options_size", li->load_options_size);
    // The options as text, up to 60 units.
    begin("loaded_image.load_options");
    const auto* opt = static_cast<const char16*>(li->load_options);
    // The size is in bytes, hence the division by two for 16-bit units. The loop also stops at a
    // NUL and copes with a null pointer. It writes without the 250 limit of put: the prefix takes
    // 35 units, so the text ends at 95 at most.
    for (uint32_t i = 0; opt && i < li->load_options_size / 2 && i < 60 && opt[i]; ++i)
        line[used++] = opt[i] < 0x7f ? opt[i] : u'?';
    end();
    void* dp = nullptr;
    // The same device handle leads to the file system in probe_files.
    report("device_handle.device_path",
           bs->handle_protocol(li->device_handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &dp) == EFI_SUCCESS);
}

// Looks at the volume the image was loaded from. Each step needs the one before it, so a failure
// returns after its status line.
void probe_files(efi_loaded_image_protocol* li) {
    void* p = nullptr;
    efi_status s = bs->handle_protocol(li->device_handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &p);
    report_status("fs.status", s);
    if (s != EFI_SUCCESS) return;
    auto* fs = static_cast<efi_simple_file_system_protocol*>(p);
    efi_file_protocol* root = nullptr;
    s = fs->open_volume(fs, &root);
    report_status("fs.open_volume", s);
    if (s != EFI_SUCCESS) return;
    // Aligned to 8 because the bytes are read through a structure with 64-bit fields, and zeroed
    // so that the label search meets a NUL behind a short record.
    alignas(8) uint8_t fs_buf[256] = {};
    uint64_t fs_size = sizeof fs_buf;
    s = root->get_info(root, &EFI_FILE_SYSTEM_INFO_ID, &fs_size, fs_buf);
    report_status("fsinfo.status", s);
    if (s == EFI_SUCCESS) {
        const auto* fsi = reinterpret_cast<const efi_file_system_info*>(fs_buf);
        // Counts the units of the label. The limit of 100 keeps the search inside the buffer: 36
        // fixed bytes plus 200 end at 236 of 256. A label of 5 units needs a record of at least 36
        // + 2 * 6 = 48 bytes.
        uint64_t label = 0;
        while (label < 100 && fsi->volume_label[label]) ++label;
        // The record holds at least the fixed part and the label with its NUL.
        report("fsinfo.size_covers_label", fsi->size >= 36 + 2 * (label + 1));
        report("fsinfo.size", fsi->size);
        report("fsinfo.label_units", label);
        report("fsinfo.returned_size", fs_size);
        report("fsinfo.block_size", fsi->block_size);
        report("fsinfo.read_only", fsi->read_only);
    }
    efi_file_protocol* file = nullptr;
    s = root->open(root, &file, u"initrd", EFI_FILE_MODE_READ, 0);
    report_status("file.open", s);
    if (s == EFI_SUCCESS) {
        // Zeroed because the fields below are printed even when get_info fails.
        alignas(8) uint8_t info_buf[592] = {};
        uint64_t info_size = sizeof info_buf;
        s = file->get_info(file, &EFI_FILE_INFO_ID, &info_size, info_buf);
        report_status("file.get_info", s);
        const auto* info = reinterpret_cast<const efi_file_info*>(info_buf);
        report("file.info_size", info->size);
        report("file.file_size", info->file_size);
        begin("file.name");
        // Writes to the line directly, without the check in put; the prefix of 19 units plus 20
        // stays well below the limit.
        for (int i = 0; i < 20 && info->file_name[i]; ++i) line[used++] = info->file_name[i];
        end();
        uint8_t head[8] = {};
        // The buffer's capacity on entry and the number of bytes read on return, so a file shorter
        // than eight bytes shows a smaller count.
        uint64_t n = sizeof head;
        s = file->read(file, &n, head);
        report_status("file.read", s);
        report("file.read_count", n);
        // Joins the first four bytes as a little-endian word: 01 02 03 04 prints as 0x4030201.
        report("file.head", head[0] | (uint64_t{head[1]} << 8) | (uint64_t{head[2]} << 16) |
                                (uint64_t{head[3]} << 24));
        // Reading moves the file position, so after a successful read this should equal the read
        // count.
        uint64_t pos = 0;
        (void)file->get_position(file, &pos);
        report("file.position", pos);
        report_status("file.close", file->close(file));
    }
    report_status("fs.close_root", root->close(root));
}

void probe_initrd() {
    // The lookup moves this pointer past the part of the path it matched. It changes the local
    // pointer and not the path itself, so casting away const is needed just to fit the signature.
    auto* path = const_cast<efi_device_path_protocol*>(&initrd_media_device_path.vendor.header);
    efi_handle handle = nullptr;
    efi_status s = bs->locate_device_path(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
    report_status("lf2.locate_device_path", s);
    if (s != EFI_SUCCESS) return;
    // What is left of the path must be the end node, which shows that the handle matched the whole
    // path and not a leading part.
    report("lf2.rest_is_end", efi_device_path_is_end(path));
    void* p = nullptr;
    s = bs->handle_protocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &p);
    report_status("lf2.handle_protocol", s);
    if (s != EFI_SUCCESS) return;
    auto* lf2 = static_cast<efi_load_file2_protocol*>(p);
    uint64_t size = 0;
    // With no buffer and a size of zero this asks for the size: EFI_BUFFER_TOO_SMALL is the good
    // answer and size then holds the length. The boot policy argument is 0 because this protocol
    // is not meant for boot selections. Nothing is loaded.
    s = lf2->load_file(lf2, path, 0, &size, nullptr);
    report_status("lf2.probe_status", s);
    report("lf2.size", size);
}

void probe_device_path_text() {
    auto* dpt = locate<efi_device_path_from_text_protocol>(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID);
    report("protocol.device_path_from_text", dpt != nullptr);
    if (dpt == nullptr) return;
    efi_device_path_protocol* dp =
        dpt->convert_text_to_device_path(u"VenMedia(5568e427-68fc-4f3d-ac74-ca555231cc68)");
    report("dpt.converted", dp != nullptr);
    if (dp == nullptr) return;
    // Compares the whole path: a vendor node of 4 header bytes and a 16-byte GUID, then the 4-byte
    // end node, 24 in all.
    report("dpt.matches_initrd_media_path", same_bytes(dp, &initrd_media_device_path, 24));
    // Text that names no node type converts to a file path node. Its length is 4 header bytes plus
    // 15 units with the NUL, 34 bytes, so 0x22 is printed.
    dp = dpt->convert_text_to_device_path(u"\\EFI\\tavro.efi");
    if (dp != nullptr) {
        report("dpt.file_node_type", dp->type);
        report("dpt.file_node_subtype", dp->sub_type);
        report("dpt.file_node_length", efi_device_path_node_length(dp));
        (void)bs->free_pool(dp);
    }
}

// Examines the first graphics handle. A successful lookup means there is at least one handle, so
// handles[0] may be read; the array is pool memory that this function has to free.
void probe_gop() {
    uint64_t count = 0;
    efi_handle* handles = nullptr;
    efi_status s = bs->locate_handle_buffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr,
                                            &count, &handles);
    report_status("gop.locate_handle_buffer", s);
    if (s != EFI_SUCCESS) return;
    report("gop.count", count);
    void* p = nullptr;
    if (bs->handle_protocol(handles[0], &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &p) == EFI_SUCCESS) {
        auto* gop = static_cast<efi_graphics_output_protocol*>(p);
        // Points at the firmware's own live mode data, which must not be freed, unlike the copy
        // that query_mode returns further down.
        const efi_graphics_output_protocol_mode* m = gop->mode;
        report("gop.max_mode", m->max_mode);
        report("gop.mode", m->mode);
        report("gop.size_of_info", m->size_of_info);
        report("gop.width", m->info->horizontal_resolution);
        report("gop.height", m->info->vertical_resolution);
        report("gop.pixel_format", m->info->pixel_format);
        report("gop.pixels_per_scan_line", m->info->pixels_per_scan_line);
        report("gop.frame_buffer_base_nonzero", m->frame_buffer_base != 0);
        // Uses the scan line length and not the width, as a line may carry padding. At four bytes
        // a pixel, 1024 by 768 needs 3145728 bytes. The first factor is widened so the product
        // cannot overflow 32 bits.
        report("gop.frame_buffer_size_ok",
               m->frame_buffer_size >=
                   uint64_t{m->info->pixels_per_scan_line} * m->info->vertical_resolution * 4);
        uint64_t isize = 0;
        efi_graphics_output_mode_information* info = nullptr;
        s = gop->query_mode(gop, m->mode, &isize, &info);
        report_status("gop.query_mode", s);
        if (s == EFI_SUCCESS) {
            report("gop.query_size", isize);
            report("gop.query_matches_mode", info->horizontal_resolution ==
                                                 m->info->horizontal_resolution);
            (void)bs->free_pool(info);
        }
        // The GUID serves as a tag on the handle: the status tells whether it is there, and the
        // returned pointer is not used.
        void* marker = nullptr;
        report("gop.console_out_marker",
               bs->handle_protocol(handles[0], &EFI_CONSOLE_OUT_DEVICE_GUID, &marker) == EFI_SUCCESS);
        void* edid = nullptr;
        report("gop.edid_active",
               bs->handle_protocol(handles[0], &EFI_EDID_ACTIVE_PROTOCOL_GUID, &edid) == EFI_SUCCESS);
    }
    (void)bs->free_pool(handles);
}

void probe_rng() {
    auto* rng = locate<efi_rng_protocol>(EFI_RNG_PROTOCOL_GUID);
    report("protocol.rng", rng != nullptr);
    if (rng == nullptr) return;
    // Both start as zeros, so if neither call delivers data the comparison below reports 0x0.
    uint8_t a[32] = {}, b[32] = {};
    // A null algorithm selects the firmware's default generator; the next call asks for raw
    // entropy by name.
    report_status("rng.default", rng->get_rng(rng, nullptr, sizeof a, a));
    report_status("rng.raw", rng->get_rng(rng, &EFI_RNG_ALGORITHM_RAW, sizeof b, b));
    report("rng.differ", !same_bytes(a, b, sizeof a));
    uint64_t list_size = 0;
    // Asks for the size of the algorithm list without a buffer. The list is an array of 16-byte
    // GUIDs, so three algorithms give 48.
    report_status("rng.get_info_probe", rng->get_info(rng, &list_size, nullptr));
    report("rng.info_size_multiple_of_guid", list_size != 0 && list_size % sizeof(efi_guid) == 0);
}

void probe_pci() {
    uint64_t count = 0;
    efi_handle* handles = nullptr;
    efi_status s = bs->locate_handle_buffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &count,
                                            &handles);
    report_status("pci.locate_handle_buffer", s);
    if (s != EFI_SUCCESS) return;
    report("pci.count", count);
    // Prints at most eight functions, while pci.count above gives the full number.
    for (uint64_t i = 0; i < count && i < 8; ++i) {
        void* p = nullptr;
        if (bs->handle_protocol(handles[i], &EFI_PCI_IO_PROTOCOL_GUID, &p) != EFI_SUCCESS) continue;
        auto* pci = static_cast<efi_pci_io_protocol*>(p);
        uint64_t seg = 0, bus = 0, dev = 0, fn = 0;
        uint16_t cls = 0, cmd = 0, vendor = 0;
        s = pci->get_location(pci, &seg, &bus, &dev, &fn);
        // Reads one 16-bit element at an offset in configuration space; the 1 is a count of
        // elements, not of bytes.
        efi_status r1 = pci->pci.read(pci, EfiPciIoWidthUint16, PCI_CLASS_DEVICE_OFFSET, 1, &cls);
        efi_status r2 = pci->pci.read(pci, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &cmd);
        efi_status r3 = pci->pci.read(pci, EfiPciIoWidthUint16, 0, 1, &vendor);
        // One line per function, put together from pieces, such as "0:2.0 vendor 0x1234 class
        // 0x200 command 0x7 status 0x0". The segment is read but not printed.
        begin("pci.function");
        put_dec(bus);
        put(":");
        put_dec(dev);
        put(".");
        put_dec(fn);
        put(" vendor ");
        put_hex(vendor);
        put(" class ");
        put_hex(cls);
        put(" command ");
        put_hex(cmd);
        put(" status ");
        // Success is zero, so the combined value is zero exactly when all four calls succeeded.
        // Otherwise it can be a mix of several codes and should not be read as one status.
        put_hex(s | r1 | r2 | r3);
        end();
    }
    (void)bs->free_pool(handles);
}

void probe_smbios() {
    auto* smbios = locate<efi_smbios_protocol>(EFI_SMBIOS_PROTOCOL_GUID);
    report("protocol.smbios", smbios != nullptr);
    if (smbios == nullptr) return;
    report("smbios.major_version", smbios->major_version);
    // The reserved handle starts the search at the first record. The type is passed by address and
    // limits the search to processor records.
    efi_smbios_handle handle = SMBIOS_HANDLE_PI_RESERVED;
    efi_smbios_type type = SMBIOS_TYPE_PROCESSOR_INFORMATION;
    efi_smbios_table_header* record = nullptr;
    efi_status s = smbios->get_next(smbios, &handle, &type, &record, nullptr);
    report_status("smbios.get_next_type4", s);
    if (s != EFI_SUCCESS) return;
    const auto* t4 = reinterpret_cast<const smbios_type4_record*>(record);
    report("smbios.type4.type", t4->header.type);
    report("smbios.type4.length_at_least_0x2a", t4->header.length >= 0x2a);
    // This is the number of a string in the record's string set, not the text itself.
    report("smbios.type4.version_string", t4->processor_version);
    // The version string, from the string set behind the formatted area.
    const auto* str = reinterpret_cast<const char*>(record) + record->length;
    // Strings are numbered from 1 and stand one after another, each with its NUL. For number 3 the
    // loop skips two strings and leaves str at the third. An empty string ends the set, so the
    // loop stops there if the number is too high.
    for (uint8_t n = 1; n < t4->processor_version && *str; ++n)
        while (*str++) {
        }
    begin("smbios.type4.version");
    put(str);
    end();
}

void probe_memory_attribute() {
    auto* ma = locate<efi_memory_attribute_protocol>(EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID);
    report("protocol.memory_attribute", ma != nullptr);
    if (ma == nullptr) return;
    uint64_t attrs = 0;
    // Asks about a single page, 0x1000 bytes behind the image header. The firmware can refuse a
    // range with mixed attributes, which one page cannot have.
    efi_status s = ma->get_memory_attributes(ma, reinterpret_cast<uint64_t>(__image_header) + 0x1000,
                                             EFI_PAGE_SIZE, &attrs);
    report_status("memory_attribute.get_status", s);
    report("memory_attribute.code_page", attrs);
}

void probe_tcg2() {
    auto* tcg = locate<efi_tcg2_protocol>(EFI_TCG2_PROTOCOL_GUID);
    report("protocol.tcg2", tcg != nullptr);
    // Reported before the early return, so the line appears on machines without a TPM too.
    report("protocol.cc_measurement",
           locate<efi_cc_measurement_protocol>(EFI_CC_MEASUREMENT_PROTOCOL_GUID) != nullptr);
    if (tcg == nullptr) return;
    efi_tcg2_boot_service_capability cap = {};
    // The firmware reads the caller's size from this field to know how much it may fill in, so it
    // has to be set before the call.
    cap.size = sizeof cap;
    efi_status s = tcg->get_capability(tcg, &cap);
    report_status("tcg2.get_capability", s);
    report("tcg2.cap.size", cap.size);
    report("tcg2.cap.present", cap.tpm_present_flag);
    report("tcg2.cap.supported_event_logs", cap.supported_event_logs);
    report("tcg2.cap.hash_algorithm_bitmap", cap.hash_algorithm_bitmap);
    efi_physical_address first = 0, last = 0;
    boolean truncated = 0;
    s = tcg->get_event_log(tcg, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &first, &last, &truncated);
    report_status("tcg2.get_event_log", s);
    // A successful call can still return address zero when there is no log to read.
    if (s == EFI_SUCCESS && first != 0) {
        // The first entry of the log has the older fixed SHA-1 layout even when the log uses
        // several algorithms. Its payload states which algorithms and digest sizes the later
        // entries carry.
        const auto* ev = reinterpret_cast<const tcg_pcr_event*>(first);
        const auto* id_event = reinterpret_cast<const tcg_efi_spec_id_event*>(ev->event);
        report("tcg2.log.first_event_type", ev->event_type);
        // Sixteen bytes are the fifteen characters and the NUL.
        report("tcg2.log.spec_id_ok", same_bytes(id_event->signature, "Spec ID Event03", 16));
        report("tcg2.log.algorithms", id_event->number_of_algorithms);
        report("tcg2.log.first_alg", id_event->digest_sizes[0].algorithm_id);
        report("tcg2.log.first_alg_size", id_event->digest_sizes[0].digest_size);
        // last is the start of the final entry, so this is 0x1 when the log holds more than one.
        report("tcg2.log.last_after_first", last > first);
    }
    // Measure a buffer the way the boot stub does: a tagged event into PCR 9.
    static const char description[] = "fwprobe";
    // Holds a variable-length event, built in place: 18 bytes of size field and header, 8 of tag
    // header and 8 of text with its NUL make 34, within the 64 available.
    alignas(8) uint8_t record[64] = {};
    auto* ev = reinterpret_cast<efi_tcg2_event*>(record);
    ev->size = 18 + 8 + sizeof description;
    ev->header.header_size = sizeof(efi_tcg2_event_header);
    ev->header.header_version = EFI_TCG2_EVENT_HEADER_VERSION;
    ev->header.pcr_index = 9;
    ev->header.event_type = EV_EVENT_TAG;
    auto* tag = reinterpret_cast<tcg_pcclient_tagged_event*>(ev->event);
    tag->tagged_event_id = 0x12345678;
    tag->tagged_event_data_size = sizeof description;
    memmove(tag->tagged_event_data, description, sizeof description);
    // The digest is taken over the bytes of description. The event record is what goes into the
    // log beside it, so the two are passed separately.
    s = tcg->hash_log_extend_event(tcg, 0, reinterpret_cast<uint64_t>(description),
                                   sizeof description, ev);
    report_status("tcg2.hash_log_extend_event", s);
    // Events logged after GetEventLog land in the final-events table.
    for (uint64_t i = 0; i < st->number_of_table_entries; ++i) {
        if (!efi_guid_equal(st->configuration_table[i].vendor_guid, EFI_TCG2_FINAL_EVENTS_TABLE_GUID))
            continue;
        const auto* fe = static_cast<const efi_tcg2_final_events_table*>(
            st->configuration_table[i].vendor_table);
        report("tcg2.final_events.count", fe->number_of_events);
        // Describes the first entry in the table, which need not be the one measured above.
        const auto* head = reinterpret_cast<const tcg_pcr_event2_head*>(fe->event);
        report("tcg2.final_events.first_pcr", head->pcr_index);
        report("tcg2.final_events.first_type", head->event_type);
        report("tcg2.final_events.first_digests", head->digest_count);
    }
}

void probe_variables() {
    uint8_t b = 0;
    // The buffer's capacity on entry and the variable's size on return, so it has to be set again
    // before each call.
    uint64_t size = 1;
    uint32_t attrs = 0;
    efi_status s = st->runtime_services->get_variable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &attrs,
                                                      &size, &b);
    report_status("var.secure_boot.status", s);
    report("var.secure_boot.value", b);
    report("var.secure_boot.attributes", attrs);
    // A size query: a variable that exists answers EFI_BUFFER_TOO_SMALL and its size, and one that
    // does not answers EFI_NOT_FOUND, which the query after this one looks for.
    size = 0;
    s = st->runtime_services->get_variable(u"SetupMode", &EFI_GLOBAL_VARIABLE, nullptr, &size,
                                           nullptr);
    report_status("var.setup_mode.probe", s);
    report("var.setup_mode.size", size);
    size = 0;
    s = st->runtime_services->get_variable(u"TavroProbeMissing", &TAVRO_EFI_ENTROPY_SEED_GUID,
                                           nullptr, &size, nullptr);
    report_status("var.missing.probe", s);
    // Write, read back and delete a volatile variable.
    const uint8_t v = 0x5a;
    s = st->runtime_services->set_variable(u"TavroProbe", &TAVRO_EFI_ENTROPY_SEED_GUID,
                                           EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                               EFI_VARIABLE_RUNTIME_ACCESS,
                                           1, &v);
    report_status("var.set", s);
    // Clears what the earlier calls left behind, so that 0x5a can only come from this read.
    b = 0;
    size = 1;
    s = st->runtime_services->get_variable(u"TavroProbe", &TAVRO_EFI_ENTROPY_SEED_GUID, &attrs,
                                           &size, &b);
    // The attributes must come back as they were set: boot service access is 2 and runtime access
    // 4, together 6.
    report("var.read_back_ok", s == EFI_SUCCESS && b == 0x5a && attrs == 6);
    // Setting a variable with no attributes and no data deletes it.
    report_status("var.delete", st->runtime_services->set_variable(
                                     u"TavroProbe", &TAVRO_EFI_ENTROPY_SEED_GUID, 0, 0, nullptr));
}

void probe_config_table_install() {
    // Install, find and remove a table, as the boot stub does with its own.
    void* p = nullptr;
    if (efi_is_error(bs->allocate_pool(EfiACPIReclaimMemory, 16, &p))) return;
    // The number of entries is read from the system table itself, so the checks below also show
    // that the firmware updates that table in place.
    const uint64_t before = st->number_of_table_entries;
    efi_status s = bs->install_configuration_table(&TAVRO_EFI_RESERVATION_LIST_GUID, p);
    report_status("config.install", s);
    report("config.count_grew", st->number_of_table_entries == before + 1);
    // A null table removes the entry for the GUID. This has to come before the memory is freed, or
    // the system table would keep pointing at it.
    s = bs->install_configuration_table(&TAVRO_EFI_RESERVATION_LIST_GUID, nullptr);
    report_status("config.remove", s);
    report("config.count_back", st->number_of_table_entries == before);
    // The entry is gone by now, so this second removal shows the status for an unknown GUID.
    report_status("config.remove_missing",
                  bs->install_configuration_table(&TAVRO_EFI_RESERVATION_LIST_GUID, nullptr));
    (void)bs->free_pool(p);
}

void probe_events() {
    efi_event timer = nullptr;
    efi_status s = bs->create_event(EVT_TIMER, 0, nullptr, nullptr, &timer);
    report_status("event.create", s);
    if (s != EFI_SUCCESS) return;
    // Timer periods count units of 100 ns.
    report_status("event.set_timer", bs->set_timer(timer, TimerRelative, 10000));  // 1 ms
    // The order decides the index reported below: 0 means a key was pressed, 1 that the timer
    // fired.
    efi_event events[2] = {st->con_in->wait_for_key, timer};
    // Starts outside the range of valid indexes, so a call that never writes it shows up as 0x9.
    uint64_t index = 9;
    s = bs->wait_for_event(2, events, &index);
    report_status("event.wait", s);
    report("event.index", index);
    report_status("event.close", bs->close_event(timer));
    // The argument is in microseconds.
    report_status("stall", bs->stall(10));
}

}  // namespace

extern "C" efi_status stub_image_entry(efi_handle image_handle, efi_system_table* system_table) {
    // Stored before the first probe, so that code shared with the boot stub finds the system table
    // there.
    stub_state.system_table = system_table;
    st = system_table;
    bs = system_table->boot_services;
    report("start", 1);
    probe_tables();
    probe_memory_map();
    probe_pages();
    // Stays null if the loaded image cannot be found, and the file probe is then skipped.
    efi_loaded_image_protocol* li = nullptr;
    probe_loaded_image(image_handle, &li);
    if (li != nullptr) probe_files(li);
    probe_initrd();
    probe_device_path_text();
    probe_gop();
    probe_rng();
    probe_pci();
    probe_smbios();
    probe_memory_attribute();
    probe_tcg2();
    probe_variables();
    probe_config_table_install();
    probe_events();
    report("done", 1);
    // A successful shutdown does not return, so the return below is reached when the firmware
    // fails to power off.
    st->runtime_services->reset_system(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
    return EFI_UNSUPPORTED;
}
