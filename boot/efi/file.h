/*
 * Describes the firmware's file-access tables so that C++ code can call through them directly.
 * Control starts at open_volume, which hands back an efi_file_protocol for the volume's root; open
 * on that handle yields further handles of the same type, each passed back as self. The asserts
 * guard the slot order, because a moved member would make a call land in a different firmware
 * function.
 */
#pragma once
// Simple file system and file protocols, and the file-information record
// (UEFI 2.10, 13.4 and 13.5).
#include "boot/efi/efi_types.h"

extern "C" {

struct efi_file_protocol;
struct efi_file_io_token;

constexpr uint64_t EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION = 0x00010000;
constexpr uint64_t EFI_FILE_PROTOCOL_REVISION = 0x00010000;
// Check for this revision before using the _ex slots: a table of the first revision ends after
// flush, at byte 88.
constexpr uint64_t EFI_FILE_PROTOCOL_REVISION2 = 0x00020000;

struct efi_simple_file_system_protocol {
    uint64_t revision;
    efi_status (*open_volume)(efi_simple_file_system_protocol* self, efi_file_protocol** root);
};
static_assert(sizeof(efi_simple_file_system_protocol) == 16);
static_assert(offsetof(efi_simple_file_system_protocol, open_volume) == 8);

// Open modes.
constexpr uint64_t EFI_FILE_MODE_READ = 0x0000000000000001ull;
constexpr uint64_t EFI_FILE_MODE_WRITE = 0x0000000000000002ull;
// Firmware accepts this bit only together with read and write, so a creating open passes
// 0x8000000000000003.
constexpr uint64_t EFI_FILE_MODE_CREATE = 0x8000000000000000ull;

// File attributes.
constexpr uint64_t EFI_FILE_READ_ONLY = 0x01;
constexpr uint64_t EFI_FILE_HIDDEN = 0x02;
constexpr uint64_t EFI_FILE_SYSTEM = 0x04;
constexpr uint64_t EFI_FILE_RESERVED = 0x08;
constexpr uint64_t EFI_FILE_DIRECTORY = 0x10;
constexpr uint64_t EFI_FILE_ARCHIVE = 0x20;
// Union of the usable bits: 0x01 + 0x02 + 0x04 + 0x10 + 0x20 = 0x37. The reserved bit 0x08 is left
// out.
constexpr uint64_t EFI_FILE_VALID_ATTR = 0x37;

struct efi_file_protocol {
    uint64_t revision;
    efi_status (*open)(efi_file_protocol* self, efi_file_protocol** new_handle,
                       const char16* file_name, uint64_t open_mode, uint64_t attributes);
    efi_status (*close)(efi_file_protocol* self);
    // Closes the handle even when the deletion fails, so close must not follow it.
    efi_status (*delete_file)(efi_file_protocol* self);  // UEFI "Delete"
    // buffer_size goes in as capacity and comes back as bytes read, so set it again before each
    // call. Success with zero bytes marks the end of the file.
    efi_status (*read)(efi_file_protocol* self, uint64_t* buffer_size, void* buffer);
    efi_status (*write)(efi_file_protocol* self, uint64_t* buffer_size, const void* buffer);
    efi_status (*get_position)(efi_file_protocol* self, uint64_t* position);
    efi_status (*set_position)(efi_file_protocol* self, uint64_t position);
    // A buffer that is too small fails but stores the needed size in buffer_size, so callers can
    // ask first, allocate, then call again.
    efi_status (*get_info)(efi_file_protocol* self, const efi_guid* information_type,
                           uint64_t* buffer_size, void* buffer);
    efi_status (*set_info)(efi_file_protocol* self, const efi_guid* information_type,
                           uint64_t buffer_size, const void* buffer);
    efi_status (*flush)(efi_file_protocol* self);
    efi_status (*open_ex)(efi_file_protocol* self, efi_file_protocol** new_handle,
                          const char16* file_name, uint64_t open_mode, uint64_t attributes,
                          efi_file_io_token* token);
    efi_status (*read_ex)(efi_file_protocol* self, efi_file_io_token* token);
    efi_status (*write_ex)(efi_file_protocol* self, efi_file_io_token* token);
    efi_status (*flush_ex)(efi_file_protocol* self, efi_file_io_token* token);
};
static_assert(offsetof(efi_file_protocol, open) == 8);
static_assert(offsetof(efi_file_protocol, close) == 16);
static_assert(offsetof(efi_file_protocol, read) == 32);
static_assert(offsetof(efi_file_protocol, get_info) == 64);
static_assert(offsetof(efi_file_protocol, flush) == 80);
static_assert(offsetof(efi_file_protocol, flush_ex) == 112);
static_assert(sizeof(efi_file_protocol) == 120);

struct efi_file_io_token {
    efi_event event;
    efi_status status;
    uint64_t buffer_size;
    void* buffer;
};
static_assert(sizeof(efi_file_io_token) == 32);

// EFI_FILE_INFO: an 80-byte fixed part, then the NUL-terminated file name.
// size counts the whole record, name included.
struct efi_file_info {
    uint64_t size;
    uint64_t file_size;
    uint64_t physical_size;
    efi_time create_time;
    efi_time last_access_time;
    efi_time modification_time;
    uint64_t attribute;
    // Adds nothing to sizeof. A five-character name needs 80 + 6 * 2 = 92 bytes with its NUL.
    char16 file_name[];
};
constexpr uint64_t EFI_FILE_INFO_FIXED_SIZE = 80;
static_assert(offsetof(efi_file_info, file_size) == 8);
static_assert(offsetof(efi_file_info, physical_size) == 16);
static_assert(offsetof(efi_file_info, create_time) == 24);
static_assert(offsetof(efi_file_info, last_access_time) == 40);
static_assert(offsetof(efi_file_info, modification_time) == 56);
static_assert(offsetof(efi_file_info, attribute) == 72);
static_assert(offsetof(efi_file_info, file_name) == EFI_FILE_INFO_FIXED_SIZE);
static_assert(sizeof(efi_file_info) == EFI_FILE_INFO_FIXED_SIZE);

// EFI_FILE_SYSTEM_INFO: fixed part of 36 bytes padded to 40, then the label.
struct efi_file_system_info {
    uint64_t size;
    boolean read_only;
    uint64_t volume_size;
    uint64_t free_space;
    uint32_t block_size;
    // Starts at 36, inside the tail padding that rounds sizeof up to 40, so find the label by
    // offsetof and not by adding sizeof to the record's address.
    char16 volume_label[];
};
static_assert(offsetof(efi_file_system_info, volume_size) == 16);
static_assert(offsetof(efi_file_system_info, block_size) == 32);
static_assert(offsetof(efi_file_system_info, volume_label) == 36);

}  // extern "C"
