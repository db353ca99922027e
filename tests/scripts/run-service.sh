# SPDX-License-Identifier: MIT
# Sourced by the consumer tests: runs a build of examples/service.c, and
# checks what a consumer's configure said.
#
# run_service PROGRAM LIBRARY-DIR [LINE]: runs PROGRAM (through the emulator
#   of ZOLVA_EMULATOR) with LIBRARY-DIR first in the loader's path, against
#   the zolva-listen in ZOLVA_LISTEN when there is one, else against a
#   socket nobody listens on; it must print LINE (by default the line of
#   examples/service.c) and nothing else. Needs `work` (a temporary
#   directory) and `fail`, and scripts/listener.sh sourced.
# run_optional PROGRAM LIBRARY-DIR: the same for a build of
#   examples/optional.c, which must not be linked to libzolva and must find
#   the library in LIBRARY-DIR.
# check_no_cmake_warnings LOG [PATTERN]: the configure log LOG holds no
#   CMake warning (of any kind: dev, deprecation) but those whose text has
#   PATTERN (a fixed string).
check_no_cmake_warnings() {
  local warnings allowed=0
  warnings=$(grep -cE '^CMake ([A-Za-z]+ )?Warning' "$1" || true)
  [ -z "${2:-}" ] || allowed=$(grep -cF -- "$2" "$1" || true)
  [ "$warnings" -le "$allowed" ] || { cat "$1"; fail "CMake warned while configuring (log above)"; }
}
run_optional() {
  local needed
  needed=$("${ZOLVA_READELF:-readelf}" -d "$1") || fail "readelf -d $1 failed"
  ! grep -q 'libzolva' <<<"$needed" || fail "$1 is linked to libzolva: $(grep libzolva <<<"$needed")"
  run_service "$1" "$2" "optional example: active"
}
run_service() {
  local service=$1 library_dir=$2 line=${3:-"example service: active"}
  local out=$work/service.out err=$work/service.err sock=$work/zolvad.sock
  local emulator=()
  read -r -a emulator <<<"${ZOLVA_EMULATOR:-}"
  if [ -n "${ZOLVA_LISTEN:-}" ]; then
    listener_start "$sock" "$work/listen.out" "${emulator[@]}" "$ZOLVA_LISTEN" || fail "zolva-listen did not start"
  fi
  env LD_LIBRARY_PATH="$library_dir" ZOLVA_SOCK="$sock" ZOLVA_SERVICE=example \
    "${emulator[@]}" "$service" >"$out" 2>"$err" || fail "$service exited with $?"
  [ "$(cat "$out")" = "$line" ] || fail "$service printed: $(cat "$out")"
  [ ! -s "$err" ] || fail "$service wrote to stderr: $(cat "$err")"
  if [ -n "${ZOLVA_LISTEN:-}" ]; then
    listener_finish || fail "zolva-listen did not finish"
    grep -qx 'notify_active "example"' "$work/listen.out" ||
      fail "zolva-listen did not see the notification: $(cat "$work/listen.out")"
  fi
  printf 'ran %s\n' "${service#"$work"/}"
}
