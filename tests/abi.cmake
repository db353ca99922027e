# SPDX-License-Identifier: MIT
# The shared library's dynamic interface: one exported symbol, the right
# SONAME, and no shared library but the C library and its loader.
if(ZOLVA_SANITIZE)
  set(zolva_sanitized 1)
else()
  set(zolva_sanitized 0)
endif()
add_test(NAME zolva_library_abi
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/library-abi.sh
    $<TARGET_FILE:zolva> ${CMAKE_NM} ${CMAKE_READELF} ${zolva_sanitized})
