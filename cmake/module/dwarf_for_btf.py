#!/usr/bin/env python3
"""Prepares an object's DWARF for pahole 1.24: g++ emits decltype(nullptr) as
DW_TAG_unspecified_type, which that pahole skips without keeping its type
number, so every later type reference is off by one and deduplication fails.
Rewriting the tag as DW_TAG_typedef (of void, it has no DW_AT_type) keeps the
numbering. Edits the file in place. usage: dwarf_for_btf.py OBJECT"""
import struct
import sys


def uleb(b, i):
    r = 0; s = 0
    while True:
        c = b[i]; i += 1
        r |= (c & 0x7f) << s; s += 7
        if not c & 0x80: return r, i
b = bytearray(open(sys.argv[1],'rb').read())
shoff, = struct.unpack_from('<Q', b, 40); shnum, shstrndx = struct.unpack_from('<HH', b, 60)
def sh(i): return struct.unpack_from('<IIQQQQIIQQ', b, shoff + 64*i)
stroff = sh(shstrndx)[4]
for i in range(shnum):
    h = sh(i)
    name = b[stroff+h[0]:b.index(0, stroff+h[0])].decode()
    if name != '.debug_abbrev': continue
    j = h[4]; end = h[4] + h[5]
    while j < end:
        code, j = uleb(b, j)
        if code == 0: continue
        tagpos = j
        tag, j = uleb(b, j)
        if tag == 0x3b: b[tagpos] = 0x16
        j += 1
        while True:
            a, j = uleb(b, j); f, j = uleb(b, j)
            if f == 0x21: _, j = uleb(b, j)
            if a == 0 and f == 0: break
open(sys.argv[1],'wb').write(b)
