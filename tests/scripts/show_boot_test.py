"""The main job's boot front end (tests/boot/show_boot.py) and its exit status,
with a stand-in for qemu-system-aarch64 that prints a given console and then
powers off or never does."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SHOW_BOOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot", "show_boot.py")

REPORT_OK = """tavro-payload: begin
tavro-payload: check.x1-x3-zero=ok
tavro-payload: check.fdt-header=ok
tavro-payload: checks.failed=0
tavro-payload: psci.method=hvc
tavro-payload: end
"""


class show_boot_test(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tavro-show-boot.")
        self.console = os.path.join(self.work, "console.txt")
        qemu = os.path.join(self.work, "bin", "qemu-system-aarch64")
        os.makedirs(os.path.dirname(qemu))
        with open(qemu, "w") as f:
            f.write('#!/bin/sh\ncat "%s"\n[ "$FAKE_END" = hang ] && exec sleep 600\nexit 0\n' % self.console)
        os.chmod(qemu, stat.S_IRWXU)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def show(self, console, end, *args):
        with open(self.console, "w") as f:
            f.write(console)
        env = dict(os.environ, PATH=os.path.join(self.work, "bin") + ":" + os.environ["PATH"], FAKE_END=end)
        return subprocess.run([sys.executable, SHOW_BOOT, os.path.join(self.work, "image.efi")] + list(args),
                              env=env, capture_output=True, text=True, timeout=90)

    def test_exit_status_follows_power_off_and_the_report(self):
        cases = [
            # name, console, end, extra arguments, status, what stderr says, last stdout line
            ("payload_clean", "Boot\n" + REPORT_OK, "exit", [], 0, "", "---- boot powered off ----"),
            ("payload_failed_check", "Boot\n" + REPORT_OK.replace("fdt-header=ok", "fdt-header=fail (bad magic)")
             .replace("checks.failed=0", "checks.failed=1"), "exit", [], 1,
             "show_boot: 1 check failed: fdt-header\n", "---- boot powered off ----"),
            ("payload_report_cut_short", REPORT_OK.replace("tavro-payload: end\n", ""), "exit", [], 1,
             "show_boot: the payload test kernel's report is incomplete\n", "---- boot powered off ----"),
            ("other_kernel_powers_off", "Hello from my kernel\n", "exit", [], 0, "", "---- boot powered off ----"),
            ("other_kernel_falls_to_the_shell", "Hello\nShell> ", "hang", [], 1,
             "show_boot: the machine did not power off\n", "---- boot stopped ----"),
            ("other_kernel_never_powers_off", "Hello\n", "hang", ["--timeout", "3"], 1,
             "show_boot: the machine did not power off\n", "---- boot timed out after 3 s ----"),
        ]
        for name, console, end, args, status, err, last in cases:
            with self.subTest(name):
                r = self.show(console, end, *args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual(r.stderr, err)
                self.assertEqual(r.stdout.splitlines()[-1], last)

    def test_load_options_reach_qemu(self):
        with open(os.path.join(self.work, "bin", "qemu-system-aarch64"), "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do echo "arg: $a"; done\n')
        r = self.show("", "exit", "--append", "efi=debug")
        self.assertIn("arg: -append\n  arg: efi=debug\n", r.stdout)
        r = self.show("", "exit")
        self.assertIn("arg: -append\n  arg: console=ttyAMA0\n", r.stdout)


if __name__ == "__main__":
    unittest.main()
