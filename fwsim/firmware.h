#pragma once
// The simulated firmware: a hosted model of UEFI boot services, runtime
// services and the console that the native build of the boot stub runs against.
// One instance is current at a time; the service tables hold plain functions
// that forward to it. See fwsim/README.md for the test-side API.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boot/efi/device_path.h"
#include "boot/efi/efi_types.h"
#include "boot/efi/loaded_image.h"
#include "boot/efi/memory.h"
#include "boot/efi/system_table.h"

namespace fwsim {

// A region of the simulated physical address space as the test lays it out.
struct region {
    uint32_t type;
    uint64_t start;
    uint64_t pages;
    uint64_t attribute;
};

// One entry of the protocol database on a handle.
struct protocol_entry {
    efi_guid guid;
    void* interface;
};

// A recorded DisconnectController call.
struct disconnect_call {
    efi_handle controller;
    efi_handle driver;
    efi_handle child;
};

// A recorded SetVirtualAddressMap call: the map as passed, copied.
struct virtual_map_call {
    uint64_t memory_map_size;
    uint64_t descriptor_size;
    uint32_t descriptor_version;
    std::vector<uint8_t> map;
    // The i-th descriptor of the copied map (copied out: the stride need not keep it aligned).
    efi_memory_descriptor descriptor(size_t i) const {
        efi_memory_descriptor d;
        std::memcpy(&d, map.data() + i * descriptor_size, sizeof d);
        return d;
    }
    size_t count() const { return descriptor_size ? map.size() / descriptor_size : 0; }
};

// A variable in the simulated store.
struct variable {
    uint32_t attributes;
    std::vector<uint8_t> data;
};

// A recorded SetVariable call.
struct set_variable_call {
    std::u16string name;
    efi_guid guid;
    uint32_t attributes;
    std::vector<uint8_t> data;
    efi_status status;
};

// A freed pool's bytes at the moment of FreePool (to check e.g. that secrets
// were wiped before their memory went back).
struct freed_pool {
    void* address;
    uint32_t type;
    std::vector<uint8_t> bytes;
};

// A key press the ConIn stub delivers once the virtual clock reaches `at`.
struct scripted_key {
    efi_input_key key;
    uint64_t at;  // virtual time in 100 ns units
};

struct options {
    // Lay out the default map (see README) at construction.
    bool default_layout = true;
    uint64_t descriptor_size = 48;
    uint32_t descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
    // Back allocated pages with host memory at their address. Off: pages are
    // bookkeeping only (any address layout works, nothing may touch them).
    bool back_memory = true;
    // AllocatePool refuses larger requests with EFI_OUT_OF_RESOURCES.
    uint64_t pool_limit = 1ull << 36;
};

class firmware {
public:
    explicit firmware(const options& opts = {});
    ~firmware();
    firmware(const firmware&) = delete;
    firmware& operator=(const firmware&) = delete;

    // The current instance (the one the service tables forward to), or null.
    // Instances nest: a new one becomes current, and its destruction makes the
    // previous one current again.
    static firmware* current();

    efi_system_table* system_table() { return &system_table_; }
    efi_boot_services* boot_services() { return &boot_services_; }
    efi_runtime_services* runtime_services() { return &runtime_services_; }
    efi_handle image_handle() const { return image_handle_; }
    // The loaded-image protocol installed on image_handle().
    efi_loaded_image_protocol* loaded_image() { return &loaded_image_; }
    // Load options as the firmware passes them: UTF-16 units plus a NUL, size in
    // bytes including the NUL (an empty text gives no options at all).
    void set_load_options(const std::u16string& text);

    // ---- Call log, hooks and failure injection --------------------------------
    // Every firmware call is recorded under its kind ("AllocatePool",
    // "ConOut.OutputString", "Rng.GetRNG", ...). Protocol simulations call
    // enter() at the top of each member and return its status when it is an error.
    [[nodiscard]] efi_status enter(const char* kind);
    // Same for runtime services: they stay callable after ExitBootServices.
    [[nodiscard]] efi_status enter_runtime(const char* kind);
    // Fail the n-th call (1-based, counted from construction) of a kind.
    void fail(const std::string& kind, uint64_t n, efi_status status);
    // Fail the n-th and every later call of a kind.
    void fail_from(const std::string& kind, uint64_t n, efi_status status);
    // Run fn just before the n-th call of a kind is handled (after it is logged).
    void before_call(const std::string& kind, uint64_t n, std::function<void()> fn);
    const std::vector<std::string>& call_log() const { return log_; }
    uint64_t calls(const std::string& kind) const;
    // Every (kind, n) of the log whose call can report a status, in order: the
    // points a fault sweep fails one by one.
    std::vector<std::pair<std::string, uint64_t>> fault_points() const;
    // Declare a kind that returns no status (never offered by fault_points).
    void mark_infallible(const std::string& kind) { infallible_.insert(kind); }
    // Problems found while running (calls after exit, calls between the keyed
    // GetMemoryMap and ExitBootServices, bad frees, unimplemented services).
    const std::vector<std::string>& violations() const { return violations_; }
    void clear_violations() { violations_.clear(); }
    void violation(std::string what);

