/*
 * Keeps memory attributes per page in a map and serves them through a protocol installed on its
 * own handle. The static entry points recover the object from the protocol pointer; set and clear
 * both go through change, which differs only in how it combines the bits. Pages missing from the
 * map take a default chosen at construction, so reads and changes both look pages up through
 * attributes(). Calls are recorded first, then offered to the firmware's failure injection, and
 * only then validated.
 */
#include "fwsim/memory_attribute.h"

#include "boot/efi/guids.h"

namespace fwsim {

namespace {
constexpr uint64_t PAGE = EFI_PAGE_SIZE;
constexpr uint64_t ALLOWED = EFI_MEMORY_RP | EFI_MEMORY_RO | EFI_MEMORY_XP;

// The protocol's own argument rules: page-aligned, non-empty, known bits only.
bool valid_range(uint64_t base, uint64_t length) {
    // The last test refuses a sum that wraps around 64 bits; the page loops would otherwise end at
    // once and report success.
    return length != 0 && (base % PAGE) == 0 && (length % PAGE) == 0 && base + length > base;
}
}  // namespace

memory_attribute_sim::memory_attribute_sim(firmware& fw, bool fresh_pages_xp)
    : fw_(fw), fresh_xp_(fresh_pages_xp), protocol_{{get, set, clear}, this} {
    handle_ = fw_.create_handle();
    fw_.install(handle_, EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &protocol_.iface);
}

memory_attribute_sim::~memory_attribute_sim() {
    fw_.uninstall(handle_, EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID);
}

memory_attribute_sim* memory_attribute_sim::self(efi_memory_attribute_protocol* p) {
    // Works because iface is the first member of wrapped, so both share one address.
    return reinterpret_cast<wrapped*>(p)->owner;
}

uint64_t memory_attribute_sim::attributes(uint64_t address) const {
    // Rounds down to the page start, the map's key: with 4096-byte pages, 0x1234 looks up 0x1000.
    auto it = pages_.find(address & ~(PAGE - 1));
    if (it != pages_.end()) return it->second;
    return fresh_xp_ ? EFI_MEMORY_XP : 0;
}

efi_status memory_attribute_sim::get(efi_memory_attribute_protocol* p, efi_physical_address base,
                                     uint64_t length, uint64_t* attributes) {
    memory_attribute_sim* s = self(p);
    s->calls_.push_back({"GetMemoryAttributes", base, length, 0});
    if (efi_status st = s->fw_.enter("MemoryAttribute.GetMemoryAttributes"); st != EFI_SUCCESS)
        return st;
    if (attributes == nullptr || !valid_range(base, length)) return EFI_INVALID_PARAMETER;
    // The union of the range's page attributes.
    uint64_t all = 0;
    // One page is enough to set a bit in the result, so a reported XP does not mean that the whole
    // range has it.
    for (uint64_t a = base; a < base + length; a += PAGE) all |= s->attributes(a);
    *attributes = all;
    return EFI_SUCCESS;
}

efi_status memory_attribute_sim::change(const char* kind, uint64_t base, uint64_t length,
                                        uint64_t attributes, bool set_bits) {
    calls_.push_back({kind, base, length, attributes});
    if (efi_status st = fw_.enter((std::string("MemoryAttribute.") + kind).c_str());
        st != EFI_SUCCESS)
        return st;
    // Checked before the loop, so a refused call leaves all pages as they were.
    if (!valid_range(base, length) || attributes == 0 || (attributes & ~ALLOWED) != 0)
        return EFI_INVALID_PARAMETER;
    for (uint64_t a = base; a < base + length; a += PAGE) {
        // Starts from the default for an untouched page: with fresh_xp_, setting RO stores RO and
        // XP, while clearing XP stores 0, and that entry then overrides the default.
        const uint64_t now = this->attributes(a);
        pages_[a] = set_bits ? (now | attributes) : (now & ~attributes);
    }
    return EFI_SUCCESS;
}

efi_status memory_attribute_sim::set(efi_memory_attribute_protocol* p, efi_physical_address base,
                                     uint64_t length, uint64_t attributes) {
    return self(p)->change("SetMemoryAttributes", base, length, attributes, true);
}

efi_status memory_attribute_sim::clear(efi_memory_attribute_protocol* p,
                                       efi_physical_address base, uint64_t length,
                                       uint64_t attributes) {
    return self(p)->change("ClearMemoryAttributes", base, length, attributes, false);
}

}  // namespace fwsim
