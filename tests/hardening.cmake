# SPDX-License-Identifier: MIT
# The hardening flags, seen in the built library and tools. A sanitizer
# build hardens differently (no _FORTIFY_SOURCE) and is not checked.
if(NOT ZOLVA_HARDENING OR ZOLVA_SANITIZE)
  return()
endif()
set(zolva_hardened_tools "")
foreach(tool zolva-notify zolva-listen zolva-inspect)
  if(TARGET ${tool})
    list(APPEND zolva_hardened_tools $<TARGET_FILE:${tool}>)
  endif()
endforeach()
add_test(NAME zolva_hardening
  COMMAND ${CMAKE_COMMAND} -E env "ZOLVA_LIBRARY_OBJECTS=$<JOIN:$<TARGET_OBJECTS:zolva_objects>, >"
    bash ${CMAKE_CURRENT_LIST_DIR}/scripts/hardening.sh ${CMAKE_OBJDUMP} ${CMAKE_READELF}
    $<IF:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,1,0> $<TARGET_FILE:zolva> ${zolva_hardened_tools})
set_tests_properties(zolva_hardening PROPERTIES SKIP_RETURN_CODE 77)
