/*
 * Supplies the vocabulary shared by memory allocation and the firmware memory map. An
 * efi_memory_descriptor gives a page-aligned range one type and a set of attribute bits.
 */
#pragma once
// UEFI memory types, attributes and the memory descriptor (UEFI 2.10, 7.2).
#include "boot/efi/efi_types.h"

extern "C" {

enum efi_memory_type : uint32_t {
    EfiReservedMemoryType = 0,
    EfiLoaderCode = 1,
    EfiLoaderData = 2,
    EfiBootServicesCode = 3,
    EfiBootServicesData = 4,
    EfiRuntimeServicesCode = 5,
    EfiRuntimeServicesData = 6,
    EfiConventionalMemory = 7,
    EfiUnusableMemory = 8,
    EfiACPIReclaimMemory = 9,
    EfiACPIMemoryNVS = 10,
    EfiMemoryMappedIO = 11,
    EfiMemoryMappedIOPortSpace = 12,
    EfiPalCode = 13,
    EfiPersistentMemory = 14,
    EfiUnacceptedMemoryType = 15,
    EfiMaxMemoryType = 16,
};

// Decides how the address argument of allocate_pages is read: ignored, as an upper limit, or as
// the exact place wanted.
enum efi_allocate_type : uint32_t {
    AllocateAnyPages = 0,
    AllocateMaxAddress = 1,
    AllocateAddress = 2,
};

constexpr uint64_t EFI_MEMORY_UC = 0x1;
constexpr uint64_t EFI_MEMORY_WC = 0x2;
constexpr uint64_t EFI_MEMORY_WT = 0x4;
constexpr uint64_t EFI_MEMORY_WB = 0x8;
constexpr uint64_t EFI_MEMORY_UCE = 0x10;
constexpr uint64_t EFI_MEMORY_WP = 0x1000;
constexpr uint64_t EFI_MEMORY_RP = 0x2000;
constexpr uint64_t EFI_MEMORY_XP = 0x4000;
constexpr uint64_t EFI_MEMORY_NV = 0x8000;
constexpr uint64_t EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr uint64_t EFI_MEMORY_RO = 0x20000;
constexpr uint64_t EFI_MEMORY_SP = 0x40000;
constexpr uint64_t EFI_MEMORY_CPU_CRYPTO = 0x80000;
constexpr uint64_t EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
constexpr uint64_t EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

constexpr uint64_t EFI_PAGE_SIZE = 4096;
constexpr uint32_t EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// Array entries may be larger than this struct. Step through a map by the descriptor_size that
// get_memory_map returns, since indexing by sizeof, 40, would misread each entry after the first
// if the stride is 48.
struct efi_memory_descriptor {
    // Kept as a plain integer because firmware may report values beyond those named in
    // efi_memory_type.
    uint32_t type;
    uint32_t pad;
    efi_physical_address physical_start;
    efi_virtual_address virtual_start;
    // Counts 4096-byte pages whatever the processor's page size: 3 means 12288 bytes.
    uint64_t number_of_pages;
    uint64_t attribute;
};
static_assert(sizeof(efi_memory_descriptor) == 40);
static_assert(offsetof(efi_memory_descriptor, physical_start) == 8);
static_assert(offsetof(efi_memory_descriptor, virtual_start) == 16);
static_assert(offsetof(efi_memory_descriptor, number_of_pages) == 24);
static_assert(offsetof(efi_memory_descriptor, attribute) == 32);

}  // extern "C"
