#pragma once
// What the payload knows of the UEFI side: the system table named in "/chosen",
// the handed-over memory map (for virtual-to-physical translation and checks)
// and the decoders of every configuration table it can name.
#include <stddef.h>
#include <stdint.h>

// The memory map as "/chosen" describes it (all zero when absent).
struct chosen_memory_map {
    uint64_t start;
    uint32_t size;
    uint32_t descriptor_size;
    uint32_t descriptor_version;
    bool present;
};

// Type of the descriptor holding a physical address, or -1 when none does.
int64_t memory_type_at(const chosen_memory_map& map, uint64_t address);

// A pointer the firmware converted to a virtual address, taken back to the
// physical address through the runtime descriptors; other pointers unchanged.
uint64_t to_physical(const chosen_memory_map& map, uint64_t address);

// Reports the system table and every configuration table; returns the number
// of failed checks.
int report_uefi(uint64_t system_table, const chosen_memory_map& map);
