# SPDX-License-Identifier: MIT
# The CMake package (find_package(zolva) -> zolva::zolva, zolva::optional)
# and the pkg-config files (zolva, zolva-optional), for the installed library
# and for the build tree itself.
include(CMakePackageConfigHelpers)

set(ZOLVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zolva)
set(zolva_install_files ${PROJECT_BINARY_DIR}/install-files)

write_basic_package_version_file(${PROJECT_BINARY_DIR}/zolvaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)

# The build tree as a package: find_package(zolva) with zolva_DIR set to the
# build directory gives the library built here and the public headers.
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zolvaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zolvaConfig.cmake
  INSTALL_DESTINATION ${PROJECT_BINARY_DIR} INSTALL_PREFIX ${PROJECT_BINARY_DIR})
if(ZOLVA_INSTALL)
  export(EXPORT zolvaTargets NAMESPACE zolva:: FILE ${PROJECT_BINARY_DIR}/zolvaTargets.cmake)
else()
  # Without install rules there is no export set to write from.
  export(TARGETS zolva zolva_optional NAMESPACE zolva:: FILE ${PROJECT_BINARY_DIR}/zolvaTargets.cmake)
endif()

# The build tree for pkg-config, by its convention for libraries not
# installed: asked for "zolva" with this directory in PKG_CONFIG_PATH, it
# reads zolva-uninstalled.pc.
set(ZOLVA_PC_PREFIX "${PROJECT_BINARY_DIR}")
set(ZOLVA_PC_LIBDIR "$<TARGET_FILE_DIR:zolva>")
set(ZOLVA_PC_INCLUDEDIR "${PROJECT_BINARY_DIR}/include")
set(ZOLVA_PC_VERSION "${PROJECT_VERSION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zolva.pc.in ${zolva_install_files}/zolva-uninstalled.pc.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/zolva-uninstalled.pc INPUT ${zolva_install_files}/zolva-uninstalled.pc.in)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zolva-optional.pc.in ${PROJECT_BINARY_DIR}/zolva-optional-uninstalled.pc @ONLY)

if(NOT ZOLVA_INSTALL)
  return()
endif()

install(EXPORT zolvaTargets NAMESPACE zolva:: DESTINATION ${ZOLVA_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zolvaConfig.cmake.in
  ${zolva_install_files}/zolvaConfig.cmake
  INSTALL_DESTINATION ${ZOLVA_CMAKE_DIR})
install(FILES ${zolva_install_files}/zolvaConfig.cmake ${PROJECT_BINARY_DIR}/zolvaConfigVersion.cmake
  DESTINATION ${ZOLVA_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place (${pcfiledir}), so
# a moved installation still works; only an absolute libdir is fixed. In
# the system prefix the paths are written as they are (/usr/include,
# /usr/lib/<multiarch>): pkg-config recognises its system directories only
# so, and leaves them out (plain -lzolva), and nothing moves an installation
# there.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ZOLVA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH zolva_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" zolva_pc_up "${zolva_pc_up}")
  set(ZOLVA_PC_PREFIX "\${pcfiledir}/${zolva_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ZOLVA_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ZOLVA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# Kept out of the build directory's top, where pkg-config would find it
# beside zolva-uninstalled.pc and its paths point at a prefix not yet there.
configure_file(${CMAKE_CURRENT_LIST_DIR}/zolva.pc.in ${zolva_install_files}/zolva.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zolva-optional.pc.in ${zolva_install_files}/zolva-optional.pc @ONLY)
install(FILES ${zolva_install_files}/zolva.pc ${zolva_install_files}/zolva-optional.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The license travels with the library; beside it, for writers of other
# clients and supervisors, the protocol's description and its cases.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/doc/protocol.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zolva)
if(EXISTS ${PROJECT_SOURCE_DIR}/doc/conformance.json)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/conformance.json DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zolva)
endif()
