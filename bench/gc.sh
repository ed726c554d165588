#!/usr/bin/env bash
# The collector under churn: bench/gc/churn.vl against its Python twin in the
# same run.  Prints wall times, their ratio, and the peak resident memory of
# both (GNU time's "Maximum resident set size").
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
lib=$here/../lib
if [ ! -x /usr/bin/time ]; then echo "gc: /usr/bin/time is missing (Debian package time)"; exit 0; fi
measure() {  # prints "seconds peak_kb"
  local log; log=$(mktemp)
  /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null 2>&1
  cat "$log"; rm -f "$log"
}
read -r tv mv < <(measure "$build/vorlan" -q -B -l "$lib" -i "$here/gc/churn.vl")
py=/usr/bin/python3  # the system's interpreter, not a version manager's
read -r tp mp < <(measure "$py" "$here/gc/churn.py")
# Live data: 200000 kept lists of two numbers, 5 words each plus the outer
# list's element word: about 1.2e6 words, 9.6 MB.
printf 'gc churn   vorlan %6.2fs %8d KB peak   python3 %6.2fs %8d KB peak   time ratio %.2f   peak/live %.1f\n' \
  "$tv" "$mv" "$tp" "$mp" "$(awk -v a="$tv" -v b="$tp" 'BEGIN{print a/b}')" \
  "$(awk -v m="$mv" 'BEGIN{print m*1024/9600000}')"
