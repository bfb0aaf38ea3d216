"""One boot of the real boot image under AAVMF with a TPM (swtpm) and a load
option line longer than 2047 bytes: the line is cut at its last white space
with the error message, and the real TCG2 protocol accepts the load-options
measurement (no measurement warning)."""
import os
import shutil
import sys
import tempfile
import unittest

from qemu_boot import boot, software_tpm

IMAGE = sys.argv.pop(1)


class cmdline_with_tpm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.mkdtemp(prefix="tavro-cmdline.")
        try:
            with software_tpm(work) as tpm_args:
                # "nokaslr" (7 bytes) before the only white space, then 2100 bytes.
                args = ["-append", "nokaslr " + "x" * 2100] + tpm_args
                cls.result = boot(IMAGE, qemu_args=args,
                                  until=r"tavro-payload: (end|entered)|Shell>|BdsDxe: loading",
                                  timeout=180)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_line_cut_at_last_white_space(self):
        self.assertIn("EFI stub: ERROR: Command line is too long: truncated to 7 bytes",
                      self.result.text)

    def test_no_measurement_warning(self):
        self.assertIn("EFI stub: ", self.result.text)
        self.assertNotIn("Failed to measure data", self.result.text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
