// SetVirtualAddressMap is used only on the processors listed here; on every
// other machine, and when the processor cannot be identified, "novamap" is set.
#include "boot/smbios/vamap_quirk.h"

#include "boot/cmdline/options.h"
#include "boot/efi/guids.h"
#include "boot/efi/smbios.h"
#include "boot/handoff/handoff.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

namespace {

// Identifies the processor from its first SMBIOS record and sets novamap unless that processor is
// listed. stub_check_vamap_quirk fetches the record, and processor_listed compares first the
// masked ID and then the version string, so one match is enough. Records and strings stay the
// firmware's: nothing here copies or frees them.
constexpr uint32_t PROCESSOR_ID_MASK = 0xffff000f;

struct listed_version {
    const char* prefix;
    // Must equal the prefix's character count, since it is the number of characters compared.
    uint32_t length;
};
constexpr listed_version LISTED_VERSIONS[] = {
    {.prefix = "Ampere(TM) Altra(TM) Processor", .length = 30},
    {.prefix = "eMAG", .length = 4},
};
static_assert(sizeof(LISTED_VERSIONS) / sizeof(LISTED_VERSIONS[0]) == 2);

constexpr uint32_t LISTED_PROCESSOR_IDS[] = {0x0a160001, 0x0a160002};
static_assert(sizeof(LISTED_PROCESSOR_IDS) / sizeof(LISTED_PROCESSOR_IDS[0]) == 2);

// strncmp semantics: stops at the first difference or at a NUL in both.
bool equal_prefix(const char* text, const char* prefix, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        // A text shorter than the prefix fails here at its NUL: "eMA" against "eMAG" differs at
        // index 3.
        if (text[i] != prefix[i]) return false;
        if (text[i] == '\0') return true;
    }
    return true;
}

// A little-endian field of 1 to 8 bytes at any alignment.
uint64_t read_le(const uint8_t* p, uint32_t bytes) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

constexpr uint8_t SMBIOS_TYPE_END_OF_TABLE = 127;

// The record's place in the table [start, start + size): the record itself
// when it lies inside, else the structure with its type and handle, found by
// walking the table's structures; null when neither.
const efi_smbios_table_header* find_in_table(uint64_t start, uint64_t size,
                                             const efi_smbios_table_header* record) {
    if (start == 0 || size > UINT64_MAX - start) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(record);
    if (size >= sizeof(*record) && at >= start && at - start <= size - sizeof(*record)) return record;
    const auto* p = reinterpret_cast<const uint8_t*>(start);
    const uint8_t* limit = p + size;
    while (limit - p >= static_cast<ptrdiff_t>(sizeof(efi_smbios_table_header))) {
        const auto* header = reinterpret_cast<const efi_smbios_table_header*>(p);
        if (header->length < sizeof(efi_smbios_table_header) || header->length > limit - p) return nullptr;
        if (header->type == record->type && header->handle == record->handle) return header;
        if (header->type == SMBIOS_TYPE_END_OF_TABLE) return nullptr;
        // Past the string set: the first pair of NULs behind the formatted area.
        const uint8_t* q = p + header->length;
        while (limit - q >= 2 && (q[0] != 0 || q[1] != 0)) ++q;
        if (limit - q < 2) return nullptr;
        p = q + 2;
    }
    return nullptr;
}

// A field is read only when the record's formatted area covers it.
bool covers(const efi_smbios_table_header* record, uint32_t offset, uint32_t size) {
    return record->length >= offset + size;
}

bool processor_listed(const efi_smbios_table_header* record) {
    // The published table's copy has a known extent, so its strings can be read.
    const uint8_t* end = nullptr;
    if (const efi_smbios_table_header* copy = stub_smbios_table_copy(record, &end)) record = copy;
    const auto* processor = reinterpret_cast<const smbios_type4_record*>(record);
    // A formatted area that runs past its table is no record to read.
    if (end != nullptr && record->length > end - reinterpret_cast<const uint8_t*>(record))
        return false;
    // The first 32-bit word of ProcessorID.
    if (covers(record, offsetof(smbios_type4_record, processor_id), 4)) {
        const uint32_t id = static_cast<uint32_t>(read_le(processor->processor_id, 4)) & PROCESSOR_ID_MASK;
        for (uint32_t listed : LISTED_PROCESSOR_IDS)
            if (id == listed) return true;
    }
    if (!covers(record, offsetof(smbios_type4_record, processor_version), 1)) return false;
    const char* version = stub_smbios_nth_string(record, &processor->processor_version, end);
    if (version == nullptr) return false;
    for (const listed_version& v : LISTED_VERSIONS)
        if (equal_prefix(version, v.prefix, v.length)) return true;
    return false;
}

}  // namespace

