# SPDX-License-Identifier: MIT
# The library taken in by another project (add_subdirectory, FetchContent)
# and used from the build tree without installing. Only in our own build:
# inside a parent these would take in the library once more. The parent
# projects are native builds, with the sanitizers of this build if any.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
# Used from the build tree: with the compilers of this build, cross ones too.
add_test(NAME zolva_build_tree
  COMMAND ${CMAKE_COMMAND} -E env ${ZOLVA_CONSUMER_ENV} bash ${CMAKE_CURRENT_LIST_DIR}/scripts/consumers.sh build-tree)

if(CMAKE_CROSSCOMPILING)
  return()
endif()
# Inside a parent, our whole suite runs once more there (zolva_consumer_suite);
# not for a sanitizer build, whose suite is the one here, nor without tools.
if(ZOLVA_SANITIZE OR NOT ZOLVA_BUILD_TOOLS)
  set(zolva_full_suite 0)
else()
  set(zolva_full_suite 1)
endif()
add_test(NAME zolva_consumer_subdirectory
  COMMAND ${CMAKE_COMMAND} -E env ${ZOLVA_CONSUMER_ENV} bash ${CMAKE_CURRENT_LIST_DIR}/scripts/consumers.sh subdirectory)
add_test(NAME zolva_consumer_fetchcontent
  COMMAND ${CMAKE_COMMAND} -E env ${ZOLVA_CONSUMER_ENV}
    bash ${CMAKE_CURRENT_LIST_DIR}/scripts/consumers.sh fetchcontent)
set_tests_properties(zolva_build_tree zolva_consumer_subdirectory zolva_consumer_fetchcontent PROPERTIES TIMEOUT 900)
# The whole suite built and run once more inside a parent: the longest test
# by far, started first (a high COST) so that it runs beside the others
# rather than after them, and counted as the builds' jobs it takes.
if(zolva_full_suite)
  add_test(NAME zolva_consumer_suite
    COMMAND ${CMAKE_COMMAND} -E env ${ZOLVA_CONSUMER_ENV} "ZOLVA_CONSUMER_JOBS=4"
      bash ${CMAKE_CURRENT_LIST_DIR}/scripts/consumers.sh suite)
  set_tests_properties(zolva_consumer_suite PROPERTIES TIMEOUT 900 COST 1000 PROCESSORS 4)
endif()
set_tests_properties(zolva_consumer_subdirectory zolva_consumer_fetchcontent PROPERTIES COST 100)
