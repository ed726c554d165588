#!/usr/bin/env bash
# The interpreter against CPython on the same work: each bench/lang/NAME.vl
# has a twin NAME.py, scaled so that each runs for about a second.  Both run
# in this same invocation, as pairs (vorlan and python3, each first in turn)
# repeated $runs times; printed per program: the median times, the median of
# the paired ratios vorlan/python3, and the median peak resident memory of
# each (MB) with their ratio.  Times are processor times (user + system),
# which other load on the machine disturbs far less than wall times.
# Start-up (the shipped library read, nothing evaluated) is measured
# separately the same way.
set -u
build=${1:-build}
runs=${RUNS:-5}
here=$(cd "$(dirname "$0")" && pwd)
vorlan=$build/vorlan
lib=$here/../lib
# The system's interpreter, not one a version manager put first on the path.
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One run of "$@" with stdin from $1: prints "seconds kilobytes".
measure() {
  local in=$1
  shift
  /usr/bin/time -f '%U %S %M' -o "$tmp/t" "$@" <"$in" >/dev/null 2>&1
  awk '{printf "%.2f %d\n", $1 + $2, $3}' "$tmp/t"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# Runs the pair $runs times; prints one result line for program $1.
pair() {
  local name=$1 vin=$2 pyin=$3
  shift 3
  : >"$tmp/v"; : >"$tmp/p"; : >"$tmp/r"
  for k in $(seq "$runs"); do
    local v p
    # Every other pair runs CPython first, so that a machine that speeds up
    # or slows down over the runs favours neither side.
    if [ $((k % 2)) = 1 ]; then
      v=$(measure "$vin" "$vorlan" -q -B -l "$lib")
      p=$(measure "$pyin" "$py" "$@")
    else
      p=$(measure "$pyin" "$py" "$@")
      v=$(measure "$vin" "$vorlan" -q -B -l "$lib")
    fi
    echo "$v" >>"$tmp/v"
    echo "$p" >>"$tmp/p"
    awk -v a="${v% *}" -v b="${p% *}" 'BEGIN{printf "%.4f\n", (b > 0 ? a/b : 0)}' >>"$tmp/r"
  done
  local tv tp r mv mp
  tv=$(cut -d' ' -f1 "$tmp/v" | median)
  tp=$(cut -d' ' -f1 "$tmp/p" | median)
  r=$(median <"$tmp/r")
  mv=$(cut -d' ' -f2 "$tmp/v" | median)
  mp=$(cut -d' ' -f2 "$tmp/p" | median)
  printf '%-12s %8.2f %8.2f %7.2f %9.1f %9.1f %7.2f\n' "$name" "$tv" "$tp" "$r" \
    "$(awk -v k="$mv" 'BEGIN{print k/1024}')" "$(awk -v k="$mp" 'BEGIN{print k/1024}')" \
    "$(awk -v a="$mv" -v b="$mp" 'BEGIN{print a/b}')"
}

printf '%-12s %8s %8s %7s %9s %9s %7s\n' program vorlan/s python/s ratio vorlanMB pythonMB memratio
for v in "$here"/lang/*.vl; do
  name=$(basename "$v" .vl)
  p=$here/lang/$name.py
  [ -f "$p" ] || continue
  pair "$name" "$v" /dev/null "$p"
done
echo 'quit;' >"$tmp/quit.vl"
pair start-up "$tmp/quit.vl" /dev/null -c pass
