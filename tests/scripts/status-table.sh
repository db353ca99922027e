#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The table of exit statuses in README.md and the one the tools' manual
# pages take in (man/statuses.roff) say the same, row by row, and so do the
# words under them; and each tool's --help lists the numbers of its column,
# no more and no fewer (all three take them from tools/support/statuses.h).
#   status-table.sh README ROFF [TOOL_DIR]
# ZOLVA_EMULATOR, when set, runs the tools of a cross build.
set -uo pipefail
readme=$1
roff=$2
tool_dir=${3:-}

# README: the rows from the table's heading to the first line that is not
# one, cells joined by "|", markup dropped; then the paragraph below it.
readme_rows=$(awk '/^\| Meaning \|/ { on = 1 } on && !/^\|/ { exit } on' "$readme" |
  grep -v '^|---' | sed -e 's/^| //' -e 's/ |$//' -e 's/ | /|/g' -e 's/`//g')
readme_words=$(awk '/^\| Meaning \|/ { on = 1 } on == 1 && !/^\|/ { on = 2; next } on == 2 && /^$/ { exit } on == 2' \
  "$readme" | tr -s ' \n' ' ' | sed -e 's/`//g' -e 's/ $//')

# The page's table: the rows between the format line and .TE, each text
# block T{ ... T} taken into its row; then the text after the table.
unescape() { sed -e 's/\\-/-/g' -e 's/\\(en/–/g'; }
roff_rows=$(awk '/^\.TS/ { on = 1; next } /^\.TE/ { exit } on == 1 && /\.$/ { on = 2; next } on == 2 && !/^_$/' "$roff" |
  awk 'BEGIN { ORS = "" } { print sep $0; sep = "\n" } END { print "\n" }' |
  sed -z -e 's/T{\n//g' -e 's/\nT}//g' | unescape)
roff_words=$(awk '/^\.TE/ { on = 1; next } on && !/^\.PP$/' "$roff" | tr -s ' \n' ' ' | unescape | sed 's/ $//')

failed=0
if [ -z "$readme_rows" ] || [ "$readme_rows" != "$roff_rows" ]; then
  echo "FAIL: the rows differ (README.md, then man/statuses.roff):"
  diff <(printf '%s\n' "$readme_rows") <(printf '%s\n' "$roff_rows")
  failed=1
fi
if [ -z "$readme_words" ] || [ "$readme_words" != "$roff_words" ]; then
  printf 'FAIL: the words under the table differ:\n%s\n%s\n' "$readme_words" "$roff_words"
  failed=1
fi
# The numbers of the table's column COLUMN (2: notify, 3: listen, 4: inspect),
# and those --help gives after "exit status:" ("128 + N" is no number).
column_numbers() {
  printf '%s\n' "$readme_rows" | tail -n +2 | awk -F'|' -v c="$1" '$c ~ /^[0-9]+$/ { print $c }' | sort -n -u
}
help_numbers() {
  # shellcheck disable=SC2086 # the emulator's words
  ${ZOLVA_EMULATOR:-} "$tool_dir/$1" --help |
    awk '/^exit status:/ { on = 1; next } on && /^  [0-9]+ / && $2 != "+" { print $1 }' | sort -n -u
}
if [ -n "$tool_dir" ]; then
  for pair in zolva-notify:2 zolva-listen:3 zolva-inspect:4; do
    tool=${pair%:*}
    table=$(column_numbers "${pair#*:}")
    given=$(help_numbers "$tool")
    if [ -z "$given" ] || [ "$table" != "$given" ]; then
      echo "FAIL: $tool --help gives other statuses than its column (the table, then --help):"
      diff <(printf '%s\n' "$table") <(printf '%s\n' "$given")
      failed=1
    fi
  done
fi
[ "$failed" -ne 0 ] || printf 'ok: %s rows\n' "$(printf '%s\n' "$readme_rows" | wc -l)"
exit "$failed"
