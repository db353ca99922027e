# SPDX-License-Identifier: MIT
# One table of exit statuses, the same in README.md and the tools' pages.
add_test(NAME zolva_status_table
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/status-table.sh ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/man/statuses.roff)
