// Payload test kernel: checks the entry contract the boot stub promises, then
// reports what it was handed on the PL011 console, one "tavro-payload:
// key=value" line each, and powers the machine off through PSCI.
//
// Machine state here: boot services exited, MMU and caches as the firmware left
// them (1:1 translation), or off when QEMU boots the image directly; our own
// stack; interrupts as they were.
extern "C" {
#include <libfdt.h>
}

#include "payload/checks.h"
#include "payload/console.h"
#include "payload/tables.h"

extern "C" uint64_t payload_psci_call(uint64_t function, uint64_t use_smc);

namespace {

constexpr uint64_t KASLR_ALIGN = 0x10000;
constexpr uint64_t NOKASLR_ALIGN = 0x200000;
constexpr uint64_t ADDRESS_CEILING = 0xffffffffffffull;
constexpr uint64_t PSCI_SYSTEM_OFF = 0x84000008;
constexpr uint32_t EFI_LOADER_CODE = 1;
constexpr uint32_t EFI_LOADER_DATA = 2;

int failures = 0;

// Reads a big-endian number byte by byte, so the pointer needs no alignment: the bytes 00 00 10 00
// give 0x1000. At most 8 bytes fit; with more, the leading ones would be shifted out.
uint64_t be_value(const void* p, int length) {
    const auto* b = static_cast<const uint8_t*>(p);
    uint64_t v = 0;
    for (int i = 0; i < length; ++i) v = v << 8 | b[i];
    return v;
}

bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// A string shorter than the prefix fails at its own terminator, so the read never runs past it.
bool starts_with(const char* s, const char* prefix) {
    while (*prefix != '\0')
        if (*s++ != *prefix++) return false;
    return true;
}

// Whether the command line holds `word` as a whole space-separated word.
bool has_word(const char* line, int length, const char* word) {
    int i = 0;
    while (i < length) {
        while (i < length && line[i] == ' ') ++i;
        int start = i;
        while (i < length && line[i] != ' ' && line[i] != '\0') ++i;
        int w = 0;
        while (word[w] != '\0' && start + w < i && line[start + w] == word[w]) ++w;
        // Both halves are needed: the wanted word must be used up and the word in the line must
        // end at the same place. "nokaslr" then matches neither "nokaslr2" nor "nokasl".
        if (word[w] == '\0' && start + w == i) return true;
        // Neither inner loop steps over a NUL, so without this break a line that ends before
        // `length` would keep the outer loop at the same position forever.
        if (i < length && line[i] == '\0') break;
    }
    return false;
}

// Properties whose bytes are numbers even when they happen to look like text.
bool numeric_property(const char* name) {
    // These names skip the text test because a number can pass it by chance: the bytes 41 42 43 00
    // would print as "ABC" instead of 0x41424300.
    return starts_with(name, "tavro,") || same_text(name, "kaslr-seed") || same_text(name, "rng-seed") ||
           starts_with(name, "#") || starts_with(name, "linux,");
}

// Accepts one or more NUL-terminated printable strings, none of them empty. The last byte is
// checked up front, which lets the loop stop one short of it and look at v[i + 1] without leaving
// the value.
bool looks_like_strings(const uint8_t* v, int length) {
    if (length <= 0 || v[length - 1] != 0 || v[0] == 0) return false;
    for (int i = 0; i < length - 1; ++i) {
        if (v[i] == 0) {
            if (v[i + 1] == 0) return false;  // empty string inside a list
        } else if (v[i] < 0x20 || v[i] >= 0x7f) {
            return false;
        }
    }
    return true;
}

// The form follows the content: "<>" for an empty value, quoted strings, 32-bit cells when the
// length is a multiple of four, otherwise single hex bytes. Eight bytes may print as <0x00000000
// 0x40000000>, two as [00 01].
void report_property(const char* node, const char* name, const void* value, int length) {
    report_line line(node);
    line.text(name).ch('=');
    const auto* v = static_cast<const uint8_t*>(value);
    if (length == 0) {
        line.text("<>");
    } else if (!numeric_property(name) && looks_like_strings(v, length)) {
        int start = 0;
        for (int i = 0; i < length; ++i) {
            if (v[i] != 0) continue;
            // start is zero only for the first string, since a later one begins after at least one
            // character and a NUL. It therefore also tells whether a comma is due.
            if (start != 0) line.ch(',');
            line.quoted(reinterpret_cast<const char*>(v + start), static_cast<size_t>(i - start));
            start = i + 1;
        }
    } else if (length % 4 == 0) {
        line.ch('<');
        for (int i = 0; i < length; i += 4) {
            if (i != 0) line.ch(' ');
            line.hex(be_value(v + i, 4), 8);
        }
        line.ch('>');
    } else {
        line.ch('[');
        for (int i = 0; i < length; ++i) {
            if (i != 0) line.ch(' ');
            constexpr char digits[] = "0123456789abcdef";
            line.ch(digits[v[i] >> 4]).ch(digits[v[i] & 0xf]);
        }
        line.ch(']');
    }
    line.emit();
}

// Register base of the UART that "/chosen/stdout-path" names, or of the first
// PL011 in the tree; the virt board's address when neither is found.
uint64_t find_console(const void* fdt) {
    int node = -FDT_ERR_NOTFOUND;
    int chosen = fdt_path_offset(fdt, "/chosen");
    if (chosen >= 0) {
        int length = 0;
        const char* path = static_cast<const char*>(fdt_getprop(fdt, chosen, "stdout-path", &length));
        if (path != nullptr && length > 0) {
            // A colon separates the path from line settings, so of "/pl011@9000000:115200n8" only
            // the first 14 characters are looked up.
            int n = 0;
            while (n < length && path[n] != '\0' && path[n] != ':') ++n;
            node = fdt_path_offset_namelen(fdt, path, n);
        }
    }
    // A console of another type is passed over as well, because put_byte() knows only the PL011
    // registers. The negative start value of node brings a tree without a usable stdout-path here
    // too.
    if (node < 0 || fdt_node_check_compatible(fdt, node, "arm,pl011") != 0)
        node = fdt_node_offset_by_compatible(fdt, -1, "arm,pl011");
    if (node < 0) return 0x09000000;
    // The width of an address in "reg" is set by the parent's #address-cells, not by the UART node
    // itself. With two cells the first 8 bytes are the base; the size that follows is not read.
    int parent = fdt_parent_offset(fdt, node);
    int cells = parent >= 0 ? fdt_address_cells(fdt, parent) : 2;
    int length = 0;
    const void* reg = fdt_getprop(fdt, node, "reg", &length);
    if (reg == nullptr || cells < 1 || cells > 2 || length < cells * 4) return 0x09000000;
    return be_value(reg, cells * 4);
}

// PSCI conduit from the "method" of the PSCI node: true for "smc".
bool psci_uses_smc(const void* fdt, bool fdt_ok) {
    // Without a usable tree or PSCI node the answer is false, which payload_main reports and uses
    // as "hvc".
    if (!fdt_ok) return false;
    int node = fdt_path_offset(fdt, "/psci");
    if (node < 0) node = fdt_node_offset_by_compatible(fdt, -1, "arm,psci-1.0");
    if (node < 0) node = fdt_node_offset_by_compatible(fdt, -1, "arm,psci-0.2");
    if (node < 0) node = fdt_node_offset_by_compatible(fdt, -1, "arm,psci");
    if (node < 0) return false;
    const char* method = static_cast<const char*>(fdt_getprop(fdt, node, "method", nullptr));
    return method != nullptr && same_text(method, "smc");
}

}  // namespace

