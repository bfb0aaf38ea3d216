/*
 * Keeps each SMBIOS structure in a block of its own and joins them all into one table. A structure
 * given as formatted area and strings is completed first, then stored like a raw one, which
 * assigns its handle and rebuilds the joined table along with the entry point's size and address.
 * GetNext walks the records by index, which is also their handle, and the layout decides whether
 * it hands out pointers into the table or into the separate blocks.
 */
#include "fwsim/smbios.h"

#include <cstring>

#include "boot/efi/guids.h"

namespace fwsim {

smbios_sim::smbios_sim(firmware& fw, smbios_layout layout)
    : fw_(fw), protocol_{}, layout_(layout) {
    protocol_.owner = this;
    protocol_.iface.get_next = get_next;
    protocol_.iface.major_version = 3;
    protocol_.iface.minor_version = 0;
    handle_ = fw_.create_handle();
    fw_.install(handle_, EFI_SMBIOS_PROTOCOL_GUID, &protocol_.iface);
    std::memcpy(entry_point_.anchor, "_SM3_", 5);
    entry_point_.length = sizeof entry_point_;
    entry_point_.major_version = 3;
    entry_point_.revision = 1;
    rebuild();
    if (layout_ != smbios_layout::unpublished) fw_.add_config_table(SMBIOS3_TABLE_GUID, &entry_point_);
}

smbios_sim::~smbios_sim() {
    if (layout_ != smbios_layout::unpublished) fw_.remove_config_table(SMBIOS3_TABLE_GUID);
    fw_.uninstall(handle_, EFI_SMBIOS_PROTOCOL_GUID);
}

efi_smbios_handle smbios_sim::add(std::vector<uint8_t> formatted,
                                  const std::vector<std::string>& strings) {
    if (formatted.size() < sizeof(efi_smbios_table_header)) formatted.resize(4);
    // Set before the strings are appended, because the length covers the formatted area only. One
    // byte holds it, so the area can have at most 255 bytes.
    formatted[1] = static_cast<uint8_t>(formatted.size());
    for (const std::string& s : strings) {
        formatted.insert(formatted.end(), s.begin(), s.end());
        formatted.push_back(0);
    }
    // The empty string that ends the set (two NULs when there are no strings).
    if (strings.empty()) formatted.push_back(0);
    formatted.push_back(0);
    return add_raw(std::move(formatted));
}

efi_smbios_handle smbios_sim::add_raw(std::vector<uint8_t> bytes) {
    if (bytes.size() < sizeof(efi_smbios_table_header)) bytes.resize(4);
    const auto handle = static_cast<efi_smbios_handle>(records_.size());
    bytes[2] = static_cast<uint8_t>(handle);
    bytes[3] = static_cast<uint8_t>(handle >> 8);
    records_.push_back(std::make_unique<uint8_t[]>(bytes.size()));
    std::memcpy(records_.back().get(), bytes.data(), bytes.size());
    sizes_.push_back(bytes.size());
    rebuild();
    return handle;
}

void smbios_sim::rebuild() {
    offsets_.clear();
    table_size_ = 0;
    for (size_t size : sizes_) {
        // Sizes of 30 and 12 give offsets 0 and 30 and a table size of 42.
        offsets_.push_back(table_size_);
        table_size_ += size;
    }
    // The old block is freed here, so table() and, with in_table, the records GetNext returned are
    // valid only until the next add.
    table_ = std::make_unique<uint8_t[]>(table_size_ ? table_size_ : 1);
    for (size_t i = 0; i < records_.size(); ++i)
        std::memcpy(table_.get() + offsets_[i], records_[i].get(), sizes_[i]);
    entry_point_.table_maximum_size = static_cast<uint32_t>(table_size_);
    entry_point_.table_address = reinterpret_cast<uintptr_t>(table_.get());
}

efi_status smbios_sim::get_next(const efi_smbios_protocol* p, efi_smbios_handle* handle,
                                efi_smbios_type* type, efi_smbios_table_header** record,
                                efi_handle* producer) {
    smbios_sim* s = reinterpret_cast<const wrapped*>(p)->owner;
    if (efi_status st = s->fw_.enter("Smbios.GetNext"); st != EFI_SUCCESS) return st;
    if (handle == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
    size_t next = 0;
    // The caller passes the handle it got last and the search resumes behind it: 2 goes on at
    // record 3, the reserved handle starts at 0. At the end the handle becomes the reserved one
    // again, so a further call starts over.
    if (*handle != SMBIOS_HANDLE_PI_RESERVED) next = static_cast<size_t>(*handle) + 1;
    for (; next < s->records_.size(); ++next) {
        uint8_t* place = s->layout_ == smbios_layout::in_table ? s->table_.get() + s->offsets_[next]
                                                                : s->records_[next].get();
        auto* header = reinterpret_cast<efi_smbios_table_header*>(place);
        if (type != nullptr && header->type != *type) continue;
        *handle = static_cast<efi_smbios_handle>(next);
        *record = header;
        if (producer != nullptr) *producer = s->handle_;
        return EFI_SUCCESS;
    }
    *handle = SMBIOS_HANDLE_PI_RESERVED;
    return EFI_NOT_FOUND;
}

}  // namespace fwsim
