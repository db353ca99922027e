# SPDX-License-Identifier: MIT
# The public headers compile cleanly in every C and C++ mode they support,
# with the compilers of this build (the cross compilers in a cross build).
add_test(NAME zolva_header_modes
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/header-modes.sh
    ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_NM} ${PROJECT_SOURCE_DIR}/src)

# Natively, with the other of GCC and Clang as well when it is installed:
# callers build with either.
if(NOT CMAKE_CROSSCOMPILING)
  if(CMAKE_C_COMPILER_ID STREQUAL "GNU")
    find_program(ZOLVA_OTHER_CC NAMES clang-14 clang)
    find_program(ZOLVA_OTHER_CXX NAMES clang++-14 clang++)
  else()
    find_program(ZOLVA_OTHER_CC NAMES gcc)
    find_program(ZOLVA_OTHER_CXX NAMES g++)
  endif()
  if(ZOLVA_OTHER_CC AND ZOLVA_OTHER_CXX)
    add_test(NAME zolva_header_modes_other_compiler
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/header-modes.sh
        ${ZOLVA_OTHER_CC} ${ZOLVA_OTHER_CXX} ${CMAKE_NM} ${PROJECT_SOURCE_DIR}/src)
  endif()
endif()
