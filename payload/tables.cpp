// Decoding of the UEFI system table and of the configuration tables the boot
// stub installs for the kernel. Boot services are gone: everything is read from
// memory, which the firmware's translation still maps 1:1. Pointers that
// SetVirtualAddressMap converted are taken back through the runtime
// descriptors of the handed-over memory map.
#include "payload/tables.h"

#include "boot/efi/memory.h"
#include "boot/efi/system_table.h"
#include "payload/checks.h"
#include "payload/console.h"

namespace {

// Little-endian reads that never assume alignment (the measurement log starts
// at an odd offset of its record).
uint8_t rd8(uint64_t a) { return *reinterpret_cast<const volatile uint8_t*>(a); }
// Wider values are assembled from volatile single-byte reads, which the compiler may not merge
// into one load that could fault on an unaligned address. The bytes 34 12 give 0x1234.
uint16_t rd16(uint64_t a) { return static_cast<uint16_t>(rd8(a) | rd8(a + 1) << 8); }
uint32_t rd32(uint64_t a) { return rd16(a) | static_cast<uint32_t>(rd16(a + 2)) << 16; }
// The upper half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t rd64(uint64_t a) { return rd32(a) | static_cast<uint64_t>(rd32(a + 4)) << 32; }
uint32_t rd32be(uint64_t a) {
    return static_cast<uint32_t>(rd8(a)) << 24 | static_cast<uint32_t>(rd8(a + 1)) << 16 |
           static_cast<uint32_t>(rd8(a + 2)) << 8 | rd8(a + 3);
}

struct guid_bytes {
    uint8_t b[16];
};

// GUID in its text form, the first three fields little-endian in memory.
constexpr guid_bytes make_guid(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t a, uint8_t b, uint8_t c,
                               uint8_t d, uint8_t e, uint8_t f, uint8_t g, uint8_t h) {
    // Stores the fields in the byte order of memory, so that report_uefi() can compare a GUID byte
    // for byte with what it read. A first field of 0x12345678 becomes 78 56 34 12.
    return {{static_cast<uint8_t>(d1), static_cast<uint8_t>(d1 >> 8), static_cast<uint8_t>(d1 >> 16),
             static_cast<uint8_t>(d1 >> 24), static_cast<uint8_t>(d2), static_cast<uint8_t>(d2 >> 8),
             static_cast<uint8_t>(d3), static_cast<uint8_t>(d3 >> 8), a, b, c, d, e, f, g, h}};
}

enum table_kind {
    table_memory_map,
    table_initrd,
    table_seed,
    table_framebuffer,
    table_measurement_log,
    table_reservation_list,
    table_dtb,
    table_rt_properties,
    table_acpi_20,
    table_acpi_10,
    table_smbios,
    table_smbios3,
    table_memory_attributes,
    table_tcg2_final_events,
    table_debug_image_info,
    table_kind_count,
};

struct known_table {
    table_kind kind;
    const char* name;
    guid_bytes guid;
};

// The boot stub's tables first, then the firmware's that the UEFI and TCG
// specifications define. Anything else is reported by GUID alone.
constexpr known_table known_tables[] = {
    {.kind = table_memory_map, .name = "memory-map", .guid = make_guid(0x800f683f, 0xd08b, 0x423a, 0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4)},
    {.kind = table_initrd, .name = "initrd", .guid = make_guid(0x5568e427, 0x68fc, 0x4f3d, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68)},
    {.kind = table_seed, .name = "seed", .guid = make_guid(0x1ce1e5bc, 0x7ceb, 0x42f2, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b)},
    {.kind = table_framebuffer, .name = "framebuffer", .guid = make_guid(0xe03fc20a, 0x85dc, 0x406e, 0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95)},
    {.kind = table_measurement_log, .name = "measurement-log", .guid = make_guid(0xb7799cb0, 0xeca2, 0x4943, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa)},
    {.kind = table_reservation_list, .name = "reservation-list", .guid = make_guid(0x888eb0c6, 0x8ede, 0x4ff5, 0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2)},
    {.kind = table_dtb, .name = "dtb", .guid = make_guid(0xb1b621d5, 0xf19c, 0x41a5, 0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0)},
    {.kind = table_rt_properties, .name = "rt-properties", .guid = make_guid(0xeb66918a, 0x7eef, 0x402a, 0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9)},
    {.kind = table_acpi_20, .name = "acpi-2.0", .guid = make_guid(0x8868e871, 0xe4f1, 0x11d3, 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81)},
    {.kind = table_acpi_10, .name = "acpi-1.0", .guid = make_guid(0xeb9d2d30, 0x2d88, 0x11d3, 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)},
    {.kind = table_smbios, .name = "smbios", .guid = make_guid(0xeb9d2d31, 0x2d88, 0x11d3, 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)},
    {.kind = table_smbios3, .name = "smbios3", .guid = make_guid(0xf2fd1544, 0x9794, 0x4a2c, 0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94)},
    {.kind = table_memory_attributes, .name = "memory-attributes", .guid = make_guid(0xdcfa911d, 0x26eb, 0x469f, 0xa2, 0x20, 0x38, 0xb7, 0xdc, 0x46, 0x12, 0x20)},
    {.kind = table_tcg2_final_events, .name = "tcg2-final-events", .guid = make_guid(0x1e2ed096, 0x30e2, 0x4254, 0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25)},
    {.kind = table_debug_image_info, .name = "debug-image-info", .guid = make_guid(0x49152e77, 0x1ada, 0x4764, 0xb7, 0xa2, 0x7a, 0xfe, 0xfe, 0xd9, 0x5e, 0x8b)},
};
// A new table_kind without an entry above stops the build, provided it is added before
// table_kind_count. Only the number is checked; the order of the entries is free, as they are
// searched by GUID.
static_assert(sizeof(known_tables) / sizeof(known_tables[0]) == table_kind_count);

// Distance from the start of the memory map record to its first descriptor.
constexpr size_t MEMORY_MAP_HEADER = 0x28;
// Sizes from here up fail the initrd check and are not checksummed, so a corrupt size cannot send
// crc32() through gigabytes of unrelated memory.
constexpr uint64_t MAX_INITRD = 1ull << 32;
constexpr uint32_t MAX_EVENTS_SHOWN = 256;

// A key built from a prefix, an index and a suffix: "table.3.guid".
struct key_text {
    char text[64];
    // One byte is always kept back for the terminator, so a key that is too long is cut at 63
    // characters rather than overflowing.
    key_text(const char* prefix, uint64_t index, const char* suffix) {
        size_t n = 0;
        auto put = [&](char c) {
            if (n + 1 < sizeof(text)) text[n++] = c;
        };
        for (const char* p = prefix; *p != '\0'; ++p) put(*p);
        char digits[20];
        int d = 0;
        do {
            digits[d++] = static_cast<char>('0' + index % 10);
            index /= 10;
        } while (index != 0);
        while (d > 0) put(digits[--d]);
        for (const char* p = suffix; *p != '\0'; ++p) put(*p);
        text[n] = '\0';
    }
};

uint32_t crc32_table[256];

// Must run before crc32(), which would otherwise look everything up in a table of zeros;
// report_uefi() calls it first. Each entry is the effect of shifting one byte value through the
// polynomial, bit by bit.
void crc32_init() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        crc32_table[i] = c;
    }
}

