#!/usr/bin/python3
"""Vertex covers and cliques against networkx.

- VertexCover and Clique (branch and bound): the optimum is networkx's
  max_weight_clique(G, weight=None) (a minimum cover has n minus the clique
  number of the complement); the answer must be a cover (a clique), the
  bound must bracket the optimum, and on these small graphs the answer must
  be optimal.
- VertexCover2(G, K): a minimum cover when the optimum is below K, else the
  empty set (the graphs are small enough that the search never runs out of
  time).
- MaxEdgeWeightClique: the heaviest edge-weight sum over networkx's
  find_cliques (weights are not negative, so a maximal clique is heaviest);
  the answer must be a clique of the reported weight, and the heaviest on
  graphs of at most 10 nodes, where every extension is tried.
"""
import os
import random
import sys

import networkx as nx

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402


def graph_text(g, weights=None):
    edges = ",".join(
        f"Edge({weights[(a, b)] if weights else 1},{a + 1},{b + 1})" for a, b in g.edges())
    nodes = ",".join(str(v + 1) for v in range(g.number_of_nodes()))
    return f"Graph(Edges({edges}),Nodes({nodes}))"


def print_set(tag, i, expr, extra):
    return (f"r := {expr}: printf('{tag} {i} %a', {extra}); "
            f"for x in r do printf(' %a', x) od; printf('\\n');\n")


def parse(lines):
    out = {}
    for line in lines:
        f = line.split()
        if len(f) >= 3 and f[0] in ("VC", "CL", "V2", "V2LOW", "MW"):
            out[(f[0], int(f[1]))] = (f[2], [int(x) for x in f[3:]])
    return out


def is_cover(g, s):
    return all(a in s or b in s for a, b in g.edges())


def is_clique(g, s):
    s = list(s)
    return all(g.has_edge(a, b) for i, a in enumerate(s) for b in s[i + 1:])


def main():
    opts = oracle_common.options()
    rng = random.Random(20261214)
    checks = oracle_common.Checks()

    # Unweighted graphs: sizes and densities where both searches have work.
    graphs = []
    for n in (6, 9, 12, 16, 20, 25, 30, 40):
        for p in (0.15, 0.35, 0.6, 0.85):
            graphs.append(nx.gnp_random_graph(n, p, seed=rng.randrange(10 ** 9)))
    graphs.append(nx.petersen_graph())
    graphs.append(nx.cycle_graph(9))
    graphs.append(nx.path_graph(8))
    graphs.append(nx.star_graph(6))

    script = []
    for i, g in enumerate(graphs):
        n = g.number_of_nodes()
        opt_cover = n - nx.max_weight_clique(nx.complement(g), weight=None)[1]
        g.graph["cover"] = opt_cover
        g.graph["clique"] = nx.max_weight_clique(g, weight=None)[1]
        script.append(f"G := {graph_text(g)}:\n")
        script.append(print_set("VC", i, "VertexCover(G)", "VertexCoverLowerBound"))
        script.append(print_set("CL", i, "Clique(G)", "CliqueUpperBound"))
        if n <= 350 and g.number_of_edges() <= 2500:
            script.append(print_set("V2", i, f"VertexCover2(G, {opt_cover + 2})", "0"))
            script.append(print_set("V2LOW", i, f"VertexCover2(G, {opt_cover})", "0"))

    # Weighted graphs for the beam search.
    wgraphs = []
    for n in (4, 6, 8, 10, 10, 12, 15, 20):
        for p in (0.3, 0.6, 0.9):
            g = nx.gnp_random_graph(n, p, seed=rng.randrange(10 ** 9))
            w = {(a, b): rng.randrange(0, 10) for a, b in g.edges()}
            for (a, b), x in w.items():
                g[a][b]["weight"] = x
            wgraphs.append((g, w))
    # Larger graphs, where the beam is full and the fill modes draw random
    # extensions: the answer must still be a clique of the reported weight.
    for n, p in ((40, 0.5), (60, 0.3), (50, 0.7)):
        g = nx.gnp_random_graph(n, p, seed=rng.randrange(10 ** 9))
        w = {(a, b): rng.randrange(0, 100) for a, b in g.edges()}
        for mode in (1, 2, 3):
            wgraphs.append((g, w, mode))
    wgraphs = [x if len(x) == 3 else (x[0], x[1], 1) for x in wgraphs]
    for i, (g, w, mode) in enumerate(wgraphs):
        script.append(f"W := {graph_text(g, w)}: MaxEdgeWeightCliqueMode := {mode}:\n")
        script.append(print_set("MW", i, "MaxEdgeWeightClique(W)", "TotalEdgeWeight"))

    got = parse(oracle_common.run_vorlan(opts, "".join(script), timeout=300))

    for i, g in enumerate(graphs):
        n, opt_cover, omega = g.number_of_nodes(), g.graph["cover"], g.graph["clique"]
        label = f"graph {i} (n={n}, m={g.number_of_edges()})"
        vc = got.get(("VC", i))
        if vc is None:
            checks.report(False, f"{label}: VertexCover", "no answer")
        else:
            bound, s = int(vc[0]), {x - 1 for x in vc[1]}
            checks.report(is_cover(g, s) and bound <= opt_cover == len(s),
                          f"{label}: VertexCover optimal {opt_cover}, bound {bound}",
                          f"size {len(s)}, cover {is_cover(g, s)}")
        cl = got.get(("CL", i))
        if cl is None:
            checks.report(False, f"{label}: Clique", "no answer")
        else:
            bound, s = int(cl[0]), {x - 1 for x in cl[1]}
            checks.report(is_clique(g, s) and len(s) == omega <= bound,
                          f"{label}: Clique optimal {omega}, bound {bound}",
                          f"size {len(s)}, clique {is_clique(g, s)}")
        if ("V2", i) in got or ("V2LOW", i) in got:
            s = {x - 1 for x in got.get(("V2", i), ("", []))[1]}
            low = got.get(("V2LOW", i), ("", [0]))[1]
            checks.report(is_cover(g, s) and len(s) == opt_cover and low == [],
                          f"{label}: VertexCover2 below {opt_cover + 2} and {opt_cover}",
                          f"size {len(s)}, cover {is_cover(g, s)}, below optimum {low}")

    for i, (g, w, mode) in enumerate(wgraphs):
        n = g.number_of_nodes()
        best = max((sum(w.get((a, b), w.get((b, a), 0)) for j, a in enumerate(c) for b in c[j + 1:])
                    for c in nx.find_cliques(g)), default=0)
        label = f"weighted graph {i} (n={n}, m={g.number_of_edges()}, mode {mode})"
        mw = got.get(("MW", i))
        if mw is None:
            checks.report(False, label, "no answer")
            continue
        total, s = int(mw[0]), sorted(x - 1 for x in mw[1])
        weight = sum(w.get((a, b), w.get((b, a), 0)) for j, a in enumerate(s) for b in s[j + 1:])
        ok = is_clique(g, s) and weight == total and total <= best and (n > 10 or total == best)
        checks.report(ok, f"{label}: MaxEdgeWeightClique {total} of best {best}",
                      f"set {s} weighs {weight}, clique {is_clique(g, s)}")

    print(f"{checks.count - len(checks.failures)} passed, {len(checks.failures)} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
