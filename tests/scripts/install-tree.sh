#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build in ZOLVA_BUILD_DIR into a temporary prefix, checks the
# installed tree, then builds examples/service.c against it with pkg-config
# and with find_package(zolva), and runs both builds. The environment
# variables are set by tests/install.cmake.
set -euo pipefail

source "$ZOLVA_SOURCE_DIR/scripts/listener.sh"
source "$ZOLVA_SOURCE_DIR/tests/scripts/run-service.sh"
work=$(mktemp -d)
trap 'listener_stop; rm -rf "$work"' EXIT
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

prefix=$work/prefix
libdir=$prefix/$ZOLVA_LIBDIR

cmake --install "$ZOLVA_BUILD_DIR" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }

# The library with its two links, the one public header, the package files.
real=libzolva.so.$ZOLVA_VERSION
[ -f "$libdir/$real" ] && [ ! -L "$libdir/$real" ] || fail "$real missing"
[ "$(readlink "$libdir/libzolva.so.0")" = "$real" ] || fail "libzolva.so.0 does not link to $real"
[ "$(readlink "$libdir/libzolva.so")" = libzolva.so.0 ] || fail "libzolva.so does not link to libzolva.so.0"
headers=$(cd "$prefix/$ZOLVA_INCLUDEDIR" && find . -type f -o -type l | sort | tr '\n' ' ')
[ "$headers" = "./zolva-optional.h ./zolva.h " ] ||
  fail "installed headers are not exactly zolva.h and zolva-optional.h: $headers"
for header in zolva.h zolva-optional.h; do
  cmp -s "$prefix/$ZOLVA_INCLUDEDIR/$header" "$ZOLVA_SOURCE_DIR/src/$header" || fail "installed $header differs"
done
[ -f "$libdir/cmake/zolva/zolvaConfig.cmake" ] || fail "CMake package missing"

grep -qx 'prefix=${pcfiledir}/.*' "$libdir/pkgconfig/zolva.pc" ||
  fail "installed into $prefix, zolva.pc does not find its prefix from its place: $(grep '^prefix=' "$libdir/pkgconfig/zolva.pc")"
# The protocol's description and its cases, in DATADIR/doc/zolva.
for doc in protocol.md conformance.json; do
  cmp -s "$prefix/$ZOLVA_DATADIR/doc/zolva/$doc" "$ZOLVA_SOURCE_DIR/doc/$doc" || fail "$ZOLVA_DATADIR/doc/zolva/$doc not installed as it is"
done

# Moved elsewhere, the installation still works: the pkg-config file and the
# CMake package find their prefix from where they are.
mv "$prefix" "$work/moved"
prefix=$work/moved
libdir=$prefix/$ZOLVA_LIBDIR

# pkg-config, looking at the temporary prefix only.
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH=
[ "$(pkg-config --modversion zolva)" = "$ZOLVA_VERSION" ] || fail "pkg-config reports the wrong version"
read -r -a zolva_flags <<<"$(pkg-config --cflags --libs zolva)"
read -r -a extra_flags <<<"$ZOLVA_CFLAGS"
"$ZOLVA_CC" "${extra_flags[@]}" -o "$work/service-pkgconfig" \
  "$ZOLVA_SOURCE_DIR/examples/service.c" "${zolva_flags[@]}" || fail "build with pkg-config failed"

# find_package(zolva), with the same compiler or cross toolchain.
consumer_args=(-S "$ZOLVA_SOURCE_DIR/tests/consumer" -B "$work/consumer" -G "$ZOLVA_GENERATOR"
  "-Dzolva_DIR=$libdir/cmake/zolva" "-DZOLVA_EXPECTED_VERSION=$ZOLVA_VERSION"
  "-DSERVICE_SOURCE=$ZOLVA_SOURCE_DIR/examples/service.c" "-DOPTIONAL_SOURCE=$ZOLVA_SOURCE_DIR/examples/optional.c"
  "-DCMAKE_C_FLAGS=$ZOLVA_CFLAGS")
if [ -n "$ZOLVA_TOOLCHAIN" ]; then
  consumer_args+=("-DCMAKE_TOOLCHAIN_FILE=$ZOLVA_TOOLCHAIN")
else
  consumer_args+=("-DCMAKE_C_COMPILER=$ZOLVA_CC")
fi
cmake "${consumer_args[@]}" >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "configure with find_package failed"; }
check_no_cmake_warnings "$work/consumer.log"
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "build with find_package failed"; }

run_service "$work/service-pkgconfig" "$libdir"
run_service "$work/consumer/service" "$libdir"

# zolva-optional.pc and zolva::optional: the header's directory alone.
read -r -a optional_flags <<<"$(pkg-config --cflags --libs zolva-optional)"
[ ${#optional_flags[@]} -eq 1 ] && [ "${optional_flags[0]#-I}" != "${optional_flags[0]}" ] &&
  [ "$(cd "${optional_flags[0]#-I}" && pwd -P)" = "$(cd "$prefix/$ZOLVA_INCLUDEDIR" && pwd -P)" ] ||
  fail "pkg-config --cflags --libs zolva-optional gives ${optional_flags[*]}"
"$ZOLVA_CC" "${extra_flags[@]}" -o "$work/optional-pkgconfig" "$ZOLVA_SOURCE_DIR/examples/optional.c" \
  "${optional_flags[@]}" || fail "build with pkg-config zolva-optional failed"
run_optional "$work/optional-pkgconfig" "$libdir"
run_optional "$work/consumer/optional_service" "$libdir"

# Installed into the system prefix (staged with DESTDIR), the pkg-config
# file writes the system's directories as they are, which pkg-config
# recognises and leaves out: plain -lzolva, as a package in /usr gives it.
# (Natively only: a cross build's multiarch directory is not this
# pkg-config's system directory.)
root=$work/root
DESTDIR=$root cmake --install "$ZOLVA_BUILD_DIR" --prefix /usr >"$work/install-usr.log" ||
  { cat "$work/install-usr.log"; fail "cmake --install --prefix /usr failed"; }
if [[ $ZOLVA_LIBDIR == /* ]]; then system_libdir=$ZOLVA_LIBDIR; else system_libdir=/usr/$ZOLVA_LIBDIR; fi
system_pc_dir=$system_libdir/pkgconfig
paths=$(grep -E '^(prefix|libdir|includedir)=' "$root$system_pc_dir/zolva.pc" | tr '\n' ' ')
[ "$paths" = "prefix=/usr libdir=\${prefix}/$ZOLVA_LIBDIR includedir=\${prefix}/$ZOLVA_INCLUDEDIR " ] ||
  fail "installed into /usr, zolva.pc has $paths"
# The system directories as the target's pkg-config knows them: a cross
# build's multiarch libdir is not one of this machine's.
flags=$(PKG_CONFIG_LIBDIR=$root$system_pc_dir PKG_CONFIG_PATH='' \
  PKG_CONFIG_SYSTEM_LIBRARY_PATH=$system_libdir:/usr/lib:/lib PKG_CONFIG_SYSTEM_INCLUDE_PATH=/usr/include \
  pkg-config --cflags --libs zolva)
[ "$flags" = "-lzolva " ] || [ "$flags" = -lzolva ] || fail "installed into /usr, pkg-config gives \"$flags\", not -lzolva"
echo "installed into /usr: pkg-config --cflags --libs zolva gives $flags"
