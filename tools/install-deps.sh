#!/usr/bin/env bash
# Installs on Debian 12, skipping what is already there, what building and running the programs
# needs; with --tests also what the tests and CI need (tools/test.sh): GoogleTest, Google
# Benchmark, clang with its runtime for the fuzz targets, the MinGW-w64 cross compiler and a
# de_DE locale.
# Usage: tools/install-deps.sh [--tests]
set -euo pipefail

tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

# The compiled Boost libraries the build links; their headers bring Asio and the rest.
packages=(cmake g++ make libboost-system-dev libboost-thread-dev libboost-iostreams-dev
          libboost-date-time-dev)
if [ "$tests" -eq 1 ]; then
  packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev locales
             g++-mingw-w64-x86-64-posix)
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ "$tests" -eq 1 ] || exit 0

# A locale whose decimal separator is a comma, for the tests that must not depend on the
# global locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -f /etc/locale.gen ]; then
    $sudo sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
  else
    $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
fi
