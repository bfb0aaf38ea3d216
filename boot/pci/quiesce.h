#pragma once
// Stopping PCI bus mastering before the kernel takes over ("efi=disable_early_pci_dma").

extern "C" {
// Detaches the firmware's drivers from PCI functions off bus 0 (display
// controllers excepted), then clears bus mastering on every PCI-to-PCI bridge.
// Failures are reported or passed over; the caller goes on in every case.
void stub_quiesce_pci_dma();
}