// CRC-32 of the IEEE 802.3 polynomial, as zlib computes it.
uint32_t crc32(uint64_t address, uint64_t size) {
    // Handles one byte per step through the table, with the register inverted before and after.
    // The text "123456789" gives 0xcbf43926, and a size of zero gives 0.
    const auto* p = reinterpret_cast<const uint8_t*>(address);
    uint32_t c = 0xffffffffu;
    for (uint64_t i = 0; i < size; ++i) c = crc32_table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// Accepts printable ASCII with at most one NUL, and that only as the last byte. A single NUL byte
// therefore counts as text, while a length of zero does not.
bool printable_text(uint64_t address, uint32_t length) {
    if (length == 0) return false;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = rd8(address + i);
        if (c == 0 && i + 1 == length) return true;
        if (c < 0x20 || c >= 0x7f) return false;
    }
    return true;
}

void report_memory_map(uint64_t record, const chosen_memory_map& chosen) {
    uint64_t map_size = rd64(record + 0x00);
    uint64_t descriptor_size = rd64(record + 0x08);
    uint32_t descriptor_version = rd32(record + 0x10);
    uint64_t capacity = rd64(record + 0x20);
    report_dec("memory-map.map-size", map_size);
    report_dec("memory-map.descriptor-size", descriptor_size);
    report_dec("memory-map.descriptor-version", descriptor_version);
    report_hex("memory-map.map-key", rd64(record + 0x18));
    report_dec("memory-map.capacity", capacity);
    // The size comparison comes first so that the remainder never divides by zero. A descriptor
    // larger than the structure is allowed, since UEFI lets firmware extend it; this is why the
    // loop below steps by the reported size.
    bool sane = descriptor_size >= sizeof(efi_memory_descriptor) && map_size <= capacity &&
                map_size % descriptor_size == 0;
    report_check("memory-map-record", sane, "descriptor size or map size out of range");
    if (!sane) return;
    report_dec("memory-map.descriptors", map_size / descriptor_size);
    // "/chosen" has to point at the first descriptor, not at the record: a record at 0x48000000
    // needs a start of 0x48000028. The two sizes are compared as 32-bit values because the tree
    // holds them in one cell each.
    bool matches = chosen.present && chosen.start == record + MEMORY_MAP_HEADER &&
                   chosen.size == static_cast<uint32_t>(map_size) &&
                   chosen.descriptor_size == static_cast<uint32_t>(descriptor_size) &&
                   chosen.descriptor_version == descriptor_version;
    report_check("memory-map-matches-chosen", matches, "\"/chosen\" describes another map");
    uint64_t runtime = 0;
    // Lists only the regions the firmware still needs at run time, which are also the ones
    // to_physical() searches. The index counts these lines, not the position in the map, so the
    // keys have no gaps.
    for (uint64_t off = 0; off < map_size; off += descriptor_size) {
        uint64_t d = record + MEMORY_MAP_HEADER + off;
        uint64_t attribute = rd64(d + 32);
        if ((attribute & EFI_MEMORY_RUNTIME) == 0) continue;
        key_text key("memory-map.runtime.", runtime++, "");
        report_line(key.text)
            .text("=type=").dec(rd32(d))
            .text(" phys=").hex(rd64(d + 8))
            .text(" virt=").hex(rd64(d + 16))
            .text(" pages=").dec(rd64(d + 24))
            .text(" attr=").hex(attribute)
            .emit();
    }
    report_dec("memory-map.runtime-count", runtime);
}

