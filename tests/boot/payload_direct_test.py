"""The payload test kernel on its own, started by QEMU without firmware: it
must check the entry contract and decode every table it is handed exactly, so
that the boot scenarios can trust its report. A hand-made UEFI world (system
table, configuration tables, memory map) is loaded into guest memory and named
in the device tree's "/chosen" node."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid
import zlib

from payload_report import payload_report
from qemu_boot import boot_direct

PAYLOAD = sys.argv.pop(1)

WORLD = 0x50000000          # physical home of the hand-made tables
WORLD_VIRT = 0x20000000     # where a virtual map put that runtime region
INITRD = 0x4a000000
IMAGE = 0x40080000          # where QEMU puts a raw image
DESCRIPTOR_SIZE = 48        # larger than the UEFI descriptor: must be honoured
RUNTIME = 1 << 63

GUIDS = {
    "memory-map": "800f683f-d08b-423a-a293-965c3c6fe2b4",
    "initrd": "5568e427-68fc-4f3d-ac74-ca555231cc68",
    "seed": "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b",
    "framebuffer": "e03fc20a-85dc-406e-b90e-4ab502371d95",
    "measurement-log": "b7799cb0-eca2-4943-9667-1fae07b747fa",
    "reservation-list": "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2",
}
UNKNOWN_GUID = "0badc0de-1234-4567-89ab-cdef01234567"


def guid_bytes(text):
    return uuid.UUID(text).bytes_le


def descriptor(kind, phys, pages, attr, virt=None):
    d = struct.pack("<IIQQQQ", kind, 0, phys, phys if virt is None else virt, pages, attr)
    return d.ljust(DESCRIPTOR_SIZE, b"\xee")


class world:
    """Builds the blob at WORLD and remembers what it put where."""

    def __init__(self, initrd_bytes):
        self.blob = bytearray(0x10000)
        self.tables = []
        self.descriptors = [
            descriptor(1, 0x40000000, 0x1000, 0xf),                      # loader code: the image
            descriptor(2, 0x41000000, 0xf000, 0xf),                      # loader data: tree, initrd
            descriptor(6, WORLD, 0x10, RUNTIME | 0xf, WORLD_VIRT),       # runtime data: these tables
            descriptor(5, 0x50010000, 0x20, RUNTIME | 0xf, WORLD_VIRT + 0x10000),
            descriptor(7, 0x50030000, 0x2fd00, 0xf),
        ]
        mmap = b"".join(self.descriptors)
        self.mmap_size = len(mmap)
        self.map_key = 0x1234
        record = struct.pack("<QQI4xQQ", len(mmap), DESCRIPTOR_SIZE, 1, self.map_key,
                             len(mmap) + 32 * DESCRIPTOR_SIZE) + mmap
        self.mmap_start = self.put("memory-map", 0x1000, record) + 0x28
        self.put("initrd", 0x3000, struct.pack("<QQ", INITRD, len(initrd_bytes)))
        self.put("seed", 0x3100, struct.pack("<I", 32) + bytes(range(32)))
        fb = bytearray(64)
        fb[0x0f] = 0x70
        struct.pack_into("<HHH", fb, 0x12, 800, 600, 32)
        struct.pack_into("<II", fb, 0x18, 0x10000000, 600 * 3200)
        struct.pack_into("<H8B", fb, 0x24, 3200, 8, 16, 8, 8, 8, 0, 8, 24)
        struct.pack_into("<H", fb, 0x32, 1)
        struct.pack_into("<II", fb, 0x36, 3, 1)
        self.put("framebuffer", 0x3200, bytes(fb))
        log = self.agile_log()
        self.log_size = len(log)
        self.put("measurement-log", 0x4000, struct.pack("<IIB", len(log), 0, 2) + log + b"\0\0\0")
        self.put("reservation-list", 0x3300, bytes(16))
        self.put(UNKNOWN_GUID, 0x3400, b"unknown table")
        # The system table: its configuration-table pointer is a virtual
        # address, as SetVirtualAddressMap leaves it.
        entries = b"".join(guid_bytes(g) + struct.pack("<Q", WORLD + off) for g, off in self.tables)
        self.blob[0x200:0x200 + len(entries)] = entries
        systab = struct.pack("<QIIII", 0x5453595320494249, 0x2004b, 120, 0, 0) + bytes(80) + \
            struct.pack("<QQ", len(self.tables), WORLD_VIRT + 0x200)
        self.blob[0:len(systab)] = systab

    def put(self, name, offset, data):
        self.blob[offset:offset + len(data)] = data
        self.tables.append((GUIDS.get(name, name), offset))
        return WORLD + offset

    @staticmethod
    def agile_log():
        # Spec ID event (SHA-1 form) listing SHA-256, then two crypto-agile events.
        spec = b"Spec ID Event03\0" + struct.pack("<IBBBBI", 0, 0, 2, 0, 2, 1) + \
            struct.pack("<HH", 0x000b, 32) + b"\0"
        first = struct.pack("<II", 0, 3) + bytes(20) + struct.pack("<I", len(spec)) + spec
        text = b"LOADED_IMAGE::LoadOptions\0"
        tagged = struct.pack("<II", 0x8f3b22ed, len(text)) + text
        ev1 = struct.pack("<III", 9, 6, 1) + struct.pack("<H", 0x000b) + bytes(32) + \
            struct.pack("<I", len(tagged)) + tagged
        ev2 = struct.pack("<III", 7, 0x80000001, 1) + struct.pack("<H", 0x000b) + b"\x11" * 32 + \
            struct.pack("<I", 4) + b"abcd"
        return first + ev1 + ev2


class payload_direct_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tavro-payload.")
        cls.initrd = bytes((i * 7 + 3) & 0xff for i in range(12345))
        cls.world = world(cls.initrd)
        w = cls.world
        base = os.path.join(cls.work, "virt.dtb")
        subprocess.run(["qemu-system-aarch64", "-M", "virt,dumpdtb=" + base, "-cpu", "cortex-a57",
                        "-m", "1024", "-nographic", "-net", "none"], check=True, capture_output=True)
        # One memory reservation, to be reported.
        dts = subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", base], check=True,
                             capture_output=True, text=True).stdout
        dts = dts.replace("/dts-v1/;", "/dts-v1/;\n/memreserve/ 0x4f000000 0x1000;", 1)
        dtb = os.path.join(cls.work, "world.dtb")
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", dtb, "-"], input=dts, check=True,
                       text=True)

        def put(name, *cells):
            subprocess.run(["fdtput", "-t", "x", dtb, "/chosen", name] + ["%x" % c for c in cells],
                           check=True)
        put("tavro,uefi-system-table", WORLD >> 32, WORLD & 0xffffffff)
        put("tavro,uefi-mmap-start", w.mmap_start >> 32, w.mmap_start & 0xffffffff)
        put("tavro,uefi-mmap-size", w.mmap_size)
        put("tavro,uefi-mmap-desc-size", DESCRIPTOR_SIZE)
        put("tavro,uefi-mmap-desc-ver", 1)
        blob = os.path.join(cls.work, "world.bin")
        with open(blob, "wb") as f:
            f.write(w.blob)
        initrd = os.path.join(cls.work, "initrd.bin")
        with open(initrd, "wb") as f:
            f.write(cls.initrd)
        r = boot_direct(PAYLOAD, ["-dtb", dtb, "-append", "root=none quiet",
                                  "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (blob, WORLD),
                                  "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (initrd, INITRD)],
                        until=r"tavro-payload: psci-system-off-returned", timeout=60)
        cls.result = r
        cls.report = payload_report(r.text)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.assertTrue(self.report.complete, self.result.text[-3000:])

    def test_entry_contract_checks_pass(self):
        r = self.report
        self.assertEqual(r.number("entry.image"), IMAGE)
        self.assertEqual(r.number("entry.alignment-required"), 0x10000)
        self.assertEqual(r.failed_checks(), {})
        for name in ("x1-x3-zero", "fdt-header", "image-alignment", "image-in-loader-code",
                     "fdt-in-loader-data", "memory-map-matches-chosen", "systab-signature",
                     "initrd-in-loader-data", "measurement-log-parses"):
            self.assertEqual(r.checks().get(name), "ok", name)
        self.assertEqual(r.number("checks.failed"), 0)
        self.assertEqual(r.get("psci.method"), "hvc")
        self.assertTrue(self.result.exited, "PSCI SYSTEM_OFF did not stop the machine")

    def test_chosen_and_tree(self):
        r = self.report
        self.assertEqual(r.string("chosen.bootargs"), "root=none quiet")
        self.assertEqual(r.cells64("chosen.tavro,uefi-system-table"), WORLD)
        self.assertEqual(r.cells("chosen.tavro,uefi-mmap-desc-size"), [DESCRIPTOR_SIZE])
        self.assertEqual(r.number("fdt.mem-reservations"), 1)

    def test_system_table_and_every_configuration_table(self):
        r = self.report
        self.assertEqual(r.string("systab.signature"), "IBI SYST")
        self.assertEqual(r.number("systab.revision"), 0x2004b)
        self.assertEqual(r.number("systab.tables"), len(self.world.tables))
        # The virtual configuration-table pointer went back to its physical address.
        self.assertEqual(r.number("systab.configuration-table"), WORLD + 0x200)
        expected = [(g, n if n in GUIDS else "unknown", WORLD + off)
                    for (g, off), n in zip(self.world.tables, list(GUIDS) + [UNKNOWN_GUID])]
        self.assertEqual(r.tables(), expected)

    def test_memory_map_record(self):
        r = self.report
        self.assertEqual(r.number("memory-map.map-size"), self.world.mmap_size)
        self.assertEqual(r.number("memory-map.descriptor-size"), DESCRIPTOR_SIZE)
        self.assertEqual(r.number("memory-map.map-key"), self.world.map_key)
        self.assertEqual(r.number("memory-map.descriptors"), 5)
        self.assertEqual(r.runtime_descriptors(), [
            {"type": 6, "phys": WORLD, "virt": WORLD_VIRT, "pages": 0x10, "attr": RUNTIME | 0xf},
            {"type": 5, "phys": 0x50010000, "virt": WORLD_VIRT + 0x10000, "pages": 0x20,
             "attr": RUNTIME | 0xf}])

    def test_initrd_seed_framebuffer_reservations(self):
        r = self.report
        self.assertEqual(r.number("initrd.base"), INITRD)
        self.assertEqual(r.number("initrd.size"), len(self.initrd))
        self.assertEqual(r.number("initrd.crc32"), zlib.crc32(self.initrd))
        self.assertEqual(r.number("seed.length"), 32)
        self.assertEqual((r.number("framebuffer.width"), r.number("framebuffer.height")), (800, 600))
        self.assertEqual(r.number("framebuffer.line-length"), 3200)
        self.assertEqual(r.number("framebuffer.base"), 0x110000000)
        self.assertEqual(r.number("framebuffer.capabilities"), 3)
        self.assertEqual(r.fields("framebuffer.colours"),
                         {"red": "8@16", "green": "8@8", "blue": "8@0", "reserved": "8@24"})
        self.assertEqual([r.number("reservation-list." + k) for k in ("u32-0", "u32-4", "u64-8")],
                         [0, 0, 0])

    def test_measurement_log(self):
        r = self.report
        self.assertEqual(r.number("measurement-log.log-size"), self.world.log_size)
        self.assertEqual(r.number("measurement-log.format"), 2)
        events = r.events_logged()
        self.assertEqual(len(events), 3)
        self.assertEqual(events[1], {"pcr": 9, "type": 6, "size": 34, "tag": 0x8f3b22ed,
                                     "text": "LOADED_IMAGE::LoadOptions"})
        self.assertEqual(events[2], {"pcr": 7, "type": 0x80000001, "size": 4})


class payload_direct_failures_test(unittest.TestCase):
    """The kernel's checks fail where the entry contract is broken."""

    def test_nokaslr_demands_2mib_alignment(self):
        # QEMU places a raw image at 0x40080000: 64 KiB-aligned, not 2 MiB-aligned.
        r = payload_report(boot_direct(PAYLOAD, ["-append", "nokaslr"], timeout=60).text)
        self.assertTrue(r.complete, r.console[-2000:])
        self.assertEqual(r.number("entry.alignment-required"), 0x200000)
        self.assertTrue(r.get("check.image-alignment").startswith("fail"))
        self.assertEqual(r.number("checks.failed"), 1)

    def test_long_command_line_is_reported_whole(self):
        line = "tavro.long=" + "x" * 2000 + ' "q"'
        r = payload_report(boot_direct(PAYLOAD, ["-append", line], timeout=60).text)
        self.assertTrue(r.complete, r.console[-2000:])
        self.assertEqual(r.string("chosen.bootargs"), line)

    def test_no_tree_at_x0(self):
        # Started by the generic loader (above QEMU's own tree at the start of
        # RAM): only the program counter is set, x0 is 0.
        r = payload_report(boot_direct(None, ["-device", "loader,file=%s,addr=0x40200000,cpu-num=0,force-raw=on"
                                              % PAYLOAD], timeout=60).text)
        self.assertTrue(r.complete, r.console[-2000:])
        self.assertEqual(r.number("entry.x0"), 0)
        self.assertTrue(r.get("check.fdt-header").startswith("fail"))
        self.assertEqual(r.get("systab.address"), "absent")
        self.assertEqual(r.number("console"), 0x09000000)


if __name__ == "__main__":
    unittest.main()
