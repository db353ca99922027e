#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders each page with `man --warnings -l` and fails on any warning.
#   man-pages.sh MAN PAGE...
set -uo pipefail
man=$1
shift
failed=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 "$man" --warnings -l "$page" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$warnings" ]; then
    printf 'FAIL: %s (status %s)\n%s\n' "$page" "$status" "$warnings"
    failed=1
  elif ! MANWIDTH=80 "$man" -l "$page" 2>/dev/null | grep -q '^NAME'; then
    printf 'FAIL: %s renders without a NAME section\n' "$page"
    failed=1
  else
    printf 'ok: %s\n' "${page##*/}"
  fi
done
[ $# -gt 0 ] || { echo "FAIL: no pages given"; failed=1; }
exit "$failed"
