// The simulated firmware's core: service tables, handle database, memory map
// and pages, pools, configuration tables, variables, console, events, the exit
// from boot services and the ledger.
#include "fwsim/firmware.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "boot/efi/guids.h"

namespace fwsim {
namespace {

// Firmware calls arrive through plain function pointers with no context argument, so this pointer
// names the instance that serves them. A trampoline fetches it with cur() and forwards to a
// method, where enter() or enter_runtime() logs the call, runs hooks and applies injected errors
// before the method touches the instance's state. The constructor stores itself here and keeps the
// old value in previous_; the destructor puts that back, so nested instances must be destroyed in
// reverse order of creation. Nothing here takes a lock, so calls belong on one thread.
firmware* current_instance = nullptr;

// Aborts when no instance exists: with no firmware object there is no violation list to write to
// and no sensible status to return.
firmware& cur() {
    if (current_instance == nullptr) {
        std::fprintf(stderr, "fwsim: firmware service called with no simulated firmware\n");
        std::abort();
    }
    return *current_instance;
}

constexpr uint64_t PAGE = EFI_PAGE_SIZE;
// Callers that forget to initialise memory read 0xaf bytes instead of zeros, so the mistake shows
// up in a test.
constexpr uint8_t FILL = 0xaf;  // fresh pages and pools are not zero on real firmware
// Caps the fill at 64 MiB. Page ranges are mapped with MAP_NORESERVE, so writing a pattern over a
// huge allocation would force the host to commit it in full; bytes past the cap keep whatever the
// host provides.
constexpr uint64_t FILL_LIMIT = 64ull << 20;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text longer than 511 characters is cut by vsnprintf, which still terminates the buffer.
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Takes the raw bytes of the GUID as a string, which gives the variable map an ordered key without
// a comparison operator for efi_guid. The string may contain zero bytes, so its length matters.
std::string guid_key(const efi_guid& g) {
    return std::string(reinterpret_cast<const char*>(&g), sizeof g);
}

// Decides which types a caller may ask for. Conventional memory is what allocations are carved
// from and cannot be requested as a result, and values from EfiMaxMemoryType up to 0x6fffffff are
// refused, while 0x80000001 passes as an OS-loader type.
bool valid_memory_type(uint32_t type) {
    if (type >= 0x70000000u) return true;  // OEM and OS-loader ranges
    return type < EfiMaxMemoryType && type != EfiConventionalMemory &&
           type != EfiPersistentMemory && type != EfiUnacceptedMemoryType;
}

// Bitwise reflected CRC-32, the checksum UEFI table headers use. The nine ASCII bytes 123456789
// give 0xcbf43926, and a size of 0 gives 0.
uint32_t crc32(const void* data, size_t size) {
    uint32_t crc = 0xffffffffu;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The checksum covers the header that contains it, so the field has to be zero while the sum is
// taken. Any later write to a sealed table must be followed by another seal, or a caller that
// verifies the header will reject it.
void seal(efi_table_header& hdr, void* table, size_t size) {
    hdr.crc32 = 0;
    hdr.crc32 = crc32(table, size);
}

// ---- Trampolines: the function pointers in the tables ----------------------

efi_tpl bs_raise_tpl(efi_tpl tpl) {
    (void)cur().enter("RaiseTPL");
    // No task priority is tracked: the requested level comes back in place of the previous one,
    // and RestoreTPL merely counts the call.
    return tpl;
}
void bs_restore_tpl(efi_tpl) { (void)cur().enter("RestoreTPL"); }
efi_status bs_allocate_pages(efi_allocate_type t, efi_memory_type m, uint64_t n,
                             efi_physical_address* a) {
    return cur().allocate_pages(t, m, n, a);
}
efi_status bs_free_pages(efi_physical_address a, uint64_t n) { return cur().free_pages(a, n); }
efi_status bs_get_memory_map(uint64_t* s, efi_memory_descriptor* m, uint64_t* k, uint64_t* d,
                             uint32_t* v) {
    return cur().get_memory_map(s, m, k, d, v);
}
efi_status bs_allocate_pool(efi_memory_type t, uint64_t s, void** b) {
    return cur().allocate_pool(t, s, b);
}
efi_status bs_free_pool(void* b) { return cur().free_pool(b); }
efi_status bs_create_event(uint32_t t, efi_tpl tpl, efi_event_notify f, void* c, efi_event* e) {
    return cur().create_event(t, tpl, f, c, e);
}
efi_status bs_set_timer(efi_event e, efi_timer_delay t, uint64_t v) {
    return cur().set_timer(e, t, v);
}
efi_status bs_wait_for_event(uint64_t n, efi_event* e, uint64_t* i) {
    return cur().wait_for_event(n, e, i);
}
efi_status bs_signal_event(efi_event e) { return cur().signal_event(e); }
efi_status bs_close_event(efi_event e) { return cur().close_event(e); }
efi_status bs_check_event(efi_event e) { return cur().check_event(e); }
efi_status bs_install_protocol_interface(efi_handle* h, const efi_guid* g, efi_interface_type t,
                                         void* i) {
    return cur().install_protocol_interface(h, g, t, i);
}
efi_status bs_reinstall_protocol_interface(efi_handle, const efi_guid*, void*, void*) {
    // Services without a simulation follow this pattern: unimplemented() logs the call and records
    // a violation, so a test fails in expect_clean() even if the caller ignores EFI_UNSUPPORTED.
    cur().unimplemented("ReinstallProtocolInterface");
    return EFI_UNSUPPORTED;
}
efi_status bs_uninstall_protocol_interface(efi_handle h, const efi_guid* g, void* i) {
    return cur().uninstall_protocol_interface(h, g, i);
}
efi_status bs_handle_protocol(efi_handle h, const efi_guid* g, void** i) {
    return cur().handle_protocol(h, g, i);
}
efi_status bs_register_protocol_notify(const efi_guid*, efi_event, void**) {
    cur().unimplemented("RegisterProtocolNotify");
    return EFI_UNSUPPORTED;
}
efi_status bs_locate_handle(efi_locate_search_type t, const efi_guid* g, void* k, uint64_t* s,
                            efi_handle* b) {
    return cur().locate_handle(t, g, k, s, b);
}
efi_status bs_locate_device_path(const efi_guid* g, efi_device_path_protocol** p, efi_handle* d) {
    return cur().locate_device_path(g, p, d);
}
efi_status bs_install_configuration_table(const efi_guid* g, void* t) {
    return cur().install_configuration_table(g, t);
}
efi_status bs_load_image(boolean, efi_handle, efi_device_path_protocol*, void*, uint64_t,
                         efi_handle*) {
    cur().unimplemented("LoadImage");
    return EFI_UNSUPPORTED;
}
efi_status bs_start_image(efi_handle, uint64_t*, char16**) {
    cur().unimplemented("StartImage");
    return EFI_UNSUPPORTED;
}
efi_status bs_exit(efi_handle, efi_status, uint64_t, char16*) {
    cur().unimplemented("Exit");
    return EFI_UNSUPPORTED;
}
efi_status bs_unload_image(efi_handle) {
    cur().unimplemented("UnloadImage");
    return EFI_UNSUPPORTED;
}
efi_status bs_exit_boot_services(efi_handle h, uint64_t k) {
    return cur().exit_boot_services(h, k);
}
efi_status bs_get_next_monotonic_count(uint64_t*) {
    cur().unimplemented("GetNextMonotonicCount");
    return EFI_UNSUPPORTED;
}
efi_status bs_stall(uint64_t us) { return cur().stall(us); }
efi_status bs_set_watchdog_timer(uint64_t t, uint64_t c, uint64_t s, char16* d) {
    return cur().set_watchdog_timer(t, c, s, d);
}
efi_status bs_connect_controller(efi_handle, efi_handle*, efi_device_path_protocol*, boolean) {
    cur().unimplemented("ConnectController");
    return EFI_UNSUPPORTED;
}
efi_status bs_disconnect_controller(efi_handle c, efi_handle d, efi_handle ch) {
    return cur().disconnect_controller(c, d, ch);
}
efi_status bs_open_protocol(efi_handle h, const efi_guid* g, void** i, efi_handle a,
                            efi_handle c, uint32_t at) {
    return cur().open_protocol(h, g, i, a, c, at);
}
efi_status bs_close_protocol(efi_handle h, const efi_guid* g, efi_handle a, efi_handle c) {
    return cur().close_protocol(h, g, a, c);
}
efi_status bs_open_protocol_information(efi_handle, const efi_guid*,
                                        efi_open_protocol_information_entry**, uint64_t*) {
    cur().unimplemented("OpenProtocolInformation");
    return EFI_UNSUPPORTED;
}
efi_status bs_protocols_per_handle(efi_handle, efi_guid***, uint64_t*) {
    cur().unimplemented("ProtocolsPerHandle");
    return EFI_UNSUPPORTED;
}
efi_status bs_locate_handle_buffer(efi_locate_search_type t, const efi_guid* g, void* k,
                                   uint64_t* n, efi_handle** b) {
    return cur().locate_handle_buffer(t, g, k, n, b);
}
efi_status bs_locate_protocol(const efi_guid* g, void* r, void** i) {
    return cur().locate_protocol(g, r, i);
}
efi_status bs_install_multiple_protocol_interfaces(efi_handle*, ...) {
    // The variable arguments are not walked, so no protocol is installed and the handle is left as
    // it was.
    cur().unimplemented("InstallMultipleProtocolInterfaces");
    return EFI_UNSUPPORTED;
}
efi_status bs_uninstall_multiple_protocol_interfaces(efi_handle, ...) {
    cur().unimplemented("UninstallMultipleProtocolInterfaces");
    return EFI_UNSUPPORTED;
}
efi_status bs_calculate_crc32(const void* d, uint64_t s, uint32_t* c) {
    return cur().calculate_crc32(d, s, c);
}
void bs_copy_mem(void* d, const void* s, uint64_t n) { cur().copy_mem(d, s, n); }
void bs_set_mem(void* b, uint64_t n, uint8_t v) { cur().set_mem(b, n, v); }
efi_status bs_create_event_ex(uint32_t, efi_tpl, efi_event_notify, const void*, const efi_guid*,
                              efi_event*) {
    cur().unimplemented("CreateEventEx");
    return EFI_UNSUPPORTED;
}

efi_status rt_get_time(efi_time*, efi_time_capabilities*) {
    cur().unimplemented("GetTime");
    return EFI_UNSUPPORTED;
}
efi_status rt_set_time(efi_time*) {
    cur().unimplemented("SetTime");
    return EFI_UNSUPPORTED;
}
efi_status rt_get_wakeup_time(boolean*, boolean*, efi_time*) {
    cur().unimplemented("GetWakeupTime");
    return EFI_UNSUPPORTED;
}
efi_status rt_set_wakeup_time(boolean, efi_time*) {
    cur().unimplemented("SetWakeupTime");
    return EFI_UNSUPPORTED;
}
efi_status rt_set_virtual_address_map(uint64_t s, uint64_t d, uint32_t v,
                                      efi_memory_descriptor* m) {
    return cur().set_virtual_address_map(s, d, v, m);
}
efi_status rt_convert_pointer(uint64_t, void**) {
    cur().unimplemented("ConvertPointer");
    return EFI_UNSUPPORTED;
}
efi_status rt_get_variable(const char16* n, const efi_guid* g, uint32_t* a, uint64_t* s,
                           void* d) {
    return cur().get_variable(n, g, a, s, d);
}
efi_status rt_get_next_variable_name(uint64_t*, char16*, efi_guid*) {
    cur().unimplemented("GetNextVariableName");
    return EFI_UNSUPPORTED;
}
efi_status rt_set_variable(const char16* n, const efi_guid* g, uint32_t a, uint64_t s,
                           const void* d) {
    return cur().set_variable_service(n, g, a, s, d);
}
efi_status rt_get_next_high_monotonic_count(uint32_t*) {
    cur().unimplemented("GetNextHighMonotonicCount");
    return EFI_UNSUPPORTED;
}
void rt_reset_system(efi_reset_type, efi_status, uint64_t, void*) {
    // Unlike a real reset, this returns to the caller, with the violation as the trace that it was
    // asked for.
    cur().unimplemented("ResetSystem");
}
efi_status rt_update_capsule(efi_capsule_header**, uint64_t, efi_physical_address) {
    cur().unimplemented("UpdateCapsule");
    return EFI_UNSUPPORTED;
}
efi_status rt_query_capsule_capabilities(efi_capsule_header**, uint64_t, uint64_t*,
                                         efi_reset_type*) {
    cur().unimplemented("QueryCapsuleCapabilities");
    return EFI_UNSUPPORTED;
}
efi_status rt_query_variable_info(uint32_t, uint64_t*, uint64_t*, uint64_t*) {
    cur().unimplemented("QueryVariableInfo");
    return EFI_UNSUPPORTED;
}

efi_status out_reset(efi_simple_text_output_protocol*, boolean) {
    // Console calls with no state to keep return the status from enter() directly, so they succeed
    // unless a test injected an error for this name.
    return cur().enter("ConOut.Reset");
}
efi_status out_output_string(efi_simple_text_output_protocol*, const char16* s) {
    return cur().output_string(s);
}
efi_status out_test_string(efi_simple_text_output_protocol*, const char16*) {
    return cur().enter("ConOut.TestString");
}
efi_status out_query_mode(efi_simple_text_output_protocol*, uint64_t mode, uint64_t* c,
                          uint64_t* r) {
    if (efi_status s = cur().enter("ConOut.QueryMode"); s != EFI_SUCCESS) return s;
    // One text mode exists, number 0 with 80 columns and 25 rows; out_set_mode accepts the same
    // single number.
    if (mode != 0) return EFI_UNSUPPORTED;
    *c = 80;
    *r = 25;
    return EFI_SUCCESS;
}
efi_status out_set_mode(efi_simple_text_output_protocol*, uint64_t mode) {
    if (efi_status s = cur().enter("ConOut.SetMode"); s != EFI_SUCCESS) return s;
    return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
efi_status out_set_attribute(efi_simple_text_output_protocol*, uint64_t) {
    return cur().enter("ConOut.SetAttribute");
}
efi_status out_clear_screen(efi_simple_text_output_protocol*) {
    return cur().enter("ConOut.ClearScreen");
}
efi_status out_set_cursor_position(efi_simple_text_output_protocol*, uint64_t, uint64_t) {
    return cur().enter("ConOut.SetCursorPosition");
}
efi_status out_enable_cursor(efi_simple_text_output_protocol*, boolean) {
    return cur().enter("ConOut.EnableCursor");
}
efi_status in_reset(efi_simple_text_input_protocol*, boolean) { return cur().enter("ConIn.Reset"); }
efi_status in_read_key_stroke(efi_simple_text_input_protocol*, efi_input_key* key) {
    return cur().read_key_stroke(key);
}

// Kinds missing from the list count as boot services, console calls included, and are reported
// when used after the exit. A new runtime service that goes through enter() must be added here
// under its exact log name.
bool boot_time_kind(const std::string& kind) {
    static const std::set<std::string> runtime = {
        "GetTime", "SetTime", "GetWakeupTime", "SetWakeupTime", "SetVirtualAddressMap",
        "ConvertPointer", "GetVariable", "GetNextVariableName", "SetVariable",
        "GetNextHighMonotonicCount", "ResetSystem", "UpdateCapsule", "QueryCapsuleCapabilities",
        "QueryVariableInfo"};
    return runtime.count(kind) == 0;
}

}  // namespace

// ---- Construction -------------------------------------------------------------

firmware::firmware(const options& opts)
    : previous_(current_instance),
      back_memory_(opts.back_memory),
      descriptor_size_(opts.descriptor_size),
      pool_limit_(opts.pool_limit),
      descriptor_version_(opts.descriptor_version) {
    // Set before the tables are filled, so a trampoline reached from now on finds this instance.
    current_instance = this;
    // These calls have no status through which to report an error, so fault_points() leaves them
    // out. They are still logged and counted.
    for (const char* k : {"CopyMem", "SetMem", "RaiseTPL", "RestoreTPL"}) infallible_.insert(k);

    auto& bs = boot_services_;
    bs.hdr = {0x56524553544f4f42ull, (2u << 16) | 100u, sizeof bs, 0, 0};
    bs.raise_tpl = bs_raise_tpl;
    bs.restore_tpl = bs_restore_tpl;
    bs.allocate_pages = bs_allocate_pages;
    bs.free_pages = bs_free_pages;
    bs.get_memory_map = bs_get_memory_map;
    bs.allocate_pool = bs_allocate_pool;
    bs.free_pool = bs_free_pool;
    bs.create_event = bs_create_event;
    bs.set_timer = bs_set_timer;
    bs.wait_for_event = bs_wait_for_event;
    bs.signal_event = bs_signal_event;
    bs.close_event = bs_close_event;
    bs.check_event = bs_check_event;
    bs.install_protocol_interface = bs_install_protocol_interface;
    bs.reinstall_protocol_interface = bs_reinstall_protocol_interface;
    bs.uninstall_protocol_interface = bs_uninstall_protocol_interface;
    bs.handle_protocol = bs_handle_protocol;
    bs.register_protocol_notify = bs_register_protocol_notify;
    bs.locate_handle = bs_locate_handle;
    bs.locate_device_path = bs_locate_device_path;
    bs.install_configuration_table = bs_install_configuration_table;
    bs.load_image = bs_load_image;
    bs.start_image = bs_start_image;
    bs.exit = bs_exit;
    bs.unload_image = bs_unload_image;
    bs.exit_boot_services = bs_exit_boot_services;
    bs.get_next_monotonic_count = bs_get_next_monotonic_count;
    bs.stall = bs_stall;
    bs.set_watchdog_timer = bs_set_watchdog_timer;
    bs.connect_controller = bs_connect_controller;
    bs.disconnect_controller = bs_disconnect_controller;
    bs.open_protocol = bs_open_protocol;
    bs.close_protocol = bs_close_protocol;
    bs.open_protocol_information = bs_open_protocol_information;
    bs.protocols_per_handle = bs_protocols_per_handle;
    bs.locate_handle_buffer = bs_locate_handle_buffer;
    bs.locate_protocol = bs_locate_protocol;
    bs.install_multiple_protocol_interfaces = bs_install_multiple_protocol_interfaces;
    bs.uninstall_multiple_protocol_interfaces = bs_uninstall_multiple_protocol_interfaces;
    bs.calculate_crc32 = bs_calculate_crc32;
    bs.copy_mem = bs_copy_mem;
    bs.set_mem = bs_set_mem;
    bs.create_event_ex = bs_create_event_ex;
    // Sealing comes after the last pointer is stored, because the checksum covers the whole table.
    seal(bs.hdr, &bs, sizeof bs);

    auto& rt = runtime_services_;
    rt.hdr = {0x56524553544e5552ull, (2u << 16) | 100u, sizeof rt, 0, 0};
    rt.get_time = rt_get_time;
    rt.set_time = rt_set_time;
    rt.get_wakeup_time = rt_get_wakeup_time;
    rt.set_wakeup_time = rt_set_wakeup_time;
    rt.set_virtual_address_map = rt_set_virtual_address_map;
    rt.convert_pointer = rt_convert_pointer;
    rt.get_variable = rt_get_variable;
    rt.get_next_variable_name = rt_get_next_variable_name;
    rt.set_variable = rt_set_variable;
    rt.get_next_high_monotonic_count = rt_get_next_high_monotonic_count;
    rt.reset_system = rt_reset_system;
    rt.update_capsule = rt_update_capsule;
    rt.query_capsule_capabilities = rt_query_capsule_capabilities;
    rt.query_variable_info = rt_query_variable_info;
    seal(rt.hdr, &rt, sizeof rt);

    con_out_protocol_ = {out_reset,         out_output_string,  out_test_string,
                         out_query_mode,    out_set_mode,       out_set_attribute,
                         out_clear_screen,  out_set_cursor_position, out_enable_cursor,
                         &con_out_mode_};
    con_out_mode_ = {1, 0, 0x07, 0, 0, 1};
    // The key event is kept outside events_. SetTimer, SignalEvent and CloseEvent look events up
    // there and so refuse it, and ledger_report() does not count it as leaked; WaitForEvent and
    // CheckEvent compare against key_event_ explicitly.
    auto key_event = std::make_unique<event_record>();
    key_event->type = 0;
    key_event_ = key_event.get();
    key_event_record_ = std::move(key_event);
    con_in_protocol_ = {in_reset, in_read_key_stroke, key_event_};

    image_handle_ = create_handle();
    con_out_handle_ = create_handle();
    con_in_handle_ = create_handle();
    install(con_out_handle_, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &con_out_protocol_);
    install(con_in_handle_, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &con_in_protocol_);

    vendor_ = u"Tavro simulated firmware";
    auto& st = system_table_;
    st.hdr = {0x5453595320494249ull, (2u << 16) | 100u, sizeof st, 0, 0};
    // The table stores a bare pointer into vendor_, so that string must stay unchanged for as long
    // as the table is in use.
    st.firmware_vendor = vendor_.data();
    st.firmware_revision = 0x10000;
    st.console_in_handle = con_in_handle_;
    st.con_in = &con_in_protocol_;
    st.console_out_handle = con_out_handle_;
    st.con_out = &con_out_protocol_;
    // Standard error shares the console's handle and protocol, so text written to either ends up
    // in con_out_ in call order.
    st.standard_error_handle = con_out_handle_;
    st.std_err = &con_out_protocol_;
    st.runtime_services = &runtime_services_;
    st.boot_services = &boot_services_;
    // Publishes the still empty configuration table list and seals the header, so it has to follow
    // the assignments above.
    sync_tables();

    loaded_image_.revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    loaded_image_.system_table = &system_table_;
    loaded_image_.image_code_type = EfiLoaderCode;
    loaded_image_.image_data_type = EfiLoaderData;
    install(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);

    // The RAM-like regions lie end to end from 0x40000000 to 0x7f100000: for example 0x7c100000
    // plus 0x200 pages of 4 KiB ends at 0x7c300000, where the next one begins. Without this option
    // the map starts empty and the test adds its own regions.
    if (opts.default_layout) {
        add_region(EfiMemoryMappedIO, 0x09000000, 1);
        add_region(EfiReservedMemoryType, 0x40000000, 0x100);
        add_region(EfiConventionalMemory, 0x40100000, (0x7c000000 - 0x40100000) / PAGE);
        add_region(EfiRuntimeServicesCode, 0x7c000000, 0x100);
        add_region(EfiRuntimeServicesData, 0x7c100000, 0x200);
        add_region(EfiConventionalMemory, 0x7c300000, (0x7f000000 - 0x7c300000) / PAGE);
        add_region(EfiBootServicesData, 0x7f000000, 0x100);
    }
}

firmware::~firmware() {
    // release_all() leaves ranges set up by back() mapped, since unmap_host() skips them, so the
    // loop below has to unmap them.
    release_all();
    for (const auto& [start, pages] : host_backed_) munmap(reinterpret_cast<void*>(start), pages * PAGE);
    current_instance = previous_;
}

firmware* firmware::current() { return current_instance; }

// The loaded image points into load_options_, so the text seen by the program changes with the
// next call here. The size is in bytes and includes the terminating zero: two characters give (2 +
// 1) * 2 = 6. Empty text is published as a null pointer with size 0.
void firmware::set_load_options(const std::u16string& text) {
    load_options_ = text;
    if (text.empty()) {
        loaded_image_.load_options = nullptr;
        loaded_image_.load_options_size = 0;
        return;
    }
    loaded_image_.load_options = load_options_.data();
    loaded_image_.load_options_size = static_cast<uint32_t>((text.size() + 1) * sizeof(char16));
}

// ---- Call log, hooks, injection ----------------------------------------------

efi_status firmware::check_boot_call(const char* kind, bool runtime) {
    // Logging comes first, so a call that a hook disturbs or an injection fails still appears in
    // the log and in the counts. exit_boot_services() relies on this when it checks which calls
    // followed the last map read.
    log_.push_back(kind);
    // The count is per kind and starts at 1. It is held in n because a hook may call the same
    // service again and raise the stored count before the injections are checked.
    const uint64_t n = ++counts_[kind];
    if (!runtime && exited_)
        violation(format("%s called after ExitBootServices (call %zu)", kind, log_.size()));
    if (auto h = hooks_.find(kind); h != hooks_.end()) {
        if (auto fns = h->second.find(n); fns != h->second.end()) {
            // The hooks are moved out and erased before they run. They therefore run once, and a
            // hook may register further hooks or call services without disturbing the list being
            // walked.
            auto todo = std::move(fns->second);
            h->second.erase(fns);
            for (auto& fn : todo) fn();
        }
    }
    // Injections are looked up after the hooks, so a hook can still make this very call fail. The
    // first match in the order of registration decides the status.
    if (auto it = injections_.find(kind); it != injections_.end()) {
        for (const injection& inj : it->second) {
            // A single injection at 3 fails call 3 and lets call 4 through; one made by
            // fail_from() at 3 fails calls 3, 4, 5 and so on.
            if (inj.once ? n == inj.from : n >= inj.from) return inj.status;
        }
    }
    return EFI_SUCCESS;
}

// For services that may be boot-time or runtime: the name decides whether use after
// ExitBootServices is a violation.
efi_status firmware::enter(const char* kind) { return check_boot_call(kind, !boot_time_kind(kind)); }

efi_status firmware::enter_runtime(const char* kind) { return check_boot_call(kind, true); }

// Calls are counted from the start of the instance, not from the moment of this request. To fail
// the next call of a kind, pass calls(kind) + 1.
void firmware::fail(const std::string& kind, uint64_t n, efi_status status) {
    injections_[kind].push_back({n, true, status});
}

void firmware::fail_from(const std::string& kind, uint64_t n, efi_status status) {
    injections_[kind].push_back({n, false, status});
}

// The function runs after call n has been logged and counted but before any injected status and
// before the service does its work. If that call has already happened, the function does not run.
void firmware::before_call(const std::string& kind, uint64_t n, std::function<void()> fn) {
    hooks_[kind][n].push_back(std::move(fn));
}

uint64_t firmware::calls(const std::string& kind) const {
    auto it = counts_.find(kind);
    return it == counts_.end() ? 0 : it->second;
}

// Replays the log to list each fallible call as its kind and its number within that kind. A log of
// AllocatePool, CopyMem, AllocatePool gives AllocatePool 1 and AllocatePool 2. The pairs fit
// fail(), so a test can run once to collect them and then repeat with one failure at a time.
std::vector<std::pair<std::string, uint64_t>> firmware::fault_points() const {
    std::vector<std::pair<std::string, uint64_t>> points;
    std::map<std::string, uint64_t> seen;
    for (const std::string& kind : log_) {
        const uint64_t n = ++seen[kind];
        if (infallible_.count(kind) == 0) points.emplace_back(kind, n);
    }
    return points;
}

void firmware::violation(std::string what) { violations_.push_back(std::move(what)); }

void firmware::unimplemented(const char* name) {
    (void)enter(name);
    violation(format("%s is not simulated", name));
}

// ---- Handles and protocols ------------------------------------------------------

efi_handle firmware::create_handle() {
    // The handle given out is the address of the record. Records are held by unique_ptr, so growth
    // of the vector moves the owners but not the records, and old handles stay valid.
    handles_.push_back(std::make_unique<handle_record>());
    return handles_.back().get();
}

// Compares addresses without following the handle, so a stray pointer from a caller is rejected
// instead of being dereferenced.
bool firmware::valid_handle(efi_handle handle) const {
    return std::any_of(handles_.begin(), handles_.end(),
                       [&](const auto& h) { return h.get() == handle; });
}

// Test-side installation: it is neither logged nor subject to injection, and it replaces an
// interface already present for the GUID. The handle is not checked, so it must come from this
// instance. The service version refuses duplicates before it gets here.
void firmware::install(efi_handle handle, const efi_guid& guid, void* interface) {
    auto* h = static_cast<handle_record*>(handle);
    for (auto& p : h->protocols) {
        if (efi_guid_equal(p.guid, guid)) {
            p.interface = interface;
            return;
        }
    }
    h->protocols.push_back({guid, interface});
}

// Removes the protocol but keeps the handle record, so the handle still counts as valid and still
// appears in an AllHandles search.
void firmware::uninstall(efi_handle handle, const efi_guid& guid) {
    auto* h = static_cast<handle_record*>(handle);
    std::erase_if(h->protocols, [&](const protocol_entry& p) { return efi_guid_equal(p.guid, guid); });
}

void* firmware::protocol(efi_handle handle, const efi_guid& guid) const {
    if (!valid_handle(handle)) return nullptr;
    for (const auto& p : static_cast<handle_record*>(handle)->protocols)
        if (efi_guid_equal(p.guid, guid)) return p.interface;
    return nullptr;
}

std::vector<efi_handle> firmware::handles_with(const efi_guid& guid) const {
    std::vector<efi_handle> out;
    for (const auto& h : handles_)
        for (const auto& p : h->protocols)
            if (efi_guid_equal(p.guid, guid)) out.push_back(h.get());
    return out;
}

// A null *handle asks for a new handle, which is written back to the caller. On an existing handle
// a GUID that is already present is an error, so a second install cannot silently replace the
// first interface.
efi_status firmware::install_protocol_interface(efi_handle* handle, const efi_guid* guid,
                                                efi_interface_type type, void* interface) {
    if (efi_status s = enter("InstallProtocolInterface"); s != EFI_SUCCESS) return s;
    if (handle == nullptr || guid == nullptr || type != EFI_NATIVE_INTERFACE)
        return EFI_INVALID_PARAMETER;
    if (*handle == nullptr) {
        *handle = create_handle();
    } else if (!valid_handle(*handle)) {
        return EFI_INVALID_PARAMETER;
    } else {
        for (const auto& p : static_cast<handle_record*>(*handle)->protocols)
            if (efi_guid_equal(p.guid, *guid)) return EFI_INVALID_PARAMETER;
    }
    install(*handle, *guid, interface);
    return EFI_SUCCESS;
}

efi_status firmware::uninstall_protocol_interface(efi_handle handle, const efi_guid* guid,
                                                  void* interface) {
    if (efi_status s = enter("UninstallProtocolInterface"); s != EFI_SUCCESS) return s;
    if (guid == nullptr || !valid_handle(handle)) return EFI_INVALID_PARAMETER;
    auto* h = static_cast<handle_record*>(handle);
    for (auto it = h->protocols.begin(); it != h->protocols.end(); ++it) {
        // Both the GUID and the interface pointer must match. Passing the right GUID with another
        // pointer gives EFI_NOT_FOUND and removes nothing.
        if (efi_guid_equal(it->guid, *guid) && it->interface == interface) {
            h->protocols.erase(it);
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

efi_status firmware::handle_protocol(efi_handle handle, const efi_guid* guid, void** interface) {
    if (efi_status s = enter("HandleProtocol"); s != EFI_SUCCESS) return s;
    if (guid == nullptr || interface == nullptr || !valid_handle(handle))
        return EFI_INVALID_PARAMETER;
    for (const auto& p : static_cast<handle_record*>(handle)->protocols) {
        if (efi_guid_equal(p.guid, *guid)) {
            *interface = p.interface;
            return EFI_SUCCESS;
        }
    }
    *interface = nullptr;
    return EFI_UNSUPPORTED;
}

efi_status firmware::open_protocol(efi_handle handle, const efi_guid* guid, void** interface,
                                   efi_handle agent, efi_handle controller, uint32_t attributes) {
    (void)agent;
    (void)controller;
    if (efi_status s = enter("OpenProtocol"); s != EFI_SUCCESS) return s;
    if (guid == nullptr || !valid_handle(handle)) return EFI_INVALID_PARAMETER;
    if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && interface == nullptr)
        return EFI_INVALID_PARAMETER;
    for (const auto& p : static_cast<handle_record*>(handle)->protocols) {
        if (efi_guid_equal(p.guid, *guid)) {
            // In test mode the answer is the status alone: interface may be null and is left
            // untouched, whether or not the protocol is found.
            if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *interface = p.interface;
            return EFI_SUCCESS;
        }
    }
    if (interface != nullptr && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *interface = nullptr;
    return EFI_UNSUPPORTED;
}

efi_status firmware::close_protocol(efi_handle handle, const efi_guid* guid, efi_handle,
                                    efi_handle) {
    if (efi_status s = enter("CloseProtocol"); s != EFI_SUCCESS) return s;
    if (guid == nullptr || !valid_handle(handle)) return EFI_INVALID_PARAMETER;
    // Opens are not recorded, so a close cannot be matched to one. It succeeds if this handle, or
    // any other, still carries the GUID.
    return protocol(handle, *guid) != nullptr || !handles_with(*guid).empty() ? EFI_SUCCESS
                                                                               : EFI_NOT_FOUND;
}

efi_status firmware::locate_handle(efi_locate_search_type type, const efi_guid* guid, void* key,
                                   uint64_t* size, efi_handle* buffer) {
    (void)key;
    if (efi_status s = enter("LocateHandle"); s != EFI_SUCCESS) return s;
    if (size == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<efi_handle> found;
    // Two kinds of search are supported. A search by registration key, or by protocol without a
    // GUID, ends in EFI_INVALID_PARAMETER.
    if (type == AllHandles) {
        for (const auto& h : handles_) found.push_back(h.get());
    } else if (type == ByProtocol && guid != nullptr) {
        found = handles_with(*guid);
    } else {
        return EFI_INVALID_PARAMETER;
    }
    if (found.empty()) return EFI_NOT_FOUND;
    const uint64_t need = found.size() * sizeof(efi_handle);
    // Sizes are in bytes, which supports the usual two-call pattern. With three matches and 8-byte
    // handles, a call with *size 0 sets it to 24 and returns EFI_BUFFER_TOO_SMALL; the second
    // call, with room for 24 bytes, receives the handles. The buffer pointer is checked after the
    // size, so it may be null on the first call.
    if (*size < need) {
        *size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    if (need != 0) std::memcpy(buffer, found.data(), need);
    *size = need;
    return EFI_SUCCESS;
}

efi_status firmware::locate_handle_buffer(efi_locate_search_type type, const efi_guid* guid,
                                          void* key, uint64_t* count, efi_handle** buffer) {
    (void)key;
    if (efi_status s = enter("LocateHandleBuffer"); s != EFI_SUCCESS) return s;
    if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<efi_handle> found;
    if (type == AllHandles) {
        for (const auto& h : handles_) found.push_back(h.get());
    } else if (type == ByProtocol && guid != nullptr) {
        found = handles_with(*guid);
    } else {
        return EFI_INVALID_PARAMETER;
    }
    *count = 0;
    *buffer = nullptr;
    if (found.empty()) return EFI_NOT_FOUND;
    // The array comes from the pool, as on real firmware: the caller frees it.
    void* array = nullptr;
    // Uses the inner allocator, so no AllocatePool entry appears in the log and an AllocatePool
    // injection does not hit here. The array is still in pools_, and ledger_report() names it as a
    // leak if the caller does not free it.
    if (efi_status s = do_allocate_pool(EfiBootServicesData, found.size() * sizeof(efi_handle), &array);
        s != EFI_SUCCESS)
        return s;
    std::memcpy(array, found.data(), found.size() * sizeof(efi_handle));
    *count = found.size();
    *buffer = static_cast<efi_handle*>(array);
    return EFI_SUCCESS;
}

efi_status firmware::locate_protocol(const efi_guid* guid, void* registration, void** interface) {
    (void)registration;
    if (efi_status s = enter("LocateProtocol"); s != EFI_SUCCESS) return s;
    if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
    // Handles are searched in order of creation, so with several providers the oldest handle that
    // carries the protocol wins.
    for (const auto& h : handles_) {
        for (const auto& p : h->protocols) {
            if (efi_guid_equal(p.guid, *guid)) {
                *interface = p.interface;
                return EFI_SUCCESS;
            }
        }
    }
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

efi_status firmware::locate_device_path(const efi_guid* guid, efi_device_path_protocol** path,
                                        efi_handle* device) {
    if (efi_status s = enter("LocateDevicePath"); s != EFI_SUCCESS) return s;
    // The hook replaces the whole search, argument checks included. It comes after enter(), so the
    // call is still logged and an injected error takes precedence.
    if (locate_device_path_hook) return locate_device_path_hook(guid, path, device);
    if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr)
        return EFI_INVALID_PARAMETER;
    // Longest handle device path (without its end node) that is a node-wise
    // prefix of the given path, among handles that carry the protocol.
    const auto* want = reinterpret_cast<const uint8_t*>(*path);
    // Length in bytes of the longest match so far. Say the given path has nodes of 12, 8 and 30
    // bytes: a handle covering the first node scores 12, one covering the first two scores 20 and
    // wins, and *path is moved 20 bytes on to the third node.
    size_t best_len = 0;
    efi_handle best = nullptr;
    for (efi_handle h : handles_with(*guid)) {
        const auto* dp = static_cast<const efi_device_path_protocol*>(
            protocol(h, EFI_DEVICE_PATH_PROTOCOL_GUID));
        if (dp == nullptr) continue;
        size_t offset = 0;
        bool match = true;
        const efi_device_path_protocol* node = dp;
        // Walks the handle's own path and compares each node with the given path at the same
        // offset. If the end node is reached without a mismatch, the handle's path is a prefix.
        while (!efi_device_path_is_end(node)) {
            const uint16_t len = efi_device_path_node_length(node);
            const auto* other = reinterpret_cast<const efi_device_path_protocol*>(want + offset);
            // Lengths first: a shorter node of the given path must not be read past.
            if (len < 4 || efi_device_path_is_end(other) ||
                efi_device_path_node_length(other) != len || std::memcmp(node, other, len) != 0) {
                match = false;
                break;
            }
            offset += len;
            node = efi_device_path_next(node);
        }
        // The null test lets a handle whose path is a lone end node match with offset 0. Among
        // equal lengths the earlier handle is kept.
        if (match && (best == nullptr || offset > best_len)) {
            best = h;
            best_len = offset;
        }
    }
    if (best == nullptr) return EFI_NOT_FOUND;
    *device = best;
    *path = reinterpret_cast<efi_device_path_protocol*>(const_cast<uint8_t*>(want) + best_len);
    return EFI_SUCCESS;
}

efi_status firmware::disconnect_controller(efi_handle controller, efi_handle driver,
                                           efi_handle child) {
    if (efi_status s = enter("DisconnectController"); s != EFI_SUCCESS) return s;
    // Recorded before the handle is checked, so a test also sees attempts on invalid controllers.
    // An injected failure returns earlier and leaves no record.
    disconnects_.push_back({controller, driver, child});
    if (!valid_handle(controller)) return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
}

// ---- Memory map -------------------------------------------------------------------

void firmware::clear_map() {
    regions_.clear();
    map_changed();
}

// An attribute of 0 means defaults for the type: uncached and runtime for device memory, the four
// cacheability bits for the rest, plus the runtime bit for runtime services code and data. A
// nonzero value is taken as given. Overlap with existing regions is not checked.
void firmware::add_region(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute) {
    if (attribute == 0) {
        if (type == EfiMemoryMappedIO || type == EfiMemoryMappedIOPortSpace)
            attribute = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;
        else
            attribute = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
        if (type == EfiRuntimeServicesCode || type == EfiRuntimeServicesData)
            attribute |= EFI_MEMORY_RUNTIME;
    }
    regions_.push_back({type, start, pages, attribute});
    // Order by start address is an invariant: find_free() walks from the top down and
    // normalise_map() compares neighbours.
    std::sort(regions_.begin(), regions_.end(),
              [](const region& a, const region& b) { return a.start < b.start; });
    map_changed();
}

std::vector<region> firmware::memory_map() const { return regions_; }

// Makes the map k descriptors longer without changing which memory it covers, by halving the
// largest region each time. A region of 5 pages at 0x100000 becomes 2 pages there and 3 pages at
// 0x102000. Later, uncarve() may join split conventional pieces again.
void firmware::grow_map(unsigned k) {
    for (unsigned i = 0; i < k; ++i) {
        auto big = std::max_element(regions_.begin(), regions_.end(),
                                    [](const region& a, const region& b) { return a.pages < b.pages; });
        if (big == regions_.end() || big->pages < 2) {
            violation("grow_map: no region left to split");
            return;
        }
        // The copy must be taken before big is shortened, and it must be a copy because the
        // insertion may move the vector's storage.
        region upper = *big;
        const uint64_t half = big->pages / 2;
        big->pages = half;
        upper.start += half * PAGE;
        upper.pages -= half;
        regions_.insert(big + 1, upper);
    }
    map_changed();
}

// The range must fit within one region: a range that straddles two adjacent conventional regions
// is refused, as carve() also works within a single region. Soft-reserved memory counts when the
// flag allows it.
bool firmware::in_conventional(uint64_t start, uint64_t pages, bool allow_soft_reserved) const {
    const uint64_t end = start + pages * PAGE;
    for (const region& r : regions_) {
        const uint64_t rend = r.start + r.pages * PAGE;
        if (r.type != EfiConventionalMemory) continue;
        if (!allow_soft_reserved && (r.attribute & EFI_MEMORY_SP)) continue;
        if (start >= r.start && end <= rend) return true;
    }
    return false;
}

// Searches from the highest region down and takes the tail of the first one that fits. With the
// default layout, one page comes from the region that ends at 0x7f000000 and so lands at
// 0x7efff000. Soft-reserved regions are skipped, so they can be had just by explicit address.
std::optional<uint64_t> firmware::find_free(uint64_t pages, uint64_t max_address) const {
    const uint64_t size = pages * PAGE;
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
        const region& r = *it;
        if (r.type != EfiConventionalMemory || (r.attribute & EFI_MEMORY_SP)) continue;
        uint64_t end = r.start + r.pages * PAGE;
        // max_address is the last byte the allocation may touch, so the end may be one past it,
        // rounded down to a page. A limit of 0x7cffffff gives an end of 0x7d000000, and 16 pages
        // then start at 0x7cff0000. UINT64_MAX is excluded because adding 1 would wrap to 0.
        if (max_address != UINT64_MAX && end > max_address + 1) end = (max_address + 1) & ~(PAGE - 1);
        // Also rejects a region that lies wholly above the limit, whose clipped end falls below
        // its start.
        if (end < r.start + size) continue;
        return end - size;
    }
    return std::nullopt;
}

// Turn [start, start + pages) of a conventional region into `type`.
bool firmware::carve(uint64_t start, uint64_t pages, uint32_t type) {
    const uint64_t end = start + pages * PAGE;
    for (size_t i = 0; i < regions_.size(); ++i) {
        region r = regions_[i];
        const uint64_t rend = r.start + r.pages * PAGE;
        if (r.type != EfiConventionalMemory || start < r.start || end > rend) continue;
        // Splits into up to three parts. Taking 2 pages at 0x40200000 from a region starting at
        // 0x40100000 leaves 0x100 pages below, the 2 pages with the new type, and the rest from
        // 0x40202000. The parts keep the attributes of the region, which later lets uncarve()
        // merge them back.
        std::vector<region> parts;
        if (start > r.start) parts.push_back({r.type, r.start, (start - r.start) / PAGE, r.attribute});
        parts.push_back({type, start, pages, r.attribute});
        if (end < rend) parts.push_back({r.type, end, (rend - end) / PAGE, r.attribute});
        regions_.erase(regions_.begin() + static_cast<ptrdiff_t>(i));
        regions_.insert(regions_.begin() + static_cast<ptrdiff_t>(i), parts.begin(), parts.end());
        return true;
    }
    return false;
}

// Give [start, start + pages) back to conventional memory and merge neighbours.
void firmware::uncarve(uint64_t start, uint64_t pages) {
    const uint64_t end = start + pages * PAGE;
    for (size_t i = 0; i < regions_.size(); ++i) {
        region r = regions_[i];
        const uint64_t rend = r.start + r.pages * PAGE;
        // Any region type is accepted here, because the range has the type it was allocated with.
        // free_pages() has already proved that it lies inside one allocation.
        if (start < r.start || end > rend) continue;
        std::vector<region> parts;
        if (start > r.start) parts.push_back({r.type, r.start, (start - r.start) / PAGE, r.attribute});
        parts.push_back({EfiConventionalMemory, start, pages, r.attribute});
        if (end < rend) parts.push_back({r.type, end, (rend - end) / PAGE, r.attribute});
        regions_.erase(regions_.begin() + static_cast<ptrdiff_t>(i));
        regions_.insert(regions_.begin() + static_cast<ptrdiff_t>(i), parts.begin(), parts.end());
        break;
    }
    normalise_map();
}

// Joins conventional neighbours that touch and have equal attributes. Other types stay separate
// even when adjacent, so two allocations of the same type remain two descriptors. It relies on
// regions_ being sorted.
void firmware::normalise_map() {
    std::vector<region> out;
    for (const region& r : regions_) {
        if (!out.empty()) {
            region& last = out.back();
            if (last.type == EfiConventionalMemory && r.type == EfiConventionalMemory &&
                last.attribute == r.attribute && last.start + last.pages * PAGE == r.start) {
                last.pages += r.pages;
                continue;
            }
        }
        out.push_back(r);
    }
    regions_ = std::move(out);
}

// Makes simulated physical memory usable at the same address in the host process, so code under
// test can follow the addresses it is given. A range inside one set up by back() is already mapped
// and just gets the fill pattern again, so old contents do not survive a new allocation.
bool firmware::map_host(uint64_t start, uint64_t pages) {
    const uint64_t size = pages * PAGE;
    for (const auto& [bstart, bpages] : host_backed_) {
        if (start >= bstart && start + size <= bstart + bpages * PAGE) {
            std::memset(reinterpret_cast<void*>(start), FILL, std::min(size, FILL_LIMIT));
            return true;
        }
    }
    void* want = reinterpret_cast<void*>(start);
    void* got = mmap(want, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    // MAP_FIXED_NOREPLACE fails when something already occupies the range. Kernels that do not
    // know the flag treat the address as a hint and may map elsewhere, hence the second test and
    // the munmap of the misplaced range.
    if (got == MAP_FAILED || got != want) {
        if (got != MAP_FAILED) munmap(got, size);
        violation(format("cannot back simulated memory at 0x%" PRIx64 " (+0x%" PRIx64 "): %s",
                         start, size, std::strerror(errno)));
        return false;
    }
    std::memset(got, FILL, std::min(size, FILL_LIMIT));
    return true;
}

// Ranges inside a back() mapping stay mapped until the destructor, so their contents remain
// readable after FreePages. Other ranges are unmapped, and a later access to them faults.
void firmware::unmap_host(uint64_t start, uint64_t pages) {
    for (const auto& [bstart, bpages] : host_backed_)
        if (start >= bstart && start + pages * PAGE <= bstart + bpages * PAGE) return;
    munmap(reinterpret_cast<void*>(start), pages * PAGE);
}

// Maps a range ahead of any allocation and remembers it in host_backed_. A failure is returned and
// not recorded as a violation, so the caller can try another address. The memory is not filled
// here and starts as zeros from the anonymous mapping.
bool firmware::back(uint64_t start, uint64_t pages) {
    void* want = reinterpret_cast<void*>(start);
    void* got = mmap(want, pages * PAGE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (got == MAP_FAILED || got != want) {
        if (got != MAP_FAILED) munmap(got, pages * PAGE);
        return false;
    }
    host_backed_[start] = pages;
    return true;
}

// The service proper, separated from do_allocate_pages() so that make_pages() can allocate without
// touching the log, the counts or the injections.
efi_status firmware::allocate_pages(efi_allocate_type type, efi_memory_type memory_type,
                                    uint64_t pages, efi_physical_address* memory) {
    if (efi_status s = enter("AllocatePages"); s != EFI_SUCCESS) return s;
    return do_allocate_pages(type, memory_type, pages, memory);
}

efi_status firmware::do_allocate_pages(efi_allocate_type type, efi_memory_type memory_type,
                                       uint64_t pages, efi_physical_address* memory) {
    if (memory == nullptr || !valid_memory_type(memory_type)) return EFI_INVALID_PARAMETER;
    // The upper bound keeps pages * PAGE within 64 bits for the arithmetic that follows.
    if (pages == 0 || pages > (UINT64_MAX >> 12)) return EFI_NOT_FOUND;
    uint64_t address = 0;
    switch (type) {
    case AllocateAnyPages:
    case AllocateMaxAddress: {
        const uint64_t max = type == AllocateAnyPages ? UINT64_MAX : *memory;
        auto found = find_free(pages, max);
        if (!found) return EFI_OUT_OF_RESOURCES;
        address = *found;
        break;
    }
    case AllocateAddress:
        address = *memory;
        // An address must be page-aligned, and the second test catches a range whose end wraps
        // past the top of the address space.
        if ((address & (PAGE - 1)) != 0 || address + pages * PAGE < address) return EFI_NOT_FOUND;
        if (!in_conventional(address, pages, true)) return EFI_NOT_FOUND;
        break;
    default:
        return EFI_INVALID_PARAMETER;
    }
    // Mapping comes before any bookkeeping, so when the host refuses the range, the map and the
    // allocation records are unchanged.
    if (back_memory_ && !map_host(address, pages)) return EFI_OUT_OF_RESOURCES;
    carve(address, pages, memory_type);
    pages_[address] = {memory_type, pages, back_memory_};
    // Forgets earlier frees that overlap the new allocation. Without this, a later mistaken free
    // of the same range could be reported as a double free although the memory had been handed out
    // again in between.
    for (auto it = freed_pages_.begin(); it != freed_pages_.end();) {
        const uint64_t fend = it->first + it->second * PAGE;
        if (it->first < address + pages * PAGE && fend > address)
            it = freed_pages_.erase(it);
        else
            ++it;
    }
    map_changed();
    *memory = address;
    return EFI_SUCCESS;
}

efi_status firmware::free_pages(efi_physical_address memory, uint64_t pages) {
    if (efi_status s = enter("FreePages"); s != EFI_SUCCESS) return s;
    if ((memory & (PAGE - 1)) != 0) return EFI_INVALID_PARAMETER;
    const uint64_t end = memory + pages * PAGE;
    // upper_bound finds the first allocation that starts above the address, so the one before it
    // is the only candidate that can contain the range.
    auto it = pages_.upper_bound(memory);
    if (pages != 0 && it != pages_.begin()) {
        --it;
        const uint64_t astart = it->first;
        const pages_record rec = it->second;
        const uint64_t aend = astart + rec.pages * PAGE;
        if (memory >= astart && end <= aend) {
            pages_.erase(it);
            // A partial free keeps the rest on record. Freeing 2 pages at 0x50002000 out of 8 at
            // 0x50000000 leaves one record of 2 pages at 0x50000000 and one of 4 pages at
            // 0x50004000. A range that spans two allocations is not accepted.
            if (memory > astart) pages_[astart] = {rec.type, (memory - astart) / PAGE, rec.backed};
            if (end < aend) pages_[end] = {rec.type, (aend - end) / PAGE, rec.backed};
            // Flags configuration tables that point into the range, so ledger_report() can name
            // them.
            mark_dangling(memory, end);
            if (rec.backed) unmap_host(memory, pages);
            uncarve(memory, pages);
            freed_pages_.insert({memory, pages});
            map_changed();
            return EFI_SUCCESS;
        }
    }
    // A double free is recognised when address and page count both equal an earlier free; other
    // bad frees are reported as pages that were not allocated.
    if (freed_pages_.count({memory, pages}))
        violation(format("pages at 0x%" PRIx64 " (%" PRIu64 ") freed twice", memory, pages));
    else
        violation(format("FreePages of 0x%" PRIx64 " (%" PRIu64 " pages), never allocated", memory,
                         pages));
    return EFI_NOT_FOUND;
}

efi_status firmware::get_memory_map(uint64_t* size, efi_memory_descriptor* map, uint64_t* key,
                                    uint64_t* descriptor_size, uint32_t* descriptor_version) {
    if (efi_status s = enter("GetMemoryMap"); s != EFI_SUCCESS) return s;
    if (size == nullptr) return EFI_INVALID_PARAMETER;
    const uint64_t need = regions_.size() * descriptor_size_;
    // Size and version are filled in before the buffer check, so the first, too-small call already
    // tells the caller the stride between entries.
    if (descriptor_size != nullptr) *descriptor_size = descriptor_size_;
    if (descriptor_version != nullptr) *descriptor_version = descriptor_version_;
    if (*size < need) {
        *size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (map == nullptr || key == nullptr || descriptor_size == nullptr ||
        descriptor_version == nullptr)
        return EFI_INVALID_PARAMETER;
    auto* out = reinterpret_cast<uint8_t*>(map);
    for (size_t i = 0; i < regions_.size(); ++i) {
        uint8_t* slot = out + i * descriptor_size_;
        // Entries are descriptor_size_ apart, which must be at least sizeof(efi_memory_descriptor)
        // and may be more. With a stride of 48 the third entry starts at byte 96. The fill leaves
        // a pattern in the surplus, so a caller that steps by its own struct size reads nonsense
        // instead of plausible zeros.
        std::memset(slot, FILL, descriptor_size_);
        efi_memory_descriptor d{};
        d.type = regions_[i].type;
        d.physical_start = regions_[i].start;
        d.virtual_start = 0;
        d.number_of_pages = regions_[i].pages;
        d.attribute = regions_[i].attribute;
        std::memcpy(slot, &d, sizeof d);
    }
    *size = need;
    *key = map_key_;
    // Remembers where in the log this key was last handed out, so exit_boot_services() can inspect
    // the calls made since. Reading an unchanged map again moves the mark forward.
    key_log_index_[map_key_] = log_.size() - 1;
    return EFI_SUCCESS;
}

// Accepts any address within a live allocation, not just its start. Addresses that belong to no
// allocation, including those listed in the map alone, give nullopt.
std::optional<uint32_t> firmware::pages_type(uint64_t address) const {
    auto it = pages_.upper_bound(address);
    if (it == pages_.begin()) return std::nullopt;
    --it;
    if (address < it->first + it->second.pages * PAGE) return it->second.type;
    return std::nullopt;
}

// ---- Pools ------------------------------------------------------------------------

efi_status firmware::allocate_pool(efi_memory_type type, uint64_t size, void** buffer) {
    if (efi_status s = enter("AllocatePool"); s != EFI_SUCCESS) return s;
    return do_allocate_pool(type, size, buffer);
}

// Lets a test create a pool without leaving a trace in the log, the counts or the injections. The
// pool is in the ledger like any other, so something must free it or leave_pool() must excuse it.
void* firmware::make_pool(uint32_t type, uint64_t size) {
    void* p = nullptr;
    if (do_allocate_pool(type, size, &p) != EFI_SUCCESS) {
        violation(format("make_pool(%u, %" PRIu64 ") failed", type, size));
        return nullptr;
    }
    return p;
}

// An address of 0 means any place. As 0 is also the failure result, a failure is recorded as a
// violation so that it does not pass unnoticed.
uint64_t firmware::make_pages(uint32_t type, uint64_t pages, uint64_t address) {
    efi_physical_address a = address;
    if (do_allocate_pages(address ? AllocateAddress : AllocateAnyPages,
                          static_cast<efi_memory_type>(type), pages, &a) != EFI_SUCCESS) {
        violation(format("make_pages(%u, %" PRIu64 ", 0x%" PRIx64 ") failed", type, pages, address));
        return 0;
    }
    return a;
}

efi_status firmware::do_allocate_pool(uint32_t type, uint64_t size, void** buffer) {
    if (buffer == nullptr || !valid_memory_type(type)) return EFI_INVALID_PARAMETER;
    if (size > pool_limit_) return EFI_OUT_OF_RESOURCES;
    // A zero-size request still gets a real one-byte block, so it has a unique non-null address to
    // be freed by.
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memset(p, FILL, std::min<uint64_t>(size, FILL_LIMIT));
    pools_[p] = {type, size};
    // The host allocator may reuse an address, so it must stop counting as freed, or a later bad
    // free would be judged by its old history.
    freed_pool_addresses_.erase(p);
    map_changed();
    *buffer = p;
    return EFI_SUCCESS;
}

efi_status firmware::free_pool(void* buffer) {
    if (efi_status s = enter("FreePool"); s != EFI_SUCCESS) return s;
    auto it = pools_.find(buffer);
    if (it == pools_.end()) {
        if (freed_pool_addresses_.count(buffer))
            violation(format("pool %p freed twice", buffer));
        else
            violation(format("FreePool of %p, never allocated", buffer));
        return EFI_INVALID_PARAMETER;
    }
    const auto begin = reinterpret_cast<uintptr_t>(buffer);
    // A zero-size pool is treated as one byte, so a table that points exactly at it is still
    // noticed.
    mark_dangling(begin, begin + std::max<uint64_t>(it->second.size, 1));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Saves the contents before the block is released, so a test can examine what the program left
    // in the pool. The copy must precede std::free.
    freed_pools_.push_back({buffer, it->second.type,
                            std::vector<uint8_t>(bytes, bytes + it->second.size)});
    pools_.erase(it);
    freed_pool_addresses_.insert(buffer);  // before the free: only the address is kept
    std::free(buffer);
    map_changed();
    return EFI_SUCCESS;
}

std::optional<uint32_t> firmware::pool_type(const void* p) const {
    auto it = pools_.find(const_cast<void*>(p));
    if (it == pools_.end()) return std::nullopt;
    return it->second.type;
}

// ---- Configuration tables ----------------------------------------------------------

void firmware::sync_tables() {
    table_array_.clear();
    for (const table_entry& e : tables_) table_array_.push_back({e.guid, e.table});
    system_table_.number_of_table_entries = table_array_.size();
    system_table_.configuration_table = table_array_.empty() ? nullptr : table_array_.data();
    seal(system_table_.hdr, &system_table_, sizeof system_table_);
}

// The flag stays with the entry until the table is replaced, so freeing memory under an installed
// table is reported even if the address is allocated again later. Removing the entry also drops
// the flag.
void firmware::mark_dangling(uintptr_t begin, uintptr_t end) {
    for (table_entry& e : tables_) {
        const auto t = reinterpret_cast<uintptr_t>(e.table);
        if (t >= begin && t < end) e.dangling = true;
    }
}

void firmware::remove_config_table(const efi_guid& guid) {
    std::erase_if(tables_, [&](const table_entry& e) { return efi_guid_equal(e.guid, guid); });
    sync_tables();
}

// Test-side counterpart of the service: it is not logged, does not call map_changed(), and stores
// a null table as an entry instead of treating it as a removal.
void firmware::add_config_table(const efi_guid& guid, void* table) {
    for (table_entry& e : tables_) {
        if (efi_guid_equal(e.guid, guid)) {
            e.table = table;
            e.dangling = false;
            sync_tables();
            return;
        }
    }
    tables_.push_back({guid, table, false});
    sync_tables();
}

void* firmware::config_table(const efi_guid& guid) const {
    for (const table_entry& e : tables_)
        if (efi_guid_equal(e.guid, guid)) return e.table;
    return nullptr;
}

efi_status firmware::install_configuration_table(const efi_guid* guid, void* table) {
    if (efi_status s = enter("InstallConfigurationTable"); s != EFI_SUCCESS) return s;
    if (guid == nullptr) return EFI_INVALID_PARAMETER;
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
        if (!efi_guid_equal(it->guid, *guid)) continue;
        // A null table removes the entry. Replacing an entry resets its dangling flag, since the
        // new pointer has not been freed.
        if (table == nullptr)
            tables_.erase(it);
        else
            *it = {*guid, table, false};
        sync_tables();
        map_changed();
        return EFI_SUCCESS;
    }
    if (table == nullptr) return EFI_NOT_FOUND;
    tables_.push_back({*guid, table, false});
    sync_tables();
    map_changed();
    return EFI_SUCCESS;
}

// ---- Variables ---------------------------------------------------------------------

void firmware::set_variable(const std::u16string& name, const efi_guid& guid, uint32_t attributes,
                            std::vector<uint8_t> data) {
    variables_[{name, guid_key(guid)}] = {attributes, std::move(data)};
}

const variable* firmware::find_variable(const std::u16string& name, const efi_guid& guid) const {
    auto it = variables_.find({name, guid_key(guid)});
    return it == variables_.end() ? nullptr : &it->second;
}

efi_status firmware::get_variable(const char16* name, const efi_guid* guid, uint32_t* attributes,
                                  uint64_t* size, void* data) {
    if (efi_status s = enter_runtime("GetVariable"); s != EFI_SUCCESS) return s;
    if (name == nullptr || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
    auto it = variables_.find({std::u16string(name), guid_key(*guid)});
    if (it == variables_.end()) return EFI_NOT_FOUND;
    // After the exit, variables without runtime access behave as if they did not exist.
    if (exited_ && !(it->second.attributes & EFI_VARIABLE_RUNTIME_ACCESS)) return EFI_NOT_FOUND;
    if (attributes != nullptr) *attributes = it->second.attributes;
    const uint64_t n = it->second.data.size();
    // A 4-byte variable read with *size 0 sets *size to 4 and returns EFI_BUFFER_TOO_SMALL. The
    // attributes have been written by then, and data may be null on such a probing call.
    if (*size < n) {
        *size = n;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (data == nullptr) return EFI_INVALID_PARAMETER;
    if (n != 0) std::memcpy(data, it->second.data.data(), n);
    *size = n;
    return EFI_SUCCESS;
}

efi_status firmware::set_variable_service(const char16* name, const efi_guid* guid,
                                          uint32_t attributes, uint64_t size, const void* data) {
    efi_status status = enter_runtime("SetVariable");
    std::u16string n = name ? std::u16string(name) : std::u16string();
    std::vector<uint8_t> bytes;
    // Copies the payload for the record before any check, so refused writes can be inspected too.
    // Payloads of 1 MiB or more are not copied, and are rejected further down.
    if (data != nullptr && size != 0 && size < (1u << 20))
        bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // Each return below goes through this, so set_calls_ holds one entry per call with the status
    // the program received, including injected errors.
    auto finish = [&](efi_status s) {
        set_calls_.push_back({n, guid ? *guid : efi_guid{}, attributes, bytes, s});
        return s;
    };
    if (status != EFI_SUCCESS) return finish(status);
    if (name == nullptr || name[0] == 0 || guid == nullptr) return finish(EFI_INVALID_PARAMETER);
    constexpr uint32_t access = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                EFI_VARIABLE_RUNTIME_ACCESS;
    const auto key = std::make_pair(n, guid_key(*guid));
    // Size 0 or the absence of all three access bits means deletion. This comes before the data
    // check, since a deletion may pass a null data pointer.
    if (size == 0 || (attributes & access) == 0) {
        auto it = variables_.find(key);
        if (it == variables_.end()) return finish(EFI_NOT_FOUND);
        variables_.erase(it);
        return finish(EFI_SUCCESS);
    }
    if (data == nullptr || size >= (1u << 20)) return finish(EFI_INVALID_PARAMETER);
    // Runtime access without boot-service access is not a valid combination under UEFI.
    if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
        !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
        return finish(EFI_INVALID_PARAMETER);
    if (exited_ && !(attributes & EFI_VARIABLE_RUNTIME_ACCESS)) return finish(EFI_INVALID_PARAMETER);
    variables_[key] = {attributes, bytes};
    return finish(EFI_SUCCESS);
}

// ---- Console -----------------------------------------------------------------------

efi_status firmware::output_string(const char16* string) {
    if (efi_status s = enter("ConOut.OutputString"); s != EFI_SUCCESS) return s;
    if (string == nullptr) return EFI_INVALID_PARAMETER;
    con_out_.emplace_back(string);
    return EFI_SUCCESS;
}

// Joins the strings in call order, with nothing between them, and converts UTF-16 to UTF-8 so
// tests can compare ordinary strings.
std::string firmware::con_out_text() const {
    std::string out;
    for (const std::u16string& s : con_out_) {
        for (size_t i = 0; i < s.size(); ++i) {
            uint32_t c = s[i];
            if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.size() && s[i + 1] >= 0xdc00 &&
                s[i + 1] < 0xe000) {
                // Combines a surrogate pair: 0xd83d 0xde00 gives 0x10000 + (0x3d << 10) + 0x200 =
                // 0x1f600, which the last branch writes as f0 9f 98 80. A surrogate without its
                // partner skips this and is written as three bytes.
                c = 0x10000 + ((c - 0xd800) << 10) + (s[i + 1] - 0xdc00);
                ++i;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xc0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3f));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xe0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                out += static_cast<char>(0x80 | (c & 0x3f));
            } else {
                out += static_cast<char>(0xf0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                out += static_cast<char>(0x80 | (c & 0x3f));
            }
        }
    }
    return out;
}

// Scripts a key for virtual time at, in the clock's units of 100 ns. The stable sort keeps keys
// with equal times in the order they were pushed, so a typed sequence can share one time.
void firmware::push_key(efi_input_key key, uint64_t at) {
    keys_.push_back({key, at});
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const scripted_key& a, const scripted_key& b) { return a.at < b.at; });
}

efi_status firmware::read_key_stroke(efi_input_key* key) {
    if (efi_status s = enter("ConIn.ReadKeyStroke"); s != EFI_SUCCESS) return s;
    if (key == nullptr) return EFI_INVALID_PARAMETER;
    // Keys scheduled for later are invisible until the clock reaches them. Reading does not
    // advance the clock; Stall and WaitForEvent do.
    if (keys_.empty() || keys_.front().at > now_) return EFI_NOT_READY;
    *key = keys_.front().key;
    keys_.erase(keys_.begin());
    return EFI_SUCCESS;
}

// ---- Events and the virtual clock --------------------------------------------------

efi_status firmware::create_event(uint32_t type, efi_tpl tpl, efi_event_notify fn, void* ctx,
                                  efi_event* event) {
    (void)tpl;
    if (efi_status s = enter("CreateEvent"); s != EFI_SUCCESS) return s;
    if (event == nullptr) return EFI_INVALID_PARAMETER;
    if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) && fn == nullptr) return EFI_INVALID_PARAMETER;
    auto rec = std::make_unique<event_record>();
    rec->type = type;
    rec->notify = fn;
    rec->context = ctx;
    efi_event e = rec.get();
    // The event handle is the address of its record, and events_ owns the record until CloseEvent.
    // Entries still there at the end are reported as leaked.
    events_[e] = std::move(rec);
    *event = e;
    return EFI_SUCCESS;
}

efi_status firmware::set_timer(efi_event event, efi_timer_delay type, uint64_t trigger) {
    if (efi_status s = enter("SetTimer"); s != EFI_SUCCESS) return s;
    auto it = events_.find(event);
    if (it == events_.end() || !(it->second->type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
    event_record& e = *it->second;
    switch (type) {
    case TimerCancel:
        e.deadline = 0;
        e.period = 0;
        return EFI_SUCCESS;
    case TimerRelative:
        // A deadline of 0 means no timer is armed, so a trigger of 0 is raised to 1. The timer
        // then falls due one tick after now instead of looking cancelled.
        e.deadline = now_ + std::max<uint64_t>(trigger, 1);
        e.period = 0;
        return EFI_SUCCESS;
    case TimerPeriodic:
        e.deadline = now_ + std::max<uint64_t>(trigger, 1);
        e.period = std::max<uint64_t>(trigger, 1);
        return EFI_SUCCESS;
    }
    return EFI_INVALID_PARAMETER;
}

// Whether an event is signalled now; fires due timers.
bool firmware::event_ready(event_record& e) {
    // The key event follows the key queue and ignores the signalled flag: it stays ready until
    // ReadKeyStroke has taken the keys that are due.
    if (&e == key_event_record_.get()) return !keys_.empty() && keys_.front().at <= now_;
    if (e.deadline != 0 && now_ >= e.deadline) {
        e.signalled = true;
        // A periodic timer advances by one period per look. With a period of 100, a first deadline
        // of 100 and the clock at 350, three successive checks see the deadlines 100, 200 and 300,
        // and the next is 400.
        e.deadline = e.period ? e.deadline + e.period : 0;
        if ((e.type & EVT_NOTIFY_SIGNAL) && e.notify) e.notify(&e, e.context);
    }
    return e.signalled;
}

efi_status firmware::wait_for_event(uint64_t n, efi_event* events, uint64_t* index) {
    if (efi_status s = enter("WaitForEvent"); s != EFI_SUCCESS) return s;
    if (n == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<event_record*> recs;
    for (uint64_t i = 0; i < n; ++i) {
        if (events[i] == key_event_) {
            recs.push_back(key_event_record_.get());
            continue;
        }
        auto it = events_.find(events[i]);
        // Events with a notify-signal function cannot be waited on; the index of the offending
        // entry is passed back through index.
        if (it == events_.end() || (it->second->type & EVT_NOTIFY_SIGNAL)) {
            *index = i;
            return EFI_INVALID_PARAMETER;
        }
        recs.push_back(it->second.get());
    }
    for (;;) {
        for (uint64_t i = 0; i < n; ++i) {
            // The lowest index wins when several events are ready. Later ones are not examined in
            // this round, so they stay pending for the next wait.
            if (event_ready(*recs[i])) {
                recs[i]->signalled = false;
                *index = i;
                return EFI_SUCCESS;
            }
        }
        // Nothing signalled: move the clock to the next moment something happens.
        uint64_t next = UINT64_MAX;
        // Considers the waited events alone. With a key scheduled at 50000 and a timer due at
        // 30000, the clock jumps to 30000 and the next round returns the timer, without any real
        // waiting.
        for (event_record* e : recs) {
            if (e == key_event_record_.get()) {
                if (!keys_.empty()) next = std::min(next, keys_.front().at);
            } else if (e->deadline != 0) {
                next = std::min(next, e->deadline);
            }
        }
        // No key or timer can end the wait, so looping would hang the test. It is recorded as a
        // violation and ends with an error.
        if (next == UINT64_MAX) {
            violation("WaitForEvent would wait forever: no key or timer pending");
            return EFI_DEVICE_ERROR;
        }
        // Keeps the clock from running backwards.
        now_ = std::max(now_, next);
    }
}

efi_status firmware::signal_event(efi_event event) {
    if (efi_status s = enter("SignalEvent"); s != EFI_SUCCESS) return s;
    auto it = events_.find(event);
    if (it == events_.end()) return EFI_INVALID_PARAMETER;
    // The flag is set before the notify function runs, so that function already sees the event as
    // signalled.
    it->second->signalled = true;
    if ((it->second->type & EVT_NOTIFY_SIGNAL) && it->second->notify)
        it->second->notify(event, it->second->context);
    return EFI_SUCCESS;
}

efi_status firmware::check_event(efi_event event) {
    if (efi_status s = enter("CheckEvent"); s != EFI_SUCCESS) return s;
    event_record* e = nullptr;
    if (event == key_event_) {
        e = key_event_record_.get();
    } else {
        auto it = events_.find(event);
        if (it == events_.end() || (it->second->type & EVT_NOTIFY_SIGNAL))
            return EFI_INVALID_PARAMETER;
        e = it->second.get();
    }
    if (!event_ready(*e)) return EFI_NOT_READY;
    // A successful check consumes the signal, as a wait does. For the key event this has no
    // effect, because its readiness comes from the queue.
    e->signalled = false;
    return EFI_SUCCESS;
}

efi_status firmware::close_event(efi_event event) {
    if (efi_status s = enter("CloseEvent"); s != EFI_SUCCESS) return s;
    auto it = events_.find(event);
    if (it == events_.end()) {
        violation(format("CloseEvent of %p, not an open event", event));
        return EFI_INVALID_PARAMETER;
    }
    events_.erase(it);
    return EFI_SUCCESS;
}

efi_status firmware::stall(uint64_t microseconds) {
    if (efi_status s = enter("Stall"); s != EFI_SUCCESS) return s;
    // The clock counts in units of 100 ns, so a stall of 50 microseconds adds 500. No real time
    // passes.
    now_ += microseconds * 10;
    return EFI_SUCCESS;
}

efi_status firmware::set_watchdog_timer(uint64_t, uint64_t, uint64_t, char16*) {
    return enter("SetWatchdogTimer");
}

efi_status firmware::calculate_crc32(const void* data, uint64_t size, uint32_t* crc) {
    if (efi_status s = enter("CalculateCrc32"); s != EFI_SUCCESS) return s;
    if (data == nullptr || crc == nullptr || size == 0) return EFI_INVALID_PARAMETER;
    *crc = crc32(data, size);
    return EFI_SUCCESS;
}

void firmware::copy_mem(void* destination, const void* source, uint64_t length) {
    (void)enter("CopyMem");
    // memmove is used because UEFI's CopyMem allows source and destination to overlap. A zero
    // length returns before the pointers are used.
    if (length) std::memmove(destination, source, length);
}

void firmware::set_mem(void* buffer, uint64_t size, uint8_t value) {
    (void)enter("SetMem");
    if (size) std::memset(buffer, value, size);
}

// ---- Exit from boot services and runtime -----------------------------------------

efi_status firmware::exit_boot_services(efi_handle image, uint64_t key) {
    if (efi_status s = enter("ExitBootServices"); s != EFI_SUCCESS) return s;
    // A second call after a successful exit is refused; enter() has already recorded it as a boot
    // service used too late.
    if (exited_) return EFI_INVALID_PARAMETER;
    // Only map reads and copies may come between the keyed GetMemoryMap and here.
    static const std::set<std::string> allowed = {"GetMemoryMap", "CopyMem", "SetMem",
                                                  "AllocatePool", "FreePool", "AllocatePages",
                                                  "FreePages"};
    // Pool and page calls pass this check too; whether they made the key stale is decided by the
    // key comparison below. A key that no GetMemoryMap handed out has no log position and skips
    // the check.
    if (auto it = key_log_index_.find(key); it != key_log_index_.end()) {
        // Begins after the map read and stops before the last entry, which is this call itself.
        // With the map read at log index 4, a console call at 5 and the exit at 6, index 5 is
        // examined and reported.
        for (size_t i = it->second + 1; i + 1 < log_.size(); ++i) {
            if (!allowed.count(log_[i]))
                violation(format("%s called between GetMemoryMap and ExitBootServices",
                                 log_[i].c_str()));
        }
    }
    // Makes a set number of exits fail even with a correct key. Splitting a region gives the map a
    // real change, so the caller has to read it again and cope with one more descriptor. With
    // stale_exits_ at 2, the third attempt is the first that can succeed.
    if (stale_exits_ > 0) {
        --stale_exits_;
        grow_map(1);
        return EFI_INVALID_PARAMETER;
    }
    if (image != image_handle_ || key != map_key_) return EFI_INVALID_PARAMETER;
    exited_ = true;
    // Clears the fields that are no longer valid after the exit. The boot services table itself
    // keeps its pointers, so a program that saved its address still reaches the trampolines and is
    // reported instead of crashing.
    system_table_.console_in_handle = nullptr;
    system_table_.con_in = nullptr;
    system_table_.console_out_handle = nullptr;
    system_table_.con_out = nullptr;
    system_table_.standard_error_handle = nullptr;
    system_table_.std_err = nullptr;
    system_table_.boot_services = nullptr;
    seal(system_table_.hdr, &system_table_, sizeof system_table_);
    return EFI_SUCCESS;
}

efi_status firmware::set_virtual_address_map(uint64_t size, uint64_t descriptor_size,
                                             uint32_t version, efi_memory_descriptor* map) {
    efi_status status = enter_runtime("SetVirtualAddressMap");
    // The arguments and a copy of the map are recorded before the verdict, so refused calls can be
    // inspected too. A map of 16 MiB or more is recorded without its bytes.
    virtual_map_call call{size, descriptor_size, version, {}};
    if (map != nullptr && size < (1u << 24))
        call.map.assign(reinterpret_cast<const uint8_t*>(map),
                        reinterpret_cast<const uint8_t*>(map) + size);
    svam_calls_.push_back(std::move(call));
    if (status != EFI_SUCCESS) return status;
    // Allowed once, and only after the exit from boot services.
    if (!exited_ || virtual_mode_) return EFI_UNSUPPORTED;
    // The minimum size is tested before the remainder, so a descriptor size of 0 cannot reach the
    // division.
    if (map == nullptr || descriptor_size < sizeof(efi_memory_descriptor) ||
        size % descriptor_size != 0)
        return EFI_INVALID_PARAMETER;
    // Nothing is relocated: the tables keep their addresses, and the flag serves to refuse a
    // second call.
    virtual_mode_ = true;
    return EFI_SUCCESS;
}

// ---- Ledger --------------------------------------------------------------------------

void firmware::ledger_acquire(const std::string& kind, const void* id) {
    if (!resources_[kind].insert(id).second)
        violation(format("%s %p acquired twice", kind.c_str(), id));
}

void firmware::ledger_release(const std::string& kind, const void* id) {
    if (resources_[kind].erase(id) == 0)
        violation(format("%s %p released but not held", kind.c_str(), id));
}

void firmware::leave_pool(const void* p) { left_pools_.insert(p); }
void firmware::leave_pages(uint64_t address) { left_pages_.insert(address); }
// Excuses leaks of a whole memory type, pools and pages alike, whereas the two functions above
// excuse a single allocation.
void firmware::leave_type(uint32_t memory_type) { left_types_.insert(memory_type); }
void firmware::leave_tables() { leave_tables_ = true; }

// Collects the recorded violations first and then what is still held. It changes nothing, so it
// may be called at any point and more than once.
std::vector<std::string> firmware::ledger_report() const {
    std::vector<std::string> out = violations_;
    // With leave_tables(), an allocation is excused when a configuration table points anywhere
    // inside it, so a table placed behind a header in the same block also counts.
    auto table_points_into = [&](uintptr_t begin, uintptr_t end) {
        if (!leave_tables_) return false;
        for (const table_entry& e : tables_) {
            const auto t = reinterpret_cast<uintptr_t>(e.table);
            if (t >= begin && t < end) return true;
        }
        return false;
    };
    for (const auto& [p, rec] : pools_) {
        const auto b = reinterpret_cast<uintptr_t>(p);
        if (left_pools_.count(p) || left_types_.count(rec.type) ||
            table_points_into(b, b + std::max<uint64_t>(rec.size, 1)))
            continue;
        out.push_back(format("leaked pool %p (%" PRIu64 " bytes, type %u)", p, rec.size, rec.type));
    }
    for (const auto& [a, rec] : pages_) {
        if (left_pages_.count(a) || left_types_.count(rec.type) ||
            table_points_into(a, a + rec.pages * PAGE))
            continue;
        out.push_back(format("leaked pages at 0x%" PRIx64 " (%" PRIu64 " pages, type %u)", a,
                             rec.pages, rec.type));
    }
    for (const auto& [e, rec] : events_) out.push_back(format("leaked event %p", e));
    for (const auto& [kind, ids] : resources_)
        for (const void* id : ids) out.push_back(format("leaked %s %p", kind.c_str(), id));
    // Dangling tables are reported even when leave_tables() was called, because that excuses live
    // memory and not memory that has been freed.
    for (const table_entry& e : tables_)
        if (e.dangling)
            out.push_back("configuration table " + guid_text(e.guid) + " points at freed memory");
    return out;
}

// Adds one non-fatal test failure per problem, so the test carries on and shows the full list.
bool firmware::expect_clean() const {
    const auto problems = ledger_report();
    for (const std::string& p : problems) ADD_FAILURE() << "simulated firmware: " << p;
    return problems.empty();
}

void firmware::release_all() {
    for (auto& [p, rec] : pools_) std::free(p);
    pools_.clear();
    // Pages allocated while backing was off have no host mapping, so the flag recorded with each
    // allocation decides, not the current setting.
    for (auto& [a, rec] : pages_)
        if (rec.backed) unmap_host(a, rec.pages);
    pages_.clear();
    events_.clear();
    resources_.clear();
}

// ---- Helpers -------------------------------------------------------------------------

std::string status_name(efi_status status) {
    // Indexed by the status code without its error bit, so the order must follow the UEFI
    // numbering. The two plain entries hold the places of codes 29 and 30 and keep EFI_END_OF_FILE
    // at 31.
    static const char* const errors[] = {
        "EFI_SUCCESS",           "EFI_LOAD_ERROR",         "EFI_INVALID_PARAMETER",
        "EFI_UNSUPPORTED",       "EFI_BAD_BUFFER_SIZE",    "EFI_BUFFER_TOO_SMALL",
        "EFI_NOT_READY",         "EFI_DEVICE_ERROR",       "EFI_WRITE_PROTECTED",
        "EFI_OUT_OF_RESOURCES",  "EFI_VOLUME_CORRUPTED",   "EFI_VOLUME_FULL",
        "EFI_NO_MEDIA",          "EFI_MEDIA_CHANGED",      "EFI_NOT_FOUND",
        "EFI_ACCESS_DENIED",     "EFI_NO_RESPONSE",        "EFI_NO_MAPPING",
        "EFI_TIMEOUT",           "EFI_NOT_STARTED",        "EFI_ALREADY_STARTED",
        "EFI_ABORTED",           "EFI_ICMP_ERROR",         "EFI_TFTP_ERROR",
        "EFI_PROTOCOL_ERROR",    "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION",
        "EFI_CRC_ERROR",         "EFI_END_OF_MEDIA",       "status 29",
        "status 30",             "EFI_END_OF_FILE",        "EFI_INVALID_LANGUAGE",
        "EFI_COMPROMISED_DATA"};
    const uint64_t code = status & ~EFI_ERROR_BIT;
    if (status == EFI_SUCCESS) return errors[0];
    // The error bit plus 14 gives EFI_NOT_FOUND. Warnings lack the error bit and are printed in
    // hexadecimal, as are error codes beyond the table.
    if (efi_is_error(status) && code < sizeof errors / sizeof errors[0]) return errors[code];
    return format("status 0x%" PRIx64, status);
}

std::string guid_text(const efi_guid& g) {
    return format("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                  g.data4[6], g.data4[7]);
}

// Converts UTF-8 to UTF-16 for test literals. It does not validate: a continuation byte on its own
// becomes one unit with that byte's value.
std::u16string u16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        // The cast through uint8_t stops bytes from 0x80 up from being sign-extended where char is
        // signed, which would break the range tests below.
        uint32_t c = static_cast<uint8_t>(text[i]);
        size_t len = 1;
        if (c >= 0xf0 && i + 3 < text.size() + 0) {
            c = ((c & 0x07) << 18) | ((text[i + 1] & 0x3f) << 12) | ((text[i + 2] & 0x3f) << 6) |
                (text[i + 3] & 0x3f);
            len = 4;
        } else if (c >= 0xe0 && i + 2 < text.size()) {
            // The bytes e2 82 ac give (2 << 12) | (2 << 6) | 0x2c = 0x20ac, the euro sign. The
            // length test before it keeps the reads within the string.
            c = ((c & 0x0f) << 12) | ((text[i + 1] & 0x3f) << 6) | (text[i + 2] & 0x3f);
            len = 3;
        } else if (c >= 0xc0 && i + 1 < text.size()) {
            c = ((c & 0x1f) << 6) | (text[i + 1] & 0x3f);
            len = 2;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            // Code points above 0xffff need a surrogate pair: 0x1f600 less 0x10000 is 0xf600,
            // whose upper bits give 0xd83d and lower ten bits 0xde00.
            out += static_cast<char16_t>(0xd800 + (c >> 10));
            out += static_cast<char16_t>(0xdc00 + (c & 0x3ff));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

}  // namespace fwsim
