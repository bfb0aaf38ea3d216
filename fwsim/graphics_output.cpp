/*
 * Simulates a graphics output protocol on its own handle in the simulated firmware, driven by a
 * list of display modes. The constructor turns each mode's information into bytes, points the
 * shared mode record at the starting mode, and only then installs the protocol. Calls through the
 * protocol's function pointers find their object again from the protocol pointer. Mode queries and
 * switches pass through the firmware's enter(), so they are logged and can be made to fail. The
 * firmware must outlive this object, whose destructor still calls it.
 */
#include "fwsim/graphics_output.h"

#include <algorithm>
#include <cstring>

#include "boot/efi/guids.h"

namespace fwsim {

efi_graphics_output_mode_information mode_info(uint32_t width, uint32_t height,
                                               uint32_t pixel_format,
                                               uint32_t pixels_per_scan_line) {
    efi_graphics_output_mode_information info{};
    info.horizontal_resolution = width;
    info.vertical_resolution = height;
    info.pixel_format = static_cast<efi_graphics_pixel_format>(pixel_format);
    // Zero means no padding: width 800 with 0 gives a stride of 800, while width 1366 with 1376
    // keeps 1376.
    info.pixels_per_scan_line = pixels_per_scan_line ? pixels_per_scan_line : width;
    return info;
}

efi_graphics_output_mode_information bitmask_mode_info(uint32_t width, uint32_t height,
                                                       efi_pixel_bitmask masks,
                                                       uint32_t pixels_per_scan_line) {
    efi_graphics_output_mode_information info =
        mode_info(width, height, PixelBitMask, pixels_per_scan_line);
    info.pixel_information = masks;
    return info;
}

namespace {

// The first info_size bytes of the mode's information (zero-padded beyond the record).
std::vector<uint8_t> info_bytes(const display_mode& m) {
    std::vector<uint8_t> bytes(m.info_size, 0);
    // info_size may be smaller or larger than the structure, so the copy takes the lesser of the
    // two and never reads past the record.
    if (!bytes.empty()) std::memcpy(bytes.data(), &m.info, std::min<uint64_t>(m.info_size, sizeof m.info));
    return bytes;
}

}  // namespace

graphics_output::graphics_output(firmware& fw, std::vector<display_mode> modes,
                                 uint32_t current_mode, bool console_out)
    : fw_(fw), console_out_(console_out), modes_(std::move(modes)) {
    // Filled completely before point_at runs, because mode_.info is a raw pointer into one of
    // these buffers.
    infos_.reserve(modes_.size());
    for (const display_mode& m : modes_) infos_.push_back(info_bytes(m));
    mode_.max_mode = static_cast<uint32_t>(modes_.size());
    point_at(current_mode);

    // The tables hold plain function pointers, so the lambdas capture nothing and cast self back
    // to sim_protocol. That works only while protocol sits at the very start of that structure.
    sim_.owner = this;
    sim_.protocol.query_mode = [](efi_graphics_output_protocol* self, uint32_t mode_number,
                                  uint64_t* size_of_info,
                                  efi_graphics_output_mode_information** info) {
        return reinterpret_cast<sim_protocol*>(self)->owner->query_mode(mode_number,
                                                                        size_of_info, info);
    };
    sim_.protocol.set_mode = [](efi_graphics_output_protocol* self, uint32_t mode_number) {
        return reinterpret_cast<sim_protocol*>(self)->owner->set_mode(mode_number);
    };
    sim_.protocol.blt = [](efi_graphics_output_protocol*, efi_graphics_output_blt_pixel*,
                           efi_graphics_output_blt_operation, uint64_t, uint64_t, uint64_t,
                           uint64_t, uint64_t, uint64_t, uint64_t) -> efi_status {
        firmware::current()->unimplemented("Gop.Blt");
        return EFI_UNSUPPORTED;
    };
    sim_.protocol.mode = &mode_;

    handle_ = fw_.create_handle();
    fw_.install(handle_, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &sim_.protocol);
    // Installed with a null interface: the presence of the GUID on the handle is the whole
    // message.
    if (console_out_) fw_.install(handle_, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
}

graphics_output::~graphics_output() {
    if (console_out_) fw_.uninstall(handle_, EFI_CONSOLE_OUT_DEVICE_GUID);
    fw_.uninstall(handle_, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
}

void graphics_output::point_at(uint32_t mode_number) {
    mode_.mode = mode_number;
    // A number outside the list is still recorded as the current mode, but with null information
    // and zero sizes.
    if (mode_number < modes_.size()) {
        mode_.info = reinterpret_cast<efi_graphics_output_mode_information*>(infos_[mode_number].data());
        mode_.size_of_info = infos_[mode_number].size();
        mode_.frame_buffer_base = modes_[mode_number].frame_buffer_base;
        const auto& info = modes_[mode_number].info;
        // Uses the stride, not the visible width, at 4 bytes per pixel whatever the format: 1920 x
        // 1080 gives 8294400. Widening first keeps the product from wrapping at 32 bits.
        mode_.frame_buffer_size =
            uint64_t{info.pixels_per_scan_line} * info.vertical_resolution * 4;
    } else {
        mode_.info = nullptr;
        mode_.size_of_info = 0;
        mode_.frame_buffer_base = 0;
        mode_.frame_buffer_size = 0;
    }
}

efi_status graphics_output::query_mode(uint32_t mode_number, uint64_t* size_of_info,
                                       efi_graphics_output_mode_information** info) {
    // Counted before enter(), so calls that fail by injection count too.
    ++query_calls_;
    if (const efi_status s = fw_.enter("Gop.QueryMode"); efi_is_error(s)) return s;
    if (size_of_info == nullptr || info == nullptr) return EFI_INVALID_PARAMETER;

    const auto failure = query_failures_.find(mode_number);
    // Callers can reach mode_ through the protocol, so max_mode may differ from the list size;
    // both bounds must hold before indexing.
    const bool listed = mode_number < modes_.size() && mode_number < mode_.max_mode;
    const bool fails = failure != query_failures_.end() || !listed;
    // A configured failure without a buffer returns its own status, and an unlisted mode without
    // one returns EFI_INVALID_PARAMETER. A failure with returns_buffer carries on, so the caller
    // receives an allocation along with an error.
    if (fails && (failure == query_failures_.end() || !failure->second.returns_buffer))
        return failure != query_failures_.end() ? failure->second.status : EFI_INVALID_PARAMETER;

    const std::vector<uint8_t> answer =
        listed ? info_bytes(modes_[mode_number])
               : std::vector<uint8_t>(sizeof(efi_graphics_output_mode_information), 0);
    void* buffer = nullptr;
    // The buffer comes from the simulated pool and passes to the caller, who has to free it.
    const efi_status s = fw_.allocate_pool(EfiBootServicesData, answer.size(), &buffer);
    if (efi_is_error(s)) return s;
    if (!answer.empty()) std::memcpy(buffer, answer.data(), answer.size());
    *info = static_cast<efi_graphics_output_mode_information*>(buffer);
    *size_of_info = answer.size();
    // When fails is true here, failure is a real entry, since the early return took the other
    // case.
    return fails ? failure->second.status : EFI_SUCCESS;
}

efi_status graphics_output::set_mode(uint32_t mode_number) {
    // Records the attempt even if it is then refused; a refused switch leaves the current mode as
    // it was.
    set_mode_calls_.push_back(mode_number);
    if (const efi_status s = fw_.enter("Gop.SetMode"); efi_is_error(s)) return s;
    if (mode_number >= modes_.size() || mode_number >= mode_.max_mode) return EFI_UNSUPPORTED;
    point_at(mode_number);
    return EFI_SUCCESS;
}

}  // namespace fwsim
