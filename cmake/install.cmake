# SPDX-License-Identifier: MIT
# What `cmake --install` adds beside the library and its header: a CMake
# package (find_package(zolva) -> zolva::zolva) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(ZOLVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zolva)

install(EXPORT zolvaTargets NAMESPACE zolva:: DESTINATION ${ZOLVA_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zolvaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zolvaConfig.cmake
  INSTALL_DESTINATION ${ZOLVA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zolvaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zolvaConfig.cmake ${PROJECT_BINARY_DIR}/zolvaConfigVersion.cmake
  DESTINATION ${ZOLVA_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place (${pcfiledir}), so
# a moved installation still works; only an absolute libdir is fixed.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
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
set(ZOLVA_PC_VERSION "${PROJECT_VERSION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zolva.pc.in ${PROJECT_BINARY_DIR}/zolva.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zolva.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The license travels with the library.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zolva)
