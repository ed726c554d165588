#!/usr/bin/env bash
# Clique on the random graphs users asked about, against networkx's
# find_cliques (the clique number, from all maximal cliques), in this same
# run: G(120, 0.2), G(150, 0.2), G(200, 0.5), G(300, 0.1) and G(300, 0.2),
# each capped at BIGCAP seconds.  "same" compares our clique's size with the
# clique number (the search may stop at a smaller clique when its budget,
# CliqueIterFactor, is spent).
#
# Then vertex cover and clique against networkx's max_weight_clique on
# random graphs G(n, p) for n = 50, 100, 200 and p = 0.1, 0.5, 0.9:
#   Clique (257) on G            vs max_weight_clique(G)              (clique number)
#   VertexCover (255) on G       vs n - max_weight_clique(complement)  (minimum cover)
#   VertexCover2 (256) on G, K = optimum + 1, where the graph fits its limits
#                                 (at most 2500 edges)
# Each run, ours and the peer's, is a process of its own capped at CAP
# seconds; a capped run shows as "cap" and gives no ratio.  Times are wall
# times of the work alone (the graph is built before the clock starts), the
# mean of 20 calls when one takes under 50 ms; the ratio is
# peer/vorlan, so above 1 means vorlan is faster.  "same" compares the
# sizes where both finished.
set -u
build=${1:-build}
vorlan=$build/vorlan
if [ ! -x "$vorlan" ]; then
  echo "vcover.sh: $vorlan not built" >&2
  exit 0
fi
exec /usr/bin/python3 - "$vorlan" "$(dirname "$0")/../lib" <<'EOF'
import subprocess, sys, time

import networkx as nx

vorlan, lib = sys.argv[1], sys.argv[2]
CAP = 10.0  # seconds per run
BIGCAP = 180.0  # seconds per run on the larger graphs


def graph_text(g):
    edges = ",".join(f"Edge(1,{a + 1},{b + 1})" for a, b in g.edges())
    nodes = ",".join(str(v + 1) for v in g.nodes())
    return f"Graph(Edges({edges}),Nodes({nodes}))"


def ours(g, call, cap=CAP):
    script = (f"G := {graph_text(g)}:\n"
              f"t0 := rtime(): r := {call}: t1 := rtime() - t0:\n"
              f"if t1 < 0.05 then t0 := rtime(): for i to 20 do {call} od: t1 := (rtime() - t0) / 20 fi:\n"
              f"printf('RESULT %d %.6f\\n', length(r), t1);\n")
    try:
        p = subprocess.run([vorlan, "-q", "-B", "-l", lib], input=script, capture_output=True,
                           text=True, timeout=cap)
    except subprocess.TimeoutExpired:
        return None, None
    for line in p.stdout.splitlines():
        if line.startswith("RESULT"):
            _, size, t = line.split()
            return int(size), float(t)
    return None, None


# The clique number of the graph on standard input, and the time it took.
PEER = """
import sys, time
import networkx as nx
n = int(sys.stdin.readline())
g = nx.Graph()
g.add_nodes_from(range(n))
for line in sys.stdin:
    a, b = map(int, line.split())
    g.add_edge(a, b)
def omega():
    return %s
t0 = time.perf_counter()
w = omega()
t = time.perf_counter() - t0
if t < 0.05:
    t0 = time.perf_counter()
    for _ in range(20):
        omega()
    t = (time.perf_counter() - t0) / 20
print(w, t)
"""
MAX_WEIGHT = "nx.max_weight_clique(g, weight=None)[1]"
FIND_CLIQUES = "max(len(c) for c in nx.find_cliques(g))"


def peer(g, how=MAX_WEIGHT, cap=CAP):
    inp = f"{g.number_of_nodes()}\n" + "".join(f"{a} {b}\n" for a, b in g.edges())
    try:
        p = subprocess.run(["/usr/bin/python3", "-c", PEER % how], input=inp, capture_output=True,
                           text=True, timeout=cap)
    except subprocess.TimeoutExpired:
        return None, None
    w, t = p.stdout.split()
    return int(w), float(t)


def show(label, mine, theirs, peer_value):
    (size, t), (pv, pt) = mine, theirs
    fmt = lambda x: "cap" if x is None else f"{x * 1e3:9.1f}ms"
    ratio = f"{pt / max(t, 1e-6):8.1f}" if t is not None and pt is not None else "       -"
    same = "-" if size is None or pv is None else ("yes" if size == peer_value(pv) else "NO")
    print(f"{label:34s} {fmt(t):>11s} {fmt(pt):>11s} {ratio} {same:>5s}")


print(f"Clique against find_cliques; BIGCAP = {BIGCAP:g} s per run; ratio = peer time / vorlan time")
print(f"{'case':34s} {'vorlan':>11s} {'networkx':>11s} {'ratio':>8s} {'same':>5s}")
for n, p in ((120, 0.2), (150, 0.2), (200, 0.5), (300, 0.1), (300, 0.2)):
    g = nx.gnp_random_graph(n, p, seed=1000 * n + int(p * 10))
    show(f"Clique      n={n} p={p} m={g.number_of_edges()}", ours(g, "Clique(G)", BIGCAP),
         peer(g, FIND_CLIQUES, BIGCAP), lambda w: w)
    sys.stdout.flush()
print()
print(f"CAP = {CAP:g} s per run; ratio = peer time / vorlan time")
print(f"{'case':34s} {'vorlan':>11s} {'networkx':>11s} {'ratio':>8s} {'same':>5s}")
for n in (50, 100, 200):
    for p in (0.1, 0.5, 0.9):
        g = nx.gnp_random_graph(n, p, seed=1000 * n + int(p * 10))
        m = g.number_of_edges()
        tag = f"n={n} p={p} m={m}"
        omega = peer(g)
        show(f"Clique      {tag}", ours(g, "Clique(G)"), omega, lambda w: w)
        cover = peer(nx.complement(g))
        show(f"VertexCover {tag}", ours(g, "VertexCover(G)"), cover, lambda w: n - w)
        if m <= 2500 and cover[0] is not None:
            k = n - cover[0] + 1
            show(f"VertexCover2 {tag}", ours(g, f"VertexCover2(G, {k})"), cover, lambda w: n - w)
        sys.stdout.flush()
EOF
