"""Boot scenarios with the machine's optional firmware facilities: initrd by
load-file 2 and by "initrd=" files, "dtb=" with Secure Boot off and on, a TPM,
graphics through ramfb, and the runtime virtual map."""
import random
import re
import unittest
import zlib

from qemu_boot import AAVMF_CODE_SECURE
from scenario import (main, PIECE_DTB, PIECE_GRAPHICS, PIECE_INITRD, PIECE_TPM, PIECE_VAMAP, SNAKEOIL_VARS,
                      TAG_INITRD, TAG_LOAD_OPTIONS, assert_load_options_measured, requires, scenario_base,
                      take_image_argument)

take_image_argument()

MARKER = "tavro-test,marker"


def pseudo_random(seed, size):
    return random.Random(seed).randbytes(size)


def expected_virtual_map(runtime):
    """Virtual addresses the boot stub assigns: upwards from 0x20000000 in 64 KiB
    steps, 2 MiB steps for 2 MiB-aligned regions of at least 2 MiB."""
    v = 0x20000000
    out = []
    for d in runtime:
        phys = d["phys"]
        base = phys & ~0xffff
        extent = phys + d["pages"] * 4096 - base
        step = 0x200000 if phys % 0x200000 == 0 and extent > 0x1fffff else 0x10000
        v = (v + step - 1) // step * step
        out.append(v + (phys & 0xffff))
        v += extent
    return out


