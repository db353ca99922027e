# SPDX-License-Identifier: MIT
# The readiness tests show a program built with zolva-optional.h that finds
# no usable libzolva.so.0: a stand-in of that name without Zolva_Notify, in a
# directory of its own that goes first in LD_LIBRARY_PATH, shadows any copy
# the machine has installed.
if(TARGET zolva_listen_run_test)
  add_library(zolva_no_notify SHARED ${CMAKE_CURRENT_LIST_DIR}/helpers/no_notify.c)
  target_compile_options(zolva_no_notify PRIVATE -Wall -Wextra -Werror)
  set_target_properties(zolva_no_notify PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/no-notify-library)
  # The name the loader looks for, given by a link: a target named so would
  # stand beside the library's own libzolva.so.0 in the build's names.
  add_custom_command(TARGET zolva_no_notify POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_NAME:zolva_no_notify> libzolva.so.0
    WORKING_DIRECTORY $<TARGET_FILE_DIR:zolva_no_notify>)
  add_dependencies(zolva_listen_run_test zolva_no_notify)
  target_compile_definitions(zolva_listen_run_test PRIVATE
    ZOLVA_NO_NOTIFY_LIBRARY_DIR="$<TARGET_FILE_DIR:zolva_no_notify>")
endif()
