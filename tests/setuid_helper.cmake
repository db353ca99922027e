# SPDX-License-Identifier: MIT
# The containment tests run a program that takes root back from a setuid
# bit: one that the user who started it cannot signal.
if(TARGET zolva_listen_contain_test)
  add_executable(zolva_setuid_root ${CMAKE_CURRENT_LIST_DIR}/helpers/setuid_root.c)
  target_compile_options(zolva_setuid_root PRIVATE -Wall -Wextra -Werror)
  add_dependencies(zolva_listen_contain_test zolva_setuid_root)
  target_compile_definitions(zolva_listen_contain_test PRIVATE
    ZOLVA_SETUID_ROOT="$<TARGET_FILE:zolva_setuid_root>")
endif()
