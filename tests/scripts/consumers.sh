#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# consumers.sh MODE: a project of its own (tests/consumer) takes in the
# library, and what it gets is checked.
#   subdirectory  add_subdirectory, the parent with no build type and its
#                 own output directories; one tree configured three ways:
#                 by default (a warning, and the parent's install gets
#                 nothing of ours), with ZOLVA_INSTALL_LIBRARY (no warning,
#                 the installed program starts), with BUILD_SHARED_LIBS OFF
#                 (refused)
#   suite         add_subdirectory with our tests and tools turned on in
#                 the parent: every test must pass there
#   fetchcontent  FetchContent from a git repository made of this source
#                 tree, the parent a Debug build: the library keeps its
#                 interface and the parent's install gets nothing of ours;
#                 then with ZOLVA_INSTALL_LIBRARY, as above
#   build-tree    the build in ZOLVA_BUILD_DIR used without installing:
#                 find_package with zolva_DIR there, and pkg-config with
#                 zolva-uninstalled.pc
# No configure of a parent warns, but for our own warning of a missing
# install.
# The environment is set by tests/consumers.cmake.
set -euo pipefail
mode=$1

source "$ZOLVA_SOURCE_DIR/scripts/listener.sh"
source "$ZOLVA_SOURCE_DIR/tests/scripts/run-service.sh"
work=$(mktemp -d)
trap 'listener_stop; rm -rf "$work"' EXIT
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
jobs=${ZOLVA_CONSUMER_JOBS:-4}

parent=$work/parent
parent_args=(-S "$ZOLVA_SOURCE_DIR/tests/consumer" -B "$parent" -G "$ZOLVA_GENERATOR"
  "-DSERVICE_SOURCE=$ZOLVA_SOURCE_DIR/examples/service.c" "-DOPTIONAL_SOURCE=$ZOLVA_SOURCE_DIR/examples/optional.c")
if [ -n "${ZOLVA_TOOLCHAIN:-}" ]; then
  parent_args+=("-DCMAKE_TOOLCHAIN_FILE=$ZOLVA_TOOLCHAIN")
else
  parent_args+=("-DCMAKE_C_COMPILER=$ZOLVA_CC")
  # For the library, taken in as a subproject: the C++ compiler.
  [ "$mode" = build-tree ] || parent_args+=("-DCMAKE_CXX_COMPILER=$ZOLVA_CXX")
fi
if [ -n "$ZOLVA_SANITIZE" ]; then
  parent_args+=("-DCMAKE_C_FLAGS=-fsanitize=$ZOLVA_SANITIZE")
  # For the library, taken in as a subproject.
  [ "$mode" = build-tree ] || parent_args+=("-DZOLVA_SANITIZE=$ZOLVA_SANITIZE")
fi

configure_and_build() {
  mkdir -p "$parent/.cmake/api/v1/query"
  touch "$parent/.cmake/api/v1/query/codemodel-v2"
  cmake "${parent_args[@]}" "$@" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure failed"; }
  # The one warning a parent may get is ours about a missing install.
  check_no_cmake_warnings "$work/configure.log" 'zolva: neither ZOLVA_INSTALL_LIBRARY nor ZOLVA_INSTALL is on'
  cat "$work/configure.log" >>"$work/configure-all.log"
  cmake --build "$parent" -j "$jobs" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build failed"; }
}

# Every target the library brings starts with "zolva"; the parent's own
# (service, example_service, reader_test) are the rest, and the GoogleTest
# built from source for a cross build is not ours either. The names come
# from CMake's file API, asked for the code model before configuring.
targets=
check_target_names() {
  local index strays
  index=$(ls "$parent"/.cmake/api/v1/reply/codemodel-v2-*.json 2>/dev/null | head -n 1)
  [ -n "$index" ] || fail "CMake wrote no code model"
  targets=$(grep -oE '"id" *: *"[^"]*::@' "$index" | sed -E 's/.*"([^"]*)::@$/\1/' | sort -u)
  strays=$(grep -vE '^(zolva.*|service|optional_service|example_service|reader_test|gtest|gtest_main)$' <<<"$targets" || true)
  [ -z "$strays" ] || fail "targets not named zolva...: $(tr '\n' ' ' <<<"$strays")"
  grep -qx zolva <<<"$targets" || fail "no zolva target among: $(tr '\n' ' ' <<<"$targets")"
  printf 'targets of the library: %s\n' "$(grep '^zolva' <<<"$targets" | tr '\n' ' ')"
}

# The parent's cache keeps the build type it was given (none here).
check_build_type_untouched() {
  local cached
  cached=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$parent/CMakeCache.txt")
  [ "$cached" = "$1" ] || fail "the parent's CMAKE_BUILD_TYPE is \"$cached\", not \"$1\""
}