void report_check(const char* name, bool ok, const char* why) {
    report_line line("check.");
    line.text(name).ch('=').text(ok ? "ok" : "fail");
    if (!ok && why != nullptr) line.text(" (").text(why).ch(')');
    line.emit();
    if (!ok) ++failures;
}

int check_failures() { return failures; }

// Runs once and does not return. The order matters: the tree is validated before libfdt walks it,
// the console is located before the first line is written, and the failure count is printed after
// the last check.
extern "C" [[noreturn]] void payload_main(uint64_t x0, uint64_t x1, uint64_t x2, uint64_t x3, uint64_t image,
                                          uint64_t foreign_relocations) {
    const void* fdt = reinterpret_cast<const void*>(x0);
    // The tests run left to right, so the header is read only through a non-null pointer aligned
    // to 8 bytes. The rest of the function relies on fdt_ok before touching the tree.
    bool fdt_ok = x0 != 0 && x0 % 8 == 0 && fdt_check_header(fdt) == 0;
    if (fdt_ok) console_set_base(find_console(fdt));

    report_event("begin");
    report_hex("console", console_base());
    report_hex("entry.image", image);
    report_hex("entry.x0", x0);
    report_hex("entry.x1", x1);
    report_hex("entry.x2", x2);
    report_hex("entry.x3", x3);
    report_check("x1-x3-zero", x1 == 0 && x2 == 0 && x3 == 0, "an argument register is not zero");
    report_check("relocations", foreign_relocations == 0, "relocations of another type than RELATIVE");
    report_check("fdt-header", fdt_ok, "no valid packed device tree at x0");

    const char* bootargs = nullptr;
    int bootargs_length = 0;
    // Starts zeroed, so a size property missing from "/chosen" leaves 0. A zero descriptor size
    // makes memory_type_at() answer -1 instead of walking the map.
    chosen_memory_map map{};
    uint64_t system_table = 0;
    if (fdt_ok) {
        report_dec("fdt.totalsize", fdt_totalsize(fdt));
        report_dec("fdt.mem-reservations", static_cast<uint64_t>(fdt_num_mem_rsv(fdt)));
        int chosen = fdt_path_offset(fdt, "/chosen");
        report_word("fdt.chosen", chosen >= 0 ? "present" : "absent");
        if (chosen >= 0) {
            int property;
            fdt_for_each_property_offset(property, fdt, chosen) {
                const char* name = nullptr;
                int length = 0;
                const void* value = fdt_getprop_by_offset(fdt, property, &name, &length);
                if (value == nullptr || name == nullptr) continue;
                report_property("chosen.", name, value, length);
                if (same_text(name, "bootargs")) {
                    // Points into the tree itself, which the payload leaves unmodified, so it
                    // stays valid after the loop.
                    bootargs = static_cast<const char*>(value);
                    bootargs_length = length;
                } else if (same_text(name, "tavro,uefi-system-table") && length == 8) {
                    system_table = be_value(value, 8);
                } else if (same_text(name, "tavro,uefi-mmap-start") && length == 8) {
                    map.start = be_value(value, 8);
                    map.present = true;
                } else if (same_text(name, "tavro,uefi-mmap-size") && length == 4) {
                    map.size = static_cast<uint32_t>(be_value(value, 4));
                } else if (same_text(name, "tavro,uefi-mmap-desc-size") && length == 4) {
                    map.descriptor_size = static_cast<uint32_t>(be_value(value, 4));
                } else if (same_text(name, "tavro,uefi-mmap-desc-ver") && length == 4) {
                    map.descriptor_version = static_cast<uint32_t>(be_value(value, 4));
                }
            }
        }
    }

    bool nokaslr = bootargs != nullptr && has_word(bootargs, bootargs_length, "nokaslr");
    // With "nokaslr" the image must sit on a 2 MiB boundary, otherwise on 64 KiB. An image at
    // 0x40210000 passes the second rule but fails the first, with a remainder of 0x10000.
    uint64_t alignment = nokaslr ? NOKASLR_ALIGN : KASLR_ALIGN;
    report_hex("entry.alignment-required", alignment);
    report_check("image-alignment", image % alignment == 0, "image not aligned as required");
    report_check("image-below-ceiling", image <= ADDRESS_CEILING, "image above 2^48");
    // Without a map from "/chosen" the placement checks are left out rather than failed.
    if (map.present) {
        // An address that no descriptor covers gives -1, which the cast prints as
        // 18446744073709551615.
        report_dec("entry.image-memory-type", static_cast<uint64_t>(memory_type_at(map, image)));
        report_check("image-in-loader-code", memory_type_at(map, image) == EFI_LOADER_CODE,
                     "image not in loader-code memory");
        report_check("fdt-in-loader-data", memory_type_at(map, x0) == EFI_LOADER_DATA,
                     "device tree not in loader-data memory");
    }
    if (system_table != 0) {
        report_uefi(system_table, map);
    } else {
        report_word("systab.address", "absent");
    }

    bool smc = psci_uses_smc(fdt, fdt_ok);
    // A check reported below this line would be missing from the total.
    report_dec("checks.failed", static_cast<uint64_t>(check_failures()));
    report_word("psci.method", smc ? "smc" : "hvc");
    report_event("end");
    payload_psci_call(PSCI_SYSTEM_OFF, smc ? 1 : 0);
    // Reached only if the power-off call came back. The line makes that visible before the CPU is
    // parked for good.
    report_event("psci-system-off-returned");
    for (;;) __asm__ volatile("wfi");
}
