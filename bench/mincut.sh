#!/usr/bin/env bash
# Minimum cut of a random connected graph of 1000 nodes and 10^4 edges
# (integer weights 1..9) by MinimumCut (100 trials) against networkx's
# stoer_wagner on the same graph, in this run: both values and the time
# ratio vorlan/networkx (processor seconds of the cut alone).
set -u
build=${1:-build}
vorlan=$build/vorlan
if [ ! -x "$vorlan" ]; then
  echo "mincut.sh: $vorlan not built" >&2
  exit 0
fi
exec /usr/bin/python3 - "$vorlan" "$(dirname "$0")/../lib" <<'PYEOF'
import random, subprocess, sys, time
import networkx as nx

vorlan, lib = sys.argv[1], sys.argv[2]
rng = random.Random(5)
n, m = 1000, 10000
order = list(range(1, n + 1))
rng.shuffle(order)
E = set()
for k in range(1, n):
    a, b = order[k], order[rng.randrange(k)]
    E.add((min(a, b), max(a, b)))
while len(E) < m:
    a, b = rng.sample(range(1, n + 1), 2)
    E.add((min(a, b), max(a, b)))
E = [(rng.randint(1, 9), a, b) for a, b in sorted(E)]
g = nx.Graph()
g.add_nodes_from(range(1, n + 1))
for w, a, b in E:
    g.add_edge(a, b, weight=w)
t = time.process_time()
sw = nx.stoer_wagner(g)[0]
tsw = time.process_time() - t
script = ("G := Graph(Edges(%s), Nodes(seq(i, i = 1..%d))):\n" % (",".join("Edge(%d,%d,%d)" % e for e in E), n) +
          "SetRand(1): t0 := time(): r := MinimumCut(G): printf('%.3f %a\\n', time() - t0, r[1]);\n")
out = subprocess.run([vorlan, "-q", "-B", "-l", lib], input=script.encode(), capture_output=True,
                     check=True).stdout.decode().split()
tv, value = float(out[0]), float(out[1])
print("min cut, %d nodes, %d edges: vorlan %.3f s value %g; networkx stoer_wagner %.3f s value %g" % (n, m, tv, value, tsw, sw))
print("  time ratio vorlan/networkx %.4f, values %s" % (tv / tsw, "agree" if abs(value - sw) < 1e-9 else "DIFFER"))
PYEOF
