// Graphics output: choose a device, switch or list its modes as the "video"
// option asks, and describe the framebuffer in force for the kernel.
#include "boot/graphics/framebuffer.h"

#include "boot/cmdline/video_option.h"
#include "boot/lib/mem_primitives.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

namespace {

// Picks one graphics output among the firmware's handles, settles a target mode from
// display_request, switches only if the target differs from the mode in force, and copies the
// resulting geometry and colour layout into the caller's record. The mode searches share one loop,
// stub_find_display_mode, and differ in the test they pass: one stops at the first match, while
// the other two refuse each mode so that the walk reaches the end, collecting a best mode or
// printing lines. A refused request or failed switch is logged and the record is still filled;
// without a usable device it is left untouched. The record should come zeroed, as
// stub_alloc_fb_info_table returns it.
constexpr uint64_t LIST_WAIT_US = 10000000;
constexpr efi_tpl TPL_APPLICATION = 4;

// Mode information the record can be read from: present and at least as long as it.
bool info_complete(const efi_graphics_output_mode_information* info, uint64_t size) {
    return info != nullptr && size >= sizeof(efi_graphics_output_mode_information);
}

// The device's mode in force, when its information can be read whole.
const efi_graphics_output_protocol_mode* described_mode(const efi_graphics_output_protocol* g) {
    const efi_graphics_output_protocol_mode* mode = g->mode;
    if (mode == nullptr || !info_complete(mode->info, mode->size_of_info)) return nullptr;
    return mode;
}

// A mode's information as QueryMode reports it; the buffer (when the firmware
// returned one) goes back to the pool on destruction, whatever the status.
struct queried_mode {
    efi_status status;
    efi_graphics_output_mode_information* info = nullptr;
    uint64_t size = 0;  // bytes of information reported