class boot_devices_test(scenario_base):
    def assert_initrd(self, run, data):
        r = run.report
        self.assertIn("initrd", r.table_names())
        self.assertEqual(r.number("initrd.size"), len(data))
        self.assertEqual(r.number("initrd.crc32"), zlib.crc32(data))
        self.assertEqual(r.number("initrd.base") % 0x10000, 0)

    def boot_with_initrd(self, data, qemu_args=(), **kwargs):
        with open(self.path("initrd"), "wb") as f:
            f.write(data)
        return self.boot_kernel("efi=debug", ["-initrd", self.path("initrd")] + list(qemu_args), **kwargs)

    @requires(*PIECE_INITRD)
    def test_initrd_load_file2(self):
        data = pseudo_random(1, 300000)
        run = self.boot_with_initrd(data)
        self.assert_kernel_ran(run)
        self.assert_initrd(run, data)
        self.assertIn("EFI stub: Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path", run.stub_lines())
        # Without a TPM nothing is measured, silently.
        self.assertNotIn("EFI stub: Measured initrd data into PCR 9", run.stub_lines())
        self.assertEqual(run.report.string("chosen.bootargs"), "efi=debug initrd=initrd")

    @requires(*PIECE_INITRD, *PIECE_TPM, "Measured initrd data into PCR 9")
    def test_initrd_load_file2_measured(self):
        data = pseudo_random(4, 200000)
        run = self.boot_with_initrd(data, self.software_tpm(), code_file=AAVMF_CODE_SECURE)
        self.assert_kernel_ran(run)
        self.assert_initrd(run, data)
        self.assertIn("EFI stub: Measured initrd data into PCR 9", run.stub_lines())
        # The log was copied before the initrd was measured; the firmware keeps
        # the later event in its final-events table.
        tags = [e.get("tag") for e in run.report.events_logged()]
        self.assertIn(TAG_LOAD_OPTIONS, tags)
        self.assertNotIn(TAG_INITRD, tags)
        self.assertGreaterEqual(run.report.number("tcg2-final-events.number-of-events"), 1)

    @requires(*PIECE_INITRD)
    def test_initrd_files_concatenated(self):
        a, b = pseudo_random(2, 70001), pseudo_random(3, 50003)
        run = self.boot_volume("efi=debug initrd=a.img initrd=b.img", [("a.img", a), ("b.img", b)])
        self.assert_kernel_ran(run)
        self.assert_initrd(run, a + b)
        self.assertIn("EFI stub: Loaded initrd from command line option", run.stub_lines())
        self.assertIn("initrd=a.img initrd=b.img", run.report.string("chosen.bootargs"))

    def marker_tree(self):
        return self.virt_tree(chosen_dts='\t\t%s = "from-volume";' % MARKER,
                              memreserve="/memreserve/ 0x4f000000 0x10000;")

    @requires(*PIECE_DTB)
    def test_dtb_from_volume_secure_boot_off(self):
        run = self.boot_volume("efi=debug dtb=marker.dtb", [("marker.dtb", self.marker_tree())])
        self.assert_kernel_ran(run)
        self.assertIn("EFI stub: Using DTB from command line", run.stub_lines())
        self.assertEqual(run.report.string("chosen." + MARKER), "from-volume")
        # The source tree's reservation is gone from the tree the kernel got.
        self.assertEqual(run.report.number("fdt.mem-reservations"), 0)

    def boot_loader_volume_dtb(self, **kwargs):
        # The firmware's shell, which the FAT route needs, is refused under
        # Secure Boot with the test key store. So the tree is offered as the file
        # "initrd" of the volume QEMU's -kernel route starts the image from.
        with open(self.path("marker.dtb"), "wb") as f:
            f.write(self.marker_tree())
        return self.boot_kernel("efi=debug dtb=initrd", ["-initrd", self.path("marker.dtb")], **kwargs)

    @requires(*PIECE_DTB)
    def test_dtb_from_loader_volume_secure_boot_off(self):
        run = self.boot_loader_volume_dtb()
        self.assert_kernel_ran(run)
        self.assertIn("EFI stub: Using DTB from command line", run.stub_lines())
        self.assertEqual(run.report.string("chosen." + MARKER), "from-volume")

    @requires(*PIECE_DTB)
    def test_dtb_from_loader_volume_secure_boot_on(self):
        run = self.boot_loader_volume_dtb(vars_file=SNAKEOIL_VARS, image=self.signed_image(),
                                          code_file=AAVMF_CODE_SECURE)
        self.assert_kernel_ran(run)
        lines = run.stub_lines()
        self.assertIn("EFI stub: ERROR: Ignoring DTB from command line.", lines)
        # AAVMF installs its own tree as a table only when ACPI is off; with the
        # virt board's default ACPI the stub generates an empty tree.
        self.assertTrue({"EFI stub: Using DTB from configuration table", "EFI stub: Generating empty DTB"}
                        & set(lines), lines)
        self.assertNotIn("EFI stub: Using DTB from command line", lines)
        self.assertFalse(run.report.has("chosen." + MARKER))

    @requires(*PIECE_TPM)
    def test_tpm_event_log(self):
        run = self.boot_kernel("tavro.tpm", self.software_tpm(), code_file=AAVMF_CODE_SECURE)
        self.assert_kernel_ran(run)
        assert_load_options_measured(self, run.report)

    def assert_framebuffer(self, run, width, height):
        r = run.report
        self.assertIn("framebuffer", r.table_names())
        self.assertEqual(r.number("framebuffer.display-type"), 0x70)
        self.assertEqual((r.number("framebuffer.width"), r.number("framebuffer.height")), (width, height))
        self.assertEqual(r.number("framebuffer.bits-per-pixel"), 32)
        self.assertEqual(r.number("framebuffer.line-length"), width * 4)
        self.assertEqual(r.number("framebuffer.size"), width * 4 * height)
        self.assertEqual(r.number("framebuffer.unit-count"), 1)
        self.assertEqual(r.number("framebuffer.capabilities") & 1, 1)

    @requires(*PIECE_GRAPHICS)
    def test_ramfb_mode_list(self):
        run = self.boot_kernel("video=efifb:list", ["-device", "ramfb"])
        self.assert_kernel_ran(run)
        modes = re.findall(r"^Mode +(\d+) (.)(.): Resolution (\d+)x(\d+)-(\w*)$", run.text, re.M)
        self.assertRegex(run.text, r"Available graphics modes are 0-%d\n" % (len(modes) - 1))
        self.assertIn("Press any key to continue (or wait 10 seconds)", run.text)
        current = [m for m in modes if m[1] == "*"]
        self.assertEqual(len(current), 1, modes)
        self.assert_framebuffer(run, int(current[0][3]), int(current[0][4]))
        colours = run.report.fields("framebuffer.colours")
        expected_red = "8@0" if current[0][5] == "rgb" else "8@16"
        self.assertEqual(colours["red"], expected_red)

    @requires(*PIECE_GRAPHICS)
    def test_ramfb_resolution_request(self):
        run = self.boot_kernel("video=efifb:1024x768", ["-device", "ramfb"])
        self.assert_kernel_ran(run)
        self.assert_framebuffer(run, 1024, 768)

    @requires(*PIECE_VAMAP)
    def test_listed_processor_sets_virtual_map(self):
        run = self.boot_kernel("tavro.vamap", ["-smbios", "type=4,version=eMAG"])
        self.assert_kernel_ran(run)
        self.assertIn("EFI stub: WARNING: Working around broken SetVirtualAddressMap()", run.stub_lines())
        runtime = run.report.runtime_descriptors()
        self.assertGreater(len(runtime), 0)
        self.assertEqual([d["virt"] for d in runtime], expected_virtual_map(runtime))

    @requires(*PIECE_VAMAP)
    def test_efi_novamap_keeps_physical_addresses(self):
        run = self.boot_kernel("efi=novamap", ["-smbios", "type=4,version=eMAG"])
        self.assert_kernel_ran(run)
        self.assertIn("EFI stub: WARNING: Working around broken SetVirtualAddressMap()", run.stub_lines())
        runtime = run.report.runtime_descriptors()
        self.assertGreater(len(runtime), 0)
        for d in runtime:
            self.assertEqual(d["virt"], d["phys"], d)


if __name__ == "__main__":
    main()