    // ---- Handles and protocols -------------------------------------------------
    efi_handle create_handle();
    void install(efi_handle handle, const efi_guid& guid, void* interface);
    void uninstall(efi_handle handle, const efi_guid& guid);
    void* protocol(efi_handle handle, const efi_guid& guid) const;
    bool valid_handle(efi_handle handle) const;
    std::vector<efi_handle> handles_with(const efi_guid& guid) const;
    const std::vector<disconnect_call>& disconnects() const { return disconnects_; }
    // Replace the LocateDevicePath search (default: longest device-path prefix
    // among handles carrying the protocol).
    std::function<efi_status(const efi_guid*, efi_device_path_protocol**, efi_handle*)>
        locate_device_path_hook;

    // ---- Memory ----------------------------------------------------------------
    void clear_map();
    // Add a region to the map (pages of 4 KiB). Attribute 0 takes the default
    // for the type (WB for RAM types, plus RUNTIME for runtime types, UC for MMIO).
    void add_region(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute = 0);
    void set_descriptor_size(uint64_t size) { descriptor_size_ = size; }
    void set_descriptor_version(uint32_t version) { descriptor_version_ = version; }
    uint64_t descriptor_size() const { return descriptor_size_; }
    uint64_t map_key() const { return map_key_; }
    // The current map as the firmware would report it.
    std::vector<region> memory_map() const;
    // Split existing regions so the map holds k more descriptors, changing the key.
    void grow_map(unsigned k);
    // Make host memory back [start, start + pages * 4 KiB) so tests can read it.
    bool back(uint64_t start, uint64_t pages);
    // Allocation records currently live.
    size_t live_page_allocations() const { return pages_.size(); }
    // Every live page allocation: start address -> pages.
    std::map<uint64_t, uint64_t> page_allocations() const {
        std::map<uint64_t, uint64_t> out;
        for (const auto& [start, record] : pages_) out[start] = record.pages;
        return out;
    }
    size_t live_pools() const { return pools_.size(); }
    // Type of a live pool, or nullopt.
    std::optional<uint32_t> pool_type(const void* p) const;
    std::optional<uint32_t> pages_type(uint64_t address) const;
    const std::vector<freed_pool>& freed_pools() const { return freed_pools_; }
    // Allocations made by the firmware itself or by a test (a table left by an
    // earlier loader, a protocol's buffers): on the ledger, not in the call log.
    void* make_pool(uint32_t type, uint64_t size);
    uint64_t make_pages(uint32_t type, uint64_t pages, uint64_t address = 0);  // 0: anywhere

    // ---- Configuration tables --------------------------------------------------
    // Test-side install (not logged; does not count as a call).
    void add_config_table(const efi_guid& guid, void* table);
    // Takes the entry out (not logged); nothing when absent.
    void remove_config_table(const efi_guid& guid);
    void* config_table(const efi_guid& guid) const;
    size_t config_table_count() const { return tables_.size(); }

    // ---- Variables --------------------------------------------------------------
    void set_variable(const std::u16string& name, const efi_guid& guid, uint32_t attributes,
                      std::vector<uint8_t> data);
    const variable* find_variable(const std::u16string& name, const efi_guid& guid) const;
    const std::vector<set_variable_call>& set_variable_calls() const { return set_calls_; }

    // ---- Console ----------------------------------------------------------------
    // Each OutputString call's UTF-16 units (without the terminating NUL).
    const std::vector<std::u16string>& con_out() const { return con_out_; }
    // All output as UTF-8 (code points above 0x7f written as UTF-8).
    std::string con_out_text() const;
    void push_key(efi_input_key key, uint64_t at = 0);
    efi_simple_text_output_protocol* con_out_protocol() { return &con_out_protocol_; }
    efi_simple_text_input_protocol* con_in_protocol() { return &con_in_protocol_; }

    // ---- Virtual clock and events ----------------------------------------------
    uint64_t now() const { return now_; }  // 100 ns units
    void advance(uint64_t ticks) { now_ += ticks; }
    size_t live_events() const { return events_.size(); }

