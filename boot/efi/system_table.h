/*
 * Lays out the root tables through which an EFI program reaches its firmware. The program starts
 * from efi_system_table and follows its pointers to the consoles, boot services, runtime services
 * and configuration tables. Boot services find protocols, allocate memory and load images until
 * exit_boot_services succeeds; from then on only the runtime services remain callable. Each table
 * is a fixed sequence of 8-byte slots after its header, so members may not be reordered, dropped
 * or inserted.
 */
#pragma once
// The UEFI system table, boot services, runtime services and the simple text
// protocols (UEFI 2.10, chapters 4, 7, 8 and 12), members in slot order.
#include "boot/efi/efi_types.h"
#include "boot/efi/memory.h"

extern "C" {

struct efi_device_path_protocol;
struct efi_simple_text_output_protocol;
struct efi_simple_text_input_protocol;

struct efi_input_key {
    uint16_t scan_code;
    char16 unicode_char;
};
static_assert(sizeof(efi_input_key) == 4);

struct efi_simple_text_input_protocol {
    efi_status (*reset)(efi_simple_text_input_protocol* self, boolean extended_verification);
    // Does not wait: with no key pending it returns a not-ready status. To block, pass
    // wait_for_key to wait_for_event first.
    efi_status (*read_key_stroke)(efi_simple_text_input_protocol* self, efi_input_key* key);
    efi_event wait_for_key;
};
static_assert(sizeof(efi_simple_text_input_protocol) == 24);

// Firmware updates this record as the console changes; read it, and make changes through the
// protocol's functions.
struct efi_simple_text_output_mode {
    int32_t max_mode;
    int32_t mode;
    int32_t attribute;
    int32_t cursor_column;
    int32_t cursor_row;
    boolean cursor_visible;
};
static_assert(sizeof(efi_simple_text_output_mode) == 24);
static_assert(offsetof(efi_simple_text_output_mode, cursor_visible) == 20);

struct efi_simple_text_output_protocol {
    efi_status (*reset)(efi_simple_text_output_protocol* self, boolean extended_verification);
    // Takes a NUL-terminated string. A new line needs both carriage return and line feed, since
    // line feed alone keeps the column.
    efi_status (*output_string)(efi_simple_text_output_protocol* self, const char16* string);
    efi_status (*test_string)(efi_simple_text_output_protocol* self, const char16* string);
    // An unsupported mode_number fails without giving a size, so check the status before using
    // columns and rows.
    efi_status (*query_mode)(efi_simple_text_output_protocol* self, uint64_t mode_number,
                             uint64_t* columns, uint64_t* rows);
    efi_status (*set_mode)(efi_simple_text_output_protocol* self, uint64_t mode_number);
    efi_status (*set_attribute)(efi_simple_text_output_protocol* self, uint64_t attribute);
    efi_status (*clear_screen)(efi_simple_text_output_protocol* self);
    efi_status (*set_cursor_position)(efi_simple_text_output_protocol* self, uint64_t column,
                                      uint64_t row);
    efi_status (*enable_cursor)(efi_simple_text_output_protocol* self, boolean visible);
    efi_simple_text_output_mode* mode;
};
static_assert(sizeof(efi_simple_text_output_protocol) == 80);

// Periodic and relative timers take their time in 100 ns units, so one second is 10000000.
// Cancelling ignores the time.
enum efi_timer_delay : uint32_t { TimerCancel = 0, TimerPeriodic = 1, TimerRelative = 2 };
// Selects which locate_handle arguments count: ByProtocol uses the GUID, ByRegisterNotify uses
// search_key, and AllHandles uses neither.
enum efi_locate_search_type : uint32_t { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 };
enum efi_interface_type : uint32_t { EFI_NATIVE_INTERFACE = 0 };

constexpr uint32_t EVT_TIMER = 0x80000000u;
constexpr uint32_t EVT_RUNTIME = 0x40000000u;
constexpr uint32_t EVT_NOTIFY_WAIT = 0x00000100u;
// Runs the notify function when the event is signalled, whereas EVT_NOTIFY_WAIT runs it while
// someone waits or checks. An event may carry only one of the two.
constexpr uint32_t EVT_NOTIFY_SIGNAL = 0x00000200u;

constexpr uint32_t EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x1;
// Suits a short lookup: opening this way needs no matching close_protocol, but gives no protection
// against the interface being removed.
constexpr uint32_t EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x2;
constexpr uint32_t EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x4;
constexpr uint32_t EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x8;
constexpr uint32_t EFI_OPEN_PROTOCOL_BY_DRIVER = 0x10;
// Asks for sole use; firmware first tries to disconnect drivers that hold the interface, so the
// open can fail and can stop other drivers.
constexpr uint32_t EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x20;

using efi_event_notify = void (*)(efi_event event, void* context);

struct efi_open_protocol_information_entry {
    efi_handle agent_handle;
    efi_handle controller_handle;
    uint32_t attributes;
    uint32_t open_count;
};
static_assert(sizeof(efi_open_protocol_information_entry) == 24);

// No slot here may be called after exit_boot_services has succeeded, so copy out whatever is
// needed later.
struct efi_boot_services {
    efi_table_header hdr;
    // Returns the previous level, which must go back to restore_tpl; nested raises are undone in
    // reverse order.
    efi_tpl (*raise_tpl)(efi_tpl new_tpl);
    void (*restore_tpl)(efi_tpl old_tpl);
    // memory is both input and output. For AllocateMaxAddress it holds the highest acceptable
    // address on entry, and the start of the block on return. pages counts 4096-byte units, so
    // 10000 bytes need 3.
    efi_status (*allocate_pages)(efi_allocate_type type, efi_memory_type memory_type,
                                 uint64_t pages, efi_physical_address* memory);
    // Takes the same page unit as allocate_pages; pool memory must go to free_pool instead.
    efi_status (*free_pages)(efi_physical_address memory, uint64_t pages);
    // Call once with a small size to learn the space needed, then allocate with room to spare,
    // because that allocation can itself add descriptors. map_key identifies this exact state of
    // the map and is what exit_boot_services expects.
    efi_status (*get_memory_map)(uint64_t* memory_map_size, efi_memory_descriptor* memory_map,
                                 uint64_t* map_key, uint64_t* descriptor_size,
                                 uint32_t* descriptor_version);
    efi_status (*allocate_pool)(efi_memory_type pool_type, uint64_t size, void** buffer);
    efi_status (*free_pool)(void* buffer);
    efi_status (*create_event)(uint32_t type, efi_tpl notify_tpl, efi_event_notify notify_function,
                               void* notify_context, efi_event* event);
    // Replaces any earlier setting of the same timer event.
    efi_status (*set_timer)(efi_event event, efi_timer_delay type, uint64_t trigger_time);
    // Blocks until one event is signalled and stores its position in the array through index.
    efi_status (*wait_for_event)(uint64_t number_of_events, efi_event* event, uint64_t* index);
    efi_status (*signal_event)(efi_event event);
    efi_status (*close_event)(efi_event event);
    efi_status (*check_event)(efi_event event);
    // Pass the address of a null handle to have a new one created; an existing handle gains the
    // protocol.
    efi_status (*install_protocol_interface)(efi_handle* handle, const efi_guid* protocol,
                                             efi_interface_type interface_type, void* interface);
    efi_status (*reinstall_protocol_interface)(efi_handle handle, const efi_guid* protocol,
                                               void* old_interface, void* new_interface);
    efi_status (*uninstall_protocol_interface)(efi_handle handle, const efi_guid* protocol,
                                               void* interface);
    efi_status (*handle_protocol)(efi_handle handle, const efi_guid* protocol, void** interface);
    // Holds the slot at offset 160; without it the members after it would each shift by 8 bytes.
    void* reserved;
    efi_status (*register_protocol_notify)(const efi_guid* protocol, efi_event event,
                                           void** registration);
    // buffer_size is in bytes, not handles: a result of 24 means three handles.
    efi_status (*locate_handle)(efi_locate_search_type search_type, const efi_guid* protocol,
                                void* search_key, uint64_t* buffer_size, efi_handle* buffer);
    // Finds the closest device on the path that carries the protocol, and moves device_path on to
    // the unmatched remainder, so keep a copy of the original pointer.
    efi_status (*locate_device_path)(const efi_guid* protocol,
                                     efi_device_path_protocol** device_path, efi_handle* device);
    // A null table removes the entry for the GUID.
    efi_status (*install_configuration_table)(const efi_guid* guid, void* table);
    // With a source_buffer the image is taken from memory; with null it is read through
    // device_path. Loading does not run the image, which is left to start_image.
    efi_status (*load_image)(boolean boot_policy, efi_handle parent_image_handle,
                             efi_device_path_protocol* device_path, void* source_buffer,
                             uint64_t source_size, efi_handle* image_handle);
    // Returns when the started image returns or calls exit. Exit data, when present, is the
    // caller's to free with free_pool.
    efi_status (*start_image)(efi_handle image_handle, uint64_t* exit_data_size,
                              char16** exit_data);
    efi_status (*exit)(efi_handle image_handle, efi_status exit_status, uint64_t exit_data_size,
                       char16* exit_data);
    efi_status (*unload_image)(efi_handle image_handle);
    // Fails if the memory map has changed since map_key was obtained. The caller must then fetch a
    // fresh map and retry, using only memory services, because a failed attempt may already have
    // shut down part of the firmware.
    efi_status (*exit_boot_services)(efi_handle image_handle, uint64_t map_key);
    efi_status (*get_next_monotonic_count)(uint64_t* count);
    efi_status (*stall)(uint64_t microseconds);
    // timeout is in seconds, and 0 switches the watchdog off.
    efi_status (*set_watchdog_timer)(uint64_t timeout, uint64_t watchdog_code, uint64_t data_size,
                                     char16* watchdog_data);
    efi_status (*connect_controller)(efi_handle controller_handle, efi_handle* driver_image_handle,
                                     efi_device_path_protocol* remaining_device_path,
                                     boolean recursive);
    efi_status (*disconnect_controller)(efi_handle controller_handle,
                                        efi_handle driver_image_handle, efi_handle child_handle);
    // agent_handle and controller_handle record who uses the interface, and close_protocol must be
    // given the same pair.
    efi_status (*open_protocol)(efi_handle handle, const efi_guid* protocol, void** interface,
                                efi_handle agent_handle, efi_handle controller_handle,
                                uint32_t attributes);
    efi_status (*close_protocol)(efi_handle handle, const efi_guid* protocol,
                                 efi_handle agent_handle, efi_handle controller_handle);
    efi_status (*open_protocol_information)(efi_handle handle, const efi_guid* protocol,
                                            efi_open_protocol_information_entry** entry_buffer,
                                            uint64_t* entry_count);
    efi_status (*protocols_per_handle)(efi_handle handle, efi_guid*** protocol_buffer,
                                       uint64_t* protocol_buffer_count);
    // Allocates the handle array itself, which spares the caller the two-step sizing of
    // locate_handle; free it with free_pool.
    efi_status (*locate_handle_buffer)(efi_locate_search_type search_type,
                                       const efi_guid* protocol, void* search_key,
                                       uint64_t* no_handles, efi_handle** buffer);
    // Returns the first matching interface only, so use locate_handle_buffer where several devices
    // may offer the protocol.
    efi_status (*locate_protocol)(const efi_guid* protocol, void* registration, void** interface);
    // The arguments are pairs of GUID pointer and interface pointer, ended by a null GUID pointer.
    // Either the whole list is installed or none of it.
    efi_status (*install_multiple_protocol_interfaces)(efi_handle* handle, ...);
    efi_status (*uninstall_multiple_protocol_interfaces)(efi_handle handle, ...);
    efi_status (*calculate_crc32)(const void* data, uint64_t data_size, uint32_t* crc32);
    // Copes with overlapping ranges, as memmove does.
    void (*copy_mem)(void* destination, const void* source, uint64_t length);
    // The size comes before the value, the reverse of memset, and swapped arguments would still
    // compile.
    void (*set_mem)(void* buffer, uint64_t size, uint8_t value);
    // A null event_group gives the behaviour of create_event; events of one group are signalled
    // together.
    efi_status (*create_event_ex)(uint32_t type, efi_tpl notify_tpl,
                                  efi_event_notify notify_function, const void* notify_context,
                                  const efi_guid* event_group, efi_event* event);
};
// The header takes 24 bytes and two 8-byte slots precede this one: 24 + 16 = 40. The other offsets
// follow the same way.
static_assert(offsetof(efi_boot_services, allocate_pages) == 40);
static_assert(offsetof(efi_boot_services, handle_protocol) == 152);
static_assert(offsetof(efi_boot_services, install_configuration_table) == 192);
static_assert(offsetof(efi_boot_services, exit_boot_services) == 232);
static_assert(offsetof(efi_boot_services, locate_protocol) == 320);
static_assert(offsetof(efi_boot_services, copy_mem) == 352);
static_assert(offsetof(efi_boot_services, get_memory_map) == 56);
static_assert(offsetof(efi_boot_services, allocate_pool) == 64);
static_assert(offsetof(efi_boot_services, free_pool) == 72);
static_assert(offsetof(efi_boot_services, create_event) == 80);
static_assert(offsetof(efi_boot_services, set_timer) == 88);
static_assert(offsetof(efi_boot_services, wait_for_event) == 96);
static_assert(offsetof(efi_boot_services, close_event) == 112);
static_assert(offsetof(efi_boot_services, install_protocol_interface) == 128);
static_assert(offsetof(efi_boot_services, locate_device_path) == 184);
static_assert(offsetof(efi_boot_services, stall) == 248);
static_assert(offsetof(efi_boot_services, disconnect_controller) == 272);
static_assert(offsetof(efi_boot_services, open_protocol) == 280);
static_assert(offsetof(efi_boot_services, locate_handle_buffer) == 312);
static_assert(offsetof(efi_boot_services, set_mem) == 360);
static_assert(offsetof(efi_boot_services, create_event_ex) == 368);
static_assert(sizeof(efi_boot_services) == 376);

struct efi_time_capabilities {
    uint32_t resolution;
    uint32_t accuracy;
    boolean sets_to_zero;
};
static_assert(sizeof(efi_time_capabilities) == 12);

struct efi_capsule_header;
enum efi_reset_type : uint32_t { EfiResetCold = 0, EfiResetWarm = 1, EfiResetShutdown = 2 };

// Remains callable after exit_boot_services, unlike efi_boot_services.
struct efi_runtime_services {
    efi_table_header hdr;
    efi_status (*get_time)(efi_time* time, efi_time_capabilities* capabilities);
    efi_status (*set_time)(efi_time* time);
    efi_status (*get_wakeup_time)(boolean* enabled, boolean* pending, efi_time* time);
    efi_status (*set_wakeup_time)(boolean enable, efi_time* time);
    // Takes a map whose virtual_start fields the caller has filled in. It works once per boot, and
    // only after boot services have ended.
    efi_status (*set_virtual_address_map)(uint64_t memory_map_size, uint64_t descriptor_size,
                                          uint32_t descriptor_version,
                                          efi_memory_descriptor* virtual_map);
    efi_status (*convert_pointer)(uint64_t debug_disposition, void** address);
    // data_size holds the capacity on entry and the real size on return, also when the buffer is
    // too small.
    efi_status (*get_variable)(const char16* variable_name, const efi_guid* vendor_guid,
                               uint32_t* attributes, uint64_t* data_size, void* data);
    // Start with an empty name and feed each returned name and GUID back in; a not-found status
    // ends the walk.
    efi_status (*get_next_variable_name)(uint64_t* variable_name_size, char16* variable_name,
                                         efi_guid* vendor_guid);
    // A data_size of 0 deletes the variable, unless an append is requested.
    efi_status (*set_variable)(const char16* variable_name, const efi_guid* vendor_guid,
                               uint32_t attributes, uint64_t data_size, const void* data);
    efi_status (*get_next_high_monotonic_count)(uint32_t* high_count);
    // Does not return, so anything that must persist has to be written beforehand.
    void (*reset_system)(efi_reset_type reset_type, efi_status reset_status, uint64_t data_size,
                         void* reset_data);
    efi_status (*update_capsule)(efi_capsule_header** capsule_header_array, uint64_t capsule_count,
                                 efi_physical_address scatter_gather_list);
    efi_status (*query_capsule_capabilities)(efi_capsule_header** capsule_header_array,
                                             uint64_t capsule_count, uint64_t* maximum_capsule_size,
                                             efi_reset_type* reset_type);
    efi_status (*query_variable_info)(uint32_t attributes, uint64_t* maximum_variable_storage_size,
                                      uint64_t* remaining_variable_storage_size,
                                      uint64_t* maximum_variable_size);
};
static_assert(offsetof(efi_runtime_services, set_virtual_address_map) == 56);
static_assert(offsetof(efi_runtime_services, get_variable) == 72);
static_assert(offsetof(efi_runtime_services, set_variable) == 88);
static_assert(offsetof(efi_runtime_services, reset_system) == 104);
static_assert(offsetof(efi_runtime_services, query_variable_info) == 128);
static_assert(sizeof(efi_runtime_services) == 136);

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// Requires EFI_VARIABLE_BOOTSERVICE_ACCESS as well; a persistent variable visible to the running
// system uses 0x1 + 0x2 + 0x4 = 0x7.
constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

constexpr uint32_t EFI_VARIABLE_HARDWARE_ERROR_RECORD = 0x8;
constexpr uint32_t EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x20;
constexpr uint32_t EFI_VARIABLE_APPEND_WRITE = 0x40;

constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;
constexpr uint64_t EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;
constexpr uint64_t EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;

// Scan codes of efi_input_key (UEFI 2.10, table 12.4); printable keys have 0.
constexpr uint16_t SCAN_NULL = 0x00;
constexpr uint16_t SCAN_UP = 0x01;
constexpr uint16_t SCAN_DOWN = 0x02;
constexpr uint16_t SCAN_ESC = 0x17;

// Entries are found by comparing vendor_guid, which also determines how to interpret vendor_table.
struct efi_configuration_table {
    efi_guid vendor_guid;
    void* vendor_table;
};
static_assert(sizeof(efi_configuration_table) == 24);

// The console members and boot_services stop being usable once boot services have ended.
struct efi_system_table {
    efi_table_header hdr;
    char16* firmware_vendor;
    // Four bytes of padding follow, which put the next handle at 40 and not 36.
    uint32_t firmware_revision;
    efi_handle console_in_handle;
    efi_simple_text_input_protocol* con_in;
    efi_handle console_out_handle;
    efi_simple_text_output_protocol* con_out;
    efi_handle standard_error_handle;
    efi_simple_text_output_protocol* std_err;
    efi_runtime_services* runtime_services;
    efi_boot_services* boot_services;
    // The only bound on configuration_table, which has no terminating entry.
    uint64_t number_of_table_entries;
    efi_configuration_table* configuration_table;
};
static_assert(offsetof(efi_system_table, firmware_vendor) == 24);
static_assert(offsetof(efi_system_table, firmware_revision) == 32);
static_assert(offsetof(efi_system_table, console_in_handle) == 40);
static_assert(offsetof(efi_system_table, con_in) == 48);
static_assert(offsetof(efi_system_table, console_out_handle) == 56);
static_assert(offsetof(efi_system_table, con_out) == 64);
static_assert(offsetof(efi_system_table, std_err) == 80);
static_assert(offsetof(efi_system_table, runtime_services) == 88);
static_assert(offsetof(efi_system_table, boot_services) == 96);
static_assert(offsetof(efi_system_table, number_of_table_entries) == 104);
static_assert(offsetof(efi_system_table, configuration_table) == 112);
static_assert(sizeof(efi_system_table) == 120);

}  // extern "C"