extern "C" {

const efi_smbios_table_header* stub_smbios_record_by_type(uint8_t type) {
    void* interface = nullptr;
    if (efi_is_error(stub_boot_services()->locate_protocol(&EFI_SMBIOS_PROTOCOL_GUID, nullptr,
                                                           &interface)))
        return nullptr;
    auto* smbios = static_cast<efi_smbios_protocol*>(interface);
    // This start value asks get_next for the first record that passes the filter.
    efi_smbios_handle handle = SMBIOS_HANDLE_PI_RESERVED;
    efi_smbios_type filter = type;
    efi_smbios_table_header* record = nullptr;
    if (efi_is_error(smbios->get_next(smbios, &handle, &filter, &record, nullptr))) return nullptr;
    return record;
}

const efi_smbios_table_header* stub_smbios_table_copy(const efi_smbios_table_header* record,
                                                      const uint8_t** end) {
    struct published {
        const efi_guid* guid;
        uint32_t address_at, address_bytes, size_at, size_bytes;
    };
    constexpr published ENTRY_POINTS[] = {
        {.guid = &SMBIOS3_TABLE_GUID, .address_at = offsetof(smbios3_entry_point, table_address), .address_bytes = 8, .size_at = offsetof(smbios3_entry_point, table_maximum_size), .size_bytes = 4},
        {.guid = &SMBIOS_TABLE_GUID, .address_at = offsetof(smbios_entry_point, table_address), .address_bytes = 4, .size_at = offsetof(smbios_entry_point, table_length), .size_bytes = 2},
    };
    for (const published& e : ENTRY_POINTS) {
        const auto* ep = static_cast<const uint8_t*>(stub_find_config_table(e.guid));
        if (ep == nullptr) continue;
        const uint64_t start = read_le(ep + e.address_at, e.address_bytes);
        const uint64_t size = read_le(ep + e.size_at, e.size_bytes);
        if (const efi_smbios_table_header* copy = find_in_table(start, size, record)) {
            *end = reinterpret_cast<const uint8_t*>(start + size);
            return copy;
        }
    }
    return nullptr;
}

const char* stub_smbios_nth_string(const efi_smbios_table_header* record, const uint8_t* number,
                                   const uint8_t* end) {
    if (record == nullptr || end == nullptr) return nullptr;
    const auto* limit = reinterpret_cast<const char*>(end);
    const char* p = reinterpret_cast<const char*>(record) + record->length;
    // Past the string at p, or null when its NUL does not come before the end.
    auto skip = [limit](const char* at) -> const char* {
        for (; at < limit; ++at)
            if (*at == '\0') return at + 1;
        return nullptr;
    };
    for (uint32_t n = *number; n > 1; --n) {
        if (p >= limit || *p == '\0') return nullptr;  // the empty string ends the set
        p = skip(p);
        if (p == nullptr) return nullptr;
    }
    return skip(p) == nullptr ? nullptr : p;
}

efi_status stub_check_vamap_quirk() {
    const efi_smbios_table_header* record =
        stub_smbios_record_by_type(SMBIOS_TYPE_PROCESSOR_INFORMATION);
    if (record == nullptr) {
        stub_options.novamap = 1;
        return EFI_SUCCESS;
    }
    // On a listed processor the option is not touched, so a novamap set earlier still holds.
    if (processor_listed(record))
        stub_log(STUB_LOG_WARN "WARNING: Working around broken SetVirtualAddressMap()\n");
    else
        stub_options.novamap = 1;
    return EFI_SUCCESS;
}

}  // extern "C"
