#!/usr/bin/env bash
# Codon-level DNA alignment: cells per second of the global codon pass (273
# states per cell) and the memory of the process.  There is no peer program
# for this recurrence on this machine, so the figures are the baseline:
#   - two related genes of 3000 bases (global score, and the local best
#     match with its start tracking);
#   - a gene of 30000 bases in the columns (its per-column records set the
#     memory) against 3000 rows of a related gene: a full 30000 x 30000
#     pass would take about three minutes at the same rate.
# Times come from codon_driver's own clock (timing 1), memory from the
# largest resident size of each driver run.
set -u
build=${1:-build}
drv=$build/tests/codon_driver
if [ ! -x "$drv" ]; then
  echo "codon.sh: $drv not built" >&2
  exit 0
fi
exec /usr/bin/python3 - "$drv" <<'PYEOF'
import random, resource, subprocess, sys

drv = sys.argv[1]
rng = random.Random(3)
# Codon scores: 5 equal, -1 otherwise; gaps -6 then -0.5 per base.
matrix = "matrix 100 -6 -0.5 " + " ".join("5" if a == b else "-1" for a in range(64) for b in range(64))


def gene(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def related(s):
    s = list(s)
    for k in range(len(s) // 100):
        p = rng.randrange(len(s))
        if k % 3 == 0:
            del s[p]
        elif k % 3 == 1:
            s.insert(p, rng.choice("ACGT"))
        else:
            s[p] = rng.choice("ACGT")
    return "".join(s)


def run(cmd, cells):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    p = subprocess.run([drv], input=f"{matrix}\ntiming 1\n{cmd}\n", capture_output=True, text=True)
    out = p.stdout.splitlines()[-1].split()
    rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    secs = float(out[-1])
    return secs, cells / secs, max(rss, before) / 1024


x = gene(3000)
y = related(x)
for what, cmd in (("global", f"global {x} {y}"), ("local best", f"local -1 {x} {y}")):
    secs, rate, mb = run(cmd, (len(x) + 1) * (len(y) + 1))
    print(f"codon {what:10s} 3000 x {len(y)}: {secs:7.2f} s  {rate / 1e6:6.2f} M cells/s  max RSS {mb:6.1f} MB")
x = gene(30000)
y = related(x)[:3000]
secs, rate, mb = run(f"pass {x} {y}", (len(x) + 1) * (len(y) + 1))
print(f"codon global     30000 columns x 3000 rows: {secs:7.2f} s  {rate / 1e6:6.2f} M cells/s  max RSS {mb:6.1f} MB")
PYEOF
