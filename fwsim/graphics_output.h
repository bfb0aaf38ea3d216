#pragma once
// Simulated graphics-output devices: a handle carrying the graphics output
// protocol with a list of modes, optionally marked as the console-out device.
// QueryMode answers from the simulated pool (the caller frees the answer with
// FreePool); SetMode switches the Mode record to another mode's information.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "boot/efi/graphics_output.h"
#include "fwsim/firmware.h"

namespace fwsim {

// One mode of a simulated device.
struct display_mode {
    efi_graphics_output_mode_information info;
    efi_physical_address frame_buffer_base = 0x80000000;
    // Bytes of information the device reports for the mode (QueryMode's size
    // and buffer, and Mode.SizeOfInfo and Mode.Info while it is current); a
    // short one is cut from the front of `info`.
    uint64_t info_size = sizeof(efi_graphics_output_mode_information);
};

// Mode information for the common cases: RGB, BGR, BLT-only or any other
// format without masks, and PixelBitMask with masks.
efi_graphics_output_mode_information mode_info(uint32_t width, uint32_t height,
                                               uint32_t pixel_format,
                                               uint32_t pixels_per_scan_line = 0);
efi_graphics_output_mode_information bitmask_mode_info(uint32_t width, uint32_t height,
                                                       efi_pixel_bitmask masks,
                                                       uint32_t pixels_per_scan_line = 0);

// How QueryMode of one mode fails.
struct query_failure {
    efi_status status;
    // Allocate and hand back an information buffer although the call fails.
    bool returns_buffer = false;
};

class graphics_output {
public:
    // Installs the protocol (and the console-out marker when asked) on a new handle.
    graphics_output(firmware& fw, std::vector<display_mode> modes, uint32_t current_mode,
                    bool console_out = false);
    ~graphics_output();
    graphics_output(const graphics_output&) = delete;
    graphics_output& operator=(const graphics_output&) = delete;

    efi_handle handle() const { return handle_; }
    efi_graphics_output_protocol* protocol() { return &sim_.protocol; }
    efi_graphics_output_protocol_mode* mode_record() { return &mode_; }
    uint32_t current_mode() const { return mode_.mode; }
    // Modes SetMode was asked for, in order (also the failed calls).
    const std::vector<uint32_t>& set_mode_calls() const { return set_mode_calls_; }
    uint64_t query_calls() const { return query_calls_; }

    // QueryMode of this mode fails (every time).
    void fail_query(uint32_t mode_number, query_failure failure) {
        query_failures_[mode_number] = failure;
    }
    // Present the protocol without a Mode record, or with a Mode without Info.
    void drop_mode_record() { sim_.protocol.mode = nullptr; }
    void drop_mode_info() { mode_.info = nullptr; }
    // Report a MaxMode other than the number of listed modes.
    void set_max_mode(uint32_t max_mode) { mode_.max_mode = max_mode; }

    efi_status query_mode(uint32_t mode_number, uint64_t* size_of_info,
                          efi_graphics_output_mode_information** info);
    efi_status set_mode(uint32_t mode_number);

private:
    struct sim_protocol {
        efi_graphics_output_protocol protocol;
        graphics_output* owner;
    };
    void point_at(uint32_t mode_number);

    firmware& fw_;
    efi_handle handle_;
    bool console_out_;
    std::vector<display_mode> modes_;
    // Each mode's information lives in its own block of the reported size, so a
    // mode switch really changes the Info pointer that Mode holds and a read
    // past a short block is caught.
    std::vector<std::vector<uint8_t>> infos_;
    efi_graphics_output_protocol_mode mode_{};
    sim_protocol sim_{};
    std::vector<uint32_t> set_mode_calls_;
    std::map<uint32_t, query_failure> query_failures_;
    uint64_t query_calls_ = 0;
};

}  // namespace fwsim
