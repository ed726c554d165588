#!/usr/bin/env bash
# The interpreter against CPython on the same work: each bench/lang/NAME.vl
# has a twin NAME.py.  Both run in this same invocation (best of 3 wall
# times each); the ratio vorlan/python3 is printed per program.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
vorlan=$build/vorlan
lib=$here/../lib
# The interpreter itself, not a version-manager shim in front of it.
py=$(python3 -c 'import sys; print(sys.executable)')
best() {  # best wall time in seconds of 3 runs of "$@" (stdin from $input)
  local b=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" <"$input" >/dev/null 2>&1
    t1=$(date +%s.%N)
    b=$(awk -v a="$t0" -v z="$t1" -v b="$b" 'BEGIN{d=z-a; if (b=="" || d<b) b=d; printf "%.4f", b}')
  done
  echo "$b"
}
printf '%-22s %10s %10s %8s\n' program vorlan python3 ratio
for v in "$here"/lang/*.vl; do
  name=$(basename "$v" .vl)
  p=$here/lang/$name.py
  [ -f "$p" ] || continue
  input=$v
  tv=$(best "$vorlan" -q -B -l "$lib")
  input=/dev/null
  tp=$(best "$py" "$p")
  printf '%-22s %10s %10s %8s\n' "$name" "$tv" "$tp" "$(awk -v a="$tv" -v b="$tp" 'BEGIN{printf "%.2f", a/b}')"
done