    // ---- Exit and runtime ------------------------------------------------------
    // The next n ExitBootServices calls answer EFI_INVALID_PARAMETER as if the
    // key were stale; each also changes the map (one more descriptor).
    void exit_stale(unsigned n) { stale_exits_ = n; }
    bool boot_services_exited() const { return exited_; }
    uint64_t copy_mem_calls() const { return calls("CopyMem"); }
    uint64_t set_mem_calls() const { return calls("SetMem"); }
    const std::vector<virtual_map_call>& virtual_map_calls() const { return svam_calls_; }

    // ---- Ledger ----------------------------------------------------------------
    // Resources of protocol simulations (open files, ...): acquire and release
    // by kind and identity. A release of something not held is a violation.
    void ledger_acquire(const std::string& kind, const void* id);
    void ledger_release(const std::string& kind, const void* id);
    // Declare what a scenario legitimately leaves behind.
    void leave_pool(const void* p);
    void leave_pages(uint64_t address);
    void leave_type(uint32_t memory_type);  // every allocation of this type
    void leave_tables();  // allocations that installed tables point into
    // Everything wrong: violations, leaks, dangling tables. Empty when clean.
    std::vector<std::string> ledger_report() const;
    // GoogleTest check: adds a failure per problem; true when clean.
    bool expect_clean() const;
    // Release every live allocation (for tests that provoke leaks on purpose).
    void release_all();

    // ---- Service implementations (called by the table trampolines) ----------
    efi_status allocate_pages(efi_allocate_type type, efi_memory_type memory_type,
                              uint64_t pages, efi_physical_address* memory);
    efi_status free_pages(efi_physical_address memory, uint64_t pages);
    efi_status get_memory_map(uint64_t* size, efi_memory_descriptor* map, uint64_t* key,
                              uint64_t* descriptor_size, uint32_t* descriptor_version);
    efi_status allocate_pool(efi_memory_type type, uint64_t size, void** buffer);
    efi_status free_pool(void* buffer);
    efi_status create_event(uint32_t type, efi_tpl tpl, efi_event_notify fn, void* ctx,
                            efi_event* event);
    efi_status set_timer(efi_event event, efi_timer_delay type, uint64_t trigger);
    efi_status wait_for_event(uint64_t n, efi_event* events, uint64_t* index);
    efi_status signal_event(efi_event event);
    efi_status close_event(efi_event event);
    efi_status check_event(efi_event event);
    efi_status install_protocol_interface(efi_handle* handle, const efi_guid* guid,
                                          efi_interface_type type, void* interface);
    efi_status uninstall_protocol_interface(efi_handle handle, const efi_guid* guid,
                                            void* interface);
    efi_status handle_protocol(efi_handle handle, const efi_guid* guid, void** interface);
    efi_status locate_handle(efi_locate_search_type type, const efi_guid* guid, void* key,
                             uint64_t* size, efi_handle* buffer);
    efi_status locate_device_path(const efi_guid* guid, efi_device_path_protocol** path,
                                  efi_handle* device);
    efi_status install_configuration_table(const efi_guid* guid, void* table);
    efi_status exit_boot_services(efi_handle image, uint64_t key);
    efi_status stall(uint64_t microseconds);
    efi_status set_watchdog_timer(uint64_t timeout, uint64_t code, uint64_t size, char16* data);
    efi_status disconnect_controller(efi_handle controller, efi_handle driver, efi_handle child);
    efi_status open_protocol(efi_handle handle, const efi_guid* guid, void** interface,
                             efi_handle agent, efi_handle controller, uint32_t attributes);
    efi_status close_protocol(efi_handle handle, const efi_guid* guid, efi_handle agent,
                              efi_handle controller);
    efi_status locate_handle_buffer(efi_locate_search_type type, const efi_guid* guid,
                                    void* key, uint64_t* count, efi_handle** buffer);
    efi_status locate_protocol(const efi_guid* guid, void* registration, void** interface);
    efi_status calculate_crc32(const void* data, uint64_t size, uint32_t* crc);
    void copy_mem(void* destination, const void* source, uint64_t length);
    void set_mem(void* buffer, uint64_t size, uint8_t value);
    efi_status get_variable(const char16* name, const efi_guid* guid, uint32_t* attributes,
                            uint64_t* size, void* data);
    efi_status set_variable_service(const char16* name, const efi_guid* guid,
                                    uint32_t attributes, uint64_t size, const void* data);
    efi_status set_virtual_address_map(uint64_t size, uint64_t descriptor_size,
                                       uint32_t version, efi_memory_descriptor* map);
    efi_status output_string(const char16* string);
    efi_status read_key_stroke(efi_input_key* key);
    void unimplemented(const char* name);

private:
    struct handle_record {
        std::vector<protocol_entry> protocols;
    };
    struct event_record {
        uint32_t type;
        efi_event_notify notify;
        void* context;
        bool signalled = false;
        uint64_t deadline = 0;  // 0: no timer armed
        uint64_t period = 0;
    };
    struct pool_record {
        uint32_t type;
        uint64_t size;
    };
    struct pages_record {
        uint32_t type;
        uint64_t pages;
        bool backed;
    };
    struct table_entry {
        efi_guid guid;
        void* table;
        bool dangling;  // its memory was freed while installed
    };
    struct injection {
        uint64_t from;
        bool once;
        efi_status status;
    };

