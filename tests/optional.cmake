# SPDX-License-Identifier: MIT
# The optional-dependency header: the dlopen note it leaves in a program.
add_test(NAME zolva_dlopen_note
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts/dlopen-note.sh
    $<TARGET_FILE:zolva_example_optional> ${CMAKE_READELF} ${CMAKE_OBJCOPY})

# The example once more, loading libzolva by a name only a test's directory
# has (tests/support/renamed_dlopen.c): the case of a missing library, on a
# machine with libzolva installed too. Beside the other programs the tests
# start.
if(TARGET zolva_optional_test)
  add_executable(zolva_example_optional_renamed ${PROJECT_SOURCE_DIR}/examples/optional.c
    ${CMAKE_CURRENT_LIST_DIR}/support/renamed_dlopen.c)
  target_link_libraries(zolva_example_optional_renamed PRIVATE zolva::optional)
  target_link_options(zolva_example_optional_renamed PRIVATE -Wl,--wrap=dlopen)
  target_compile_options(zolva_example_optional_renamed PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wstrict-prototypes $<$<BOOL:${ZOLVA_WERROR}>:-Werror>)
  set_target_properties(zolva_example_optional_renamed PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:zolva_example_service>)
  add_dependencies(zolva_optional_test zolva_example_optional_renamed)
endif()
