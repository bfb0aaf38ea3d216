#pragma once
// Simulated PCI functions: one handle per function carrying EFI_PCI_IO_PROTOCOL
// with its location and a 256-byte configuration space. GetLocation, Pci.Read
// and Pci.Write are logged as "PciIo.GetLocation", "PciIo.Pci.Read" and
// "PciIo.Pci.Write" and can fail through the firmware's injection; configuration
// writes are recorded in order.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "boot/efi/pci_io.h"
#include "fwsim/firmware.h"

namespace fwsim {

class pci_sim {
public:
    struct config_write {
        size_t function;  // index as returned by add()
        uint32_t offset;
        uint16_t value;
    };

    explicit pci_sim(firmware& fw);
    ~pci_sim();
    pci_sim(const pci_sim&) = delete;
    pci_sim& operator=(const pci_sim&) = delete;

    // A function at segment 0, bus:device.function, with the class word at 0x0a
    // and the command word at 0x04; its index.
    size_t add(uint64_t bus, uint64_t device, uint64_t function, uint16_t class_word,
               uint16_t command);
    // A handle that carries the PCI I/O protocol GUID with a null interface.
    efi_handle add_null_interface();

    efi_handle handle(size_t function) const;
    uint16_t config_word(size_t function, uint32_t offset) const;
    const std::vector<config_write>& writes() const { return writes_; }
    // Whether DisconnectController was called for the function.
    bool disconnected(size_t function) const;

private:
    struct function_record {
        efi_pci_io_protocol iface;  // first: the protocol pointer is the record
        pci_sim* owner;
        size_t index;
        uint64_t bus, device, function;
        std::array<uint8_t, 256> config;
        efi_handle handle;
    };
    static function_record* record(efi_pci_io_protocol* p);
    static efi_status get_location(efi_pci_io_protocol* p, uint64_t* segment, uint64_t* bus,
                                   uint64_t* device, uint64_t* function);
    static efi_status config_read(efi_pci_io_protocol* p, efi_pci_io_protocol_width width,
                                  uint32_t offset, uint64_t count, void* buffer);
    static efi_status config_write_fn(efi_pci_io_protocol* p, efi_pci_io_protocol_width width,
                                      uint32_t offset, uint64_t count, void* buffer);

    firmware& fw_;
    std::vector<std::unique_ptr<function_record>> functions_;
    std::vector<efi_handle> null_handles_;
    std::vector<config_write> writes_;
};

}  // namespace fwsim
