"""The boot stub's UEFI definitions against real firmware: the firmware probe
(build/out/efiprobe/efiprobe.efi, built from boot/efi/ and the memory
primitives) runs under AAVMF (the image with TPM 2 and Secure Boot) with an
RNG, a ramfb display, a TPM (swtpm), an initrd and load options, reads every
table and protocol the boot stub uses and prints what it found; this test
checks the values."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from qemu_boot import AAVMF_CODE_SECURE, boot, software_tpm

IMAGE = sys.argv.pop(1)
INITRD_SIZE = 70000
LINE = re.compile(r"^fwprobe: ([\w.]+)=(.*)$")


class efi_definitions_on_aavmf(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.mkdtemp(prefix="tavro-efiprobe.")
        try:
            initrd = os.path.join(work, "initrd.img")
            cls.initrd_bytes = bytes((i * 7 + 3) & 0xff for i in range(INITRD_SIZE))
            with open(initrd, "wb") as f:
                f.write(cls.initrd_bytes)
            with software_tpm(work) as tpm_args:
                args = ["-initrd", initrd, "-append", "probe options",
                        "-device", "virtio-rng-pci", "-device", "ramfb"] + tpm_args
                cls.result = boot(IMAGE, qemu_args=args, until=r"fwprobe: done=[0-9a-fA-Fx]+\n",
                                  timeout=240, code_file=AAVMF_CODE_SECURE)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        cls.values = {}
        cls.pci = []
        for line in cls.result.lines():
            m = LINE.match(line.strip())
            if not m:
                continue
            if m.group(1) == "pci.function":
                cls.pci.append(m.group(2))
            else:
                cls.values[m.group(1)] = m.group(2)

    def value(self, key):
        self.assertIn(key, self.values, self.result.text[-3000:])
        return self.values[key]

    def number(self, key):
        return int(self.value(key), 16)

    def expect(self, table):
        for key, want in table.items():
            with self.subTest(key=key):
                self.assertEqual(self.number(key), want, key)

    def test_probe_ran_to_the_end(self):
        self.assertEqual(self.number("done"), 1, self.result.text[-3000:])

    def test_system_and_service_tables(self):
        self.expect({"st.signature_ok": 1, "st.header_size": 120, "st.crc_ok": 1,
                     "bs.signature_ok": 1, "bs.header_size": 376,
                     "rt.signature_ok": 1, "rt.header_size": 136})

    def test_memory_map_and_pages(self):
        self.expect({"mmap.probe_status": 0x8000000000000005, "mmap.read_status": 0,
                     "mmap.descriptor_version": 1, "mmap.conventional_pages_nonzero": 1,
                     "mmap.runtime_descriptors_nonzero": 1, "mmap.image_in_loader_code": 1,
                     "pages.max_address_status": 0, "pages.below_4g": 1,
                     "mem.set_and_move_ok": 1})
        self.assertGreaterEqual(self.number("mmap.descriptor_size"), 40)

    def test_loaded_image(self):
        self.expect({"loaded_image.status": 0, "loaded_image.revision": 0x1000,
                     "loaded_image.system_table_ok": 1, "loaded_image.image_base_ok": 1,
                     "loaded_image.code_type": 1, "loaded_image.data_type": 2,
                     "device_handle.device_path": 1})
        text = "probe options initrd=initrd"
        self.assertEqual(self.value("loaded_image.load_options"), text)
        self.assertEqual(self.number("loaded_image.load_options_size"), (len(text) + 1) * 2)

    def test_file_protocols_and_file_info(self):
        head = int.from_bytes(self.initrd_bytes[:4], "little")
        self.expect({"fs.status": 0, "fs.open_volume": 0, "file.open": 0, "file.get_info": 0,
                     "file.file_size": INITRD_SIZE, "file.info_size": 80 + 2 * (len("initrd") + 1),
                     "file.read": 0, "file.read_count": 8, "file.head": head, "file.position": 8,
                     "file.close": 0, "fs.close_root": 0})
        self.assertEqual(self.value("file.name"), "initrd")
        # The volume of -kernel is the firmware's read-only kernel-loader file system.
        self.expect({"fsinfo.status": 0, "fsinfo.size_covers_label": 1, "fsinfo.read_only": 1})
        self.assertEqual(self.number("fsinfo.returned_size"), self.number("fsinfo.size"))
        self.assertGreaterEqual(self.number("fsinfo.block_size"), 1)

    def test_initrd_media_path_and_load_file2(self):
        self.expect({"lf2.locate_device_path": 0, "lf2.rest_is_end": 1, "lf2.handle_protocol": 0,
                     "lf2.probe_status": 0x8000000000000005, "lf2.size": INITRD_SIZE})

    def test_device_path_from_text(self):
        self.expect({"protocol.device_path_from_text": 1, "dpt.converted": 1,
                     "dpt.matches_initrd_media_path": 1, "dpt.file_node_type": 4,
                     "dpt.file_node_subtype": 4,
                     "dpt.file_node_length": 4 + 2 * (len("\\EFI\\tavro.efi") + 1)})

    def test_graphics_output(self):
        self.expect({"gop.locate_handle_buffer": 0, "gop.size_of_info": 36, "gop.query_mode": 0,
                     "gop.query_size": 36, "gop.query_matches_mode": 1,
                     "gop.frame_buffer_base_nonzero": 1, "gop.frame_buffer_size_ok": 1})
        self.assertLess(self.number("gop.mode"), self.number("gop.max_mode"))
        self.assertIn(self.number("gop.pixel_format"), (0, 1, 2))
        self.assertGreaterEqual(self.number("gop.pixels_per_scan_line"), self.number("gop.width"))

    def test_rng(self):
        self.expect({"protocol.rng": 1, "rng.default": 0, "rng.raw": 0, "rng.differ": 1,
                     "rng.get_info_probe": 0x8000000000000005, "rng.info_size_multiple_of_guid": 1})

    def test_pci_io(self):
        self.assertGreaterEqual(self.number("pci.count"), 2)
        self.assertTrue(any(" class 0x600 " in f and f.startswith("0:0.0") for f in self.pci), self.pci)
        # virtio-rng-pci: vendor 0x1af4, bus mastering on.
        rng = [f for f in self.pci if "vendor 0x1af4" in f]
        self.assertTrue(rng, self.pci)
        self.assertTrue(all(f.endswith("status 0x0") for f in self.pci), self.pci)
        self.assertTrue(int(rng[0].split(" command ")[1].split()[0], 16) & 0x4, rng)

    def test_smbios(self):
        self.expect({"protocol.smbios": 1, "smbios.major_version": 3, "smbios.get_next_type4": 0,
                     "smbios.type4.type": 4, "smbios.type4.length_at_least_0x2a": 1})
        self.assertNotEqual(self.value("smbios.type4.version"), "")

    def test_tcg2(self):
        self.expect({"protocol.tcg2": 1, "protocol.cc_measurement": 0, "tcg2.get_capability": 0,
                     "tcg2.cap.size": 36, "tcg2.cap.present": 1, "tcg2.get_event_log": 0,
                     "tcg2.log.first_event_type": 3, "tcg2.log.spec_id_ok": 1,
                     "tcg2.log.last_after_first": 1, "tcg2.hash_log_extend_event": 0,
                     "table.tcg2_final_events": 1, "tcg2_final_events.version": 1,
                     "tcg2.final_events.count": 1, "tcg2.final_events.first_pcr": 9,
                     "tcg2.final_events.first_type": 6})
        self.assertTrue(self.number("tcg2.cap.supported_event_logs") & 2)
        self.assertEqual(self.number("tcg2.final_events.first_digests"),
                         self.number("tcg2.log.algorithms"))

    def test_variables(self):
        self.expect({"var.secure_boot.status": 0, "var.secure_boot.value": 0,
                     "var.setup_mode.probe": 0x8000000000000005, "var.setup_mode.size": 1,
                     "var.missing.probe": 0x800000000000000e, "var.set": 0, "var.read_back_ok": 1,
                     "var.delete": 0})

    def test_configuration_tables_and_events(self):
        self.expect({"config.install": 0, "config.count_grew": 1, "config.remove": 0,
                     "config.count_back": 1, "config.remove_missing": 0x800000000000000e,
                     "event.create": 0, "event.set_timer": 0, "event.wait": 0, "event.index": 1,
                     "event.close": 0, "stall": 0})


if __name__ == "__main__":
    unittest.main()
