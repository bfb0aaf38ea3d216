"""One boot of the real boot image under AAVMF with a TPM (swtpm) and a load
option line longer than 2047 bytes: the line is cut at its last white space
with the error message, and the real TCG2 protocol accepts the load-options
measurement (no measurement warning)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from qemu_boot import boot

IMAGE = sys.argv.pop(1)


def start_swtpm(work):
    state = os.path.join(work, "tpm")
    os.mkdir(state)
    sock = os.path.join(state, "sock")
    proc = subprocess.Popen(["swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + state,
                             "--ctrl", "type=unixio,path=" + sock,
                             "--flags", "not-need-init,startup-clear"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 10
    while not os.path.exists(sock):
        if time.monotonic() > deadline or proc.poll() is not None:
            proc.kill()
            raise RuntimeError("swtpm did not start")
        time.sleep(0.05)
    return proc, sock


class cmdline_with_tpm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.mkdtemp(prefix="tavro-cmdline.")
        tpm = None
        try:
            tpm, sock = start_swtpm(work)
            # "nokaslr" (7 bytes) before the only white space, then 2100 bytes.
            args = ["-append", "nokaslr " + "x" * 2100,
                    "-chardev", "socket,id=chrtpm,path=" + sock,
                    "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                    "-device", "tpm-tis-device,tpmdev=tpm0"]
            cls.result = boot(IMAGE, qemu_args=args,
                              until=r"tavro-payload: (end|entered)|Shell>|BdsDxe: loading",
                              timeout=180)
        finally:
            if tpm is not None:
                tpm.kill()
                tpm.wait()
            shutil.rmtree(work, ignore_errors=True)

    def test_line_cut_at_last_white_space(self):
        self.assertIn("EFI stub: ERROR: Command line is too long: truncated to 7 bytes",
                      self.result.text)

    def test_no_measurement_warning(self):
        self.assertIn("EFI stub: ", self.result.text)
        self.assertNotIn("Failed to measure data", self.result.text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
