#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# library-abi.sh LIBRARY NM READELF SANITIZED [STRIP]
# Checks the dynamic interface of the built libzolva.so. In a sanitizer
# build the sanitizer runtime and the C++ runtime are shared libraries of
# their own, so the dependency checks are skipped there. Given STRIP (a
# Release build of the shipped configuration), also its stripped size,
# with or without the hardening flags.
set -u
lib=$1 nm=$2 readelf=$3 sanitized=$4 strip=${5:-}
status=0
fail() { printf 'FAIL: %s\n' "$*"; status=1; }

# Zolva_Notify, in the version node LIBZOLVA_0 (its default version), and
# the node's own absolute symbol: nothing else.
# (Some links give the node's symbol its own version, LIBZOLVA_0@@LIBZOLVA_0.)
exported=$("$nm" -D --defined-only "$lib" | awk '{print $NF}' | sed 's/^LIBZOLVA_0@@LIBZOLVA_0$/LIBZOLVA_0/' | sort)
[ "$exported" = $'LIBZOLVA_0\nZolva_Notify@@LIBZOLVA_0' ] ||
  fail "exported symbols are not exactly Zolva_Notify@@LIBZOLVA_0 and its node LIBZOLVA_0:"$'\n'"$exported"
"$nm" -D --defined-only "$lib" | grep -Eq '^[0-9a-f]+ T Zolva_Notify@@LIBZOLVA_0$' ||
  fail "Zolva_Notify is not a defined function of LIBZOLVA_0"
# The library defines the node LIBZOLVA_0 (besides the base entry, its soname).
definitions=$("$readelf" -V "$lib" | sed -n '/^Version definition section/,/^$/s/.*Flags: \([^ ]*\) .*Name: \(.*\)$/\1 \2/p')
[ "$definitions" = $'BASE libzolva.so.0\nnone LIBZOLVA_0' ] ||
  fail "version definitions are not the base libzolva.so.0 and LIBZOLVA_0:"$'\n'"${definitions:-none}"

dynamic=$("$readelf" -d "$lib")
machine=$("$readelf" -h "$lib" | sed -n 's/^ *Machine: *//p')
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
[ "$soname" = libzolva.so.0 ] || fail "SONAME is '$soname', not libzolva.so.0"

imports=$("$nm" -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//')
# No signal handlers, no threads, no exit-time destructors of its own.
for forbidden in sigaction signal pthread_create __cxa_atexit atexit; do
  grep -qx "$forbidden" <<<"$imports" && fail "imports $forbidden"
done

# Loading the library runs nothing of its own: no C++ dynamic initialisers,
# and none of the exception runtime whose emergency pool is set up at load.
locals=$("$nm" "$lib" | awk '{print $NF}')
[ -n "$locals" ] || fail "has no symbol table to check"
initialisers=$(grep '^_GLOBAL__sub_I' <<<"$locals")
[ -z "$initialisers" ] || fail "has dynamic initialisers:"$'\n'"$initialisers"
grep -qx __cxa_throw <<<"$locals" && fail "carries the exception runtime (__cxa_throw)"
# Decimal text is made from 64-bit divisions: the compiler's 128-bit
# division routine is half a kilobyte the library does without.
grep -qx __udivti3 <<<"$locals" && fail "carries the 128-bit division routine (__udivti3)"

# Constant tables hold offsets, not pointers: a handful of relative
# relocations (the sanitizers' own tables bring thousands), no text
# relocations, and no need for packed relocations.
if [ "$sanitized" = 0 ]; then
  relative=$("$readelf" -rW "$lib" | grep -cE 'R_(X86_64|AARCH64)_RELATIVE')
  [ "$relative" -le 24 ] || fail "has $relative relative relocations, more than 24"
fi
grep -q TEXTREL <<<"$dynamic" && fail "has text relocations"

if [ "$sanitized" = 0 ]; then
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
  while read -r entry; do
    [ -n "$entry" ] || continue
    case $entry in
      libc.so.6 | ld-linux-*.so.*) ;;
      *) fail "needs $entry" ;;
    esac
  done <<<"$needed"
  grep -qx libc.so.6 <<<"$needed" || fail "does not name libc.so.6 as NEEDED"
  # Any C++ symbol taken from outside (operator new and delete included)
  # would tie the library to a shared C++ runtime.
  cxx=$(grep '^_Z' <<<"$imports")
  [ -z "$cxx" ] || fail "imports C++ symbols:"$'\n'"$cxx"

  # The oldest C library it loads with stays where it is: no symbol version
  # newer than the ones the code needs today, and no feature marker such as
  # GLIBC_ABI_DT_RELR (2.36), which a linker flag adds without a word.
  case $machine in
    *X86-64*) newest=2.14 ;;
    *AArch64*) newest=2.17 ;;
    *) newest= ;;
  esac
  required=$("$readelf" -V "$lib" | sed -n 's/.*Name: \(GLIBC_[^ ]*\).*/\1/p' | sort -u)
  [ -n "$required" ] || fail "requires no GLIBC_ symbol version (is readelf -V read right?)"
  while read -r version; do
    [ -n "$version" ] || continue
    number=${version#GLIBC_}
    if ! [[ $number =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
      fail "requires $version"
    elif [ -n "$newest" ] && [ "$(printf '%s\n' "$newest" "$number" | sort -V | tail -n 1)" != "$newest" ]; then
      fail "requires $version, newer than GLIBC_$newest on $machine"
    fi
  done <<<"$required"
fi

if [ -n "$strip" ]; then
  case $machine in
    *X86-64*) limit=50952 ;;
    *AArch64*) limit=67400 ;;
    *) limit= ;;
  esac
  stripped=$(mktemp)
  if "$strip" -o "$stripped" "$lib"; then
    size=$(stat -c %s "$stripped")
    printf 'stripped size: %s bytes\n' "$size"
    [ -z "$limit" ] || [ "$size" -le "$limit" ] || fail "stripped it is $size bytes, over $limit on $machine"
  else
    fail "$strip could not strip it"
  fi
  rm -f "$stripped"
fi

[ $status = 0 ] && printf 'library ABI ok: %s\n' "$lib"
exit $status
