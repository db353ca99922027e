#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dlopen note of a program built with zolva-optional.h: one allocated,
# read-only, 4-byte-aligned note section .note.dlopen holding exactly one
# note, owner "FDO", type 0x407c0c0a, a NUL-terminated JSON array as its
# descriptor.
#   dlopen-note.sh PROGRAM READELF OBJCOPY
set -euo pipefail
program=$1 readelf=$2 objcopy=$3
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# [Nr] Name Type Address Off Size ES Flg Lk Inf Al
read -r -a section <<<"$("$readelf" -S -W "$program" | sed -n 's/^ *\[ *[0-9]*\] \(\.note\.dlopen .*\)/\1/p')"
[ ${#section[@]} -eq 10 ] || fail "no .note.dlopen section, or one with unexpected flags: ${section[*]:-none}"
[ "${section[1]}" = NOTE ] || fail ".note.dlopen has type ${section[1]}, not NOTE"
[ "${section[6]}" = A ] || fail ".note.dlopen has flags ${section[6]}, not A (allocated, read-only)"
[ "${section[9]}" = 4 ] || fail ".note.dlopen is aligned to ${section[9]}, not 4"

# This readelf does not know the note type yet and exits 1 after showing it.
notes=$("$readelf" -n -W "$program" || true)
dlopen_notes=$(sed -n '/notes found in: .note.dlopen/,/^$/p' <<<"$notes")
grep -Eq '^ *FDO +0x[0-9a-f]+.*0x407c0c0a' <<<"$dlopen_notes" ||
  fail "readelf -n does not show the FDO note of type 0x407c0c0a: $notes"

json='[{"soname":["libzolva.so.0"],"feature":"notify","description":"Readiness notification to the zolva service supervisor","priority":"suggested"}]'
size=$((${#json} + 1))
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x00\\x00"; }
{
  le32 4
  le32 "$size"
  printf '\x0a\x0c\x7c\x40FDO\0%s\0' "$json"
  head -c $(((4 - size % 4) % 4)) /dev/zero
} >"$work/expected"
"$objcopy" -O binary --only-section=.note.dlopen "$program" "$work/actual"
cmp -s "$work/expected" "$work/actual" ||
  fail "the note's bytes differ: $(od -A d -c "$work/actual" | head -20)"
echo "one FDO dlopen note for libzolva.so.0"
