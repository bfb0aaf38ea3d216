#!/bin/sh
# Finishes a linked module: drops the DWARF it was made from, makes the
# published match-table aliases local and pins the alignment of the
# alternative-instruction records.
# usage: finish_module.sh <linked object> <output .ko>
set -eu
in=$1 out=$2
tmp=$out.tmp
aarch64-linux-gnu-objcopy --strip-debug --remove-section=".rela.debug_*" \
    --wildcard --localize-symbol="__mod_device_table__*" \
    --set-section-alignment .altinstructions=8 "$in" "$tmp"
mv "$tmp" "$out"
