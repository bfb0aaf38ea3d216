#pragma once
// Simulated EFI_MEMORY_ATTRIBUTE_PROTOCOL: per-page RP/RO/XP attributes, every
// call recorded and able to fail through the firmware's injection
// ("MemoryAttribute.GetMemoryAttributes", ".SetMemoryAttributes",
// ".ClearMemoryAttributes"). Installed on a handle of its own while it lives.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "boot/efi/memory_attribute.h"
#include "fwsim/firmware.h"

namespace fwsim {

class memory_attribute_sim {
public:
    struct call {
        std::string kind;  // "GetMemoryAttributes", "SetMemoryAttributes", ...
        uint64_t base;
        uint64_t length;
        uint64_t attributes;
    };

    // fresh_pages_xp: pages never touched carry EFI_MEMORY_XP (as firmware that
    // maps fresh allocations non-executable), else no attribute.
    memory_attribute_sim(firmware& fw, bool fresh_pages_xp);
    ~memory_attribute_sim();
    memory_attribute_sim(const memory_attribute_sim&) = delete;
    memory_attribute_sim& operator=(const memory_attribute_sim&) = delete;

    uint64_t attributes(uint64_t address) const;
    const std::vector<call>& calls() const { return calls_; }
    efi_memory_attribute_protocol* protocol() { return &protocol_.iface; }

private:
    struct wrapped {
        efi_memory_attribute_protocol iface;
        memory_attribute_sim* owner;
    };
    static memory_attribute_sim* self(efi_memory_attribute_protocol* p);
    static efi_status get(efi_memory_attribute_protocol* p, efi_physical_address base,
                          uint64_t length, uint64_t* attributes);
    static efi_status set(efi_memory_attribute_protocol* p, efi_physical_address base,
                          uint64_t length, uint64_t attributes);
    static efi_status clear(efi_memory_attribute_protocol* p, efi_physical_address base,
                            uint64_t length, uint64_t attributes);
    efi_status change(const char* kind, uint64_t base, uint64_t length, uint64_t attributes,
                      bool set);

    firmware& fw_;
    bool fresh_xp_;
    wrapped protocol_;
    efi_handle handle_;
    std::map<uint64_t, uint64_t> pages_;  // page address -> attributes, once touched
    std::vector<call> calls_;
};

}  // namespace fwsim
