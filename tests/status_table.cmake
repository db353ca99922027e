# SPDX-License-Identifier: MIT
# One table of exit statuses, the same in README.md, the tools' pages and
# each tool's --help.
set(zolva_status_tools "")
if(TARGET zolva-listen)
  set(zolva_status_tools "$<TARGET_FILE_DIR:zolva-listen>")
endif()
add_test(NAME zolva_status_table
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/status-table.sh ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/man/statuses.roff ${zolva_status_tools})
set_tests_properties(zolva_status_table PROPERTIES ENVIRONMENT "ZOLVA_EMULATOR=${ZOLVA_TEST_EMULATOR}")
