#!/usr/bin/env python3
"""Look for the GUIDs of boot/efi/guids.h, in their UEFI byte layout, inside
the AAVMF firmware images the boots use: every GUID the firmware implements or
publishes must appear byte for byte in the image of the boots that need it, so
a mistyped value or a wrong byte order is caught even for protocols and tables
the firmware probe cannot reach (the device-tree table under ACPI, EDID, CC
measurement, the memory-only reset control variable). The firmware's DXE
volume is LZMA-compressed inside the image; it is unpacked first.

Usage: check_guids_in_firmware.py GUIDS_H [FIRMWARE]
With FIRMWARE, every GUID is looked for in that one image.
"""
import lzma
import re
import struct
import sys

from qemu_boot import AAVMF_CODE, AAVMF_CODE_SECURE

LZMA_SECTION_GUID = struct.pack("<IHH", 0xEE4E5898, 0x3914, 0x4259) + bytes(
    [0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF])

# Known to the firmware this project boots on. The rest of guids.h is this
# system's own tables, or newer than that firmware, or another loader's.
# The TPM's (measured boot, memory-overwrite request), looked for in the image
# with TPM 2 and Secure Boot:
EXPECTED_SECURE = [
    "EFI_TCG2_PROTOCOL_GUID", "EFI_CC_MEASUREMENT_PROTOCOL_GUID", "EFI_TCG2_FINAL_EVENTS_TABLE_GUID",
    "MEMORY_ONLY_RESET_CONTROL_GUID",
]
# The rest, looked for in the default image:
EXPECTED_DEFAULT = [
    "EFI_LOADED_IMAGE_PROTOCOL_GUID", "EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID",
    "EFI_DEVICE_PATH_PROTOCOL_GUID", "EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID",
    "EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID", "EFI_LOAD_FILE_PROTOCOL_GUID",
    "EFI_LOAD_FILE2_PROTOCOL_GUID", "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID",
    "EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID", "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID",
    "EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID", "EFI_EDID_DISCOVERED_PROTOCOL_GUID",
    "EFI_EDID_ACTIVE_PROTOCOL_GUID", "EFI_PCI_IO_PROTOCOL_GUID", "EFI_RNG_PROTOCOL_GUID",
    "EFI_SMBIOS_PROTOCOL_GUID", "EFI_CONSOLE_OUT_DEVICE_GUID", "EFI_FILE_INFO_ID", "EFI_FILE_SYSTEM_INFO_ID",
    "EFI_RNG_ALGORITHM_RAW", "EFI_DTB_TABLE_GUID", "EFI_ACPI_20_TABLE_GUID", "SMBIOS_TABLE_GUID",
    "SMBIOS3_TABLE_GUID", "EFI_MEMORY_ATTRIBUTES_TABLE_GUID", "EFI_GLOBAL_VARIABLE",
    "TAVRO_EFI_INITRD_MEDIA_GUID",
]

GUID_RE = re.compile(r"inline constexpr efi_guid (\w+) = \{\s*0x([0-9a-f]+), 0x([0-9a-f]+), "
                     r"0x([0-9a-f]+), \{([^}]*)\}\};")


def read_guids(path):
    guids = {}
    for m in GUID_RE.finditer(open(path).read()):
        data4 = bytes(int(x, 16) for x in m.group(5).split(","))
        if len(data4) != 8:
            raise ValueError(f"{path}: {m.group(1)}: {len(data4)} trailing bytes, not 8")
        guids[m.group(1)] = struct.pack("<IHH", int(m.group(2), 16), int(m.group(3), 16),
                                        int(m.group(4), 16)) + data4
    return guids


def unpack_firmware(path):
    """The image and every LZMA section in it that decodes, concatenated."""
    image = open(path, "rb").read()
    parts = [image]
    start = 0
    while (pos := image.find(LZMA_SECTION_GUID, start)) >= 0:
        start = pos + 1
        section = pos - 4  # common section header: 3-byte size, 1-byte type
        size = int.from_bytes(image[section:section + 3], "little")
        data_offset = int.from_bytes(image[pos + 16:pos + 18], "little")
        try:
            parts.append(lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(
                image[section + data_offset:section + size]))
        except lzma.LZMAError:
            continue  # the GUID also appears outside sections (the decompressor's own code)
    return b"".join(parts), len(parts) - 1


def check(guids, guids_path, names, firmware):
    """Prints each GUID of `names` missing from `firmware`; returns 0 when none is."""
    data, sections = unpack_firmware(firmware)
    if sections == 0:
        print(f"{firmware}: no LZMA section could be unpacked")
        return 1
    status = 0
    for name in names:
        if name not in guids:
            print(f"{guids_path}: {name} not defined")
            status = 1
        elif guids[name] not in data:
            print(f"{guids_path}: {name} ({guids[name].hex()}) does not occur in {firmware}")
            status = 1
    if status == 0:
        print(f"{len(names)} GUIDs found in {firmware} ({sections} volume(s) unpacked)")
    return status


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    guids = read_guids(sys.argv[1])
    if len(sys.argv) == 3:
        plan = {sys.argv[2]: EXPECTED_DEFAULT + EXPECTED_SECURE}
    else:
        plan = {AAVMF_CODE: list(EXPECTED_DEFAULT)}
        plan.setdefault(AAVMF_CODE_SECURE, []).extend(EXPECTED_SECURE)
    status = 0
    for firmware, names in plan.items():
        status |= check(guids, sys.argv[1], names, firmware)
    return status


if __name__ == "__main__":
    sys.exit(main())
