// PE entry of the boot stub, called from stub_pe_entry once the image has applied
// its own relocations. Boot services are available; the MMU and caches are on.
#include "boot/efi/system_table.h"
#include "boot/stub_state.h"

extern "C" efi_status stub_image_entry(efi_handle image_handle, efi_system_table* system_table) {
    (void)image_handle;
    stub_state.system_table = system_table;
    static const char16 line[] = u"Tavro boot stub: entry reached\r\n";
    efi_status status = system_table->con_out->output_string(system_table->con_out, line);
    if (efi_is_error(status)) return status;
    return EFI_UNSUPPORTED;
}