# install_parent PREFIX: the parent's install into PREFIX; `installed` is
# the list of what it put there.
installed=
install_parent() {
  rm -rf "$1"
  cmake --install "$parent" --prefix "$1" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "the parent's install failed"; }
  installed=$(cd "$1" && find . -type f -o -type l | sort | tr '\n' ' ')
}

# The parent's install puts in its own program and nothing of ours.
check_install_is_parents_own() {
  install_parent "$work/prefix"
  [ "$installed" = "./bin/service " ] || fail "the parent's install put in more than its own program: $installed"
}

# With ZOLVA_INSTALL_LIBRARY the shared library comes along, without the
# development files, configure warns of nothing, and the installed program
# starts as it is.
check_install_library() {
  configure_and_build -DZOLVA_INSTALL_LIBRARY=ON
  check_no_cmake_warnings "$work/configure.log"
  install_parent "$work/prefix-library"
  local libdir expected
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$parent/CMakeCache.txt")
  expected="./bin/service ./$libdir/libzolva.so.0 ./$libdir/libzolva.so.$ZOLVA_VERSION "
  [ "$installed" = "$expected" ] || fail "with ZOLVA_INSTALL_LIBRARY the parent's install holds $installed"
  run_service "$work/prefix-library/bin/service" ""
}

# How often the configure logs so far warn that the library is not installed.
install_warnings() { grep -c 'zolva: neither ZOLVA_INSTALL_LIBRARY nor ZOLVA_INSTALL is on' "$work/configure-all.log" || true; }

