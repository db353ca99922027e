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

# offer_packages PACKAGE...: as require_packages, but a package that cannot
# be installed is only named, never a failure: what needs it skips itself.
offer_packages() {
  require_packages "$@" 2>/dev/null || echo "Optional Debian packages not installed: $*" >&2
  return 0
}
