#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_road: the firmwares of the native road tests
(tests/native/handoff/road_test.cpp), encoded in the order in which
tests/fuzz/fuzz_road.cpp reads its answers. Run it again whenever that order
changes. The tables of the harness (call kinds, statuses, words, banks, sizes)
are read from fuzz_road.cpp itself.

Usage: make_road_seeds.py [OUT_DIR]   (default: tests/fuzz/road_seeds)
"""
import re
import struct
import sys
from pathlib import Path

HARNESS = Path(__file__).parent / "fuzz_road.cpp"


def table(name):
    """The rows of a constant table of the harness, as written there."""
    text = HARNESS.read_text()
    m = re.search(r"\b" + name + r"\[\] = \{(.*?)\};", text, re.S)
    if not m:
        sys.exit(f"{HARNESS}: no table {name}")
    body = m.group(1)
    if '"' in body:  # strings (u"..." or "..."), escapes as C++ writes them
        return [bytes(t, "utf-8").decode("unicode_escape") for t in re.findall(r'u?"((?:[^"\\]|\\.)*)"', body)]
    if "{" in body:  # digest banks: their algorithm names
        return [t.lower() for t in re.findall(r"TPM_ALG_(\w+)", body)]
    return [t.strip() for t in body.split(",") if t.strip()]


DESCRIPTOR_SIZES = [int(v) for v in table("DESCRIPTOR_SIZES")]
STATUSES = [v.removeprefix("EFI_").lower() for v in table("STATUSES")]
FALLIBLE = table("FALLIBLE")
WORDS = table("WORDS")
BANKS = table("BANKS")


class seed:
    def __init__(self):
        self.out = bytearray()

    def u8(self, v):
        self.out += struct.pack("<B", v & 0xff)

    def u16(self, v):
        self.out += struct.pack("<H", v & 0xffff)

    def u32(self, v):
        self.out += struct.pack("<I", v & 0xffffffff)

    def u64(self, v):
        self.out += struct.pack("<Q", v & 0xffffffffffffffff)

    def flag(self, v):
        self.u8(1 if v else 0)

    def below(self, v):
        self.u16(v)

    def bytes(self, data):
        self.below(len(data))
        self.out += bytes(data)

    def pick(self, table, item):
        self.u8(table.index(item))


def firmware(descriptor_size=48, rng=None, attributes=False, tpm=None, displays=(),
             smbios=None, variables=None, firmware_tree=None, rt=None, previous_seed=None,
             provider=None, volume=None, words=(), stale=0, faults=()):
    s = seed()
    s.pick(DESCRIPTOR_SIZES, descriptor_size)
    s.flag(False)  # descriptor version as the firmware's own
    if rng is None:
        s.u8(0)
    else:
        s.u8({"raw_capable": 1, "raw_unsupported": 2, "failing": 3}[rng])
        s.pick(STATUSES, "device_error")
    s.flag(attributes)
    if attributes:
        s.flag(False)
    encode_tpm(s, tpm)
    s.below(len(displays))
    for modes, current, console_out in displays:
        s.below(len(modes))
        for width, height, fmt in modes:
            s.u8(fmt)
            s.u16(width)
            s.u16(height)
            s.u16(width)
            if fmt == 2:
                for m in (0xf800, 0x07e0, 0x001f, 0):
                    s.u32(m)
            s.u64(0x80000000)
            s.u8(0)  # whole information
        s.below(current)
        s.flag(console_out)
        s.flag(False)  # MaxMode as listed
        s.flag(False)  # every QueryMode answers
    s.flag(smbios is not None)
    if smbios is not None:
        s.u8(0)  # records in the published table
        s.below(len(smbios))
        for area, strings in smbios:
            s.flag(True)
            s.below(len(area))
            for b in area:
                s.u8(b)
            s.flag(False)  # type as given
            s.below(len(strings))
            for text in strings:
                s.bytes(text.encode())
    variables = variables or {}
    for name in ("SecureBoot", "SetupMode", "MokSBStateRT", "RandomSeed",
                 "MemoryOverwriteRequestControl"):
        s.flag(name in variables)
        if name in variables:
            s.flag(True)  # NV+BS+RT
            s.flag(False)  # up to 700 bytes
            s.bytes(variables[name])
    s.flag(firmware_tree is not None)
    if firmware_tree is not None:
        encode_tree(s, firmware_tree)
    s.u32(rt if rt is not None else 0)
    s.flag(rt is not None)
    s.flag(previous_seed is not None)
    if previous_seed is not None:
        s.flag(True)
        s.below(previous_seed)
    s.flag(provider is not None)
    if provider is not None:
        s.bytes(provider)
        s.flag(False)
        s.flag(False)
    s.flag(volume is not None)
    if volume is not None:
        a, b, d = volume
        s.flag(False)  # whole reads
        s.bytes(a)
        s.bytes(b)
        encode_tree(s, d)
    s.u8(1)  # load options as words
    s.below(len(words))
    for i, w in enumerate(words):
        if i:
            s.flag(True)  # a blank between words
        s.u8(1)
        s.pick(WORDS, w)
    s.u8(stale)
    s.below(len(faults))
    for kind, call, status, once in faults:
        s.pick(FALLIBLE, kind)
        s.below(call - 1)
        s.pick(STATUSES, status)
        s.flag(once)
    return bytes(s.out)


def encode_tpm(s, tpm):
    if tpm is None:
        s.u8(0)
        return
    s.u8({"tpm": 1, "cc": 2, "both": 3}[tpm["protocol"]])
    banks = tpm.get("banks")
    s.flag(banks is not None)
    if banks is not None:
        s.below(len(banks) - 1)
        for b in banks:
            s.pick(BANKS, b)
    events = tpm.get("events", [])
    s.below(len(events))
    for pcr, kind, data in events:
        s.u8(pcr)
        s.u32(kind)
        s.bytes(data)
        if banks is not None:
            s.flag(True)  # a well-formed event
    if banks is not None:
        final = tpm.get("final_events")
        s.flag(final is not None)
        if final is not None:
            s.below(len(final))
            for data in final:
                s.bytes(data)
            s.flag(False)
    s.u8(tpm.get("answer", 0))


def encode_tree(s, tree):
    """tree: ('empty', node_name, reservation) or ('bytes', data)."""
    if tree[0] == "empty":
        _, chosen, reservation = tree
        s.flag(True)
        s.below(1024)
        s.flag(chosen)
        s.u32(0x12345678)
        s.flag(reservation)
        if reservation:
            s.u64(0x80000000)
            s.u32(0x1000)
        s.below(0)
    else:
        s.flag(False)
        s.bytes(tree[1])
        s.flag(False)


LISTED_PROCESSOR = ([4, 0, 0, 0, 1] + [0] * 11 + [2] + [0] * (0x2a - 17), ["CPU0", "eMAG"])
OFF = {"SecureBoot": [0], "SetupMode": [0]}

SEEDS = {
    "plain": firmware(words=["console=ttyAMA0", "efi=debug"]),
    "empty_command_line": firmware(),
    "nokaslr": firmware(words=["nokaslr", "efi=debug"]),
    "firmware_tree": firmware(firmware_tree=("empty", True, True), words=["efi=debug"]),
    "firmware_tree_bad_header": firmware(firmware_tree=("bytes", [0x5a] * 256), words=["efi=debug"]),
    "rt_properties_without_vamap": firmware(smbios=[LISTED_PROCESSOR], rt=0x7f,
                                            words=["console=ttyAMA0"]),
    "preparation_steps": firmware(rng="raw_capable",
                                  tpm={"protocol": "tpm", "events": [(0, 8, [1, 2, 3])]},
                                  variables={"MemoryOverwriteRequestControl": [0]},
                                  provider=[0x42] * 4000, words=["nokaslr"]),
    "listed_processor": firmware(smbios=[LISTED_PROCESSOR]),
    "failed_virtual_map": firmware(smbios=[LISTED_PROCESSOR],
                                   faults=[("SetVirtualAddressMap", 1, "unsupported", True)]),
    "stale_map_key": firmware(stale=1),
    "failed_exit": firmware(faults=[("ExitBootServices", 1, "device_error", True)]),
    "rng_seeds": firmware(rng="raw_capable"),
    "failing_rng": firmware(rng="failing"),
    "dtb_file_secure_boot_off": firmware(variables=OFF, volume=([], [], ("empty", False, True)),
                                         firmware_tree=("empty", True, False),
                                         words=["dtb=\\d", "efi=debug"]),
    "dtb_file_secure_boot_on": firmware(variables={"SecureBoot": [1], "SetupMode": [0]},
                                        volume=([], [], ("empty", False, False)),
                                        words=["dtb=\\d", "efi=debug"]),
    "dtb_file_bad_header": firmware(variables=OFF, volume=([], [], ("bytes", [0x5a] * 512)),
                                    words=["dtb=\\d"]),
    "initrd_files": firmware(volume=([0x11] * 3000, [0x22] * 100, ("empty", False, False)),
                             words=["initrd=\\a", "initrd=\\b"]),
    "odd_stride_41": firmware(descriptor_size=41, rng="raw_capable", smbios=[LISTED_PROCESSOR]),
    "odd_stride_44_map_refused": firmware(descriptor_size=44, rng="raw_capable",
                                          smbios=[LISTED_PROCESSOR],
                                          faults=[("SetVirtualAddressMap", 1, "unsupported", True)]),
    "graphics_auto": firmware(displays=[([(800, 600, 0), (1024, 768, 2), (1024, 768, 1)], 0, True)],
                              words=["video=efifb:auto"]),
    "graphics_list": firmware(displays=[([(1024, 768, 0), (640, 480, 3)], 0, True)],
                              words=["video=efifb:list"]),
    "tpm_agile_log": firmware(tpm={"protocol": "tpm", "banks": ["sha256", "sha384"],
                                   "events": [(0, 8, b"odd"), (4, 13, b"boot loader")],
                                   "final_events": [b"x", b"yy"]}),
    "cc_log": firmware(tpm={"protocol": "cc", "banks": ["sha384"], "events": [(1, 8, b"td")]}),
    "seed_table_sources": firmware(rng="raw_capable", variables={"RandomSeed": list(range(64))},
                                   previous_seed=32),
}


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent / "road_seeds"
    out.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (out / name).write_bytes(data)
    print(f"{len(SEEDS)} seeds in {out}")


if __name__ == "__main__":
    main()
