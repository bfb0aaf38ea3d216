"""Boot scenarios of the whole road under AAVMF: the real boot image carrying
the payload test kernel, entered after the exit from boot services."""
import re
import struct
import unittest

from scenario import (main, PIECE_DECOMPRESSION, PIECE_GRAPHICS, PIECE_SEED, PIECE_VAMAP, image_bytes, requires, scenario_base,
                      take_image_argument)

take_image_argument()


class boot_road_test(scenario_base):
    @requires()
    def test_plain(self):
        run = self.boot_kernel("console=ttyAMA0 tavro.plain", until=r"psci-system-off-returned")
        self.assert_kernel_ran(run)
        r = run.report
        self.assertTrue(run.result.exited, "PSCI SYSTEM_OFF did not power the machine off")
        self.assertEqual(r.string("chosen.bootargs"), "console=ttyAMA0 tavro.plain")
        self.assertEqual(r.number("entry.alignment-required"), 0x10000)
        self.assertEqual(r.number("entry.image") % 0x10000, 0)
        for name in ("tavro,uefi-mmap-size", "tavro,uefi-mmap-desc-size", "tavro,uefi-mmap-desc-ver"):
            self.assertEqual(len(r.cells("chosen." + name)), 1, name)
        self.assertEqual(r.get("psci.method"), "hvc")
        # No RNG device on this machine: no placement seed, no "kaslr-seed", no seed table.
        self.assertFalse(r.has("chosen.kaslr-seed"))
        self.assertNotIn("seed", r.table_names())
        # QEMU's processor is not listed, so the runtime services keep their
        # physical addresses.
        runtime = r.runtime_descriptors()
        self.assertGreater(len(runtime), 0)
        for d in runtime:
            self.assertEqual(d["virt"], d["phys"], d)
        # No level-6 message and no error at the default threshold.
        self.assertEqual(run.stub_lines(), [])
        self.assertNotIn("Decompressing Tavro Kernel...", run.text)

    @requires()
    def test_nokaslr(self):
        run = self.boot_kernel("nokaslr", ["-device", "virtio-rng-pci"])
        self.assert_kernel_ran(run)
        r = run.report
        self.assertEqual(r.number("entry.alignment-required"), 0x200000)
        self.assertEqual(r.number("entry.image") % 0x200000, 0)
        self.assertFalse(r.has("chosen.kaslr-seed"))

    @requires(*PIECE_SEED)
    def test_rng_device(self):
        run = self.boot_kernel("tavro.rng", ["-device", "virtio-rng-pci"])
        self.assert_kernel_ran(run)
        r = run.report
        self.assertEqual(len(r.cells("chosen.kaslr-seed")), 2)
        self.assertIn("seed", r.table_names())
        self.assertEqual(r.number("seed.length"), 32)
        self.assertEqual(r.number("entry.image") % 0x10000, 0)

    @requires(*PIECE_VAMAP)
    def test_quiet_hides_warnings(self):
        # The listed processor makes the stub print a level-4 warning; "quiet"
        # lowers the threshold to 4, so it is not shown.
        run = self.boot_kernel("quiet", ["-smbios", "type=4,version=eMAG"])
        self.assert_kernel_ran(run)
        self.assertNotIn("Working around broken SetVirtualAddressMap()", run.text)
        self.assertEqual(run.stub_lines(), [])

    @requires(*PIECE_VAMAP, *PIECE_GRAPHICS)
    def test_quiet_keeps_errors(self):
        run = self.boot_kernel("quiet video=efifb:mode=99", ["-smbios", "type=4,version=eMAG",
                                                             "-device", "ramfb"])
        self.assert_kernel_ran(run)
        self.assertIn("EFI stub: ERROR: Requested mode is invalid", run.stub_lines())
        self.assertNotIn("Working around broken SetVirtualAddressMap()", run.text)

    @requires()
    def test_efi_debug_shows_every_level(self):
        run = self.boot_kernel("efi=debug")
        self.assert_kernel_ran(run)
        lines = run.stub_lines()
        for message in ("Decompressing Tavro Kernel...", "Exiting boot services..."):
            self.assertIn("EFI stub: " + message, lines)
        self.assertTrue(any(l.startswith("EFI stub: Generating empty DTB") or
                            l.startswith("EFI stub: Using DTB from configuration table") for l in lines),
                        lines)
        self.assertEqual(run.report.string("chosen.bootargs"), "efi=debug")

    @requires(*PIECE_DECOMPRESSION, road=False)
    def test_corrupted_payload(self):
        data = bytearray(image_bytes())
        offset, size = struct.unpack_from("<II", data, 8)
        data[offset + size // 2] ^= 0x5a
        bad = self.path("corrupted.efi")
        with open(bad, "wb") as f:
            f.write(data)
        run = self.boot_kernel("tavro.corrupted", image=bad,
                               until=r"ZSTD-decompression failed(.|\n)*(Shell>|BdsDxe: (loading|starting))")
        self.assertRegex(run.text, r"EFI stub: ERROR: ZSTD-decompression failed with status -?\d+")
        self.assertNotIn("tavro-payload:", run.text)
        after = run.text.split("ZSTD-decompression failed", 1)[1]
        # The firmware got an error back and went on with its next boot option.
        self.assertRegex(after, r"BdsDxe: failed to start Boot\w+ .*: Load Error|Shell>|BdsDxe: (loading|starting)")


if __name__ == "__main__":
    main()
