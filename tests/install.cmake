# SPDX-License-Identifier: MIT
# Installs into a temporary prefix and builds the example service against
# the installed tree, once through pkg-config and once through find_package.
# Without install rules (a parent that leaves ZOLVA_INSTALL off) there is
# nothing to install.
if(NOT ZOLVA_INSTALL)
  return()
endif()
if(TARGET zolva-listen)
  set(zolva_listen $<TARGET_FILE:zolva-listen>)
else()
  set(zolva_listen "")
endif()
if(ZOLVA_SANITIZE)
  set(zolva_consumer_flags "-fsanitize=${ZOLVA_SANITIZE}")
else()
  set(zolva_consumer_flags "")
endif()
if(CMAKE_TOOLCHAIN_FILE)
  get_filename_component(zolva_toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
else()
  set(zolva_toolchain "")
endif()
add_test(NAME zolva_install_tree
  COMMAND ${CMAKE_COMMAND} -E env
    "ZOLVA_BUILD_DIR=${PROJECT_BINARY_DIR}"
    "ZOLVA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "ZOLVA_VERSION=${PROJECT_VERSION}"
    "ZOLVA_LIBDIR=${CMAKE_INSTALL_LIBDIR}"
    "ZOLVA_INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}"
    "ZOLVA_CC=${CMAKE_C_COMPILER}"
    "ZOLVA_CFLAGS=${zolva_consumer_flags}"
    "ZOLVA_TOOLCHAIN=${zolva_toolchain}"
    "ZOLVA_GENERATOR=${CMAKE_GENERATOR}"
    "ZOLVA_EMULATOR=${ZOLVA_TEST_EMULATOR}"
    "ZOLVA_LISTEN=${zolva_listen}"
    bash ${CMAKE_CURRENT_LIST_DIR}/scripts/install-tree.sh)
set_tests_properties(zolva_install_tree PROPERTIES TIMEOUT 600)