    queried_mode(efi_graphics_output_protocol* graphics_output, uint32_t mode_number) {
        status = graphics_output->query_mode(graphics_output, mode_number, &size, &info);
    }
    ~queried_mode() {
        if (info != nullptr) (void)stub_boot_services()->free_pool(info);
    }
    queried_mode(const queried_mode&) = delete;
    queried_mode& operator=(const queried_mode&) = delete;
    // Information shorter than the record counts as no answer.
    bool ok() const { return !efi_is_error(status) && info_complete(info, size); }
};

// Index of the highest set bit of a non-zero word.
uint8_t highest_bit(uint32_t value) { return static_cast<uint8_t>(31 - __builtin_clz(value)); }
// Like highest_bit this needs a non-zero word, because the builtin's result is undefined for 0.
// For 0x00ff0000 the two give 16 and 23.
uint8_t lowest_bit(uint32_t value) { return static_cast<uint8_t>(__builtin_ctz(value)); }

// Each refusal returns the current mode, which the caller reads as "do not switch". A request for
// the mode in force returns before any query.
uint32_t pick_by_mode(efi_graphics_output_protocol* graphics_output, uint32_t current) {
    const uint32_t requested = display_request.mode_number;
    if (requested == current) return current;
    // Mode numbers run from 0 to max_mode - 1: with max_mode 3, a request for 3 is refused.
    if (requested >= graphics_output->mode->max_mode) {
        stub_log(STUB_LOG_ERR "ERROR: Requested mode is invalid\n");
        return current;
    }
    queried_mode queried(graphics_output, requested);
    if (!queried.ok()) {
        stub_log(STUB_LOG_ERR "ERROR: Couldn't get mode information\n");
        return current;
    }
    // A blt-only mode has no linear framebuffer whose address could be handed to the kernel.
    if (!stub_pixel_format_usable(queried.info->pixel_format)) {
        stub_log(STUB_LOG_ERR "ERROR: Invalid PixelFormat\n");
        return current;
    }
    return requested;
}

// The mode in force is tested first, so it wins over other modes that fit as well and no switch
// takes place. Otherwise the lowest-numbered fitting mode is taken, or the current one when none
// fits.
uint32_t pick_by_resolution(efi_graphics_output_protocol* graphics_output, uint32_t current) {
    if (stub_mode_fits_request(graphics_output->mode->info, current, &display_request))
        return current;
    return stub_find_display_mode(graphics_output, stub_mode_fits_request, &display_request,
                                  current);
}

uint32_t pick_auto(efi_graphics_output_protocol* graphics_output, uint32_t current) {
    // Starts with area 0 and found false, so the first usable mode with a non-zero area is taken.
    // The walk's own return value is just the default; the answer is left in this tracker.
    best_mode_tracker best = {};
    (void)stub_find_display_mode(graphics_output, stub_prefer_largest_mode, &best, current);
    // With no usable mode at all keep the mode in force rather than switch to
    // mode 0, which may not be usable.
    return best.found ? best.mode_number : current;
}

// Changes no mode. The current number is passed to the walk as its context so that the line
// printer can mark it.
void list_modes(efi_graphics_output_protocol* graphics_output, uint32_t current) {
    stub_log("Available graphics modes are 0-%u\n", graphics_output->mode->max_mode - 1);
    stub_console_write_utf8("  * = current mode\n  - = unusable mode\n");
    (void)stub_find_display_mode(graphics_output, stub_print_mode_line, &current, current);
    stub_console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");

    // The key's value is not looked at; a key press merely ends the wait early.
    efi_input_key key;
    const efi_status status = stub_wait_key_or_timeout(LIST_WAIT_US, &key);
    if (status == EFI_SUCCESS || status == EFI_TIMEOUT) return;
    // Reached when there is no console input or the timer or the read failed. Stalling for the
    // same time still leaves the list on screen long enough to be read.
    stub_log(STUB_LOG_ERR "ERROR: Unable to read key, continuing in 10 seconds\n");
    (void)stub_boot_services()->stall(LIST_WAIT_US);
}

// Needs a non-null mode->info, which the caller checks. Some fields are not written here, among
// them the zero position of the fixed format's lowest-but-one neighbours, so the record must be
// zeroed beforehand.
void fill_record(framebuffer_info_record* record, const efi_graphics_output_protocol_mode* mode) {
    const efi_graphics_output_mode_information* info = mode->info;
    record->display_type = STUB_FB_DISPLAY_TYPE;
    record->width = static_cast<uint16_t>(info->horizontal_resolution);
    record->height = static_cast<uint16_t>(info->vertical_resolution);
    record->base_low = static_cast<uint32_t>(mode->frame_buffer_base);
    // The base is split into two 32-bit halves: 0x840000000 gives base_low 0x40000000 and
    // base_high 0x8, and the non-zero high half sets the 64-bit flag, making the capabilities 0x3.
    record->base_high = static_cast<uint32_t>(mode->frame_buffer_base >> 32);
    uint32_t capabilities = STUB_FB_CAP_PRESENT;
    if (record->base_high != 0) capabilities |= STUB_FB_CAP_64BIT_BASE;
    record->unit_count = 1;

    if (info->pixel_format == PixelBitMask) {
        const efi_pixel_bitmask& masks = info->pixel_information;
        uint8_t pos = 0;
        uint8_t size = 0;
        stub_mask_to_pos_size(masks.red_mask, &pos, &size);
        record->red_pos = pos;
        record->red_size = size;
        stub_mask_to_pos_size(masks.green_mask, &pos, &size);
        record->green_pos = pos;
        record->green_size = size;
        stub_mask_to_pos_size(masks.blue_mask, &pos, &size);
        record->blue_pos = pos;
        record->blue_size = size;
        stub_mask_to_pos_size(masks.reserved_mask, &pos, &size);
        record->reserved_pos = pos;
        record->reserved_size = size;
        // The depth is the sum of the four field sizes, reserved bits included. Masks 0xf800,
        // 0x07e0 and 0x001f with no reserved mask give 5 + 6 + 5 + 0 = 16.
        record->bits_per_pixel = static_cast<uint16_t>(record->red_size + record->green_size +
                                                       record->blue_size + record->reserved_size);
        // The stride comes from the pixels per scan line, not the visible width, because a line
        // may end in padding. At 16 bits, 1024 pixels make 16384 bits, hence 2048 bytes.
        const uint32_t line_bits = uint32_t{record->bits_per_pixel} * info->pixels_per_scan_line;
        record->line_length = static_cast<uint16_t>(line_bits >> 3);
    } else {
        record->red_size = 8;
        record->green_size = 8;
        record->blue_size = 8;
        record->reserved_size = 8;
        record->green_pos = 8;
        record->reserved_pos = 24;
        // Both fixed formats keep green at bit 8 and the reserved byte at bit 24; only red and
        // blue trade places.
        if (info->pixel_format == PixelRedGreenBlueReserved8BitPerColor) {
            record->red_pos = 0;
            record->blue_pos = 16;
        } else {
            record->red_pos = 16;
            record->blue_pos = 0;
        }
        record->bits_per_pixel = 32;
        // The remainder keeps the byte count within the 16-bit field, at most 16383 * 4 = 65532. A
        // line of 1920 pixels gives 7680.
        record->line_length = static_cast<uint16_t>((info->pixels_per_scan_line % 16384) * 4);
    }
    record->capabilities = capabilities;
    // Both factors are widened first, since 16-bit operands would be multiplied as signed int and
    // could overflow. 1080 lines of 7680 bytes give 8294400.
    record->framebuffer_size = uint32_t{record->height} * uint32_t{record->line_length};
}

}  // namespace

