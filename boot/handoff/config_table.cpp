// Look-ups in the firmware's configuration-table array.
#include "boot/handoff/handoff.h"
#include "boot/stub_state.h"

extern "C" void* stub_find_config_table(const efi_guid* guid) {
    const efi_system_table* st = stub_state.system_table;
    // The firmware's count is taken as a signed 32-bit value: a huge one walks nothing.
    const int32_t count = static_cast<int32_t>(st->number_of_table_entries);
    for (int32_t i = 0; i < count; ++i)
        if (efi_guid_equal(st->configuration_table[i].vendor_guid, *guid))
            return st->configuration_table[i].vendor_table;
    return nullptr;
}