void report_initrd(uint64_t record, const chosen_memory_map& map) {
    uint64_t base = rd64(record);
    uint64_t size = rd64(record + 8);
    report_hex("initrd.base", base);
    report_dec("initrd.size", size);
    // When no map was handed over, the type of memory cannot be looked up and the size alone
    // decides.
    bool placed = size < MAX_INITRD && (map.present ? memory_type_at(map, base) == EfiLoaderData : true);
    report_check("initrd-in-loader-data", placed, "initrd not in loader-data memory");
    if (size < MAX_INITRD) report_hex("initrd.crc32", crc32(base, size));
}

void report_framebuffer(uint64_t r) {
    report_hex("framebuffer.display-type", rd8(r + 0x0f));
    report_dec("framebuffer.width", rd16(r + 0x12));
    report_dec("framebuffer.height", rd16(r + 0x14));
    report_dec("framebuffer.bits-per-pixel", rd16(r + 0x16));
    // The base address is stored in two separate halves. A low half of 0x80000000 and a high half
    // of 1 make 0x180000000.
    report_hex("framebuffer.base", rd32(r + 0x18) | static_cast<uint64_t>(rd32(r + 0x3a)) << 32);
    report_dec("framebuffer.size", rd32(r + 0x1c));
    report_dec("framebuffer.line-length", rd16(r + 0x24));
    // Each colour prints two neighbouring bytes joined by "@": 8 at 0x26 and 16 at 0x27 appear as
    // red=8@16.
    report_line("framebuffer.colours=")
        .text("red=").dec(rd8(r + 0x26)).ch('@').dec(rd8(r + 0x27))
        .text(" green=").dec(rd8(r + 0x28)).ch('@').dec(rd8(r + 0x29))
        .text(" blue=").dec(rd8(r + 0x2a)).ch('@').dec(rd8(r + 0x2b))
        .text(" reserved=").dec(rd8(r + 0x2c)).ch('@').dec(rd8(r + 0x2d))
        .emit();
    report_dec("framebuffer.unit-count", rd16(r + 0x32));
    report_hex("framebuffer.capabilities", rd32(r + 0x36));
}