extern "C" {

// Relies on the order of the UEFI enumeration: the formats with a linear framebuffer come before
// PixelBltOnly, so that one and unknown larger values are refused.
bool stub_pixel_format_usable(uint32_t pixel_format) { return pixel_format < PixelBltOnly; }

// For a mask format the depth is the span from the lowest to the highest bit used by any mask,
// gaps included: masks that combine to 0xffff give 15 - 0 + 1 = 16. The other formats count as 32,
// so callers must rule out blt-only modes themselves.
uint8_t stub_pixel_bits(uint32_t pixel_format, const efi_pixel_bitmask& masks) {
    if (pixel_format != PixelBitMask) return 32;
    const uint32_t all =
        masks.red_mask | masks.green_mask | masks.blue_mask | masks.reserved_mask;
    // The bit scans below are undefined for zero.
    if (all == 0) return 0;
    return static_cast<uint8_t>(highest_bit(all) - lowest_bit(all) + 1);
}

// Treats the mask as one contiguous field: 0x07e0 has lowest bit 5 and highest bit 10, so position
// 5 and size 6. An empty mask gives 0 for both, without reaching the bit scans.
void stub_mask_to_pos_size(uint32_t mask, uint8_t* pos, uint8_t* size) {
    if (mask == 0) {
        *pos = 0;
        *size = 0;
        return;
    }
    *pos = lowest_bit(mask);
    *size = static_cast<uint8_t>(highest_bit(mask) - *pos + 1);
}

// ACPI reclaim memory outlives the exit from boot services, so the kernel can still read the
// record. The caller releases it with stub_free_fb_info_table, not with a plain pool free, because
// the table entry points at it.
framebuffer_info_record* stub_alloc_fb_info_table() {
    efi_boot_services* boot = stub_boot_services();
    void* pool = nullptr;
    if (efi_is_error(boot->allocate_pool(EfiACPIReclaimMemory, sizeof(framebuffer_info_record),
                                         &pool)))
        return nullptr;
    // Pool memory arrives with undefined contents; it is cleared before the table makes it
    // visible.
    STUB_MEMSET(pool, 0, sizeof(framebuffer_info_record));
    if (efi_is_error(boot->install_configuration_table(&TAVRO_EFI_FRAMEBUFFER_INFO_GUID, pool))) {
        (void)boot->free_pool(pool);
        return nullptr;
    }
    return static_cast<framebuffer_info_record*>(pool);
}

framebuffer_info_record* stub_alloc_fb_info() { return stub_alloc_fb_info_table(); }

// Installing a null pointer under the GUID is how UEFI removes an entry, and that has to succeed
// before the memory is freed.
void stub_free_fb_info_table(framebuffer_info_record* record) {
    if (record == nullptr) return;
    efi_boot_services* boot = stub_boot_services();
    // An entry that cannot be removed keeps its memory: a table must never
    // point at freed memory.
    if (efi_is_error(boot->install_configuration_table(&TAVRO_EFI_FRAMEBUFFER_INFO_GUID, nullptr)))
        return;
    (void)boot->free_pool(record);
}

efi_graphics_output_protocol* stub_choose_display(uint64_t handle_count, efi_handle* handles,
                                                  efi_handle* chosen) {
    efi_boot_services* boot = stub_boot_services();
    efi_graphics_output_protocol* first = nullptr;
    efi_handle first_handle = nullptr;
    for (uint64_t i = 0; i < handle_count; ++i) {
        void* interface = nullptr;
        if (efi_is_error(
                boot->handle_protocol(handles[i], &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &interface)))
            continue;
        auto* graphics_output = static_cast<efi_graphics_output_protocol*>(interface);
        // A device without a mode record or whole mode information cannot be described.
        if (graphics_output == nullptr) continue;
        const efi_graphics_output_protocol_mode* mode = described_mode(graphics_output);
        if (mode == nullptr || !stub_pixel_format_usable(mode->info->pixel_format)) continue;

        void* marker = nullptr;
        if (!efi_is_error(boot->handle_protocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &marker))) {
            *chosen = handles[i];
            return graphics_output;
        }
        if (first == nullptr) {
            first = graphics_output;
            first_handle = handles[i];
        }
    }
    *chosen = first_handle;
    return first;
}

