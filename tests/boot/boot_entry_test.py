"""The boot image starts under AAVMF: the firmware loads the PE file and runs its
entry. Until the real entry lands, the placeholder prints its line and returns
to the firmware; the boot scenarios cover the real entry."""
import unittest

from qemu_boot import boot
from scenario import ROAD, main, image_has, take_image_argument

IMAGE = take_image_argument()


class boot_entry_test(unittest.TestCase):
    @unittest.skipIf(image_has(*ROAD), "the real entry is in: the boot scenarios cover it")
    def test_firmware_starts_the_image(self):
        r = boot(IMAGE, until=r"Tavro boot stub: entry reached\n(.|\n)*(BdsDxe|Shell)", timeout=180)
        self.assertIn("Tavro boot stub: entry reached", r.text, r.text[-2000:])
        # The entry returned an error, so the firmware went on to its next boot option.
        after = r.text.split("Tavro boot stub: entry reached", 1)[1]
        self.assertRegex(after, r"BdsDxe|Shell")


if __name__ == "__main__":
    main()
