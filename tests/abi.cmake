# SPDX-License-Identifier: MIT
# The shared library's dynamic interface: one exported symbol in the
# version node LIBZOLVA_0, the right SONAME, no shared library but the C
# library and its loader, few relocations, and its stripped size.
if(ZOLVA_SANITIZE)
  set(zolva_sanitized 1)
else()
  set(zolva_sanitized 0)
endif()
# The size is that of the shipped configuration: a GCC Release build,
# optimised across its sources at link time.
set(zolva_size_strip "")
if(zolva_link_time_optimised)
  set(zolva_size_strip ${CMAKE_STRIP})
endif()
add_test(NAME zolva_library_abi
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/library-abi.sh
    $<TARGET_FILE:zolva> ${CMAKE_NM} ${CMAKE_READELF} ${zolva_sanitized} ${zolva_size_strip})