case $mode in
  subdirectory)
    configure_and_build -DZOLVA_CONSUME=subdirectory "-DZOLVA_SOURCE=$ZOLVA_SOURCE_DIR" \
      "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=$parent/bin" "-DCMAKE_LIBRARY_OUTPUT_DIRECTORY=$parent/lib"
    check_build_type_untouched ""
    check_target_names
    [ -f "$parent/lib/libzolva.so.0" ] || fail "libzolva.so.0 is not in the parent's library directory"
    ctest --test-dir "$parent" -N >"$work/tests.txt"
    grep -qx '  Test #1: service' "$work/tests.txt" && grep -q 'Total Tests: 1$' "$work/tests.txt" ||
      fail "the parent has tests other than its own: $(cat "$work/tests.txt")"
    run_service "$parent/bin/service" "$parent/lib"
    run_optional "$parent/bin/optional_service" "$parent/lib"
    # By default nothing of ours is installed, and configure says what that
    # means for the parent's programs, once per build tree.
    [ "$(install_warnings)" = 1 ] || fail "the first configure did not warn once: $(cat "$work/configure-all.log")"
    check_install_is_parents_own
    configure_and_build
    [ "$(install_warnings)" = 1 ] || fail "configuring again warned again"
    check_install_library
    # Asked for a static library, configure stops and says why.
    if cmake "$parent" -DBUILD_SHARED_LIBS=OFF >"$work/static.log" 2>&1; then
      fail "configuring with BUILD_SHARED_LIBS=OFF succeeded: $(cat "$work/static.log")"
    fi
    tr -s ' \n' ' ' <"$work/static.log" | grep -q 'BUILD_SHARED_LIBS is OFF, but libzolva is always the shared library' ||
      fail "configuring with BUILD_SHARED_LIBS=OFF stopped without saying why: $(cat "$work/static.log")"
    ;;
  suite)
    configure_and_build -DZOLVA_CONSUME=subdirectory "-DZOLVA_SOURCE=$ZOLVA_SOURCE_DIR" \
      "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=$parent/bin" "-DCMAKE_LIBRARY_OUTPUT_DIRECTORY=$parent/lib" \
      -DZOLVA_BUILD_TESTS=ON -DZOLVA_BUILD_TOOLS=ON -DZOLVA_INSTALL=ON
    check_build_type_untouched ""
    check_target_names
    [ "$(install_warnings)" = 0 ] || fail "configure warned of a missing install with ZOLVA_INSTALL on"
    ctest --test-dir "$parent" -N >"$work/tests.txt"
    strays=$(sed -n 's/^ *Test *#[0-9]*: //p' "$work/tests.txt" | grep -vE '^(zolva.*|service)$' || true)
    [ -z "$strays" ] || fail "tests not named zolva...: $strays"
    ctest --test-dir "$parent" -j "$jobs" --output-on-failure >"$work/ctest.log" 2>&1 ||
      { cat "$work/ctest.log"; fail "tests failed inside the parent"; }
    grep -E 'tests passed' "$work/ctest.log"
    grep -q 'zolva_library_abi .*Passed' "$work/ctest.log" || fail "the library's interface was not checked"
    run_service "$parent/bin/service" "$parent/lib"
    ;;
  fetchcontent)
    # A repository of the tree as it is, uncommitted changes included.
    repo=$work/repo
    mkdir "$repo"
    # A checkout owned by another user is one git refuses to read unless
    # told it is safe; this user only reads it.
    source_git=(git -c "safe.directory=$ZOLVA_SOURCE_DIR" -C "$ZOLVA_SOURCE_DIR")
    if "${source_git[@]}" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
      "${source_git[@]}" ls-files -z --cached --others --exclude-standard >"$work/files"
      tar -C "$ZOLVA_SOURCE_DIR" --null --ignore-failed-read -T "$work/files" -cf - | tar -C "$repo" -xf -
    else
      # Without git, every build directory is left out: ours (build*) and
      # a Debian package build's (obj-*), which is being written meanwhile;
      # and the checkout's own .git, which would make the copy that checkout.
      tar -C "$ZOLVA_SOURCE_DIR" --exclude='./.git' --exclude='./build*' --exclude='./obj-*' -cf - . |
        tar -C "$repo" -xf -
    fi
    [ ! -e "$repo/.git" ] || fail "the copy of the source tree holds its .git"
    git -C "$repo" -c init.defaultBranch=main init -q
    git -C "$repo" add -A
    git -C "$repo" -c user.name=zolva -c user.email=zolva@localhost commit -qm tree
    configure_and_build -DZOLVA_CONSUME=fetchcontent "-DZOLVA_GIT_URL=file://$repo" -DCMAKE_BUILD_TYPE=Debug \
      -DFETCHCONTENT_QUIET=ON "-DCMAKE_LIBRARY_OUTPUT_DIRECTORY=$parent/lib"
    check_build_type_untouched Debug
    check_target_names
    ! grep -qE '^(zolva-|zolva_example|zolva_.*_test$|zolva_bench)' <<<"$targets" ||
      fail "tools, tests or examples built by default inside a parent"
    bash "$ZOLVA_SOURCE_DIR/tests/scripts/library-abi.sh" "$parent/lib/libzolva.so" "$ZOLVA_NM" "$ZOLVA_READELF" \
      "$([ -n "$ZOLVA_SANITIZE" ] && echo 1 || echo 0)"
    check_install_is_parents_own
    run_service "$parent/service" "$parent/lib"
    run_optional "$parent/optional_service" "$parent/lib"
    check_install_library
    ;;
  build-tree)
    # find_package(zolva) with zolva_DIR at the build directory.
    configure_and_build -DZOLVA_CONSUME=package "-Dzolva_DIR=$ZOLVA_BUILD_DIR" "-DZOLVA_EXPECTED_VERSION=$ZOLVA_VERSION"
    run_service "$parent/service" ""
    # pkg-config with the build directory in its path reads zolva-uninstalled.pc.
    export PKG_CONFIG_LIBDIR=$ZOLVA_BUILD_DIR PKG_CONFIG_PATH=
    [ "$(pkg-config --modversion zolva)" = "$ZOLVA_VERSION" ] || fail "pkg-config reports the wrong version"
    read -r -a cflags <<<"$(pkg-config --cflags zolva)"
    read -r -a libs <<<"$(pkg-config --libs zolva)"
    [ "${cflags[*]}" = "-I$ZOLVA_BUILD_DIR/include" ] || fail "pkg-config --cflags zolva gives ${cflags[*]}"
    libdir=${libs[0]#-L}
    [ -f "$libdir/libzolva.so" ] || fail "pkg-config --libs zolva gives ${libs[*]}: no libzolva.so there"
    headers=$(cd "$ZOLVA_BUILD_DIR/include" && ls | tr '\n' ' ')
    [ "$headers" = "zolva-optional.h zolva.h " ] || fail "the build tree's include directory holds $headers"
    read -r -a extra_flags <<<"${ZOLVA_CFLAGS:-}"
    "$ZOLVA_CC" "${extra_flags[@]}" -o "$work/service-pkgconfig" "$ZOLVA_SOURCE_DIR/examples/service.c" \
      "${cflags[@]}" "${libs[@]}" || fail "build with pkg-config failed"
    run_service "$work/service-pkgconfig" "$libdir"
    # zolva::optional and zolva-optional: the include directory, no library.
    run_optional "$parent/optional_service" "$libdir"
    read -r -a cflags <<<"$(pkg-config --cflags --libs zolva-optional)"
    [ "${cflags[*]}" = "-I$ZOLVA_BUILD_DIR/include" ] || fail "pkg-config --cflags --libs zolva-optional gives ${cflags[*]}"
    "$ZOLVA_CC" "${extra_flags[@]}" -o "$work/optional-pkgconfig" "$ZOLVA_SOURCE_DIR/examples/optional.c" \
      "${cflags[@]}" || fail "build with pkg-config zolva-optional failed"
    run_optional "$work/optional-pkgconfig" "$libdir"
    ;;
  *) fail "unknown mode $mode" ;;
esac
