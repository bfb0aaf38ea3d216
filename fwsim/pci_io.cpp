/*
 * Simulates PCI functions as heap records, each holding its protocol, location, configuration
 * bytes and handle. add() fills a record and installs its protocol; the callbacks then turn the
 * protocol pointer back into the record and reach the shared pci_sim through owner. Each callback
 * asks the firmware for an injected failure before it looks at its arguments. Reads and writes act
 * directly on the record's configuration bytes, which config_word shows to the test side. The
 * destructor uninstalls the protocol from the handles of both add() and add_null_interface().
 */
#include "fwsim/pci_io.h"

#include <cstring>

#include "boot/efi/guids.h"

namespace fwsim {

namespace {
// Bytes per element of the plain widths; 0 for widths the simulation refuses.
uint32_t width_bytes(efi_pci_io_protocol_width width) {
    switch (width) {
    case EfiPciIoWidthUint8: return 1;
    case EfiPciIoWidthUint16: return 2;
    case EfiPciIoWidthUint32: return 4;
    case EfiPciIoWidthUint64: return 8;
    // Other widths, such as the FIFO and fill variants, end up here, and the configuration
    // callbacks turn the 0 into EFI_INVALID_PARAMETER.
    default: return 0;
    }
}

efi_status unsimulated_member() {
    // No record is passed in, so the report goes to the current firmware instead of an owner's.
    firmware::current()->unimplemented("PciIo.other");
    return EFI_UNSUPPORTED;
}
}  // namespace

pci_sim::pci_sim(firmware& fw) : fw_(fw) {}

pci_sim::~pci_sim() {
    for (const auto& f : functions_) fw_.uninstall(f->handle, EFI_PCI_IO_PROTOCOL_GUID);
    for (efi_handle h : null_handles_) fw_.uninstall(h, EFI_PCI_IO_PROTOCOL_GUID);
}

size_t pci_sim::add(uint64_t bus, uint64_t device, uint64_t function, uint16_t class_word,
                    uint16_t command) {
    auto f = std::make_unique<function_record>();
    // Members that are not assigned below stay null; of the unsimulated ones, only poll_mem gets a
    // stub that reports the call.
    std::memset(&f->iface, 0, sizeof f->iface);
    f->iface.poll_mem = [](efi_pci_io_protocol*, efi_pci_io_protocol_width, uint8_t, uint64_t,
                           uint64_t, uint64_t, uint64_t, uint64_t*) { return unsimulated_member(); };
    f->iface.get_location = get_location;
    f->iface.pci.read = config_read;
    f->iface.pci.write = config_write_fn;
    f->owner = this;
    // Taken before the push_back, so it equals the index that add() returns and that writes()
    // reports.
    f->index = functions_.size();
    f->bus = bus;
    f->device = device;
    f->function = function;
    f->config.fill(0);
    // Copied in host byte order: on a little-endian machine 0x0300 puts 0x00 at 0x0a and 0x03 at
    // 0x0b.
    std::memcpy(&f->config[0x0a], &class_word, 2);
    std::memcpy(&f->config[0x04], &command, 2);
    f->handle = fw_.create_handle();
    // The installed address lies inside the heap record, so it stays valid when functions_ grows
    // and moves its unique_ptrs.
    fw_.install(f->handle, EFI_PCI_IO_PROTOCOL_GUID, &f->iface);
    functions_.push_back(std::move(f));
    return functions_.size() - 1;
}

efi_handle pci_sim::add_null_interface() {
    efi_handle h = fw_.create_handle();
    fw_.install(h, EFI_PCI_IO_PROTOCOL_GUID, nullptr);
    // Kept apart from functions_ because there is no record behind such a handle; the destructor
    // needs this list to find it.
    null_handles_.push_back(h);
    return h;
}

efi_handle pci_sim::handle(size_t function) const { return functions_.at(function)->handle; }

// Only the function index is checked, by at(), which throws when it is out of range. The offset
// must be at most 254 for both bytes to lie in the configuration space.
uint16_t pci_sim::config_word(size_t function, uint32_t offset) const {
    uint16_t v;
    std::memcpy(&v, &functions_.at(function)->config[offset], 2);
    return v;
}

bool pci_sim::disconnected(size_t function) const {
    // Compares the controller handle alone, so one matching call is enough.
    for (const disconnect_call& c : fw_.disconnects())
        if (c.controller == handle(function)) return true;
    return false;
}

pci_sim::function_record* pci_sim::record(efi_pci_io_protocol* p) {
    return reinterpret_cast<function_record*>(p);
}

efi_status pci_sim::get_location(efi_pci_io_protocol* p, uint64_t* segment, uint64_t* bus,
                                 uint64_t* device, uint64_t* function) {
    function_record* f = record(p);
    if (efi_status s = f->owner->fw_.enter("PciIo.GetLocation"); s != EFI_SUCCESS) return s;
    // All four outputs are required, and none is written when one is missing.
    if (!segment || !bus || !device || !function) return EFI_INVALID_PARAMETER;
    *segment = 0;
    *bus = f->bus;
    *device = f->device;
    *function = f->function;
    return EFI_SUCCESS;
}

efi_status pci_sim::config_read(efi_pci_io_protocol* p, efi_pci_io_protocol_width width,
                                uint32_t offset, uint64_t count, void* buffer) {
    function_record* f = record(p);
    if (efi_status s = f->owner->fw_.enter("PciIo.Pci.Read"); s != EFI_SUCCESS) return s;
    // The size in bytes is the element width times count. One 32-bit element at 0xfc just fits,
    // since 252 + 4 = 256; two are refused.
    const uint32_t bytes = width_bytes(width);
    if (bytes == 0 || buffer == nullptr || offset + bytes * count > f->config.size())
        return EFI_INVALID_PARAMETER;
    std::memcpy(buffer, &f->config[offset], bytes * count);
    return EFI_SUCCESS;
}

efi_status pci_sim::config_write_fn(efi_pci_io_protocol* p, efi_pci_io_protocol_width width,
                                    uint32_t offset, uint64_t count, void* buffer) {
    function_record* f = record(p);
    if (efi_status s = f->owner->fw_.enter("PciIo.Pci.Write"); s != EFI_SUCCESS) return s;
    const uint32_t bytes = width_bytes(width);
    if (bytes == 0 || buffer == nullptr || offset + bytes * count > f->config.size())
        return EFI_INVALID_PARAMETER;
    std::memcpy(&f->config[offset], buffer, bytes * count);
    // Only single 16-bit writes enter the log. A byte, a 32-bit value or several words still
    // change config but do not show up in writes().
    if (bytes == 2 && count == 1) {
        uint16_t v;
        std::memcpy(&v, buffer, 2);
        f->owner->writes_.push_back({f->index, offset, v});
    }
    return EFI_SUCCESS;
}

}  // namespace fwsim
