#!/usr/bin/env bash
# Approximate search over a 10 MB text: characters per second of
# ApproxSearchString against tre-agrep -k on the same text and patterns, in
# the same run.  The text is random protein on one line; each pattern is
# taken from the text's last kilobyte and mutated, so that the searches
# scan nearly all of it.  The built-in stops at the first match; tre-agrep
# reads the same stretch, up to the end of that match.  The rates are
# compared, characters per second (the built-in's time includes its one
# pass over the whole text to recognise it in its cache of answers).
set -eu
build=${1:-build}
vorlan=$build/vorlan
if ! command -v tre-agrep >/dev/null; then
  echo "approx: tre-agrep is not installed (apt-get install tre-agrep); skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
rng = random.Random(7)
aa = "ACDEFGHIKLMNPQRSTVWY"
text = "".join(rng.choice(aa) for _ in range(10 * 1024 * 1024)) + "\n"
open(f"{work}/text", "w").write(text)
tail = text[-1001:-1]
with open(f"{work}/cases", "w") as f:
    for m in (20, 100, 500):
        for k in (1, 3, 10):
            p = list(tail[:m] if m <= len(tail) else (tail * 2)[:m])
            for _ in range(k):  # k substitutions: a match near the end
                p[rng.randrange(m)] = rng.choice(aa)
            f.write(f"{m} {k} {''.join(p)}\n")
PY
size=$(stat -c %s "$work/text")
printf '%-4s %-3s %12s %12s %8s %10s\n' m k "ours Mc/s" "tre Mc/s" ratio "ours pos"
while read -r m k pat; do
  out=$(printf "t := ReadRawFile('%s'):\nst := time(): r := ApproxSearchString('%s', t, %d): el := time() - st:\nprintf('%%d %%.6f\\\\n', r, el);\n" \
        "$work/text" "$pat" "$k" | "$vorlan" -q -B -l lib)
  pos=${out% *}; ours=${out#* }
  scanned=$(( pos < 0 ? size : pos + m ))
  # tre-agrep reads the same stretch: the text up to the end of our match.
  head -c "$scanned" "$work/text" > "$work/stretch"
  start=$(date +%s.%N)
  tre-agrep -c -E "$k" "$pat" "$work/stretch" >/dev/null || true
  end=$(date +%s.%N)
  /usr/bin/python3 -c "
ours=max($ours,1e-6); tre=max($end-$start,1e-6); sc=$scanned
ro=sc/ours/1e6; rt=sc/tre/1e6
print('%-4s %-3s %12.1f %12.1f %8.2f %10d' % ($m, $k, ro, rt, rt/ro, $pos))"
done < "$work/cases"
echo "ratio: time per character, ours / tre-agrep (goal <= 1.0)"
