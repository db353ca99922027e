# SPDX-License-Identifier: MIT
# Installs into a temporary prefix and builds the example service against
# the installed tree, once through pkg-config and once through find_package.
# Without install rules (a parent that leaves ZOLVA_INSTALL off) there is
# nothing to install.
if(NOT ZOLVA_INSTALL)
  return()
endif()
add_test(NAME zolva_install_tree
  COMMAND ${CMAKE_COMMAND} -E env ${ZOLVA_CONSUMER_ENV}
    "ZOLVA_LIBDIR=${CMAKE_INSTALL_LIBDIR}"
    "ZOLVA_INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}"
    "ZOLVA_DATADIR=${CMAKE_INSTALL_DATADIR}"
    bash ${CMAKE_CURRENT_LIST_DIR}/scripts/install-tree.sh)
set_tests_properties(zolva_install_tree PROPERTIES TIMEOUT 600)
