# SPDX-License-Identifier: MIT
# The optional-dependency header: the dlopen note it leaves in a program.
add_test(NAME zolva_dlopen_note
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/dlopen-note.sh
    $<TARGET_FILE:zolva_example_optional> ${CMAKE_READELF} ${CMAKE_OBJCOPY})
