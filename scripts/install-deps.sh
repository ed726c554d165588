#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only the
# missing ones, when run as root.  Otherwise it names what is missing.
# FUZZ=1 adds clang and its libFuzzer runtime for the fuzz targets.
set -eu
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
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
