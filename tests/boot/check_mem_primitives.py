#!/usr/bin/env python3
"""Check that the boot stub's memmove and memset never call memmove, memset or
memcpy: the compiler may turn their byte loops into such calls, which would
recurse once boot services are gone.

Usage: check_mem_primitives.py STUB_OBJECT
       check_mem_primitives.py --self-test   (the check must catch a real call)
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

OBJDUMP = "aarch64-linux-gnu-objdump"
CHECKED = ("memmove", "memset")
FORBIDDEN = {"memmove", "memset", "memcpy"}

FUNC_RE = re.compile(r"^[0-9a-f]+ <([^>]+)>:$")
INSN_RE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
TARGET_RE = re.compile(r"<([^>+]+)(\+0x[0-9a-f]+)?>")
RELOC_RE = re.compile(r"^\s*[0-9a-f]+:\s+(R_AARCH64_\w+)\s+(\S+)")
BRANCHES = {"b", "bl"}
CALL_RELOCS = {"R_AARCH64_CALL26", "R_AARCH64_JUMP26"}


def calls_in(obj: Path):
    """Map each checked function to the forbidden calls found in its code."""
    out = subprocess.run([OBJDUMP, "-dr", "--no-show-raw-insn", str(obj)],
                         check=True, capture_output=True, text=True).stdout
    found = {}
    current = None
    for line in out.splitlines():
        m = FUNC_RE.match(line)
        if m:
            current = m.group(1) if m.group(1) in CHECKED else None
            if current:
                found.setdefault(current, [])
            continue
        if current is None:
            continue
        r = RELOC_RE.match(line)
        if r:
            kind, sym = r.groups()
            if kind in CALL_RELOCS and sym in FORBIDDEN:
                found[current].append(f"{kind} {sym}: {line.strip()}")
            continue
        i = INSN_RE.match(line)
        if not i:
            continue
        _, mnemonic, operands = i.groups()
        if mnemonic not in BRANCHES:
            continue
        t = TARGET_RE.search(operands)
        # A branch to another place in the same routine is a loop; a branch or
        # call to the entry of a forbidden routine is a call.
        if t and t.group(1) in FORBIDDEN and t.group(2) is None:
            found[current].append(f"{mnemonic} {operands}")
    return found


def check(obj: Path) -> int:
    if not obj.exists():
        print(f"{obj}: no such file (build the arm64 half first)")
        return 1
    found = calls_in(obj)
    status = 0
    for name in CHECKED:
        if name not in found:
            print(f"{obj}: no routine {name} in the object")
            status = 1
        for call in found.get(name, []):
            print(f"{obj}: {name} calls a block routine: {call}")
            status = 1
    if status == 0:
        print(f"{obj}: memmove and memset make no calls to memmove, memset or memcpy")
    return status


def self_test() -> int:
    # Byte loops compiled with loop-pattern recognition on become calls.
    source = (
        'extern "C" void* memset(void* d, int v, unsigned long n) {\n'
        "    auto* p = static_cast<unsigned char*>(d);\n"
        "    for (unsigned long i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v);\n"
        "    return d;\n}\n"
        'extern "C" void* memmove(void* d, const void* s, unsigned long n) {\n'
        "    return d;\n}\n")
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp) / "bad.cpp"
        obj = Path(tmp) / "bad.o"
        src.write_text(source)
        subprocess.run(["aarch64-linux-gnu-g++", "-std=c++20", "-O2", "-c", str(src), "-o", str(obj)],
                       check=True)
        found = calls_in(obj)
    if not found.get("memset"):
        print("self-test: the check missed memset calling memset")
        return 1
    if found.get("memmove"):
        print(f"self-test: false finding in memmove: {found['memmove']}")
        return 1
    print("self-test: memset calling memset was caught")
    return 0


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if sys.argv[1] == "--self-test":
        return self_test()
    return check(Path(sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
