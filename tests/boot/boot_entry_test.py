"""The boot image starts under AAVMF: the firmware loads the PE file and runs its
entry, which prints its line through ConOut and returns to the firmware."""
import sys
import unittest

from qemu_boot import boot

IMAGE = sys.argv.pop(1)


class boot_entry_test(unittest.TestCase):
    def test_firmware_starts_the_image(self):
        r = boot(IMAGE, until=r"Tavro boot stub: entry reached\n(.|\n)*(BdsDxe|Shell)", timeout=180)
        self.assertIn("Tavro boot stub: entry reached", r.text, r.text[-2000:])
        # The entry returned an error, so the firmware went on to its next boot option.
        after = r.text.split("Tavro boot stub: entry reached", 1)[1]
        self.assertRegex(after, r"BdsDxe|Shell")


if __name__ == "__main__":
    unittest.main()
