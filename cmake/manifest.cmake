# SPDX-License-Identifier: MIT
# Build-time configuration of the embedded build manifest.
#
# The values become C++ string literals in a generated header, from which the
# compiler encodes the manifest blob (src/build/manifest_blob.h). Every byte
# is written as a \xHH escape, so quotes, backslashes, newlines and non-ASCII
# text are carried over unchanged.
#
# ZOLVA_MANIFEST_OS_NAME is the plain name: the build wraps it in the terminal
# styling the manifest stores, ESC "[36;4m" before and ESC "[0m" after, so the
# escape byte never has to be typed into a cache variable.
# ZOLVA_MANIFEST_LINUX_IPC_NAME empty means the field is absent from the blob.

set(ZOLVA_MANIFEST_OS_NAME "Quenda" CACHE STRING
  "Operating system name in the build manifest, without styling (the build adds ESC[36;4m ... ESC[0m)")
set(ZOLVA_MANIFEST_CONFIG_DIR "/var/config/zolva" CACHE STRING "config_dir of the build manifest")
set(ZOLVA_MANIFEST_SERVICE_DIR "/share/services" CACHE STRING "service_dir of the build manifest")
set(ZOLVA_MANIFEST_MILESTONE_DIR "/share/milestones" CACHE STRING "milestone_dir of the build manifest")
set(ZOLVA_MANIFEST_RUNTIME_DIR "/run/zolva" CACHE STRING
  "runtime_dir of the build manifest; the default supervisor socket is <runtime_dir>/zolvad.sock")
set(ZOLVA_MANIFEST_LINUX_IPC_NAME "" CACHE STRING "linux_ipc_name of the build manifest; empty: absent")

# Sets `out` to `value` as a C++ string_view literal made of \xHH escapes
# (an empty value: the empty view).
function(zolva_manifest_literal out value)
  string(HEX "${value}" hex)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(size EQUAL 0)
    set(${out} "std::string_view{}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  set(${out} "std::string_view{\"${escaped}\", ${size}}" PARENT_SCOPE)
endfunction()

function(zolva_manifest_definitions target)
  string(ASCII 27 esc)
  zolva_manifest_literal(ZOLVA_MANIFEST_OS_NAME_LITERAL "${esc}[36;4m${ZOLVA_MANIFEST_OS_NAME}${esc}[0m")
  zolva_manifest_literal(ZOLVA_MANIFEST_CONFIG_DIR_LITERAL "${ZOLVA_MANIFEST_CONFIG_DIR}")
  zolva_manifest_literal(ZOLVA_MANIFEST_SERVICE_DIR_LITERAL "${ZOLVA_MANIFEST_SERVICE_DIR}")
  zolva_manifest_literal(ZOLVA_MANIFEST_MILESTONE_DIR_LITERAL "${ZOLVA_MANIFEST_MILESTONE_DIR}")
  zolva_manifest_literal(ZOLVA_MANIFEST_RUNTIME_DIR_LITERAL "${ZOLVA_MANIFEST_RUNTIME_DIR}")
  zolva_manifest_literal(ZOLVA_MANIFEST_LINUX_IPC_NAME_LITERAL "${ZOLVA_MANIFEST_LINUX_IPC_NAME}")
  if(ZOLVA_MANIFEST_LINUX_IPC_NAME STREQUAL "")
    set(ZOLVA_MANIFEST_HAS_LINUX_IPC_NAME false)
  else()
    set(ZOLVA_MANIFEST_HAS_LINUX_IPC_NAME true)
  endif()
  set(header ${PROJECT_BINARY_DIR}/generated/zolva_manifest_config.h)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/manifest_config.h.in ${header} @ONLY)
  target_sources(${target} PRIVATE ${header})
endfunction()
