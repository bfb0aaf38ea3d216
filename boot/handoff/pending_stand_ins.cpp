// FIXME: weak stand-ins for boot-stub pieces still on other branches, so the
// image links and the entry can run end to end meanwhile. Each one is deleted
// when its real definition is merged; none of them is meant to be tested.
#include <stdarg.h>

#include "boot/cmdline/options.h"
#include "boot/handoff/pending_interfaces.h"
#include "boot/memory/pages.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

// A weak definition gives way to an ordinary one of the same name without a duplicate-symbol
// error. That is how stub_obtain_initrd in initrd.cpp and stub_locate_event_log in
// measured_boot.cpp replace the ones below.
#define STUB_STAND_IN __attribute__((weak))

extern "C" {

STUB_STAND_IN stub_options_record stub_options = {};
// Levels 0 to 4 are printed, 5 and above dropped.
STUB_STAND_IN int32_t log_threshold = 5;

// Prints the text with level marks honoured; converts only %d and %lx.
STUB_STAND_IN void stub_log(const char* format, ...) {
    // Text without a level mark keeps -1, so it passes a threshold of 0 or more and gets no "EFI
    // stub: " prefix.
    int level = -1;
    if (format[0] == '\x01' && format[1] >= '0' && format[1] <= '7') level = format[1] - '0';
    if (format[0] == '\x01' && format[1] != '\0') format += 2;
    if (level >= log_threshold) return;
    va_list args;
    va_start(args, format);
    char16 line[300];
    uint32_t n = 0;
    // The loop stops once 276 of the 300 units are used. One pass adds at most 16 units, for a
    // full %lx, so n ends at 291 or less and the terminator still fits.
    constexpr uint32_t room = sizeof line / sizeof line[0] - 24;
    if (level >= 0)
        for (const char* p = "EFI stub: "; *p != '\0'; ++p) line[n++] = static_cast<char16>(*p);
    for (; *format != '\0' && n < room; ++format) {
        char digits[24];
        int count = 0;
        if (format[0] == '%' && format[1] == 'd') {
            const int32_t v = va_arg(args, int32_t);
            // Negating in unsigned arithmetic also handles the lowest int32_t, whose positive
            // counterpart does not fit in int32_t.
            uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            // Digits come out lowest first and are copied backwards below: -42 is stored as '2',
            // '4', '-' and printed as "-42". The do loop makes zero print one digit.
            do digits[count++] = static_cast<char>('0' + u % 10); while ((u /= 10) != 0);
            if (v < 0) digits[count++] = '-';
            // Stops on the last character of the conversion; the loop's own increment steps past
            // it.
            format += 1;
        } else if (format[0] == '%' && format[1] == 'l' && format[2] == 'x') {
            uint64_t u = va_arg(args, uint64_t);
            do digits[count++] = "0123456789abcdef"[u % 16]; while ((u /= 16) != 0);
            format += 2;
        }
        if (count != 0) {
            while (count > 0) line[n++] = static_cast<char16>(digits[--count]);
            continue;
        }
        // The UEFI console moves down a line on '\n' without returning to the first column, so
        // '\r' goes first.
        if (*format == '\n') line[n++] = u'\r';
        // Going through uint8_t prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
        line[n++] = static_cast<char16>(static_cast<uint8_t>(*format));
    }
    va_end(args);
    line[n] = 0;
    efi_simple_text_output_protocol* out = stub_state.system_table->con_out;
    (void)out->output_string(out, line);
}

STUB_STAND_IN efi_status stub_get_cmdline(efi_loaded_image_protocol*, char** cmdline) {
    void* pool = nullptr;
    // The single byte holds the terminator. The pool passes to the caller, and *cmdline is left
    // alone on failure.
    efi_status status = stub_boot_services()->allocate_pool(EfiLoaderData, 1, &pool);
    if (efi_is_error(status)) return status;
    *static_cast<char*>(pool) = '\0';
    *cmdline = static_cast<char*>(pool);
    return EFI_SUCCESS;
}

STUB_STAND_IN efi_status stub_alloc_pages_below(uint64_t size, efi_physical_address* address,
                                                uint64_t limit) {
    // A caller that passes ~0ull for no limit still gets STUB_ALLOC_CEILING.
    uint64_t top = limit < STUB_ALLOC_CEILING ? limit : STUB_ALLOC_CEILING;
    // Rounds up to whole STUB_ALLOC_ALIGN blocks, then counts EFI pages. stub_free_pages repeats
    // this sum, so both must change together and callers must free with the size they allocated.
    uint64_t pages = (size + STUB_ALLOC_ALIGN - 1) / STUB_ALLOC_ALIGN * (STUB_ALLOC_ALIGN / EFI_PAGE_SIZE);
    *address = top;
    return stub_boot_services()->allocate_pages(AllocateMaxAddress, EfiLoaderData, pages, address);
}

STUB_STAND_IN void stub_free_pages(uint64_t size, efi_physical_address address) {
    if (size == 0) return;
    uint64_t pages = (size + STUB_ALLOC_ALIGN - 1) / STUB_ALLOC_ALIGN * (STUB_ALLOC_ALIGN / EFI_PAGE_SIZE);
    (void)stub_boot_services()->free_pages(address, pages);
}

// Over-allocates by the alignment and gives back the unaligned head and tail.
STUB_STAND_IN efi_status stub_place_at_random_slot(uint64_t size, uint64_t alignment,
                                                   efi_physical_address* address, uint32_t,
                                                   efi_memory_type memory_type, uint64_t,
                                                   uint64_t maximum) {
    efi_boot_services* bs = stub_boot_services();
    uint64_t pages = (size + STUB_ALLOC_ALIGN - 1) / STUB_ALLOC_ALIGN * (STUB_ALLOC_ALIGN / EFI_PAGE_SIZE);
    // The extra pages guarantee an aligned start inside the block. The alignment must be a power
    // of two, or the mask below fails.
    uint64_t slack = alignment / EFI_PAGE_SIZE;
    efi_physical_address base = maximum;
    efi_status status = bs->allocate_pages(AllocateMaxAddress, memory_type, pages + slack, &base);
    if (efi_is_error(status)) return status;
    efi_physical_address aligned = (base + alignment - 1) & ~(alignment - 1);
    // With a 2 MiB alignment, slack is 512 pages. A base of 0x40010000 gives aligned 0x40200000,
    // so 496 head pages and 16 tail pages go back.
    uint64_t head = (aligned - base) / EFI_PAGE_SIZE;
    if (head != 0) (void)bs->free_pages(base, head);
    if (slack - head != 0) (void)bs->free_pages(aligned + pages * EFI_PAGE_SIZE, slack - head);
    *address = aligned;
    return EFI_SUCCESS;
}

STUB_STAND_IN void stub_finalize_image(efi_physical_address, uint64_t) {}
STUB_STAND_IN void stub_jump_to_kernel(efi_physical_address, efi_physical_address, uint64_t) {
    // The declaration is [[noreturn]], so returning would be undefined behaviour.
    for (;;) {
    }
}
// Must be EFI_SUCCESS, since stub_post_decompress_sequence gives up on any other status.
STUB_STAND_IN efi_status stub_check_vamap_quirk() { return EFI_SUCCESS; }
STUB_STAND_IN efi_status stub_alloc_runtime_map_buffer(void**, uint64_t*, uint32_t*, uint64_t*) {
    return EFI_UNSUPPORTED;
}
STUB_STAND_IN void stub_set_runtime_virtual_map(handoff_context*) {}
STUB_STAND_IN efi_status stub_leave_boot_services(efi_handle, handoff_context*, stub_exit_callback) {
    return EFI_UNSUPPORTED;
}
STUB_STAND_IN efi_status stub_handoff_callback(memory_map_record*, handoff_context*) {
    return EFI_UNSUPPORTED;
}
STUB_STAND_IN efi_status efi_get_random_bytes(uint64_t, uint8_t*) { return EFI_NOT_FOUND; }
STUB_STAND_IN efi_status stub_install_seed_table() { return EFI_NOT_FOUND; }
STUB_STAND_IN secure_boot_state stub_secure_boot_state() { return secure_boot_unknown; }
STUB_STAND_IN void stub_request_memory_overwrite() {}
STUB_STAND_IN efi_status stub_load_option_files(efi_loaded_image_protocol*, const char16*, uint64_t,
                                                uint64_t, uint64_t, efi_physical_address*,
                                                uint64_t*) {
    // stub_obtain_initrd takes this status to mean that there is no initrd and reports success.
    return EFI_NOT_READY;
}
STUB_STAND_IN efi_status stub_obtain_initrd(efi_loaded_image_protocol*, uint64_t, uint64_t,
                                            initrd_location_record**) {
    return EFI_NOT_FOUND;
}
STUB_STAND_IN efi_status stub_locate_event_log() { return EFI_NOT_FOUND; }
// With null, stub_post_decompress_sequence skips stub_configure_display and carries on without a
// display record.
STUB_STAND_IN framebuffer_info_record* stub_alloc_fb_info() { return nullptr; }
STUB_STAND_IN efi_status stub_configure_display(framebuffer_info_record*) { return EFI_NOT_FOUND; }
STUB_STAND_IN void stub_free_fb_info_table(framebuffer_info_record*) {}
}
