#!/usr/bin/python3
"""Minimum cuts of MinimumCut against networkx.

- The cut value equals networkx's stoer_wagner value on random connected
  weighted graphs of 9 to 60 nodes (contraction, 100 trials, fixed seed),
  on graphs with all weights 0 (every edge counts 1) and on integer, float
  and half-integer weights.
- Up to 8 nodes the whole answer is exact: the two sides equal a brute
  force over every division, keeping the first lowest value in the order
  of the division counter and, among equal values, the more balanced one.
"""
import os
import random
import re
import sys

import networkx as nx

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

MARK = "@@"


def random_graph(rng, n, p, weight):
    """A connected graph on the node values 1..n (a random spanning tree plus
    random extra edges), as a list of (w, a, b)."""
    order = list(range(1, n + 1))
    rng.shuffle(order)
    edges = set()
    for k in range(1, n):
        a, b = order[k], order[rng.randrange(k)]
        edges.add((min(a, b), max(a, b)))
    for a in range(1, n + 1):
        for b in range(a + 1, n + 1):
            if rng.random() < p:
                edges.add((a, b))
    return [(weight(), a, b) for a, b in sorted(edges)]


def graph_text(nodes, edges):
    es = ",".join("Edge(%s,%d,%d)" % (repr(w) if isinstance(w, float) else str(w), a, b) for w, a, b in edges)
    return "Graph(Edges(%s), Nodes(%s))" % (es, ",".join(map(str, nodes)))


def brute_force(nodes, edges):
    """(value, side0, side1) as the exact stage finds it."""
    n = len(nodes)
    idx = {v: i for i, v in enumerate(sorted(nodes))}
    zero = all(w == 0 for w, _, _ in edges)
    best = None
    last = (1 << (n - 1)) - 1
    for mask in range(0 if n == 1 else 1, last + 1):
        side = [0] + [(mask >> (c - 1)) & 1 for c in range(1, n)]
        value = sum((1 if zero else w) for w, a, b in edges if side[idx[a]] != side[idx[b]])
        n1 = sum(side)
        bal = abs(n1 - (n - n1))
        if best is None or value < best[0] or (value == best[0] and bal < best[1]):
            best = (value, bal, side)
    value, _, side = best
    s = sorted(nodes)
    return value, [s[i] for i in range(n) if side[i] == 0], [s[i] for i in range(n) if side[i] == 1]


def stoer_wagner(nodes, edges):
    g = nx.Graph()
    g.add_nodes_from(nodes)
    zero = all(w == 0 for w, _, _ in edges)
    for w, a, b in edges:
        w = 1 if zero else w
        if g.has_edge(a, b):
            g[a][b]["weight"] += w
        else:
            g.add_edge(a, b, weight=w)
    return nx.stoer_wagner(g)[0]


def parse(text):
    m = re.fullmatch(r"\[(.*?), Nodes\((.*?)\), Nodes\((.*?)\)\]", text)
    if not m:
        return None
    ints = lambda s: [int(x) for x in s.split(",")] if s else []
    return float(m.group(1)), ints(m.group(2)), ints(m.group(3))


def main():
    opts = oracle_common.options()
    rng = random.Random(274)
    cases = []
    weights = [lambda: rng.randint(1, 9), lambda: rng.randint(0, 4) / 2, lambda: round(rng.uniform(0.1, 5), 3),
               lambda: 0]
    for n in range(1, 9):
        for rep in range(4):
            cases.append(("exact", list(range(1, n + 1)), random_graph(rng, n, 0.4, weights[rep])))
    for n, p in [(9, 0.4), (12, 0.3), (20, 0.2), (30, 0.15), (45, 0.1), (60, 0.08)]:
        for rep in range(4):
            cases.append(("contract", list(range(1, n + 1)), random_graph(rng, n, p, weights[rep])))
    # Two dense clusters joined by light edges: the cut between them.
    nodes = list(range(1, 25))
    edges = [(3, a, b) for a in range(1, 13) for b in range(a + 1, 13)]
    edges += [(3, a, b) for a in range(13, 25) for b in range(a + 1, 25)]
    edges += [(1, 2, 15), (1, 7, 20)]
    cases.append(("contract", nodes, edges))

    script = ["SetRand(274):"]
    for _, nodes, edges in cases:
        script.append("printf('%s\\n'); MinimumCut(%s);" % (MARK, graph_text(nodes, edges)))
    lines = oracle_common.run_vorlan(opts, "\n".join(script) + "\n", timeout=600)
    blocks = oracle_common.marked_blocks(lines, MARK)

    checks = oracle_common.Checks()
    checks.check(len(blocks) == len(cases), "one result per case: %d of %d" % (len(blocks), len(cases)))
    for (kind, nodes, edges), text in zip(cases, blocks):
        label = "%s n=%d m=%d" % (kind, len(nodes), len(edges))
        r = parse(text)
        if r is None:
            checks.check(False, "%s: unreadable %r" % (label, text[:200]))
            continue
        value, s0, s1 = r
        checks.check(sorted(s0 + s1) == sorted(nodes) and s0 and s0[0] == min(nodes),
                     "%s: sides %s %s do not divide the nodes" % (label, s0, s1))
        if len(nodes) > 1:
            sw = stoer_wagner(nodes, edges)
            checks.check(abs(value - sw) <= 1e-9 * max(1, sw), "%s: value %r, stoer_wagner %r" % (label, value, sw))
        if kind == "exact":
            bv, b0, b1 = brute_force(nodes, edges)
            checks.check(abs(value - bv) <= 1e-12 and s0 == b0 and s1 == b1,
                         "%s: %r, brute force %r" % (label, (value, s0, s1), (bv, b0, b1)))
    print("%d passed, %d failed" % (checks.count - len(checks.failures), len(checks.failures)))
    sys.exit(1 if checks.failures else 0)


if __name__ == "__main__":
    main()
