#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The table of exit statuses in README.md and the one the tools' manual
# pages take in (man/statuses.roff) say the same, row by row, and so do the
# words under them.
#   status-table.sh README ROFF
set -uo pipefail
readme=$1
roff=$2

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
[ "$failed" -ne 0 ] || printf 'ok: %s rows\n' "$(printf '%s\n' "$readme_rows" | wc -l)"
exit "$failed"
