#pragma once
// Times the simulated firmware's own work: every boot service, runtime service
// and console output call is routed through a wrapper that adds its duration to
// one counter, so a boot road can be split into firmware time and stub time.
#include <chrono>
#include <type_traits>

#include "boot/efi/load_file.h"
#include "boot/efi/rng.h"
#include "boot/efi/system_table.h"
#include "boot/efi/tcg2.h"

namespace firmware_timer {

inline double seconds = 0;  // time spent inside the firmware since the last reset
inline int depth = 0;       // nested firmware calls are counted once

template <auto member, typename F>
struct timed;

template <auto member, typename R, typename... A>
struct timed<member, R (*)(A...)> {
    static inline R (*original)(A...) = nullptr;
    static R call(A... a) {
        const auto t0 = std::chrono::steady_clock::now();
        ++depth;
        struct leave {
            std::chrono::steady_clock::time_point t0;
            ~leave() {
                if (--depth == 0)
                    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            }
        } guard{t0};
        return original(a...);
    }
};

// A table already routed keeps its route (routing it again would make the
// wrapper call itself).
template <auto member, typename T>
void route(T& table) {
    using F = std::remove_reference_t<decltype(table.*member)>;
    if (table.*member == &timed<member, F>::call) return;
    timed<member, F>::original = table.*member;
    table.*member = &timed<member, F>::call;
}

// Routes every non-variadic service of the firmware's tables through the timer.
inline void install(efi_system_table& st) {
    efi_boot_services& b = *st.boot_services;
    using bs = efi_boot_services;
    route<&bs::raise_tpl>(b), route<&bs::restore_tpl>(b), route<&bs::allocate_pages>(b);
    route<&bs::free_pages>(b), route<&bs::get_memory_map>(b), route<&bs::allocate_pool>(b);
    route<&bs::free_pool>(b), route<&bs::create_event>(b), route<&bs::set_timer>(b);
    route<&bs::wait_for_event>(b), route<&bs::signal_event>(b), route<&bs::close_event>(b);
    route<&bs::check_event>(b), route<&bs::install_protocol_interface>(b);
    route<&bs::reinstall_protocol_interface>(b), route<&bs::uninstall_protocol_interface>(b);
    route<&bs::handle_protocol>(b), route<&bs::register_protocol_notify>(b);
    route<&bs::locate_handle>(b), route<&bs::locate_device_path>(b);
    route<&bs::install_configuration_table>(b), route<&bs::load_image>(b), route<&bs::start_image>(b);
    route<&bs::exit>(b), route<&bs::unload_image>(b), route<&bs::exit_boot_services>(b);
    route<&bs::get_next_monotonic_count>(b), route<&bs::stall>(b), route<&bs::set_watchdog_timer>(b);
    route<&bs::connect_controller>(b), route<&bs::disconnect_controller>(b);
    route<&bs::open_protocol>(b), route<&bs::close_protocol>(b);
    route<&bs::open_protocol_information>(b), route<&bs::protocols_per_handle>(b);
    route<&bs::locate_handle_buffer>(b), route<&bs::locate_protocol>(b);
    route<&bs::calculate_crc32>(b), route<&bs::copy_mem>(b), route<&bs::set_mem>(b);
    route<&bs::create_event_ex>(b);

    efi_runtime_services& r = *st.runtime_services;
    using rs = efi_runtime_services;
    route<&rs::get_time>(r), route<&rs::set_time>(r), route<&rs::get_wakeup_time>(r);
    route<&rs::set_wakeup_time>(r), route<&rs::set_virtual_address_map>(r);
    route<&rs::convert_pointer>(r), route<&rs::get_variable>(r);
    route<&rs::get_next_variable_name>(r), route<&rs::set_variable>(r);
    route<&rs::get_next_high_monotonic_count>(r), route<&rs::reset_system>(r);
    route<&rs::update_capsule>(r);

    route<&efi_simple_text_output_protocol::output_string>(*st.con_out);
}

// The protocols of a boot with devices: their members are the firmware's work too.
inline void install(efi_rng_protocol& p) {
    route<&efi_rng_protocol::get_info>(p), route<&efi_rng_protocol::get_rng>(p);
}
inline void install(efi_load_file2_protocol& p) { route<&efi_load_file2_protocol::load_file>(p); }
inline void install(efi_tcg2_protocol& p) {
    using t = efi_tcg2_protocol;
    route<&t::get_capability>(p), route<&t::get_event_log>(p), route<&t::hash_log_extend_event>(p);
    route<&t::submit_command>(p), route<&t::get_active_pcr_banks>(p);
    route<&t::set_active_pcr_banks>(p), route<&t::get_result_of_set_active_pcr_banks>(p);
}

}  // namespace firmware_timer
