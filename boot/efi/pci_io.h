/*
 * Lets a driver reach one PCI function without knowing how its host bridge maps addresses.
 * Registers are accessed through the mem, io and pci pairs, whose offsets are relative to a BAR or
 * to configuration space. For DMA, memory comes from allocate_buffer or the caller, passes through
 * map to obtain the address the device must use, and is released by unmap. The constants at the
 * end serve direct configuration-space reads of the command and class registers.
 */
#pragma once
// PCI I/O protocol (UEFI 2.10, 14.4), members in slot order.
#include "boot/efi/efi_types.h"
#include "boot/efi/memory.h"

extern "C" {

// The plain widths advance both the device offset and the buffer. The Fifo group keeps the device
// offset fixed, and the Fill group keeps the buffer position fixed, repeating one value.
enum efi_pci_io_protocol_width : uint32_t {
    EfiPciIoWidthUint8 = 0,
    EfiPciIoWidthUint16 = 1,
    EfiPciIoWidthUint32 = 2,
    EfiPciIoWidthUint64 = 3,
    EfiPciIoWidthFifoUint8 = 4,
    EfiPciIoWidthFifoUint16 = 5,
    EfiPciIoWidthFifoUint32 = 6,
    EfiPciIoWidthFifoUint64 = 7,
    EfiPciIoWidthFillUint8 = 8,
    EfiPciIoWidthFillUint16 = 9,
    EfiPciIoWidthFillUint32 = 10,
    EfiPciIoWidthFillUint64 = 11,
    EfiPciIoWidthMaximum = 12,
};

// Directions are seen from the device: a bus-master read means that the device reads system
// memory.
enum efi_pci_io_protocol_operation : uint32_t {
    EfiPciIoOperationBusMasterRead = 0,
    EfiPciIoOperationBusMasterWrite = 1,
    EfiPciIoOperationBusMasterCommonBuffer = 2,
    EfiPciIoOperationMaximum = 3,
};

enum efi_pci_io_protocol_attribute_operation : uint32_t {
    EfiPciIoAttributeOperationGet = 0,
    EfiPciIoAttributeOperationSet = 1,
    EfiPciIoAttributeOperationEnable = 2,
    EfiPciIoAttributeOperationDisable = 3,
    EfiPciIoAttributeOperationSupported = 4,
    EfiPciIoAttributeOperationMaximum = 5,
};

struct efi_pci_io_protocol;

// Memory and I/O space access through a BAR.
struct efi_pci_io_protocol_access {
    // count is in units of width, not bytes: four EfiPciIoWidthUint32 transfers fill 16 bytes of
    // buffer.
    efi_status (*read)(efi_pci_io_protocol* self, efi_pci_io_protocol_width width,
                       uint8_t bar_index, uint64_t offset, uint64_t count, void* buffer);
    efi_status (*write)(efi_pci_io_protocol* self, efi_pci_io_protocol_width width,
                        uint8_t bar_index, uint64_t offset, uint64_t count, void* buffer);
};
static_assert(sizeof(efi_pci_io_protocol_access) == 16);

// Configuration-space access.
struct efi_pci_io_protocol_config_access {
    efi_status (*read)(efi_pci_io_protocol* self, efi_pci_io_protocol_width width,
                       uint32_t offset, uint64_t count, void* buffer);
    efi_status (*write)(efi_pci_io_protocol* self, efi_pci_io_protocol_width width,
                        uint32_t offset, uint64_t count, void* buffer);
};
static_assert(sizeof(efi_pci_io_protocol_config_access) == 16);

struct efi_pci_io_protocol {
    // Reads repeatedly until the value ANDed with mask equals value, or until delay, in 100 ns
    // units, runs out. The last value read is left in result in both cases.
    efi_status (*poll_mem)(efi_pci_io_protocol* self, efi_pci_io_protocol_width width,
                           uint8_t bar_index, uint64_t offset, uint64_t mask, uint64_t value,
                           uint64_t delay, uint64_t* result);
    efi_status (*poll_io)(efi_pci_io_protocol* self, efi_pci_io_protocol_width width,
                          uint8_t bar_index, uint64_t offset, uint64_t mask, uint64_t value,
                          uint64_t delay, uint64_t* result);
    efi_pci_io_protocol_access mem;
    efi_pci_io_protocol_access io;
    efi_pci_io_protocol_config_access pci;
    efi_status (*copy_mem)(efi_pci_io_protocol* self, efi_pci_io_protocol_width width,
                           uint8_t dest_bar_index, uint64_t dest_offset, uint8_t src_bar_index,
                           uint64_t src_offset, uint64_t count);
    // number_of_bytes may come back smaller than requested, in which case the remainder needs
    // further map calls. Program the device with device_address, not host_address, as the two can
    // differ.
    efi_status (*map)(efi_pci_io_protocol* self, efi_pci_io_protocol_operation operation,
                      void* host_address, uint64_t* number_of_bytes,
                      efi_physical_address* device_address, void** mapping);
    // Must follow a bus-master write before the processor reads the data, because the transfer may
    // have gone through a bounce buffer.
    efi_status (*unmap)(efi_pci_io_protocol* self, void* mapping);
    // Common-buffer mappings need memory from here; ordinary pool memory may be out of the
    // device's reach.
    efi_status (*allocate_buffer)(efi_pci_io_protocol* self, efi_allocate_type type,
                                  efi_memory_type memory_type, uint64_t pages, void** host_address,
                                  uint64_t attributes);
    efi_status (*free_buffer)(efi_pci_io_protocol* self, uint64_t pages, void* host_address);
    // Pushes posted writes from the PCI host bridge to system memory; it does not complete
    // mappings, which is the work of unmap.
    efi_status (*flush)(efi_pci_io_protocol* self);
    efi_status (*get_location)(efi_pci_io_protocol* self, uint64_t* segment_number,
                               uint64_t* bus_number, uint64_t* device_number,
                               uint64_t* function_number);
    // result receives the bits for the Get and Supported operations; Set, Enable and Disable take
    // theirs from attributes.
    efi_status (*attributes)(efi_pci_io_protocol* self,
                             efi_pci_io_protocol_attribute_operation operation,
                             uint64_t attributes, uint64_t* result);
    efi_status (*get_bar_attributes)(efi_pci_io_protocol* self, uint8_t bar_index,
                                     uint64_t* supports, void** resources);
    efi_status (*set_bar_attributes)(efi_pci_io_protocol* self, uint64_t attributes,
                                     uint8_t bar_index, uint64_t* offset, uint64_t* length);
    // Size in bytes of the option-ROM copy at rom_image; check it before touching the pointer, as
    // a device may have none.
    uint64_t rom_size;
    void* rom_image;
};
static_assert(offsetof(efi_pci_io_protocol, mem) == 16);
static_assert(offsetof(efi_pci_io_protocol, io) == 32);
static_assert(offsetof(efi_pci_io_protocol, pci) == 48);
static_assert(offsetof(efi_pci_io_protocol, copy_mem) == 64);
static_assert(offsetof(efi_pci_io_protocol, flush) == 104);
static_assert(offsetof(efi_pci_io_protocol, get_location) == 112);
static_assert(offsetof(efi_pci_io_protocol, rom_size) == 144);
static_assert(sizeof(efi_pci_io_protocol) == 160);

// Configuration-space offsets and values the boot stub reads.
constexpr uint32_t PCI_COMMAND_OFFSET = 0x04;
// One 16-bit read covers sub-class at 0x0a and base class at 0x0b. Base 0x06 with sub-class 0x04
// therefore reads as 0x0604.
constexpr uint32_t PCI_CLASS_DEVICE_OFFSET = 0x0a;  // 16-bit: base class high, sub-class low
constexpr uint16_t PCI_COMMAND_BUS_MASTER = 0x0004;
constexpr uint16_t PCI_CLASS_DISPLAY_VGA = 0x0300;
constexpr uint16_t PCI_CLASS_BRIDGE_P2P = 0x0604;

}  // extern "C"