// Visits modes in ascending order and skips those whose query fails. The information is freed at
// the end of each round, so a test must copy what it wants to keep and not store the pointer.
uint32_t stub_find_display_mode(efi_graphics_output_protocol* graphics_output,
                                stub_display_mode_test test, void* context,
                                uint32_t default_mode) {
    const uint32_t max_mode = graphics_output->mode->max_mode;
    for (uint32_t mode_number = 0; mode_number < max_mode; ++mode_number) {
        queried_mode queried(graphics_output, mode_number);
        if (!queried.ok()) continue;
        if (test(queried.info, mode_number, context)) return mode_number;
    }
    return default_mode;
}

// Width and height must match exactly, while pixel_format -1 and depth 0 stand for "any". A depth
// of 32 matches both fixed formats as well as masks that span 32 bits.
bool stub_mode_fits_request(const efi_graphics_output_mode_information* info, uint32_t,
                            void* context) {
    const auto* request = static_cast<const decltype(display_request)*>(context);
    if (!stub_pixel_format_usable(info->pixel_format)) return false;
    if (info->horizontal_resolution != request->width) return false;
    if (info->vertical_resolution != request->height) return false;
    if (request->pixel_format != -1 &&
        static_cast<uint32_t>(request->pixel_format) != info->pixel_format)
        return false;
    return request->depth == 0 ||
           request->depth == stub_pixel_bits(info->pixel_format, info->pixel_information);
}

// Returns false even for a new best mode, since true would end the walk before later modes are
// compared.
bool stub_prefer_largest_mode(const efi_graphics_output_mode_information* info,
                              uint32_t mode_number, void* context) {
    auto* best = static_cast<best_mode_tracker*>(context);
    if (!stub_pixel_format_usable(info->pixel_format)) return false;
    const uint32_t area = info->horizontal_resolution * info->vertical_resolution;
    const uint8_t depth = stub_pixel_bits(info->pixel_format, info->pixel_information);
    // Area decides first: 1920x1080 (2073600) beats 1600x1200 (1920000). Depth only breaks ties,
    // and with both equal the lower mode number stays.
    if (area > best->area || (area == best->area && depth > best->depth)) {
        best->mode_number = mode_number;
        best->area = area;
        best->depth = depth;
        best->found = true;
    }
    return false;
}

