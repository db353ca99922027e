#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every C example of a manual page (each .EX/.EE block that includes a
# header) compiles warning-free, in the compiler's own C mode as `cc` would
# build it, and links against the library as shown.
#   man-examples.sh CC INCLUDE-DIR LIBRARY PAGE [CFLAG...]
set -uo pipefail
cc=$1 include=$2 library=$3 page=$4
shift 4
extra_flags=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The blocks, with the roff escapes an example uses turned back into C.
awk -v dir="$work" '
  /^\.SS / { title = substr($0, 5) }
  /^\.EX/ {
    n++; file = sprintf("%s/example-%d.c", dir, n); inside = 1
    print title > (file ".title"); close(file ".title"); next
  }
  /^\.EE/ { inside = 0; close(file); next }
  inside {
    gsub(/\\-/, "-"); gsub(/\\\(aq/, "\047"); gsub(/\\\(dq/, "\""); gsub(/\\&/, ""); gsub(/\\e/, "\\")
    print > file
  }
' "$page"

failed=0 compiled=0
for example in "$work"/example-*.c; do
  [ -e "$example" ] || break
  grep -q '^#include' "$example" || continue
  compiled=$((compiled + 1))
  name=${example##*/}
  if "$cc" -pedantic-errors -Wall -Wextra -Werror "${extra_flags[@]}" -I"$include" "$example" -o "$work/program" \
      "$library" -pthread >"$work/log" 2>&1; then
    printf 'ok    %s: %s\n' "$name" "$(cat "$example.title")"
  else
    printf 'FAIL  %s: %s\n' "$name" "$(cat "$example.title")"
    cat -n "$example"
    cat "$work/log"
    failed=1
  fi
done
[ "$compiled" -gt 0 ] || { echo "FAIL: no C examples in $page"; failed=1; }
exit "$failed"
