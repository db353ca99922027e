#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles a caller of each public header in every language mode it supports,
# with -pedantic-errors -Wall -Wextra -Werror, and checks the object: a caller
# of zolva.h refers to the plain C symbol Zolva_Notify (no C++ mangling in any
# mode), a caller of zolva-optional.h refers to no libzolva symbol at all.
# In C++11 and later the declaration must also say noexcept. zolva-optional.h
# is also compiled as C89 with `inline` defined (c89-inline), and its callers
# may use or ignore what Zolva_NotifyIfInstalled() returns.
#   header-modes.sh CC CXX NM INCLUDE-DIR
set -uo pipefail
cc=$1 cxx=$2 nm=$3 include=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Included twice: the include guard must hold.
cat >"$work/plain.c" <<'SRC'
#include <zolva.h>
#include <zolva.h>
void notify_now(void);
void notify_now(void) { Zolva_Notify(); }
SRC
cat >"$work/plain.cpp" <<'SRC'
#include <zolva.h>
#include <zolva.h>
#if __cplusplus >= 201103L
static_assert(noexcept(Zolva_Notify()), "Zolva_Notify is declared noexcept");
#endif
void notify_now();
void notify_now() { Zolva_Notify(); }
SRC
cat >"$work/optional.c" <<'SRC'
#include <zolva-optional.h>
#include <zolva-optional.h>
void notify_now(void);
int notify_and_tell(void);
void notify_now(void) { Zolva_NotifyIfInstalled(); }
int notify_and_tell(void) { return Zolva_NotifyIfInstalled() == 1 ? 1 : 0; }
SRC
cp "$work/optional.c" "$work/optional.cpp"

# check HEADER LANGUAGE MODE: compile, then look at the object's symbols.
check() {
  local header=$1 language=$2 mode=$3 compiler flags=(-pedantic-errors -Wall -Wextra -Werror)
  local source=$work/$header.$language object=$work/$header-$mode.o log=$work/log name
  [ "$header" = plain ] && name=zolva.h || name=zolva-optional.h
  if [ "$language" = c ]; then
    compiler=$cc
    flags+=(-Wstrict-prototypes)
  else
    compiler=$cxx
  fi
  if [ "$mode" = c89-inline ]; then
    flags+=(-std=c89 -Dinline=__inline__)
  else
    flags+=(-std="$mode")
  fi
  if ! "$compiler" "${flags[@]}" -I"$include" -c "$source" -o "$object" >"$log" 2>&1; then
    printf 'FAIL  %-10s %s\n' "$mode" "$name"
    cat "$log"
    failed=1
    return
  fi
  local undefined
  undefined=$("$nm" -u "$object" | awk '{ print $NF }')
  if [ "$header" = plain ] && ! grep -qx Zolva_Notify <<<"$undefined"; then
    printf 'FAIL  %-10s %s calls no unmangled Zolva_Notify; undefined symbols: %s\n' "$mode" "$name" \
      "$(tr '\n' ' ' <<<"$undefined")"
    failed=1
  elif [ "$header" = optional ] && grep -q Zolva_Notify <<<"$undefined"; then
    printf 'FAIL  %-10s %s links against libzolva: %s\n' "$mode" "$name" \
      "$(grep Zolva_Notify <<<"$undefined")"
    failed=1
  else
    printf 'ok    %-10s %s\n' "$mode" "$name"
  fi
}

for mode in c89 c99 c11 c17; do check plain c "$mode"; done
for mode in c89-inline c99 c11 c17; do check optional c "$mode"; done
for mode in c++98 c++11 c++14 c++17 c++20; do
  check plain cpp "$mode"
  check optional cpp "$mode"
done
printf 'compilers: %s, %s\n' "$("$cc" --version | head -n 1)" "$("$cxx" --version | head -n 1)"
exit "$failed"
