"""Shared set-up of the boot scenarios: the real boot image under AAVMF, with
the machine's extra devices, a FAT boot volume started through the firmware's
shell (so that the image gets load options and a file system of its own),
Secure Boot signing and a software TPM. Each scenario returns the console text
and the payload kernel's report."""
import functools
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from payload_report import payload_report
from qemu_boot import AAVMF_CODE, AAVMF_DIR, AAVMF_VARS, boot, software_tpm

IMAGE = os.environ.get("TAVRO_BOOT_IMAGE", "")
SNAKEOIL_VARS = AAVMF_DIR + "/AAVMF_VARS.snakeoil.fd"
SNAKEOIL_KEY = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.key"
SNAKEOIL_CERT = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.pem"
SNAKEOIL_PASSWORD = "snakeoil"   # as the firmware package documents
BOOT_TIMEOUT = 150
PAYLOAD_END = r"tavro-payload: end"
TAG_INITRD = 0x8f3b22ec
TAG_LOAD_OPTIONS = 0x8f3b22ed
EV_EVENT_TAG = 6
# The load-options measurement as the payload reports it from the event log.
LOAD_OPTIONS_EVENT = {"pcr": 9, "type": EV_EVENT_TAG, "size": 34, "tag": TAG_LOAD_OPTIONS,
                      "text": "LOADED_IMAGE::LoadOptions"}


def take_image_argument():
    """The boot image path comes as the first argument (CTest passes it)."""
    global IMAGE
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        IMAGE = sys.argv.pop(1)
    return IMAGE


def image_bytes():
    with open(IMAGE, "rb") as f:
        return f.read()


def image_has(*messages):
    """Whether the boot image carries every message (as UTF-8 or UTF-16 text):
    the sign that the boot-stub piece printing it has landed."""
    data = image_bytes()
    return all(m.encode() in data or m.encode("utf-16-le") in data for m in messages)


# Messages of the pieces the scenarios need: the whole boot road, and the
# pieces each scenario exercises.
ROAD = ("Exiting boot services...", "Decompressing Tavro Kernel...",      # entry and hand-off
        "Failed to remap code region read-only",                        # finalisation, exit, jump
        "Failed to parse EFI load options", "[Message truncated]")      # command line, console
PIECE_INITRD = ("Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path",
                "Loaded initrd from command line option")
PIECE_SEED = ("Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable",)
PIECE_DTB = ("Using DTB from command line", "Ignoring DTB from command line.", "Failed to get file info")
PIECE_TPM = ("Failed to measure data for event",)
PIECE_GRAPHICS = ("Available graphics modes are",)
PIECE_VAMAP = ("Working around broken SetVirtualAddressMap()",)
PIECE_DECOMPRESSION = ("Decompressing Tavro Kernel...", "ZSTD-decompression failed with status",
                       "[Message truncated]")


def requires(*messages, road=True):
    """Every scenario first checks that the image carries the messages of the
    pieces it exercises: a piece missing from the image fails the scenario."""
    wanted = (ROAD if road else ()) + messages

    def wrap(test):
        @functools.wraps(test)
        def run(self, *args, **kwargs):
            missing = [m for m in wanted if not image_has(m)]
            self.assertEqual(missing, [], "the boot image lacks these messages")
            return test(self, *args, **kwargs)
        return run
    return wrap


def main():
    unittest.main()


def assert_load_options_measured(test, report):
    """The firmware's TPM took the load-options measurement: the kernel got the
    event log as a table, in TCG 2 format, holding the load-options event."""
    test.assertIn("measurement-log", report.table_names(), report.console[-3000:])
    test.assertEqual(report.number("measurement-log.format"), 2)
    test.assertGreater(report.number("measurement-log.log-size"), 0)
    test.assertIn(LOAD_OPTIONS_EVENT, report.events_logged())


class boot_run:
    """One boot: console text, the payload's report and the stub's console lines."""

    def __init__(self, result):
        self.result = result
        self.text = result.text
        self.report = payload_report(result.text)

    def stub_lines(self):
        """Console lines the boot stub printed with its level prefix."""
        return [l for l in self.text.splitlines() if l.startswith("EFI stub: ")]

    def shows(self, message):
        return message in self.text


