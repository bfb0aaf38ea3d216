"""scripts/run.sh as a command-line tool, without building or booting: a copy
of the script runs in a stand-in tree whose install, cmake, packer and boot
steps only note how they were called."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

RUN_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run.sh")


def write_tool(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)


class run_sh_test(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tavro-run-sh.")
        self.tree = os.path.join(self.work, "tree")
        self.calls = os.path.join(self.work, "calls")
        self.caller = os.path.join(self.work, "caller")
        os.makedirs(self.caller)
        os.makedirs(os.path.join(self.tree, "scripts"))
        shutil.copy(RUN_SH, os.path.join(self.tree, "scripts", "run.sh"))
        note = 'printf "%s\\n" "$(basename "$0") $*" >> ' + self.calls + "\n"
        write_tool(os.path.join(self.tree, "scripts", "install-deps.sh"), "#!/bin/sh\n" + note)
        # cmake --build prints a build log of its own and ends with FAKE_BUILD_STATUS.
        write_tool(os.path.join(self.work, "bin", "cmake"), "#!/bin/sh\n" + note +
                   'case "$*" in *--build*) for i in 1 2 3; do echo "[$i/3] Building object $i.o"; done;'
                   ' echo "compiler said: a line only the log keeps"; exit ${FAKE_BUILD_STATUS:-0};; esac\n')
        write_tool(os.path.join(self.tree, "build", "out", "tavro-pack"), "#!/bin/sh\n" + note)
        write_tool(os.path.join(self.tree, "tests", "boot", "show_boot.py"),
                   "import os, sys\nopen(%r, 'a').write('show_boot.py ' + ' '.join(sys.argv[1:]) + '\\n')\n"
                   "sys.exit(int(os.environ.get('FAKE_BOOT_STATUS', '0')))\n" % self.calls)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_sh(self, *args, **env):
        environment = dict(os.environ, PATH=os.path.join(self.work, "bin") + ":" + os.environ["PATH"])
        environment.update(env)
        return subprocess.run(["bash", os.path.join(self.tree, "scripts", "run.sh")] + list(args),
                              cwd=self.caller, env=environment, capture_output=True, text=True, timeout=60)

    def noted(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return f.read().splitlines()

    def noted_by(self, tool):
        return [c for c in self.noted() if c.split(" ", 1)[0] == tool]

    def test_help_on_stdout_with_status_0(self):
        r = self.run_sh("--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("usage: scripts/run.sh "), r.stdout)
        self.assertIn("--append OPTIONS", r.stdout)
        self.assertEqual(r.stderr, "")
        self.assertEqual(self.noted(), [], "nothing is built")

    def test_usage_errors_give_the_usage_on_stderr_and_status_2(self):
        cases = [
            (["--bogus"], "run.sh: unknown option --bogus"),
            (["--kernel", "k.bin", "--code-size", "1", "--verbose"], "run.sh: unknown option --verbose"),
            (["k.bin"], "run.sh: unexpected argument k.bin"),
            (["--code-size", "0x1000", "--kernel"], "run.sh: --kernel needs a value"),
            (["--kernel", "k.bin"], "run.sh: --kernel needs --code-size"),
            (["--code-size=0x1000"], "run.sh: --code-size goes with --kernel"),
            (["--append"], "run.sh: --append needs a value"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_sh(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith(message + "\nusage: scripts/run.sh "), r.stderr)
                self.assertEqual(self.noted(), [], "nothing is built")

    def test_options_in_any_order_and_both_forms_with_paths_from_the_callers_folder(self):
        kernel = os.path.join(self.caller, "k.bin")
        cases = [
            ["--code-size", "0x1000", "--kernel", "k.bin", "--append", "efi=debug"],
            ["--kernel=k.bin", "--append=efi=debug", "--code-size=0x1000"],
            ["--append", "efi=debug", "--kernel", "./k.bin", "--code-size=0x1000"],
        ]
        for args in cases:
            with self.subTest(args=args):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                r = self.run_sh(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                pack = self.noted_by("tavro-pack")
                self.assertEqual(len(pack), 1, self.noted())
                packed = pack[0].split()
                self.assertEqual(os.path.normpath(packed[packed.index("--kernel") + 1]), kernel)
                self.assertEqual(packed[packed.index("--code-size") + 1], "0x1000")
                self.assertEqual(self.noted_by("show_boot.py"),
                                 ["show_boot.py build/out/custom-bootimage.efi --append efi=debug"])

    def test_absolute_kernel_path_and_the_default_boot(self):
        r = self.run_sh("--kernel", "/some/where/k.bin", "--code-size", "4096")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("--kernel /some/where/k.bin", self.noted_by("tavro-pack")[0])
        os.remove(self.calls)
        r = self.run_sh()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.noted_by("tavro-pack"), [])
        self.assertEqual(self.noted_by("show_boot.py"),
                         ["show_boot.py build/out/bootimage.efi --append console=ttyAMA0"])
        # Warnings never stop the user's build.
        self.assertIn("-DTAVRO_WERROR=OFF", self.noted_by("cmake")[0])

    def test_the_boot_status_is_the_exit_status(self):
        r = self.run_sh(FAKE_BOOT_STATUS="1")
        self.assertEqual(r.returncode, 1)

    def test_the_build_log_stays_in_a_file_named_when_the_build_fails(self):
        log = os.path.join(self.tree, "build", "run-build.log")
        r = self.run_sh()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("a line only the log keeps", r.stdout + r.stderr)
        self.assertNotIn("Building object", r.stdout + r.stderr)
        with open(log) as f:
            self.assertIn("[3/3] Building object 3.o", f.read())

        os.remove(self.calls)
        r = self.run_sh(FAKE_BUILD_STATUS="1")
        self.assertEqual(r.returncode, 1)
        self.assertIn("run.sh: the build failed; its full log is build/run-build.log", r.stderr)
        self.assertIn("a line only the log keeps", r.stderr, "the end of the log is shown")
        self.assertEqual(self.noted_by("show_boot.py"), [], "no boot after a failed build")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
