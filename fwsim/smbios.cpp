/*
 * Builds SMBIOS records in memory and lets callers walk them through the protocol's GetNext. add()
 * completes the header and appends the string set, using the record's index as its handle.
 * get_next relies on that numbering to resume the walk from the handle the caller passes back.
 */
#include "fwsim/smbios.h"

#include "boot/efi/guids.h"

namespace fwsim {

smbios_sim::smbios_sim(firmware& fw) : fw_(fw), protocol_{} {
    protocol_.owner = this;
    protocol_.iface.get_next = get_next;
    protocol_.iface.major_version = 3;
    protocol_.iface.minor_version = 0;
    handle_ = fw_.create_handle();
    fw_.install(handle_, EFI_SMBIOS_PROTOCOL_GUID, &protocol_.iface);
}

smbios_sim::~smbios_sim() { fw_.uninstall(handle_, EFI_SMBIOS_PROTOCOL_GUID); }

efi_smbios_handle smbios_sim::add(std::vector<uint8_t> formatted,
                                  const std::vector<std::string>& strings) {
    // Pads a short record with zeros to the 4-byte header, so the writes to bytes 1 to 3 stay
    // inside it.
    if (formatted.size() < sizeof(efi_smbios_table_header)) formatted.resize(4);
    const auto handle = static_cast<efi_smbios_handle>(records_.size());
    // Set before the strings are appended, because this length covers the formatted area alone. It
    // is a single byte, so that area must not exceed 255 bytes.
    formatted[1] = static_cast<uint8_t>(formatted.size());
    formatted[2] = static_cast<uint8_t>(handle);
    formatted[3] = static_cast<uint8_t>(handle >> 8);
    for (const std::string& s : strings) {
        formatted.insert(formatted.end(), s.begin(), s.end());
        formatted.push_back(0);
    }
    // The empty string that ends the set (two NULs when there are no strings).
    if (strings.empty()) formatted.push_back(0);
    formatted.push_back(0);
    // Each record has its own heap block, so header pointers already handed out stay valid when
    // records_ grows.
    records_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(formatted)));
    return handle;
}

efi_status smbios_sim::get_next(const efi_smbios_protocol* p, efi_smbios_handle* handle,
                                efi_smbios_type* type, efi_smbios_table_header** record,
                                efi_handle* producer) {
    smbios_sim* s = reinterpret_cast<const wrapped*>(p)->owner;
    if (efi_status st = s->fw_.enter("Smbios.GetNext"); st != EFI_SUCCESS) return st;
    if (handle == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
    size_t next = 0;
    // The reserved handle starts at record 0; any other continues after it, so handle 4 resumes at
    // index 5.
    if (*handle != SMBIOS_HANDLE_PI_RESERVED) next = static_cast<size_t>(*handle) + 1;
    for (; next < s->records_.size(); ++next) {
        auto* header = reinterpret_cast<efi_smbios_table_header*>(s->records_[next]->data());
        // A null type accepts every record; otherwise records of other types are skipped.
        if (type != nullptr && header->type != *type) continue;
        *handle = header->handle;
        *record = header;
        if (producer != nullptr) *producer = s->handle_;
        return EFI_SUCCESS;
    }
    *handle = SMBIOS_HANDLE_PI_RESERVED;
    // The handle is back at the reserved value, so calling again with it restarts the walk.
    return EFI_NOT_FOUND;
}

}  // namespace fwsim
