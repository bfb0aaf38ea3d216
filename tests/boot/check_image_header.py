"""Reads a boot image with an outside reader (aarch64-linux-gnu-objdump -x) and
with a plain byte reader, and checks every container value that does not follow
from the kernel it carries."""
import struct
import subprocess
import sys
import unittest

IMAGE = sys.argv.pop(1)


class image_header_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(IMAGE, "rb") as f:
            cls.data = f.read()
        cls.dump = subprocess.run(["aarch64-linux-gnu-objdump", "-x", IMAGE], check=True,
                                  capture_output=True, text=True).stdout

    def field(self, name):
        for line in self.dump.splitlines():
            parts = line.split()
            if parts and parts[0] == name:
                return parts[1]
        self.fail("objdump shows no " + name)

    def test_dos_header_fields(self):
        d = self.data
        self.assertEqual(d[0:2], b"MZ")
        self.assertEqual(d[2:4], b"\0\0")
        self.assertEqual(d[4:8], b"zimg")
        self.assertEqual(d[0x10:0x18], b"\0" * 8)
        self.assertEqual(d[0x18:0x38], b"zstd" + b"\0" * 28)
        self.assertEqual(struct.unpack_from("<I", d, 0x38)[0], 0x818223cd)
        self.assertEqual(struct.unpack_from("<I", d, 0x3c)[0], 0x40)
        self.assertEqual(d[0x40:0x44], b"PE\0\0")

    def test_payload_is_one_frame_inside_code_with_trailer(self):
        off, size = struct.unpack_from("<II", self.data, 8)
        self.assertEqual(struct.unpack_from("<I", self.data, off)[0], 0xfd2fb528)
        fhd = self.data[off + 4]
        self.assertEqual(fhd >> 6, 0, "content size field must be absent")
        self.assertEqual((fhd >> 5) & 1, 0, "single-segment flag must be clear (window present)")
        self.assertEqual((fhd >> 2) & 1, 1, "content checksum must be present")
        window = self.data[off + 5]
        self.assertEqual(window >> 3, 27 - 10, "window must be 2^27")
        self.assertEqual(window & 7, 0)
        self.assertGreater(struct.unpack_from("<I", self.data, off + size)[0], 0)
        self.assertGreaterEqual(off, 0x1000)

    def test_pe_header_as_objdump_reads_it(self):
        self.assertIn("file format pei-aarch64-little", self.dump)
        self.assertEqual(self.field("Characteristics"), "0x206")
        self.assertEqual(self.field("Magic"), "020b")
        self.assertEqual(self.field("ImageBase"), "0000000000000000")
        self.assertEqual(self.field("AddressOfEntryPoint"), "0000000000001020")
        self.assertEqual(self.field("BaseOfCode"), "0000000000001000")
        self.assertEqual(self.field("SectionAlignment"), "00001000")
        self.assertEqual(self.field("FileAlignment"), "00000200")
        self.assertEqual(self.field("MajorImageVersion"), "3")
        self.assertEqual(self.field("MinorImageVersion"), "0")
        self.assertEqual(self.field("SizeOfHeaders"), "00001000")
        self.assertEqual(self.field("CheckSum"), "00000000")
        self.assertEqual(self.field("Subsystem"), "0000000a")
        self.assertEqual(self.field("DllCharacteristics"), "00000100")
        self.assertEqual(self.field("NumberOfRvaAndSizes"), "00000006")
        self.assertIn("Thu Jan  1 00:00:00 1970", self.dump)

    def test_raw_pe_fields(self):
        d = self.data
        machine, nsect, stamp, symtab, nsym, opt_size, chars = struct.unpack_from("<HHIIIHH", d, 0x44)
        self.assertEqual((machine, nsect, stamp, symtab, nsym, chars), (0xaa64, 2, 0, 0, 0, 0x206))
        opt = 0x58
        self.assertEqual(opt_size, 112 + 6 * 8)
        dirs = d[opt + 112:opt + 112 + 48]
        self.assertEqual(dirs, b"\0" * 48, "all six data directories must be empty")
        sect = opt + opt_size
        names = [d[sect + 40 * i:sect + 40 * i + 8].rstrip(b"\0") for i in range(2)]
        self.assertEqual(names, [b".text", b".data"])
        t_vsize, t_va, t_raw, t_ptr = struct.unpack_from("<IIII", d, sect + 8)
        self.assertEqual((t_va, t_ptr), (0x1000, 0x1000))
        self.assertEqual(t_vsize, t_raw)
        self.assertEqual(struct.unpack_from("<I", d, sect + 36)[0], 0x60000020)
        d_vsize, d_va, d_raw, d_ptr = struct.unpack_from("<IIII", d, sect + 48)
        self.assertEqual(d_va, d_ptr, "file offsets equal virtual addresses")
        self.assertEqual(d_va, 0x1000 + t_vsize)
        self.assertEqual(d_raw % 0x200, 0)
        self.assertGreaterEqual(d_vsize, d_raw)
        self.assertEqual(struct.unpack_from("<I", d, sect + 76)[0], 0xc0000040)
        size_of_image = struct.unpack_from("<I", d, opt + 56)[0]
        self.assertEqual(size_of_image, d_va + d_vsize)
        self.assertEqual(len(d), d_ptr + d_raw, "file ends with the raw data of .data")
        entry, base_of_code = struct.unpack_from("<II", d, opt + 16)
        self.assertEqual((entry, base_of_code), (0x1020, 0x1000))
        self.assertTrue(t_va <= entry < t_va + t_vsize)

    def test_payload_lies_inside_the_code_section(self):
        off, size = struct.unpack_from("<II", self.data, 8)
        opt = 0x58
        sect = opt + 112 + 48
        t_vsize, t_va = struct.unpack_from("<II", self.data, sect + 8)
        self.assertLessEqual(off + size + 4, t_va + t_vsize)


if __name__ == "__main__":
    unittest.main()
