#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only the
# missing ones, when run as root.  Otherwise it stops (status 1) with the
# one command that installs them, to run as root: the tests cannot pass
# without them, and a build of many minutes should not come first.
# FUZZ=1 adds clang and its libFuzzer runtime for the fuzz targets; those
# alone missing are only named, since `make test` then skips the fuzz stage.
#
# With --build-tools (make run) only the compiler, cmake and make are looked
# for, as commands on PATH: they are all the interpreter needs, and a cmake
# or compiler installed from elsewhere serves as well.
#
# It needs only bash, coreutils, grep and dpkg, so that ./run and ./test can
# call it on a machine that has no make yet.
set -eu

# Installs the packages named (the caller is root).  The package lists are
# read anew first: on a fresh machine they may be empty.
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# The one line that installs the packages named, for a user who is not root.
install_line() {
  echo "    apt-get update && apt-get install -y $*"
}

if [ "${1:-}" = --build-tools ]; then
  missing=()
  for tool in g++ cmake make; do   # each the command of its Debian package
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] && exit 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "building needs ${missing[*]}, which this machine lacks; install as root with:" >&2
    install_line "${missing[@]}" >&2
    exit 1
  fi
  echo "installing the build tools: ${missing[*]}" >&2
  apt_install "${missing[@]}"
  exit 0
fi

# The build tools first: with --build-tools they are looked for above.
packages=(
  g++ cmake make pkg-config
  libgtest-dev libbenchmark-dev
  python3 gzip ncompress strace
  acl
  libtre-dev
  libdivsufsort-dev
  python3-numpy python3-scipy python3-networkx
  python3-biopython python3-parasail parasail libparasail-dev
  fasta3
  ghostscript
  phylip
)
fuzz_packages=(clang libclang-rt-14-dev)
[ "${FUZZ:-0}" = 1 ] || fuzz_packages=()

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
missing_fuzz=()
for p in "${fuzz_packages[@]}"; do installed "$p" || missing_fuzz+=("$p"); done
all=("${missing[@]}" "${missing_fuzz[@]}")
[ ${#all[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing the missing packages: ${all[*]}" >&2
  apt_install "${all[@]}"
  exit 0
fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "the fuzz stage is skipped without ${missing_fuzz[*]}; install as root with:" >&2
  install_line "${missing_fuzz[@]}" >&2
  exit 0
fi
echo "the tests need ${all[*]}, which this machine lacks; install as root with:" >&2
install_line "${all[@]}" >&2
exit 1
