"""The README's main job: boots a boot image under QEMU with AAVMF (the plain
scenario) and shows the console, then the payload test kernel's report in
readable form. A boot image carrying another kernel shows its console only.
Exit status 0 when the machine powered off and a report, if any, is complete
with no failed check; 1 otherwise.

usage: show_boot.py IMAGE [--append "OPTIONS"] [--timeout SECONDS] [qemu args...]"""
import argparse
import sys

from payload_report import payload_report
from qemu_boot import STALL_SECONDS, boot

MEMORY_TYPES = ["reserved", "loader-code", "loader-data", "boot-code", "boot-data", "runtime-code",
                "runtime-data", "conventional", "unusable", "acpi-reclaim", "acpi-nvs", "mmio",
                "mmio-port", "pal-code", "persistent", "unaccepted"]


def section(title):
    print()
    print(title)
    print("-" * len(title))


def show(r):
    v = r.values
    section("Entry contract")
    print("  image at        %s (alignment required %s)" % (v.get("entry.image"),
                                                           v.get("entry.alignment-required")))
    print("  x0 (tree)       %s" % v.get("entry.x0"))
    print("  x1 x2 x3        %s %s %s" % (v.get("entry.x1"), v.get("entry.x2"), v.get("entry.x3")))
    if "entry.image-memory-type" in v:
        t = int(v["entry.image-memory-type"])
        print("  image memory    %s" % (MEMORY_TYPES[t] if 0 <= t < len(MEMORY_TYPES) else t))
    section("Device tree")
    print("  size            %s bytes, %s memory reservations" % (v.get("fdt.totalsize"),
                                                                   v.get("fdt.mem-reservations")))
    for k in r.keys:
        if k.startswith("chosen."):
            print("  /chosen/%-28s %s" % (k[len("chosen."):], v[k]))
    section("UEFI system table")
    if v.get("systab.address", "absent") == "absent":
        print("  none named in /chosen")
    else:
        print("  at %s, signature %s, revision %s, %s configuration tables" % (
            v.get("systab.address"), v.get("systab.signature"), v.get("systab.revision"),
            v.get("systab.tables")))
        section("Configuration tables")
        tables = r.tables()
        for i, (guid, name, address) in enumerate(tables):
            print("  %-36s %-18s at 0x%x" % (guid, name, address))
            prefix = name + "."
            for k in r.keys:
                if k.startswith(prefix):
                    print("      %-34s %s" % (k[len(prefix):], v[k]))
    section("Checks")
    checks = r.checks()
    for name, result in checks.items():
        print("  %-28s %s" % (name, result))
    print("  %s of %d checks failed; PSCI SYSTEM_OFF by %s" % (v.get("checks.failed"), len(checks),
                                                             v.get("psci.method")))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("image")
    ap.add_argument("--append", default="console=ttyAMA0", help="load options for the image")
    ap.add_argument("--timeout", type=int, default=180)
    args, qemu = ap.parse_known_args()
    result = boot(args.image, ["-append", args.append] + qemu,
                  until=r"tavro-payload: psci-system-off-returned|Shell> $|"
                        r"Synchronous Exception(.|\n)*Synchronous Exception", timeout=args.timeout)
    report = payload_report(result.text)
    console = [l for l in result.text.splitlines() if not l.startswith("tavro-payload: ")]
    section("Console (firmware and boot stub)")
    for l in console:
        print("  " + l)
    if report.values:
        show(report)
    print()
    print("---- boot %s ----" % ("powered off" if result.exited else
                                 "timed out after %d s" % args.timeout if result.timed_out else
                                 "stopped: console silent for %d s, twice" % STALL_SECONDS
                                 if result.stalled else "stopped"))
    problem = boot_problem(result, report)
    if problem:
        sys.stderr.write("show_boot: %s\n" % problem)
    return 1 if problem else 0


def boot_problem(result, report):
    """Why the boot counts as failed, or None: the machine must power off, and
    the payload test kernel's report, when there is one, must be complete with
    no failed check."""
    if not result.exited:
        return "the machine did not power off"
    if not report.values and not report.events:
        return None
    if not report.complete:
        return "the payload test kernel's report is incomplete"
    failed = report.failed_checks()
    if failed:
        return "%d check%s failed: %s" % (len(failed), "" if len(failed) == 1 else "s",
                                          ", ".join(sorted(failed)))
    if report.get("checks.failed", "0") != "0":
        return "the report counts %s failed checks" % report.get("checks.failed")
    return None


if __name__ == "__main__":
    sys.exit(main())
