"""The boot image starts under AAVMF: the firmware loads the PE file and runs the
stub's entry, which decompresses the payload and runs the preparation up to the
exit from boot services, then returns its failure to the firmware."""
import sys
import unittest

from qemu_boot import boot

IMAGE = sys.argv.pop(1)
LAST_LINE = "EFI stub: ERROR: Failed to update FDT and exit boot services"


class boot_entry_test(unittest.TestCase):
    def test_entry_runs_to_the_exit_step(self):
        r = boot(IMAGE, until=LAST_LINE + r"\n(.|\n)*(BdsDxe|Shell)", timeout=180)
        self.assertIn(LAST_LINE, r.text, r.text[-2000:])
        self.assertNotIn("ZSTD-decompression failed", r.text)
        # The entry returned an error, so the firmware went on to its next boot option.
        after = r.text.split(LAST_LINE, 1)[1]
        self.assertRegex(after, r"BdsDxe|Shell")


if __name__ == "__main__":
    unittest.main()
