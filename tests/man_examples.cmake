# SPDX-License-Identifier: MIT
# The C examples of Zolva_Notify(3) compile and link as the page shows them.
# An instrumented library needs its sanitizer runtime in the program too.
set(zolva_man_example_flags "")
if(ZOLVA_SANITIZE)
  set(zolva_man_example_flags "-fsanitize=${ZOLVA_SANITIZE}")
endif()
add_test(NAME zolva_man_examples
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/man-examples.sh ${CMAKE_C_COMPILER} ${PROJECT_SOURCE_DIR}/src
    $<TARGET_FILE:zolva> ${PROJECT_BINARY_DIR}/man/Zolva_Notify.3 ${zolva_man_example_flags})