// Returns false so that the walk goes on to the next line. The context must point at the current
// mode number.
bool stub_print_mode_line(const efi_graphics_output_mode_information* info, uint32_t mode_number,
                          void* context) {
    const uint32_t current = *static_cast<const uint32_t*>(context);
    char second_mark = ' ';
    const char* name = "xxx";
    uint8_t depth = 0;
    switch (info->pixel_format) {
    case PixelRedGreenBlueReserved8BitPerColor: name = "rgb"; break;
    case PixelBlueGreenRedReserved8BitPerColor: name = "bgr"; break;
    case PixelBitMask:
        name = "";
        depth = stub_pixel_bits(info->pixel_format, info->pixel_information);
        break;
    case PixelBltOnly:
        second_mark = '-';
        name = "blt";
        break;
    default: second_mark = '-'; break;
    }
    // Under printf rules a precision of 0 prints no digits for the value 0, so a named format ends
    // in "1024x768-rgb" and a 16-bit mask format, whose name is empty, in "1024x768-16".
    stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", mode_number,
             mode_number == current ? '*' : ' ', second_mark, info->horizontal_resolution,
             info->vertical_resolution, name, depth);
    return false;
}

// Returns success with the key filled in, EFI_TIMEOUT when the time runs out, or the error of the
// step that failed. SetTimer counts in 100 ns units, hence the factor 10: 10000000 microseconds
// become 100000000 units.
efi_status stub_wait_key_or_timeout(uint64_t microseconds, efi_input_key* key) {
    efi_simple_text_input_protocol* con_in = stub_state.system_table->con_in;
    if (con_in == nullptr) return EFI_UNSUPPORTED;
    efi_boot_services* boot = stub_boot_services();

    efi_event timer = nullptr;
    efi_status status = boot->create_event(EVT_TIMER, TPL_APPLICATION, nullptr, nullptr, &timer);
    if (efi_is_error(status)) return status;

    // A timer that was never armed would leave WaitForEvent waiting for a key forever.
    status = boot->set_timer(timer, TimerRelative, microseconds * 10);
    if (!efi_is_error(status)) {
        // The order fixes the meaning of the index: 0 is the key, 1 the timer. WaitForEvent checks
        // from the front, so a key already waiting wins over an expired timer.
        efi_event events[2] = {con_in->wait_for_key, timer};
        uint64_t index = 0;
        status = boot->wait_for_event(2, events, &index);
        if (!efi_is_error(status))
            status = index != 0 ? EFI_TIMEOUT : con_in->read_key_stroke(con_in, key);
    }
    (void)boot->close_event(timer);
    // The event is closed on success and failure alike once it exists, and closing it does not
    // alter the status returned.
    return status;
}

efi_status stub_configure_display(framebuffer_info_record* record) {
    efi_boot_services* boot = stub_boot_services();
    uint64_t handle_count = 0;
    efi_handle* handles = nullptr;
    efi_status status = boot->locate_handle_buffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                   nullptr, &handle_count, &handles);
    if (efi_is_error(status)) return status;
    efi_handle chosen = nullptr;
    efi_graphics_output_protocol* graphics_output =
        stub_choose_display(handle_count, handles, &chosen);
    (void)boot->free_pool(handles);
    if (graphics_output == nullptr) return EFI_NOT_FOUND;

    const uint32_t current = graphics_output->mode->mode;
    uint32_t target = current;
    switch (display_request.kind) {
    case display_by_mode: target = pick_by_mode(graphics_output, current); break;
    case display_by_resolution: target = pick_by_resolution(graphics_output, current); break;
    case display_auto: target = pick_auto(graphics_output, current); break;
    case display_list: list_modes(graphics_output, current); break;
    default: break;
    }

    if (target != current &&
        efi_is_error(graphics_output->set_mode(graphics_output, target)))
        stub_log(STUB_LOG_ERR "ERROR: Failed to set requested mode\n");

    // Read the mode record afresh: SetMode may have replaced it. A device that
    // lost its mode information, or reports less than a whole record, cannot
    // be described: no record.
    const efi_graphics_output_protocol_mode* mode = described_mode(graphics_output);
    if (mode == nullptr) return EFI_NOT_FOUND;
    fill_record(record, mode);
    return EFI_SUCCESS;
}

}  // extern "C"