void report_event_line(uint32_t index, uint32_t pcr, uint32_t type, uint64_t data, uint32_t size) {
    // Later events are left out of the output, but the callers go on counting and parsing them, so
    // the total and the final check still cover the whole log.
    if (index >= MAX_EVENTS_SHOWN) return;
    key_text key("measurement-log.event.", index, "");
    report_line line(key.text);
    line.text("=pcr=").dec(pcr).text(" type=").hex(type).text(" size=").dec(size);
    constexpr uint32_t EV_EVENT_TAG = 6;
    // The data of a tagged event starts with a 4-byte tag and a 4-byte length, so both are read
    // only if 8 bytes are there.
    if (type == EV_EVENT_TAG && size >= 8) {
        uint32_t tag_size = rd32(data + 4);
        line.text(" tag=").hex(rd32(data));
        // Subtracting from size avoids a wrap: a tag_size of 0xfffffffc plus 8 would be 4 in 32
        // bits and pass. The subtraction itself cannot go below zero, given the test above.
        if (tag_size <= size - 8 && printable_text(data + 8, tag_size)) {
            // A trailing NUL is not shown, so "abc" stored in 4 bytes prints 3 characters. Reading
            // the last byte is fine because printable_text() has refused a length of zero.
            line.text(" text=").quoted(reinterpret_cast<const char*>(data + 8),
                                       rd8(data + 8 + tag_size - 1) == 0 ? tag_size - 1 : tag_size);
        }
    }
    line.emit();
}

// The crypto-agile log: a SHA-1 form header event holding the Spec ID event,
// then events with one digest per algorithm the Spec ID event lists.
void report_agile_events(uint64_t log, uint32_t log_size) {
    // The header event has 32 fixed bytes: register, type, a 20-byte SHA-1 digest and the data
    // size at offset 28.
    if (log_size < 32) return;
    uint32_t header_data = rd32(log + 28);
    uint64_t spec = log + 32;
    // The Spec ID data needs 28 bytes before its algorithm list and must end inside the log. The
    // sum is made in 64 bits, so a huge size cannot wrap and slip through.
    if (header_data < 28 || 32 + static_cast<uint64_t>(header_data) > log_size) {
        report_word("measurement-log.spec-id", "bad");
        return;
    }
    uint32_t algorithms = rd32(spec + 24);
    // Each algorithm takes 4 bytes, an id and a digest size. With 37 bytes of data two algorithms
    // fit, as 28 + 8 is 36, while three would need 40 and are refused.
    if (28 + static_cast<uint64_t>(algorithms) * 4 > header_data) {
        report_word("measurement-log.spec-id", "bad");
        return;
    }
    // The header counts as event 0, which is why the loop below starts at index 1.
    report_event_line(0, rd32(log), rd32(log + 4), spec, header_data);
    uint64_t end = log + log_size;
    uint64_t p = spec + header_data;
    uint32_t index = 1;
    while (p + 12 <= end) {
        uint32_t pcr = rd32(p);
        uint32_t type = rd32(p + 4);
        uint32_t count = rd32(p + 8);
        uint64_t q = p + 12;
        bool ok = count <= algorithms;
        // A digest carries its algorithm id but not its length, so the length has to come from the
        // Spec ID list. With an unknown id the next field cannot be found, and the walk ends.
        for (uint32_t i = 0; ok && i < count; ++i) {
            if (q + 2 > end) {
                ok = false;
                break;
            }
            uint16_t id = rd16(q);
            uint32_t digest = 0;
            bool found = false;
            for (uint32_t a = 0; a < algorithms; ++a) {
                if (rd16(spec + 28 + a * 4) == id) {
                    digest = rd16(spec + 30 + a * 4);
                    found = true;
                }
            }
            ok = found;
            // Steps over the id and the digest, 34 bytes for a 32-byte SHA-256 digest. This may
            // move q past the end of the log; the test before the next read catches that.
            q += 2 + digest;
        }
        if (!ok || q + 4 > end) break;
        uint32_t size = rd32(q);
        if (q + 4 + size > end) break;
        report_event_line(index++, pcr, type, q + 4, size);
        // p moves only after a whole event was accepted. When the loop breaks off, p still marks
        // the event that did not fit, and the comparison with end fails the check below.
        p = q + 4 + size;
    }
    report_dec("measurement-log.events", index);
    report_check("measurement-log-parses", p == end, "events do not end where the log does");
}

