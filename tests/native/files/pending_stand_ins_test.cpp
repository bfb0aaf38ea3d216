// FIXME: test-only stand-ins for pieces on other branches (console log, options,
// page allocation); each goes when its
// real definition is merged.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "boot/cmdline/options.h"
#include "boot/memory/pages.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

extern "C" {

stub_options_record stub_options = {};
int32_t log_threshold = 5;

void stub_log(const char* format, ...) {
    int level = -1;
    if (format[0] == '\x01' && format[1] >= '0' && format[1] <= '7') level = format[1] - '0';
    if (format[0] == '\x01' && format[1] != '\0') format += 2;
    if (level >= log_threshold) return;
    std::string text = level >= 0 ? "EFI stub: " : "";
    va_list args;
    va_start(args, format);
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            text += *p;
            continue;
        }
        ++p;
        char buffer[32];
        if (p[0] == 'l' && p[1] == 's') {
            ++p;
            for (const char16* s = va_arg(args, const char16*); *s; ++s) text += static_cast<char>(*s);
        } else if (p[0] == 'l' && p[1] == 'x') {
            ++p;
            std::snprintf(buffer, sizeof buffer, "%lx", va_arg(args, unsigned long));
            text += buffer;
        } else if (p[0] == 'x') {
            std::snprintf(buffer, sizeof buffer, "%x", va_arg(args, unsigned));
            text += buffer;
        } else if (p[0] == 'd') {
            std::snprintf(buffer, sizeof buffer, "%d", va_arg(args, int));
            text += buffer;
        } else {
            text += '%';
            text += *p;
        }
    }
    va_end(args);
    std::u16string line;
    for (char c : text) {
        if (c == '\n') line += u'\r';
        line += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    efi_simple_text_output_protocol* out = stub_state.system_table->con_out;
    (void)out->output_string(out, line.c_str());
}

efi_status stub_alloc_pages_below(uint64_t size, efi_physical_address* address, uint64_t limit) {
    const uint64_t top = limit < STUB_ALLOC_CEILING ? limit : STUB_ALLOC_CEILING;
    const uint64_t pages = (size + STUB_ALLOC_ALIGN - 1) / STUB_ALLOC_ALIGN * (STUB_ALLOC_ALIGN / EFI_PAGE_SIZE);
    efi_physical_address result = top;
    efi_status status = stub_boot_services()->allocate_pages(AllocateMaxAddress, EfiLoaderData, pages, &result);
    if (status == EFI_SUCCESS) *address = result;
    return status;
}

void stub_free_pages(uint64_t size, efi_physical_address address) {
    if (size == 0) return;
    const uint64_t pages = (size + STUB_ALLOC_ALIGN - 1) / STUB_ALLOC_ALIGN * (STUB_ALLOC_ALIGN / EFI_PAGE_SIZE);
    (void)stub_boot_services()->free_pages(address, pages);
}

}
