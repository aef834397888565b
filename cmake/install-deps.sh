#!/usr/bin/env bash
# Installs the Debian packages that a part of the work needs, and nothing that is there
# already: dpkg-query first, apt-get (with sudo when not root) only for what is missing.
#
#   cmake/install-deps.sh SET...
#
# Sets:
#   demo     configure and build the manager, svcmgr-host and the example modules natively
#   test     build and run the test suites natively, with the sanitizers, the MSVC
#            layout check (clang), the format check (clang-format) and the packaging test
#            (pkg-config)
#   windows  cross-build for Windows and run the programs under Wine
#   bench    the benchmarks and their instruction counts
#   fuzz     the fuzz targets (clang, libFuzzer)
#   tidy     the static checks of .clang-tidy (clang-tidy)
set -euo pipefail

say() { printf 'install-deps.sh: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

packages_of() {
  case "$1" in
    demo) echo cmake ninja-build g++ libcli11-dev ;;
    test) echo cmake ninja-build g++ libcli11-dev libgtest-dev googletest clang binutils clang-format git pkg-config ;;
    windows) echo mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 ;;
    bench) echo cmake ninja-build g++ libgtest-dev libbenchmark-dev python3 valgrind ;;
    fuzz) echo cmake ninja-build clang ;;
    tidy) echo cmake ninja-build g++ libcli11-dev libgtest-dev clang-tidy ;;
    *) die "unknown set '$1' (one of: demo test windows bench fuzz tidy)" ;;
  esac
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

UPDATED=0
install_missing() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [[ ${#missing[@]} -gt 0 ]] || return 0
  say "installing missing packages: ${missing[*]}"
  local sudo=()
  if [[ $EUID -ne 0 ]]; then
    command -v sudo >/dev/null || die "not root and no sudo: install ${missing[*]} first"
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [[ $UPDATED -eq 0 ]]; then
    "${sudo[@]}" apt-get update -q >&2 || die "apt-get update failed"
    UPDATED=1
  fi
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null >&2 \
    || die "apt-get install failed for: ${missing[*]}"
}

[[ $# -gt 0 ]] || { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 2; }
command -v dpkg-query >/dev/null || die "not a Debian system: install the packages of $* by hand"

wanted=()
for set in "$@"; do
  read -r -a listed <<<"$(packages_of "$set")"
  wanted+=("${listed[@]}")
done
install_missing "${wanted[@]}"

# The sanitizer and libFuzzer runtimes come with the clang version that is installed.
for set in "$@"; do
  if [[ "$set" == test || "$set" == fuzz ]]; then
    major="$(clang --version | sed -n 's/.*clang version \([0-9]\+\).*/\1/p' | head -n 1)"
    [[ -n "$major" ]] || die "cannot tell the version of clang"
    install_missing "libclang-rt-${major}-dev"
    break
  fi
done
