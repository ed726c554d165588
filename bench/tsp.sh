#!/usr/bin/env bash
# Travelling-salesman tours on random uniform points in the unit square,
# against the Beardwood-Halton-Hammersley estimate 0.7124*sqrt(n*A) of the
# optimum and against networkx's Christofides and simulated-annealing tours
# on the same points, all in this run.  Times are processor seconds of the
# tour computation alone (the distance matrix is built before the clock
# starts, for every program).
#
# n = 1000 and n = 2499, the largest problem the built-ins take (they
# refuse more than 2499 cities, so 5000 points cannot be run).  networkx's
# Christofides is capped: on 2499 points it is stopped after 45 seconds and
# reported as such.  The whole run takes about two minutes.
set -u
build=${1:-build}
vorlan=$build/vorlan
if [ ! -x "$vorlan" ]; then
  echo "tsp.sh: $vorlan not built" >&2
  exit 0
fi
exec /usr/bin/python3 - "$vorlan" "$(dirname "$0")/../lib" <<'PYEOF'
import math, multiprocessing as mp, random, subprocess, sys, time
import networkx as nx

vorlan, lib = sys.argv[1], sys.argv[2]
CHRISTOFIDES_CAP = 45  # seconds


def ours(pts, calls):
    """(seconds, tour) of each call, the matrix built in the language first."""
    n = len(pts)
    s = ["x := [%s]:" % ",".join("%.17g" % p[0] for p in pts),
         "y := [%s]:" % ",".join("%.17g" % p[1] for p in pts),
         "M := [seq([seq(sqrt((x[i]-x[j])^2+(y[i]-y[j])^2), j=1..%d)], i=1..%d)]:" % (n, n)]
    for c in calls:
        s.append("SetRand(1): t0 := time(): r := %s: printf('T %%.3f\\n', time()-t0): printf('R %%a\\n', r);" % c)
    out = subprocess.run([vorlan, "-q", "-B", "-l", lib], input="\n".join(s).encode(),
                         capture_output=True, check=True).stdout.decode()
    res, cur = [], None
    for line in out.replace("\n", " ").split("T ")[1:]:
        t, r = line.split("R ", 1)
        res.append((float(t), [int(v) for v in r.strip().strip("[]").split(",")]))
    return res


def graph(pts):
    g = nx.complete_graph(len(pts))
    for i, j in g.edges:
        g[i][j]["weight"] = math.hypot(pts[i][0] - pts[j][0], pts[i][1] - pts[j][1])
    return g


def length(pts, t):
    return sum(math.hypot(pts[t[k] - 1][0] - pts[t[k - 1] - 1][0], pts[t[k] - 1][1] - pts[t[k - 1] - 1][1])
               for k in range(len(t)))


def christofides(pts, q):
    g = graph(pts)
    t = time.process_time()
    c = nx.approximation.christofides(g)
    q.put((time.process_time() - t, [v + 1 for v in c[:-1]]))


def run(n, passes):
    rng = random.Random(n)
    pts = [(rng.random(), rng.random()) for _ in range(n)]
    bhh = 0.7124 * math.sqrt(n * 1.0)
    calls = [("ComputeCubicTSP(M)", "vorlan, 1 pass (nearest neighbour)")]
    if passes > 1:
        calls.append(("ComputeCubicTSP(M, %d)" % passes, "vorlan, %d passes (random starts)" % passes))
    mine = []
    for (sec, tour), (_, what) in zip(ours(pts, [c for c, _ in calls]), calls):
        assert sorted(tour) == list(range(1, n + 1))
        mine.append((what, sec, length(pts, tour)))
    peers = []
    g = graph(pts)
    t = time.process_time()
    c = nx.approximation.simulated_annealing_tsp(g, "greedy", seed=1)
    peers.append(("networkx simulated annealing", time.process_time() - t, length(pts, [v + 1 for v in c[:-1]])))
    q = mp.Queue()
    p = mp.Process(target=christofides, args=(pts, q))
    p.start()
    p.join(CHRISTOFIDES_CAP)
    if p.is_alive():
        p.terminate()
        p.join()
        peers.append(("networkx Christofides", None, None))
    else:
        sec, tour = q.get()
        peers.append(("networkx Christofides", sec, length(pts, tour)))
    print("n = %d uniform points, BHH estimate 0.7124*sqrt(n) = %.4f" % (n, bhh))
    for what, sec, ln in mine + peers:
        if sec is None:
            print("  %-38s capped: not done within %d s" % (what, CHRISTOFIDES_CAP))
        else:
            print("  %-38s %8.2f s  length %9.4f  length/BHH %.4f" % (what, sec, ln, ln / bhh))
    for what, sec, ln in mine:
        for pwhat, psec, pln in peers:
            if psec is not None:
                print("  %s vs %s: length ratio %.4f, time ratio %.3f" % (what, pwhat, ln / pln, sec / psec))


run(1000, 5)
run(2499, 1)
PYEOF
