# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the scripts in this directory.
#
# require_packages PACKAGE...: makes sure the Debian packages are installed.
# As root, installs the missing ones; otherwise names the command to run
# and fails.
require_packages() {
  local missing=() package
  if ! command -v dpkg-query >/dev/null; then
    echo "no dpkg-query: this needs a Debian system with the packages: $*" >&2
    return 1
  fi
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qx 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them as root with:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "Installing missing Debian packages: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update </dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" </dev/null
}

# require_cross_build ARCH: what cross-building Debian packages for ARCH
# needs: ARCH as a foreign dpkg architecture, crossbuild-essential-ARCH (the
# cross compilers with their own C library to link against) and the runtime
# libraries the packages' programs load, libc6:ARCH and libstdc++6:ARCH,
# against which dpkg-shlibdeps works out the packages' dependencies. Both are
# Multi-Arch: same, so each is taken at exactly the version of this
# machine's own package; any other version would make apt upgrade or
# downgrade the machine's C or C++ library. Nothing else of ARCH is
# installed, and nothing of this machine's is changed: if apt would, this
# stops and says what. As root, adds what is missing; otherwise names the
# commands and fails.
require_cross_build() {
  local arch=$1 native_arch library native_version version wanted=() missing=() changes
  native_arch=$(dpkg --print-architecture)
  for library in libc6 libstdc++6; do
    native_version=$(dpkg-query -W -f='${Version}' "$library:$native_arch" 2>/dev/null) || {
      echo "no $library on this machine: cannot tell which $library:$arch to use" >&2
      return 1
    }
    version=$(dpkg-query -W -f='${Version} ${Status}' "$library:$arch" 2>/dev/null || true)
    case $version in
      "$native_version install ok installed") continue ;;
      *" install ok installed")
        echo "$library:$arch is at ${version%% *}, this machine's $library at $native_version:" \
          "they have to be the same" >&2
        return 1
        ;;
    esac
    wanted+=("$library:$arch=$native_version")
  done
  dpkg-query -W -f='${Status}\n' "crossbuild-essential-$arch" 2>/dev/null | grep -qx 'install ok installed' ||
    wanted+=("crossbuild-essential-$arch")
  dpkg --print-foreign-architectures | grep -qx "$arch" || missing+=("dpkg --add-architecture $arch")
  [ ${#wanted[@]} -eq 0 ] && [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Cross-building for $arch needs more. As root:" >&2
    [ ${#missing[@]} -eq 0 ] || echo "  ${missing[0]}" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${wanted[*]}" >&2
    return 1
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Adding $arch as a foreign dpkg architecture"
    dpkg --add-architecture "$arch" || return 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get update </dev/null >/dev/null || return 1
  # Only new packages: nothing of this machine's is upgraded or removed.
  if ! changes=$(apt-get install -s --no-install-recommends "${wanted[@]}" </dev/null 2>&1); then
    printf '%s\n' "$changes" >&2
    echo "apt cannot install ${wanted[*]}: the package sources lack those versions; upgrade this" \
      "machine's libc6 and libstdc++6 to versions they have for $arch, then run this again" >&2
    return 1
  fi
  changes=$(grep -E '^(Inst [^ ]+ \[|Remv )' <<<"$changes" || true)
  if [ -n "$changes" ]; then
    echo "installing ${wanted[*]} would change this machine's own packages:" >&2
    printf '%s\n' "$changes" >&2
    echo "not done; upgrade the machine first (apt-get upgrade), then run this again" >&2
    return 1
  fi
  echo "Installing ${wanted[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${wanted[@]}" </dev/null
}