void report_sha1_events(uint64_t log, uint32_t log_size) {
    uint64_t end = log + log_size;
    uint64_t p = log;
    uint32_t index = 0;
    // Events in this format have one SHA-1 digest and thus a fixed 32-byte header, so an event
    // with 10 bytes of data moves p by 42. The last one must end exactly at end for the check to
    // pass.
    while (p + 32 <= end) {
        uint32_t size = rd32(p + 28);
        if (p + 32 + size > end) break;
        report_event_line(index++, rd32(p), rd32(p + 4), p + 32, size);
        p += 32 + size;
    }
    report_dec("measurement-log.events", index);
    report_check("measurement-log-parses", p == end, "events do not end where the log does");
}

// The record has two 32-bit fields and a format byte, so the log itself starts at offset 9. A
// format other than 1 or 2 gets these three lines and no events.
void report_measurement_log(uint64_t r) {
    uint32_t log_size = rd32(r);
    uint8_t format = rd8(r + 8);
    report_dec("measurement-log.log-size", log_size);
    report_dec("measurement-log.final-events-prelogged", rd32(r + 4));
    report_dec("measurement-log.format", format);
    if (format == 2) report_agile_events(r + 9, log_size);
    else if (format == 1) report_sha1_events(r + 9, log_size);
}

// Expects an address that report_uefi() has already taken back to physical, and a kind that
// matches the GUID, since the fixed offsets are read without further proof. There is no default
// case, so a compiler can warn about a kind not handled.
void report_table(table_kind kind, uint64_t t, const chosen_memory_map& map) {
    switch (kind) {
    case table_memory_map: report_memory_map(t, map); break;
    case table_initrd: report_initrd(t, map); break;
    // Only the length is printed here, not the seed bytes.
    case table_seed: report_dec("seed.length", rd32(t)); break;
    case table_framebuffer: report_framebuffer(t); break;
    case table_measurement_log: report_measurement_log(t); break;
    case table_reservation_list:
        report_hex("reservation-list.u32-0", rd32(t));
        report_hex("reservation-list.u32-4", rd32(t + 4));
        report_hex("reservation-list.u64-8", rd64(t + 8));
        break;
    // A device tree header is big-endian, unlike the other tables read here.
    case table_dtb: report_dec("dtb.totalsize", rd32be(t + 4)); break;
    case table_rt_properties:
        report_dec("rt-properties.version", rd16(t));
        report_hex("rt-properties.supported", rd32(t + 4));
        break;
    case table_acpi_20:
    case table_acpi_10:
        // The signatures are not NUL-terminated, so quoted() is given their fixed lengths: 8 bytes
        // for ACPI, 5 and 4 for the two SMBIOS anchors.
        report_line(kind == table_acpi_20 ? "acpi-2.0.signature=" : "acpi-1.0.signature=")
            .quoted(reinterpret_cast<const char*>(t), 8).emit();
        break;
    case table_smbios3:
        report_line("smbios3.anchor=").quoted(reinterpret_cast<const char*>(t), 5).emit();
        break;
    case table_smbios:
        report_line("smbios.anchor=").quoted(reinterpret_cast<const char*>(t), 4).emit();
        break;
    case table_tcg2_final_events:
        report_dec("tcg2-final-events.version", rd64(t));
        report_dec("tcg2-final-events.number-of-events", rd64(t + 8));
        break;
    case table_memory_attributes:
        report_dec("memory-attributes.version", rd32(t));
        report_dec("memory-attributes.entries", rd32(t + 4));
        break;
    case table_debug_image_info:
    case table_kind_count:
        break;
    }
}

}  // namespace

