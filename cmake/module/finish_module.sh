#!/bin/sh
# Finishes a linked module: type information (.BTF) in split form against the
# host build's base, then the DWARF it was made from is dropped, the published
# match-table aliases are made local and the alternative-instruction records
# get their alignment.
# usage: finish_module.sh <linked object> <host base .btf> <output .ko>
set -eu
in=$1 base=$2 out=$3
here=$(dirname "$0")
tmp=$out.tmp
cp "$in" "$tmp"
python3 "$here/dwarf_for_btf.py" "$tmp"
pahole -J --btf_base "$base" "$tmp" >/dev/null
aarch64-linux-gnu-objcopy --strip-debug --remove-section=".rela.debug_*" \
    --wildcard --localize-symbol="__mod_device_table__*" \
    --set-section-alignment .altinstructions=8 "$tmp"
mv "$tmp" "$out"
