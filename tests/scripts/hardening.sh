#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# hardening.sh OBJDUMP READELF OPTIMISED LIBRARY [TOOL...]
# The hardening of the built library and tools, by what the binaries carry.
#   x86-64   hardening-check (devscripts) on each: PIE, stack protector,
#            _FORTIFY_SOURCE (tools only in an optimising build), RELRO,
#            immediate binding; and the IBT landing pad (endbr64) at the
#            entry of Zolva_Notify and of each tool's main
#   AArch64  return-address signing (paciasp/autiasp), Zolva_Notify starting
#            with a BTI landing pad (bti c or paciasp), and every object of
#            the library marked for BTI and PAC (ZOLVA_LIBRARY_OBJECTS, the
#            object files separated by spaces)
#   both     a stack that is not executable (GNU_STACK without E)
# The control-flow marking of the whole file (the x86 feature or AArch64
# feature property) is set by the linker only when every object linked in is
# marked; it is printed, not judged, as the C library's start files are not.
# Exits 77 (skipped) on x86-64 when hardening-check is not installed.
set -uo pipefail
objdump=$1 readelf=$2 optimised=$3 library=$4
shift 4
status=0
fail() { printf 'FAIL: %s\n' "$*"; status=1; }

# first_instruction FILE SYMBOL: the mnemonic at SYMBOL's address.
first_instruction() {
  "$objdump" -d --disassemble="$2" "$1" |
    awk -v sym="<$2>:" '$2 == sym { getline; sub(/^[^\t]*\t[^\t]*\t/, ""); print; exit }'
}

property() {
  local found
  found=$("$readelf" -n "$1" | sed -n 's/^ *Properties: *//p' | grep -E 'feature' | tr '\n' ' ')
  printf '%s: file property %s\n' "${1##*/}" "${found:-none}"
}

machine=$("$readelf" -h "$library" | sed -n 's/^ *Machine: *//p')
case $machine in
  *X86-64*)
    command -v hardening-check >/dev/null || { echo "hardening-check not installed (devscripts): skipped"; exit 77; }
    # The library: everything hardening-check knows but PIE (a shared
    # library) and the file's control-flow marking (see above).
    hardening-check --nocfprotection "$library" || fail "hardening-check: ${library##*/}"
    tool_options=(--nocfprotection)
    [ "$optimised" = 1 ] || tool_options+=(--nofortify)
    for tool in "$@"; do
      hardening-check "${tool_options[@]}" "$tool" || fail "hardening-check: ${tool##*/}"
    done
    entry=$(first_instruction "$library" Zolva_Notify)
    [[ $entry == endbr64* ]] || fail "Zolva_Notify starts with '$entry', not endbr64"
    for tool in "$@"; do
      entry=$(first_instruction "$tool" main)
      [[ $entry == endbr64* ]] || fail "${tool##*/}: main starts with '$entry', not endbr64"
    done
    ;;
  *AArch64*)
    disassembly=$("$objdump" -d "$library")
    signing=$(grep -cE $'\tpaciasp' <<<"$disassembly")
    authenticating=$(grep -cE $'\t(autiasp|retaa)' <<<"$disassembly")
    landing_pads=$(grep -cE $'\tbti\tc' <<<"$disassembly")
    printf '%s: %s paciasp, %s autiasp/retaa, %s bti c\n' "${library##*/}" "$signing" "$authenticating" "$landing_pads"
    [ "$signing" -gt 0 ] && [ "$authenticating" -gt 0 ] || fail "no return-address signing (-mbranch-protection)"
    # Few landing pads remain once the library is optimised as a whole
    # (paciasp is one too); that the code was built for BTI the objects say.
    unmarked=()
    for object in ${ZOLVA_LIBRARY_OBJECTS:-}; do
      "$readelf" -n "$object" | grep -qE 'AArch64 feature: BTI, PAC' || unmarked+=("${object##*/}")
    done
    [ -n "${ZOLVA_LIBRARY_OBJECTS:-}" ] || fail "no library objects given (ZOLVA_LIBRARY_OBJECTS)"
    [ ${#unmarked[@]} -eq 0 ] || fail "objects not built for BTI and PAC: ${unmarked[*]}"
    entry=$(first_instruction "$library" Zolva_Notify)
    [[ $entry == paciasp* || $entry == "bti"*c* ]] ||
      fail "Zolva_Notify starts with '$entry', neither paciasp nor bti c"
    ;;
  *) echo "no hardening checks for $machine"; exit 77 ;;
esac
for file in "$library" "$@"; do
  stack=$("$readelf" -lW "$file" | awk '$1 == "GNU_STACK" { print $(NF - 1) }')
  [ "$stack" = RW ] || fail "${file##*/}: the stack is '${stack:-not marked}', not RW"
  property "$file"
done
[ $status = 0 ] && echo "hardening ok"
exit $status
