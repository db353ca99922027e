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

# The pkg-config files find the prefix from their own place (${pcfiledir}),
# so a moved installation still works; only an absolute libdir is fixed.
# Installed into the system prefix (/usr, as a distribution's package is,
# whatever prefix was configured) they write the paths as they are
# (/usr/include, /usr/lib/<multiarch>) instead: pkg-config recognises its
# system directories only so and leaves them out (plain -lzolva), and nothing
# moves an installation there. Both forms are written here, out of the build
# directory's top (where pkg-config would find them beside
# zolva-uninstalled.pc); the install takes the one for its prefix.
file(RELATIVE_PATH zolva_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" zolva_pc_up "${zolva_pc_up}")
foreach(form relocatable system)
  if(form STREQUAL "system")
    set(ZOLVA_PC_PREFIX "/usr")
  elseif(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(ZOLVA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    set(ZOLVA_PC_PREFIX "\${pcfiledir}/${zolva_pc_up}")
  endif()
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(ZOLVA_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(ZOLVA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zolva.pc.in ${zolva_install_files}/${form}/zolva.pc @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zolva-optional.pc.in ${zolva_install_files}/${form}/zolva-optional.pc @ONLY)
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(zolva_pc_destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(zolva_pc_destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
  set(zolva_pc_form relocatable)
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(zolva_pc_form system)
  endif()
  file(INSTALL DESTINATION \"${zolva_pc_destination}\" TYPE FILE FILES
    \"${zolva_install_files}/\${zolva_pc_form}/zolva.pc\"
    \"${zolva_install_files}/\${zolva_pc_form}/zolva-optional.pc\")")

# The license travels with the library; beside it, for writers of other
# clients and supervisors, the protocol's description and its cases.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/doc/protocol.md
  ${PROJECT_SOURCE_DIR}/doc/conformance.json DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zolva)
