#!/usr/bin/env python3
"""Check that the arm64 processor interface in the boot stub object issues the
instructions its names promise: the two register reads, the cache maintenance,
the barriers, and a branch with link into the kernel through a register other
than the four argument registers.

Usage: check_arch_ops.py STUB_OBJECT
"""
import re
import subprocess
import sys
from pathlib import Path

OBJDUMP = "aarch64-linux-gnu-objdump"
FUNC_RE = re.compile(r"^[0-9a-f]+ <([^>]+)>:$")
INSN_RE = re.compile(r"^\s*[0-9a-f]+:\s+(.*)$")

# Routine -> instruction (regular expression on the disassembly text) it must hold.
REQUIRED = {
    "stub_arch_read_ctr_el0": r"mrs\s+x0, ctr_el0",
    "stub_arch_read_clidr_el1": r"mrs\s+x0, clidr_el1",
    "stub_arch_dc_civac": r"dc\s+civac, x0",
    "stub_arch_ic_ialluis": r"ic\s+ialluis",
    "stub_arch_dsb_ish": r"dsb\s+ish",
    "stub_arch_isb": r"isb",
    "stub_arch_enter_kernel": r"blr\s+x([4-9]|[12][0-9])\b",
}
# No system register is written anywhere in the boot stub.
FORBIDDEN = re.compile(r"\bmsr\s")


def routines(obj: Path):
    out = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", str(obj)],
                         check=True, capture_output=True, text=True).stdout
    code = {}
    current = None
    for line in out.splitlines():
        m = FUNC_RE.match(line)
        if m:
            current = m.group(1)
            code.setdefault(current, [])
            continue
        i = INSN_RE.match(line)
        if current is not None and i:
            code[current].append(i.group(1).strip())
    return code


def main() -> int:
    obj = Path(sys.argv[1])
    if not obj.exists():
        print(f"{obj}: no such file (build the arm64 half first)")
        return 1
    code = routines(obj)
    status = 0
    for name, pattern in REQUIRED.items():
        insns = code.get(name)
        if insns is None:
            print(f"{obj}: no routine {name}")
            status = 1
        elif not any(re.search(pattern, insn) for insn in insns):
            print(f"{obj}: {name} lacks '{pattern}': {insns}")
            status = 1
    for name, insns in code.items():
        for insn in insns:
            if FORBIDDEN.search(insn):
                print(f"{obj}: {name} writes a system register: {insn}")
                status = 1
    if status == 0:
        print(f"{obj}: processor interface issues the expected instructions")
    return status


if __name__ == "__main__":
    sys.exit(main())
