#pragma once
// Simulated EFI_SMBIOS_PROTOCOL: structures laid out by the test (formatted area
// and string set) served by GetNext in the order added, with the type filter.
// GetNext is logged as "Smbios.GetNext" and can fail through the injection.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boot/efi/smbios.h"
#include "fwsim/firmware.h"

namespace fwsim {

class smbios_sim {
public:
    explicit smbios_sim(firmware& fw);
    ~smbios_sim();
    smbios_sim(const smbios_sim&) = delete;
    smbios_sim& operator=(const smbios_sim&) = delete;

    // `formatted` is the whole formatted area: its byte 0 is the type, byte 1 is
    // set to its length and bytes 2-3 to the assigned handle. The strings follow,
    // each NUL-terminated, and an empty string ends the set.
    efi_smbios_handle add(std::vector<uint8_t> formatted, const std::vector<std::string>& strings);
    efi_smbios_protocol* protocol() { return &protocol_.iface; }

private:
    struct wrapped {
        efi_smbios_protocol iface;
        smbios_sim* owner;
    };
    static efi_status get_next(const efi_smbios_protocol* p, efi_smbios_handle* handle,
                               efi_smbios_type* type, efi_smbios_table_header** record,
                               efi_handle* producer);

    firmware& fw_;
    wrapped protocol_;
    efi_handle handle_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> records_;
};

}  // namespace fwsim