// Gives the type of the descriptor that covers the address, or -1 if none does or the map is
// unusable. Requiring a full-size descriptor also rules out a step of zero, which would never end
// the loop; an incomplete descriptor at the end is ignored.
int64_t memory_type_at(const chosen_memory_map& map, uint64_t address) {
    if (!map.present || map.descriptor_size < sizeof(efi_memory_descriptor)) return -1;
    for (uint64_t off = 0; off + map.descriptor_size <= map.size; off += map.descriptor_size) {
        uint64_t d = map.start + off;
        uint64_t phys = rd64(d + 8);
        uint64_t pages = rd64(d + 24);
        // Comparing the offset instead of the end address avoids an overflow of phys plus length.
        // A region at 0x40000000 with 16 pages covers addresses up to 0x4000ffff.
        if (address >= phys && address - phys < pages * EFI_PAGE_SIZE) return rd32(d);
    }
    return -1;
}

uint64_t to_physical(const chosen_memory_map& map, uint64_t address) {
    if (!map.present || map.descriptor_size < sizeof(efi_memory_descriptor)) return address;
    // An address that already lies in a region of the map is taken as physical. This has to come
    // before the search by virtual address, because not every pointer was converted.
    if (memory_type_at(map, address) >= 0) return address;
    for (uint64_t off = 0; off + map.descriptor_size <= map.size; off += map.descriptor_size) {
        uint64_t d = map.start + off;
        if ((rd64(d + 32) & EFI_MEMORY_RUNTIME) == 0) continue;
        uint64_t virt = rd64(d + 16);
        uint64_t pages = rd64(d + 24);
        // A virtual address of all ones is skipped instead of being used as a mapping. Otherwise
        // the offset carries over: with virt 0x20000000 and phys 0x5c000000, the address
        // 0x20001234 becomes 0x5c001234.
        if (virt != ~0ull && address >= virt && address - virt < pages * EFI_PAGE_SIZE)
            return rd64(d + 8) + (address - virt);
    }
    // No runtime region matches, so the caller gets the address back as it came.
    return address;
}

// Returns 1 if the signature or the table count is refused, otherwise 0; failed checks inside
// single tables do not change the result.
int report_uefi(uint64_t system_table, const chosen_memory_map& map) {
    crc32_init();
    report_hex("systab.address", system_table);
    uint64_t signature = rd64(system_table);
    report_line("systab.signature=").quoted(reinterpret_cast<const char*>(system_table), 8).emit();
    report_check("systab-signature", signature == EFI_SYSTEM_TABLE_SIGNATURE, "not \"IBI SYST\"");
    // Nothing past the signature is used unless it matches, as the count and the table pointer
    // would be meaningless.
    if (signature != EFI_SYSTEM_TABLE_SIGNATURE) return 1;
    const auto* st = reinterpret_cast<const efi_system_table*>(system_table);
    uint32_t revision = st->hdr.revision;
    report_hex("systab.revision", revision);
    report_dec("systab.tables", st->number_of_table_entries);
    uint64_t tables = to_physical(map, reinterpret_cast<uint64_t>(st->configuration_table));
    report_hex("systab.configuration-table", tables);
    uint64_t count = st->number_of_table_entries;
    // Bounds the loop below, so that a corrupt count cannot make it walk through arbitrary memory.
    if (count > 256) {
        report_check("systab-table-count", false, "more than 256 configuration tables");
        return 1;
    }
    for (uint64_t i = 0; i < count; ++i) {
        // An entry is a 16-byte GUID followed by an 8-byte pointer, so entry 2 lies 48 bytes into
        // the array.
        uint64_t entry = tables + i * sizeof(efi_configuration_table);
        uint8_t guid[16];
        for (int b = 0; b < 16; ++b) guid[b] = rd8(entry + b);
        uint64_t address = to_physical(map, rd64(entry + 16));
        const known_table* known = nullptr;
        for (const known_table& k : known_tables) {
            bool same = true;
            for (int b = 0; b < 16; ++b) same = same && k.guid.b[b] == guid[b];
            if (same) known = &k;
        }
        report_line(key_text("table.", i, ".guid=").text).guid(guid).emit();
        report_line(key_text("table.", i, ".name=").text).text(known != nullptr ? known->name : "unknown").emit();
        report_line(key_text("table.", i, ".address=").text).hex(address).emit();
        // An unknown GUID still gets its three lines above, but its contents are not read, since
        // their layout is not known.
        if (known != nullptr) report_table(known->kind, address, map);
    }
    return 0;
}
