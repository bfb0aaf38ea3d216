#pragma once
// Simple file system and file protocols, and the file-info record (UEFI 2.10, 13.4-13.5).
#include "boot/efi/efi_types.h"

extern "C" {

struct efi_file_protocol;

struct efi_simple_file_system_protocol {
    uint64_t revision;
    efi_status (*open_volume)(efi_simple_file_system_protocol* self, efi_file_protocol** root);
};
static_assert(sizeof(efi_simple_file_system_protocol) == 16);

constexpr uint64_t EFI_FILE_MODE_READ = 0x0000000000000001ull;
constexpr uint64_t EFI_FILE_MODE_WRITE = 0x0000000000000002ull;
constexpr uint64_t EFI_FILE_MODE_CREATE = 0x8000000000000000ull;

constexpr uint64_t EFI_FILE_READ_ONLY = 0x01;
constexpr uint64_t EFI_FILE_HIDDEN = 0x02;
constexpr uint64_t EFI_FILE_SYSTEM = 0x04;
constexpr uint64_t EFI_FILE_RESERVED = 0x08;
constexpr uint64_t EFI_FILE_DIRECTORY = 0x10;
constexpr uint64_t EFI_FILE_ARCHIVE = 0x20;

struct efi_file_protocol {
    uint64_t revision;
    efi_status (*open)(efi_file_protocol* self, efi_file_protocol** new_handle,
                       const char16* file_name, uint64_t open_mode, uint64_t attributes);
    efi_status (*close)(efi_file_protocol* self);
    efi_status (*delete_file)(efi_file_protocol* self);
    efi_status (*read)(efi_file_protocol* self, uint64_t* buffer_size, void* buffer);
    efi_status (*write)(efi_file_protocol* self, uint64_t* buffer_size, const void* buffer);
    efi_status (*get_position)(efi_file_protocol* self, uint64_t* position);
    efi_status (*set_position)(efi_file_protocol* self, uint64_t position);
    efi_status (*get_info)(efi_file_protocol* self, const efi_guid* information_type,
                           uint64_t* buffer_size, void* buffer);
    efi_status (*set_info)(efi_file_protocol* self, const efi_guid* information_type,
                           uint64_t buffer_size, void* buffer);
    efi_status (*flush)(efi_file_protocol* self);
    void* open_ex;
    void* read_ex;
    void* write_ex;
    void* flush_ex;
};
static_assert(offsetof(efi_file_protocol, read) == 32);
static_assert(offsetof(efi_file_protocol, get_info) == 64);
static_assert(sizeof(efi_file_protocol) == 120);

struct efi_time {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t pad1;
    uint32_t nanosecond;
    int16_t time_zone;
    uint8_t daylight;
    uint8_t pad2;
};
static_assert(sizeof(efi_time) == 16);

// EFI_FILE_INFO: the fixed part, then the NUL-terminated UTF-16 file name.
struct efi_file_info {
    uint64_t size;
    uint64_t file_size;
    uint64_t physical_size;
    efi_time create_time;
    efi_time last_access_time;
    efi_time modification_time;
    uint64_t attribute;
    // char16 file_name[];
};
static_assert(offsetof(efi_file_info, create_time) == 24);
static_assert(offsetof(efi_file_info, attribute) == 72);
static_assert(sizeof(efi_file_info) == 80);

}  // extern "C"