    void map_changed() { ++map_key_; }
    efi_status check_boot_call(const char* kind, bool runtime);
    void sync_tables();
    void mark_dangling(uintptr_t begin, uintptr_t end);
    bool carve(uint64_t start, uint64_t pages, uint32_t type);
    void uncarve(uint64_t start, uint64_t pages);
    std::optional<uint64_t> find_free(uint64_t pages, uint64_t max_address) const;
    bool in_conventional(uint64_t start, uint64_t pages, bool allow_soft_reserved) const;
    void normalise_map();
    bool map_host(uint64_t start, uint64_t pages);
    efi_status do_allocate_pages(efi_allocate_type type, efi_memory_type memory_type,
                                 uint64_t pages, efi_physical_address* memory);
    efi_status do_allocate_pool(uint32_t type, uint64_t size, void** buffer);
    void unmap_host(uint64_t start, uint64_t pages);
    void update_key_event();
    bool event_ready(event_record& e);

    firmware* previous_ = nullptr;
    bool back_memory_ = true;
    efi_system_table system_table_{};
    efi_boot_services boot_services_{};
    efi_runtime_services runtime_services_{};
    efi_simple_text_output_protocol con_out_protocol_{};
    efi_simple_text_output_mode con_out_mode_{};
    efi_simple_text_input_protocol con_in_protocol_{};
    efi_loaded_image_protocol loaded_image_{};
    std::u16string load_options_;
    std::u16string vendor_;
    efi_handle image_handle_ = nullptr;
    efi_handle con_out_handle_ = nullptr;
    efi_handle con_in_handle_ = nullptr;

    std::vector<std::string> log_;
    std::map<std::string, uint64_t> counts_;
    std::map<std::string, std::vector<injection>> injections_;
    std::map<std::string, std::map<uint64_t, std::vector<std::function<void()>>>> hooks_;
    std::set<std::string> infallible_;
    std::vector<std::string> violations_;

    std::vector<std::unique_ptr<handle_record>> handles_;
    std::vector<disconnect_call> disconnects_;

    std::vector<region> regions_;  // sorted by start, adjacent equal regions merged
    uint64_t descriptor_size_;
    uint64_t pool_limit_;
    uint32_t descriptor_version_;
    uint64_t map_key_ = 1;
    std::map<uint64_t, pages_record> pages_;   // live page allocations by address
    std::set<std::pair<uint64_t, uint64_t>> freed_pages_;  // (address, pages) freed
    std::map<uint64_t, uint64_t> host_backed_;  // start -> pages mmapped for us
    std::map<void*, pool_record> pools_;
    std::set<void*> freed_pool_addresses_;
    std::vector<freed_pool> freed_pools_;
    std::map<uint64_t, size_t> key_log_index_;  // map key -> log index of its GetMemoryMap

    std::vector<table_entry> tables_;
    std::vector<efi_configuration_table> table_array_;

    std::map<std::pair<std::u16string, std::string>, variable> variables_;
    std::vector<set_variable_call> set_calls_;

    std::vector<std::u16string> con_out_;
    std::vector<scripted_key> keys_;
    efi_event key_event_ = nullptr;
    std::unique_ptr<event_record> key_event_record_;

    uint64_t now_ = 0;
    std::map<efi_event, std::unique_ptr<event_record>> events_;

    unsigned stale_exits_ = 0;
    bool exited_ = false;
    bool virtual_mode_ = false;
    std::vector<virtual_map_call> svam_calls_;

    std::map<std::string, std::set<const void*>> resources_;
    std::set<const void*> left_pools_;
    std::set<uint64_t> left_pages_;
    std::set<uint32_t> left_types_;
    bool leave_tables_ = false;
};

// Text of a status for messages ("EFI_NOT_FOUND").
std::string status_name(efi_status status);
// GUID in registry form.
std::string guid_text(const efi_guid& guid);
// Build a UTF-16 string from ASCII/UTF-8 text.
std::u16string u16(const std::string& text);

}  // namespace fwsim
