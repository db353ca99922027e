#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# consumers.sh MODE: a project of its own (tests/consumer) takes in the
# library, and what it gets is checked.
#   subdirectory  add_subdirectory, the parent with no build type and its
#                 own output directories; with ZOLVA_FULL_SUITE=1 our tests
#                 and tools are turned on there and every test must pass
#   fetchcontent  FetchContent from a git repository made of this source
#                 tree, the parent a Debug build: the library keeps its
#                 interface and the parent's install gets nothing of ours
#   build-tree    the build in ZOLVA_BUILD_DIR used without installing:
#                 find_package with zolva_DIR there, and pkg-config with
#                 zolva-uninstalled.pc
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
  "-DSERVICE_SOURCE=$ZOLVA_SOURCE_DIR/examples/service.c")
if [ -n "${ZOLVA_TOOLCHAIN:-}" ]; then
  parent_args+=("-DCMAKE_TOOLCHAIN_FILE=$ZOLVA_TOOLCHAIN")
else
  parent_args+=("-DCMAKE_C_COMPILER=$ZOLVA_CC" "-DCMAKE_CXX_COMPILER=$ZOLVA_CXX")
fi
[ -z "$ZOLVA_SANITIZE" ] || parent_args+=("-DZOLVA_SANITIZE=$ZOLVA_SANITIZE" "-DCMAKE_C_FLAGS=-fsanitize=$ZOLVA_SANITIZE")

configure_and_build() {
  mkdir -p "$parent/.cmake/api/v1/query"
  touch "$parent/.cmake/api/v1/query/codemodel-v2"
  cmake "${parent_args[@]}" "$@" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure failed"; }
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
  strays=$(grep -vE '^(zolva.*|service|example_service|reader_test|gtest|gtest_main)$' <<<"$targets" || true)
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

# The parent's install puts in its own program and nothing of ours.
check_install_is_parents_own() {
  cmake --install "$parent" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "the parent's install failed"; }
  local installed
  installed=$(cd "$work/prefix" && find . -type f -o -type l | sort | tr '\n' ' ')
  [ "$installed" = "./bin/service " ] || fail "the parent's install put in more than its own program: $installed"
}

case $mode in
  subdirectory)
    options=()
    if [ "${ZOLVA_FULL_SUITE:-0}" = 1 ]; then
      options=(-DZOLVA_BUILD_TESTS=ON -DZOLVA_BUILD_TOOLS=ON -DZOLVA_INSTALL=ON)
    fi
    configure_and_build -DZOLVA_CONSUME=subdirectory "-DZOLVA_SOURCE=$ZOLVA_SOURCE_DIR" \
      "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=$parent/bin" "-DCMAKE_LIBRARY_OUTPUT_DIRECTORY=$parent/lib" "${options[@]}"
    check_build_type_untouched ""
    check_target_names
    [ -f "$parent/lib/libzolva.so.0" ] || fail "libzolva.so.0 is not in the parent's library directory"
    ctest --test-dir "$parent" -N >"$work/tests.txt"
    strays=$(sed -n 's/^ *Test *#[0-9]*: //p' "$work/tests.txt" | grep -vE '^(zolva.*|service)$' || true)
    [ -z "$strays" ] || fail "tests not named zolva...: $strays"
    if [ "${ZOLVA_FULL_SUITE:-0}" = 1 ]; then
      ctest --test-dir "$parent" -j "$jobs" --output-on-failure >"$work/ctest.log" 2>&1 ||
        { cat "$work/ctest.log"; fail "tests failed inside the parent"; }
      grep -E 'tests passed' "$work/ctest.log"
      grep -q 'zolva_library_abi .*Passed' "$work/ctest.log" || fail "the library's interface was not checked"
    else
      grep -qx '  Test #1: service' "$work/tests.txt" && grep -q 'Total Tests: 1$' "$work/tests.txt" ||
        fail "the parent has tests other than its own: $(cat "$work/tests.txt")"
      check_install_is_parents_own
    fi
    run_service "$parent/bin/service" "$parent/lib"
    ;;
  fetchcontent)
    # A repository of the tree as it is, uncommitted changes included.
    repo=$work/repo
    mkdir "$repo"
    if git -C "$ZOLVA_SOURCE_DIR" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
      (cd "$ZOLVA_SOURCE_DIR" && git ls-files -z --cached --others --exclude-standard |
        tar --null --ignore-failed-read -T - -cf -) | tar -C "$repo" -xf -
    else
      # Without git, every build directory is left out: ours (build*) and
      # a Debian package build's (obj-*), which is being written meanwhile.
      tar -C "$ZOLVA_SOURCE_DIR" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$repo" -xf -
    fi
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
    ;;
  *) fail "unknown mode $mode" ;;
esac
