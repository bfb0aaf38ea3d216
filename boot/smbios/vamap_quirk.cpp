// SetVirtualAddressMap is used only on the processors listed here; on every
// other machine, and when the processor cannot be identified, "novamap" is set.
#include "boot/smbios/vamap_quirk.h"

#include "boot/cmdline/options.h"
#include "boot/efi/guids.h"
#include "boot/efi/smbios.h"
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

// Built from bytes, so the field needs no alignment and the result does not depend on the host's
// byte order.
uint32_t read_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool processor_listed(const efi_smbios_table_header* record) {
    const auto* processor = reinterpret_cast<const smbios_type4_record*>(record);
    // The first 32-bit word of ProcessorID.
    const uint32_t id = read_le32(processor->processor_id) & PROCESSOR_ID_MASK;
    // Bits 4 to 15 are masked out, so an ID word of 0x0a162341 becomes 0x0a160001 and matches.
    for (uint32_t listed : LISTED_PROCESSOR_IDS)
        if (id == listed) return true;
    const char* version = stub_smbios_nth_string(record, &processor->processor_version);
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

const char* stub_smbios_nth_string(const efi_smbios_table_header* record, const uint8_t* number) {
    if (record == nullptr) return nullptr;
    // The strings follow the record's formatted part, one after another. For number 2 in "A", "B"
    // one pass skips A and its NUL and leaves p at B.
    const char* p = reinterpret_cast<const char*>(record) + record->length;
    for (uint32_t n = *number; n > 1; --n) {
        if (*p == '\0') return nullptr;  // the empty string ends the set
        while (*p != '\0') ++p;
        ++p;
    }
    return p;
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
