# SPDX-License-Identifier: MIT
# The public headers compile cleanly in every C and C++ mode they support,
# with the compilers of this build (the cross compilers in a cross build).
add_test(NAME zolva_header_modes
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/header-modes.sh
    ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_NM} ${PROJECT_SOURCE_DIR}/src)
