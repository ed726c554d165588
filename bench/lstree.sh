#!/usr/bin/env bash
# MinSquareTree against PHYLIP's fitch (Debian package phylip) on the same
# distance matrices, in this same run: distances of a random tree of n
# leaves (edge lengths uniform in [0.05, 1]) with 10% multiplicative noise,
# variances D^2 (fitch's power 2) and lengths >= 0 for both.  Prints the
# wall-clock time of each, their ratio (vorlan/fitch) and the weighted
# residual sum of squares sum w (path - D)^2 of each tree, and how the time
# of MinSquareTree grows with n.  fitch takes about 50 s at 100 leaves and
# grows steeply, so it runs only up to BENCH_LSTREE_FITCH_MAX leaves (100);
# BENCH_LSTREE_SIZES overrides the sizes ("100 200 1000").
set -u
build=${1:-build}
vorlan=$build/vorlan
if [ ! -x "$vorlan" ]; then
  echo "lstree.sh: $vorlan not built" >&2
  exit 0
fi
fitch=/usr/lib/phylip/bin/fitch
[ -x "$fitch" ] || fitch=$(command -v fitch || true)
exec /usr/bin/python3 - "$vorlan" "$(dirname "$0")/../lib" "${fitch:-}" "${BENCH_LSTREE_FITCH_MAX:-100}" \
  "$(dirname "$0")/../tests/oracle" ${BENCH_LSTREE_SIZES:-100 200 1000} <<'PYEOF'
import math, os, random, subprocess, sys, tempfile, time
import numpy as np

vorlan, lib, fitch = sys.argv[1], sys.argv[2], sys.argv[3]
FITCH_MAX = int(sys.argv[4])
sys.path.insert(0, sys.argv[5])
from trees import parse_newick, parse_tree, random_topology, tree_splits  # noqa: E402
sizes = [int(x) for x in sys.argv[6:]]


def distances(n, rng):
    """Path lengths of a random tree with 10% multiplicative noise."""
    adj = {}
    for u, v in random_topology(n, rng):
        l = rng.uniform(0.05, 1.0)
        adj.setdefault(u, []).append((v, l))
        adj.setdefault(v, []).append((u, l))
    D = np.zeros((n, n))
    for s in range(n):
        dist, stack = {s: 0.0}, [s]
        while stack:
            x = stack.pop()
            for y, l in adj[x]:
                if y not in dist:
                    dist[y] = dist[x] + l
                    stack.append(y)
        for t in range(n):
            D[s, t] = dist[t]
    for i in range(n):
        for j in range(i + 1, n):
            D[i, j] = D[j, i] = round(D[i, j] * rng.uniform(0.9, 1.1), 6)
    return D


def rss(D, splits):
    """sum over pairs i<j of (path - D)^2 / D^2 for {split: length}."""
    n = len(D)
    P = np.zeros((n, n))
    for side, l in splits.items():
        m = np.zeros(n, dtype=bool)
        m[list(side)] = True
        P[np.ix_(m, ~m)] += l
        P[np.ix_(~m, m)] += l
    iu = np.triu_indices(n, 1)
    return float(np.sum((P[iu] - D[iu]) ** 2 / D[iu] ** 2))


def run_vorlan(D):
    n = len(D)
    mat = lambda M: "[" + ",".join("[" + ",".join(repr(float(x)) for x in r) + "]" for r in M) + "]"
    script = (f"NumberFormat := '%.17g': printlevel := 0: MinLen := 0:\n"
              f"Dm := {mat(D)}: Vm := {mat(D * D)}:\n"
              "t0 := rtime(): r := MinSquareTree(Dm, Vm): t1 := rtime() - t0:\n"
              "lprint(BEGIN); lprint(r); lprint(END); lprint(t1);\n")
    out = subprocess.run([vorlan, "-q", "-B", "-l", lib], input=script.encode(), capture_output=True,
                         check=True).stdout.decode().splitlines()
    b, e = out.index("BEGIN"), out.index("END")
    return float(out[e + 1]), tree_splits(parse_tree("".join(x.strip() for x in out[b + 1:e])), n)


def run_fitch(D):
    n = len(D)
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "infile"), "w") as f:
            f.write(f"{n:5d}\n")
            for i in range(n):
                f.write(f"{'L' + str(i + 1):<10}" + " ".join(f"{x:.6f}" for x in D[i]) + "\n")
        t0 = time.time()
        subprocess.run([fitch], input="Y\n", cwd=tmp, capture_output=True, text=True, check=True)
        t = time.time() - t0
        with open(os.path.join(tmp, "outtree")) as f:
            return t, parse_newick(f.read().replace("\n", ""), n)


rng = random.Random(266)
print(f"{'leaves':>6s} {'vorlan s':>9s} {'fitch s':>9s} {'ratio':>7s} {'RSS vorlan':>12s} {'RSS fitch':>12s}")
prev = None
for n in sizes:
    D = distances(n, rng)
    tv, sv = run_vorlan(D)
    if fitch and n <= FITCH_MAX:
        tf, sf = run_fitch(D)
        print(f"{n:6d} {tv:9.2f} {tf:9.2f} {tv / tf:7.3f} {rss(D, sv):12.6g} {rss(D, sf):12.6g}")
    else:
        why = "not installed" if not fitch else f"skipped above {FITCH_MAX} leaves"
        print(f"{n:6d} {tv:9.2f} {'-':>9s} {'-':>7s} {rss(D, sv):12.6g} {'-':>12s}  (fitch {why})")
    if prev is not None:
        print(f"       time grows as n^{math.log(tv / prev[1]) / math.log(n / prev[0]):.2f} from {prev[0]} to {n}")
    prev = (n, tv)
PYEOF
