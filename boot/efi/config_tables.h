#pragma once
// Configuration tables the firmware provides and the boot stub reads (UEFI
// 2.10, 4.6): the runtime-properties table. The device-tree table is a
// flattened device tree; the final-events tables are in tcg2.h.
#include "boot/efi/efi_types.h"

extern "C" {

constexpr uint16_t EFI_RT_PROPERTIES_TABLE_VERSION = 0x1;

// RuntimeServicesSupported bits.
constexpr uint32_t EFI_RT_SUPPORTED_GET_TIME = 0x0001;
constexpr uint32_t EFI_RT_SUPPORTED_SET_TIME = 0x0002;
constexpr uint32_t EFI_RT_SUPPORTED_GET_WAKEUP_TIME = 0x0004;
constexpr uint32_t EFI_RT_SUPPORTED_SET_WAKEUP_TIME = 0x0008;
constexpr uint32_t EFI_RT_SUPPORTED_GET_VARIABLE = 0x0010;
constexpr uint32_t EFI_RT_SUPPORTED_GET_NEXT_VARIABLE_NAME = 0x0020;
constexpr uint32_t EFI_RT_SUPPORTED_SET_VARIABLE = 0x0040;
constexpr uint32_t EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;
constexpr uint32_t EFI_RT_SUPPORTED_CONVERT_POINTER = 0x0100;
constexpr uint32_t EFI_RT_SUPPORTED_GET_NEXT_HIGH_MONOTONIC_COUNT = 0x0200;
constexpr uint32_t EFI_RT_SUPPORTED_RESET_SYSTEM = 0x0400;
constexpr uint32_t EFI_RT_SUPPORTED_UPDATE_CAPSULE = 0x0800;
constexpr uint32_t EFI_RT_SUPPORTED_QUERY_CAPSULE_CAPABILITIES = 0x1000;
constexpr uint32_t EFI_RT_SUPPORTED_QUERY_VARIABLE_INFO = 0x2000;

struct efi_rt_properties_table {
    uint16_t version;
    uint16_t length;
    uint32_t runtime_services_supported;
};
static_assert(offsetof(efi_rt_properties_table, length) == 2);
static_assert(offsetof(efi_rt_properties_table, runtime_services_supported) == 4);
static_assert(sizeof(efi_rt_properties_table) == 8);

}  // extern "C"