class scenario_base(unittest.TestCase):
    """Scenario fixture: a temporary directory removed at the end."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tavro-scenario.")
        self.addCleanup(shutil.rmtree, self.work, True)

    def path(self, name):
        return os.path.join(self.work, name)

    def boot_kernel(self, append=None, qemu_args=(), vars_file=AAVMF_VARS, image=None, until=PAYLOAD_END,
                    code_file=AAVMF_CODE):
        """Boots the image through QEMU's -kernel route, load options from -append."""
        args = list(qemu_args)
        if append is not None:
            args += ["-append", append]
        return boot_run(boot(image or IMAGE, args, until=until, timeout=BOOT_TIMEOUT,
                             vars_file=vars_file, code_file=code_file))

    def boot_volume(self, options, files=(), qemu_args=(), vars_file=AAVMF_VARS, image=None,
                    until=PAYLOAD_END):
        """Boots the image from a FAT volume through the firmware shell's
        startup.nsh (so on the default firmware image, the one with the shell):
        it is started with `options` as load options (after its own name) and
        has the volume as its file system. `files` are (name, bytes)."""
        volume = self.path("volume")
        os.makedirs(volume, exist_ok=True)
        shutil.copyfile(image or IMAGE, os.path.join(volume, "tavro.efi"))
        for name, data in files:
            with open(os.path.join(volume, name), "wb") as f:
                f.write(data)
        with open(os.path.join(volume, "startup.nsh"), "w", newline="") as f:
            f.write("fs0:\r\ntavro.efi %s\r\n" % options)
        args = ["-drive", "if=virtio,format=raw,readonly=on,file=fat:" + volume] + list(qemu_args)
        return boot_run(boot(None, args, until=until, timeout=BOOT_TIMEOUT, vars_file=vars_file))

    def signed_image(self):
        """The boot image signed with the firmware package's test key."""
        key = self.path("snakeoil.key")
        subprocess.run(["openssl", "pkey", "-in", SNAKEOIL_KEY, "-passin", "pass:" + SNAKEOIL_PASSWORD,
                        "-out", key], check=True, capture_output=True)
        out = self.path("signed.efi")
        subprocess.run(["sbsign", "--key", key, "--cert", SNAKEOIL_CERT, "--output", out, IMAGE],
                       check=True, capture_output=True)
        return out

    def software_tpm(self):
        """Starts swtpm (TPM 2.0) for this test; returns the QEMU arguments."""
        return self.enterContext(software_tpm(self.path("")))

    def virt_tree(self, extra_dts="", chosen_dts="", memreserve=""):
        """The virt board's own device tree with additions, compiled to a blob."""
        base = self.path("virt.dtb")
        subprocess.run(["qemu-system-aarch64", "-M", "virt,dumpdtb=" + base, "-cpu", "cortex-a57",
                        "-m", "1024", "-nographic", "-net", "none"], check=True, capture_output=True)
        dts = subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", base], check=True,
                             capture_output=True, text=True).stdout
        dts = dts.replace("/dts-v1/;", "/dts-v1/;\n" + memreserve, 1)
        dts += "\n/ {\n%s\n\tchosen {\n%s\n\t};\n};\n" % (extra_dts, chosen_dts)
        return subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-"], input=dts.encode(),
                              check=True, capture_output=True).stdout

    # Assertions every boot that reaches the kernel shares.
    def assert_kernel_ran(self, run):
        r = run.report
        self.assertTrue(r.complete, "the payload kernel did not report:\n" + run.text[-3000:])
        self.assertEqual(r.failed_checks(), {}, run.text[-3000:])
        self.assertEqual(r.number("checks.failed"), 0)
        self.assertEqual(r.number("fdt.mem-reservations"), 0)
        self.assertEqual(r.string("systab.signature"), "IBI SYST")
        self.assertNotEqual(r.get("systab.address"), "absent")
        self.assertEqual(r.cells64("chosen.tavro,uefi-system-table"), r.number("systab.address"))
        names = r.table_names()
        for name in ("memory-map", "reservation-list"):
            self.assertIn(name, names)
        self.assertEqual(r.cells64("chosen.tavro,uefi-mmap-start"),
                         dict((n, a) for _, n, a in r.tables())["memory-map"] + 0x28)
        self.assertEqual([r.number("reservation-list." + k) for k in ("u32-0", "u32-4", "u64-8")],
                         [0, 0, 0])
        self.assertEqual(r.number("entry.x1") | r.number("entry.x2") | r.number("entry.x3"), 0)
        self.assertTrue(run.result.exited or "tavro-payload: end" in run.text)
