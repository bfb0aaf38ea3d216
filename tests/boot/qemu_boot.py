"""Boots a boot image under qemu-system-aarch64 with AAVMF and collects what
the serial console shows, until an expected line, a power-off or a time limit."""
import contextlib
import os
import re
import selectors
import shutil
import subprocess
import sys
import tempfile
import time

AAVMF_DIR = "/usr/share/AAVMF"
# The default image, with the UEFI shell (which the boots from a FAT volume need).
AAVMF_CODE = AAVMF_DIR + "/AAVMF_CODE.fd"
# The image with TPM 2 and Secure Boot, for the boots that need either. Debian 13
# builds them into a separate image without the shell; Debian 12's default has
# all three.
_SECBOOT_CODE = AAVMF_DIR + "/AAVMF_CODE.secboot.fd"
AAVMF_CODE_SECURE = _SECBOOT_CODE if os.path.exists(_SECBOOT_CODE) else AAVMF_CODE
AAVMF_VARS = AAVMF_DIR + "/AAVMF_VARS.fd"
ANSI = re.compile(rb"\x1b\[[0-9;=?]*[A-Za-z]")


# Seconds without any console output after which a boot counts as stalled.
# Under software emulation the firmware now and then stops in a timer wait that
# never ends (seen about once in 40 boots on a loaded machine, in firmware code,
# also after the image had returned); such a boot is run once more.
STALL_SECONDS = 60


class boot_result:
    def __init__(self, text, exited, timed_out, stalled=False):
        self.text = text            # console text, escape sequences removed, CR dropped
        self.exited = exited        # QEMU ended by itself (power-off)
        self.timed_out = timed_out
        self.stalled = stalled      # the console went silent for STALL_SECONDS

    def lines(self):
        return self.text.splitlines()


def boot(image, qemu_args=(), until=None, timeout=120, vars_file=AAVMF_VARS, code_file=AAVMF_CODE,
         memory=1024):
    """Runs one boot. `until` is a regex: the boot stops once the console shows it.
    A boot whose console stalls is run once more from a fresh variable store."""
    result = boot_once(image, qemu_args, until, timeout, vars_file, code_file, memory)
    if result.stalled:
        sys.stderr.write("qemu_boot: console silent for %d s, booting once more; last output:\n%s\n"
                         % (STALL_SECONDS, result.text[-400:]))
        result = boot_once(image, qemu_args, until, timeout, vars_file, code_file, memory)
    return result


def boot_once(image, qemu_args, until, timeout, vars_file, code_file, memory):
    work = tempfile.mkdtemp(prefix="tavro-boot.")
    try:
        vars_copy = os.path.join(work, "vars.fd")
        shutil.copyfile(vars_file, vars_copy)
        cmd = ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-m", str(memory),
               "-nographic", "-no-reboot", "-net", "none",
               "-drive", "if=pflash,format=raw,readonly=on,file=" + code_file,
               "-drive", "if=pflash,format=raw,file=" + vars_copy]
        if image is not None:
            cmd += ["-kernel", image]
        cmd += list(qemu_args)
        return run(cmd, until, timeout, stall=STALL_SECONDS)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def boot_direct(kernel, qemu_args=(), until=None, timeout=60, memory=1024):
    """Starts a raw arm64 image without firmware: QEMU enters it with x0 = its
    device tree and x1..x3 = 0, the MMU off."""
    cmd = ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-m", str(memory),
           "-nographic", "-no-reboot", "-net", "none"]
    if kernel is not None:
        cmd += ["-kernel", kernel]
    cmd += list(qemu_args)
    return run(cmd, until, timeout)


def run(cmd, until, timeout, stall=None):
    """Runs QEMU with its console on stdout until `until` shows, it exits, time
    runs out, or (with `stall`) the console stays silent that many seconds."""
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    raw = b""
    deadline = time.monotonic() + timeout
    pattern = re.compile(until) if until else None
    timed_out = False
    stalled = False
    eof = False
    matched_at = None
    last_output = time.monotonic()
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            timed_out = True
            break
        if not sel.select(timeout=min(left, 1.0)):
            if proc.poll() is not None or (matched_at is not None and
                                           time.monotonic() - matched_at > 2.0):
                break
            if stall is not None and time.monotonic() - last_output > stall:
                stalled = True
                break
            continue
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            eof = True
            break
        raw += chunk
        last_output = time.monotonic()
        if pattern:
            # Stop once the pattern shows and the line it ends in is complete.
            m = pattern.search(clean(raw))
            if m and "\n" in clean(raw)[m.end():]:
                break
            if m and matched_at is None:
                matched_at = time.monotonic()
            if matched_at is not None and time.monotonic() - matched_at > 2.0:
                break
    if eof:
        # The console closed: QEMU is ending by itself; let it finish.
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
    exited = proc.poll() is not None
    if not exited:
        proc.kill()
    proc.wait()
    rest = proc.stdout.read() or b""
    return boot_result(clean(raw + rest), exited, timed_out, stalled)


def clean(raw):
    return ANSI.sub(b"", raw).replace(b"\r", b"").decode("utf-8", "replace")


@contextlib.contextmanager
def software_tpm(work):
    """Runs swtpm (TPM 2.0) on a socket inside `work`; yields the QEMU arguments
    of a TPM device backed by it and stops swtpm afterwards."""
    state = os.path.join(work, "tpm")
    os.makedirs(state)
    sock = os.path.join(state, "sock")
    proc = subprocess.Popen(["swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + state,
                             "--ctrl", "type=unixio,path=" + sock, "--flags", "not-need-init"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(sock):
            if time.monotonic() > deadline or proc.poll() is not None:
                raise RuntimeError("swtpm did not start")
            time.sleep(0.05)
        yield ["-chardev", "socket,id=chrtpm,path=" + sock,
               "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
               "-device", "tpm-tis-device,tpmdev=tpm0"]
    finally:
        if proc.poll() is None:
            proc.terminate()
        proc.wait(timeout=10)
