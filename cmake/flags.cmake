# SPDX-License-Identifier: MIT
# The compile and link flags of our own targets. Nothing here is set for a
# directory or globally: a project that takes in the library keeps its own
# flags, and ours go to our targets alone.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

set(ZOLVA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(ZOLVA_WERROR)
  list(APPEND ZOLVA_WARNINGS -Werror)
endif()

# The hardening distributions build with. _FORTIFY_SOURCE needs optimisation
# (the C library warns without it) and is left to the sanitizers, which
# check the same accesses and more, in their builds.
set(ZOLVA_HARDENING_COMPILE "")
set(ZOLVA_HARDENING_FORTIFY "")
set(ZOLVA_HARDENING_LINK "")
if(ZOLVA_HARDENING)
  set(ZOLVA_HARDENING_COMPILE -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    list(APPEND ZOLVA_HARDENING_COMPILE -fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    list(APPEND ZOLVA_HARDENING_COMPILE -mbranch-protection=standard)
  endif()
  if(NOT ZOLVA_SANITIZE)
    set(ZOLVA_HARDENING_FORTIFY -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  endif()
  set(ZOLVA_HARDENING_LINK -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endif()

# Applies the sanitizers and the hardening to every target of ours defined
# in DIRECTORY (not below it). The library's objects are always optimised,
# so they take _FORTIFY_SOURCE in every build type; everything else takes
# it in the optimising build types.
function(zolva_apply_target_flags directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    if(ZOLVA_SANITIZE)
      target_compile_options(${target} PRIVATE -fsanitize=${ZOLVA_SANITIZE} -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    endif()
    target_compile_options(${target} PRIVATE ${ZOLVA_HARDENING_COMPILE})
    if(ZOLVA_HARDENING_FORTIFY)
      if(target STREQUAL "zolva_objects")
        target_compile_options(${target} PRIVATE ${ZOLVA_HARDENING_FORTIFY})
      else()
        target_compile_options(${target} PRIVATE
          "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${ZOLVA_HARDENING_FORTIFY}>")
      endif()
    endif()
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      if(ZOLVA_SANITIZE)
        target_link_options(${target} PRIVATE -fsanitize=${ZOLVA_SANITIZE})
      endif()
      target_link_options(${target} PRIVATE ${ZOLVA_HARDENING_LINK})
    endif()
  endforeach()
endfunction()
