#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only the
# missing ones, when run as root.  Otherwise it names what is missing.
# FUZZ=1 adds clang and its libFuzzer runtime for the fuzz targets.
#
# With --build-tools (make run) only the compiler, cmake and make are looked
# for, as commands on PATH: they are all the interpreter needs, and a cmake
# or compiler installed from elsewhere serves as well.  What is missing is
# installed when run as root; otherwise the script fails with the command
# that installs it, since the build cannot go on without it.
set -eu

# Installs the packages named (the caller is root).
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

if [ "${1:-}" = --build-tools ]; then
  missing=()
  for tool in g++ cmake make; do   # each the command of its Debian package
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] && exit 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "make run needs ${missing[*]}, which this machine lacks; install as root with:" >&2
    echo "    apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "installing the build tools: ${missing[*]}" >&2
  apt_install "${missing[@]}"
  exit 0
fi

packages=(
  g++ cmake make pkg-config
  libgtest-dev libbenchmark-dev
  python3 gzip ncompress
  libtre-dev
  libdivsufsort-dev
  python3-numpy python3-scipy python3-networkx
  python3-biopython python3-parasail parasail libparasail-dev
  fasta3
  ghostscript
  phylip
)
if [ "${FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (run as root to install): ${missing[*]}" >&2
  exit 0
fi
apt_install "${missing[@]}"
