"""The boot image starts under AAVMF: the firmware loads the PE file and runs the
stub's entry. While pieces of the boot road are still stand-ins, the entry runs
as far as it can and returns its failure to the firmware; once the whole road is
in, the boot scenarios cover the entry and this test is skipped."""
import unittest

from qemu_boot import boot
from scenario import ROAD, image_has, main, take_image_argument

IMAGE = take_image_argument()
PLACEHOLDER_LINE = "Tavro boot stub: entry reached"
LAST_LINE = "EFI stub: ERROR: Failed to update FDT and exit boot services"


class boot_entry_test(unittest.TestCase):
    @unittest.skipIf(image_has(*ROAD), "the whole boot road is in: the boot scenarios cover the entry")
    def test_entry_runs_as_far_as_the_road_goes(self):
        last = PLACEHOLDER_LINE if image_has(PLACEHOLDER_LINE) else LAST_LINE
        r = boot(IMAGE, until=last + r"\n(.|\n)*(BdsDxe|Shell)", timeout=180)
        self.assertIn(last, r.text, r.text[-2000:])
        self.assertNotIn("ZSTD-decompression failed", r.text)
        # The entry returned an error, so the firmware went on to its next boot option.
        after = r.text.split(last, 1)[1]
        self.assertRegex(after, r"BdsDxe|Shell")


if __name__ == "__main__":
    main()
