#pragma once
// Simulated EFI_SMBIOS_PROTOCOL: structures laid out by the test (formatted area
// and string set) in one structure table, published through an SMBIOS 3 entry
// point, and served by GetNext in the order added, with the type filter.
// GetNext is logged as "Smbios.GetNext" and can fail through the injection.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boot/efi/smbios.h"
#include "fwsim/firmware.h"

namespace fwsim {

// Where GetNext's records lie.
enum class smbios_layout {
    in_table,        // in the structure table the SMBIOS 3 entry point publishes
    private_copies,  // in copies of their own, the table published beside them
    unpublished,     // in copies of their own, no entry point at all
};

class smbios_sim {
public:
    // Unless unpublished, the SMBIOS 3 entry point is a configuration table
    // (SMBIOS3_TABLE_GUID) for the life of the simulation.
    explicit smbios_sim(firmware& fw, smbios_layout layout = smbios_layout::in_table);
    ~smbios_sim();
    smbios_sim(const smbios_sim&) = delete;
    smbios_sim& operator=(const smbios_sim&) = delete;

    // `formatted` is the whole formatted area: its byte 0 is the type, byte 1 is
    // set to its length and bytes 2-3 to the assigned handle. The strings follow,
    // each NUL-terminated, and an empty string ends the set.
    efi_smbios_handle add(std::vector<uint8_t> formatted, const std::vector<std::string>& strings);
    // A structure as it stands (length byte and string set included); only
    // bytes 2-3 get the handle. It may be shorter than its header says.
    efi_smbios_handle add_raw(std::vector<uint8_t> bytes);
    efi_smbios_protocol* protocol() { return &protocol_.iface; }
    // The structure table: the structures back to back, in a block of exactly
    // their size (a read past the last one is caught). Rebuilt by every add.
    const uint8_t* table() const { return table_.get(); }
    size_t table_size() const { return table_size_; }

private:
    struct wrapped {
        efi_smbios_protocol iface;
        smbios_sim* owner;
    };
    static efi_status get_next(const efi_smbios_protocol* p, efi_smbios_handle* handle,
                               efi_smbios_type* type, efi_smbios_table_header** record,
                               efi_handle* producer);
    void rebuild();

    firmware& fw_;
    wrapped protocol_;
    efi_handle handle_;
    smbios_layout layout_;
    // Each record in a block of exactly its size.
    std::vector<std::unique_ptr<uint8_t[]>> records_;
    std::vector<size_t> sizes_;
    std::vector<size_t> offsets_;
    std::unique_ptr<uint8_t[]> table_;
    size_t table_size_ = 0;
    smbios3_entry_point entry_point_{};
};

}  // namespace fwsim
