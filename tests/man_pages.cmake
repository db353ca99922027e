# SPDX-License-Identifier: MIT
# Every manual page renders without a single warning.
find_program(ZOLVA_MAN man)
if(ZOLVA_MAN)
  add_test(NAME zolva_man_pages COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/man-pages.sh ${ZOLVA_MAN}
    ${ZOLVA_BUILT_MAN_PAGES})
else()
  message(STATUS "man not found: the manual pages are not checked")
endif()
