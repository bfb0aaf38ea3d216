"""Boots a boot image under QEMU with AAVMF and prints the console as it was seen."""
import sys

from qemu_boot import boot

r = boot(sys.argv[1], until=r"tavro-payload: (end|entered)|(BdsDxe|Shell>)", timeout=180)
print(r.text)
print("---- boot %s ----" % ("powered off" if r.exited else ("timed out" if r.timed_out else "stopped")))
