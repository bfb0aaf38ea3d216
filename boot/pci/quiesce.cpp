// PCI bus-master quiesce, run as the first step of the exit from boot services.
#include "boot/pci/quiesce.h"

#include "boot/efi/guids.h"
#include "boot/efi/pci_io.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

namespace {

efi_pci_io_protocol* pci_io_of(efi_handle handle) {
    void* interface = nullptr;
    if (efi_is_error(stub_boot_services()->handle_protocol(handle, &EFI_PCI_IO_PROTOCOL_GUID,
                                                           &interface)))
        return nullptr;
    return static_cast<efi_pci_io_protocol*>(interface);
}

bool read_config_word(efi_pci_io_protocol* pci, uint32_t offset, uint16_t* word) {
    return !efi_is_error(pci->pci.read(pci, EfiPciIoWidthUint16, offset, 1, word));
}

// Drivers let go of every function off bus 0 except VGA-compatible displays.
void disconnect_functions(efi_handle handle) {
    efi_pci_io_protocol* pci = pci_io_of(handle);
    if (pci == nullptr) return;
    uint64_t segment = 0, bus = 0, device = 0, function = 0;
    if (efi_is_error(pci->get_location(pci, &segment, &bus, &device, &function)) || bus == 0)
        return;
    uint16_t class_word = 0;
    if (!read_config_word(pci, PCI_CLASS_DEVICE_OFFSET, &class_word) ||
        class_word == PCI_CLASS_DISPLAY_VGA)
        return;
    // A controller that stays connected keeps its DMA; nothing more can be done.
    (void)stub_boot_services()->disconnect_controller(handle, nullptr, nullptr);
}

// Bridges on any bus stop forwarding bus-master cycles.
void clear_bridge_bus_master(efi_handle handle) {
    efi_pci_io_protocol* pci = pci_io_of(handle);
    if (pci == nullptr) return;
    uint16_t class_word = 0;
    if (!read_config_word(pci, PCI_CLASS_DEVICE_OFFSET, &class_word) ||
        class_word != PCI_CLASS_BRIDGE_P2P)
        return;
    uint16_t command = 0;
    if (!read_config_word(pci, PCI_COMMAND_OFFSET, &command)) return;
    if ((command & PCI_COMMAND_BUS_MASTER) == 0) return;
    command = static_cast<uint16_t>(command & ~PCI_COMMAND_BUS_MASTER);
    if (efi_is_error(pci->pci.write(pci, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command)))
        stub_log(STUB_LOG_ERR "ERROR: Failed to disable PCI busmastering\n");
}

}  // namespace

extern "C" void stub_quiesce_pci_dma() {
    uint64_t count = 0;
    efi_handle* handles = nullptr;
    const efi_status status = stub_boot_services()->locate_handle_buffer(
        ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &count, &handles);
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to locate PCI I/O handles\n");
        if (handles != nullptr) (void)stub_boot_services()->free_pool(handles);
        return;
    }
    // Every function is detached before any bridge loses bus mastering.
    for (uint64_t i = 0; i < count; ++i) disconnect_functions(handles[i]);
    for (uint64_t i = 0; i < count; ++i) clear_bridge_bus_master(handles[i]);
    if (handles != nullptr) (void)stub_boot_services()->free_pool(handles);
}
