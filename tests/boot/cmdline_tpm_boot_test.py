"""One boot of the real boot image under AAVMF with a TPM (swtpm) and a load
option line longer than 2047 bytes: the line is cut at its last white space
with the error message, and the firmware's TCG2 protocol takes the load-options
measurement: no measurement warning, and the event log handed to the kernel
holds the event."""
import shutil
import sys
import tempfile
import unittest

from payload_report import payload_report
from qemu_boot import AAVMF_CODE_SECURE, boot, software_tpm
from scenario import PAYLOAD_END, assert_load_options_measured

IMAGE = sys.argv.pop(1)


class cmdline_with_tpm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.mkdtemp(prefix="tavro-cmdline.")
        try:
            with software_tpm(work) as tpm_args:
                # "nokaslr" (7 bytes) before the only white space, then 2100 bytes.
                args = ["-append", "nokaslr " + "x" * 2100] + tpm_args
                cls.result = boot(IMAGE, qemu_args=args, until=PAYLOAD_END + "|Shell>",
                                  timeout=180, code_file=AAVMF_CODE_SECURE)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        cls.report = payload_report(cls.result.text)

    def test_line_cut_at_last_white_space(self):
        self.assertIn("EFI stub: ERROR: Command line is too long: truncated to 7 bytes",
                      self.result.text)

    def test_no_measurement_warning(self):
        self.assertIn("EFI stub: ", self.result.text)
        self.assertNotIn("Failed to measure data", self.result.text)

    def test_load_options_measured(self):
        self.assertTrue(self.report.complete, self.result.text[-3000:])
        assert_load_options_measured(self, self.report)


if __name__ == "__main__":
    unittest.main(verbosity=2)
