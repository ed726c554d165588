#!/usr/bin/python3
"""The cover and clique searches keep their answers.

A fixed corpus of graphs (random G(n, p) for several n and p, drawn from
seeded generators, and small named graphs) goes through Clique, VertexCover,
VertexCover2 and MaxEdgeWeightClique, with the bounds and weights they assign,
some tuning factors, and the trace lines of the searches at high print
levels (which show every step, branching clique and bound of the search).
Everything printed must equal vcover_corpus.expected, which a build known to
be right printed for the same script: a faster search must take the same
steps and give the same answers.

To write the expected file again with a trusted build:
    VCOVER_CORPUS_WRITE=1 /usr/bin/python3 test_vcover_corpus.py \\
        --vorlan TRUSTED --lib lib --build build
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vcover_corpus.expected")


def gnp(n, p, rng):
    return [(a, b) for a in range(n) for b in range(a + 1, n) if rng.random() < p]


def graph_text(n, edges, weights=None):
    body = ",".join(f"Edge({weights[i] if weights else 1},{a + 1},{b + 1})"
                    for i, (a, b) in enumerate(edges))
    nodes = ",".join(str(v + 1) for v in range(n))
    return f"Graph(Edges({body}),Nodes({nodes}))"


def petersen(k=1):
    ring = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 0), (0, 5), (1, 6), (2, 7), (3, 8), (4, 9),
            (5, 7), (7, 9), (9, 6), (6, 8), (8, 5)]
    return 10 * k, [(a + 10 * c, b + 10 * c) for c in range(k) for a, b in ring]


def named_graphs():
    """Small graphs whose shapes start each rule of the searches."""
    def cycle(n):
        return n, [(i, (i + 1) % n) for i in range(n)]

    def path(n):
        return n, [(i, i + 1) for i in range(n - 1)]

    def complete(n):
        return n, [(a, b) for a in range(n) for b in range(a + 1, n)]

    return [
        ("petersen", *petersen()),
        ("cycle7", *cycle(7)),
        ("cycle9", *cycle(9)),
        ("cycle4", *cycle(4)),
        ("path8", *path(8)),
        ("star6", 7, [(0, i) for i in range(1, 7)]),
        ("complete5", *complete(5)),
        ("complete5 less an edge", 5, complete(5)[1][1:]),
        ("no edges", 3, []),
        ("triangle with a pendant", 4, [(0, 1), (1, 2), (0, 2), (2, 3)]),
        ("bipartite 3x4", 7, [(a, b) for a in range(3) for b in range(3, 7)]),
        ("wheel 7", 8, [(0, i) for i in range(1, 8)] + [(i, i % 7 + 1) for i in range(1, 8)]),
        ("twins", 6, [(0, 2), (0, 3), (1, 2), (1, 3), (2, 4), (3, 5), (4, 5)]),
        ("three petersens", *petersen(3)),
    ]


def random_graphs():
    rng = random.Random(20270105)
    out = []
    for n in (8, 12, 16, 20, 25, 30, 35, 40, 50, 60, 70):
        for p in (0.1, 0.2, 0.3, 0.5, 0.7, 0.9):
            for s in range(3):
                out.append((f"G({n},{p}) #{s}", n, gnp(n, p, rng)))
    for n, p in ((90, 0.2), (100, 0.3)):
        out.append((f"G({n},{p})", n, gnp(n, p, rng)))
    return out


def corpus_script():
    rng = random.Random(7)
    lines = []
    graphs = named_graphs() + random_graphs()
    for i, (label, n, edges) in enumerate(graphs):
        m = len(edges)
        weights = [rng.randrange(0, 20) for _ in edges]
        lines.append(f"printf('== {label}\\n');\n")
        lines.append(f"G := {graph_text(n, edges)}:\n")
        lines.append("Clique(G), CliqueUpperBound;\n")
        lines.append("C := VertexCover(G): C, VertexCoverLowerBound;\n")
        if n <= 40:
            lines.append("VertexCover2(G, length(C) + 1); VertexCover2(G, length(C));\n")
        lines.append(f"W := {graph_text(n, edges, weights)}: "
                     f"MaxEdgeWeightCliqueMode := {1 + i % 3}:\n")
        lines.append("MaxEdgeWeightClique(W), TotalEdgeWeight;\n")
        # Other budgets, and the trace lines, on some graphs.
        if i % 7 == 3 and m > 0 and n <= 50:
            for f in (0, 0.3, 2.5):
                lines.append(f"CliqueIterFactor := {f}: VertexCoverIterFactor := {f}:\n")
                lines.append("Clique(G), CliqueUpperBound; VertexCover(G), VertexCoverLowerBound;\n")
            lines.append("CliqueIterFactor := 1: VertexCoverIterFactor := 1:\n")
        if n <= 16 and i % 5 == 0:
            lines.append("printlevel := 15: Clique(G): VertexCover(G): printlevel := 1:\n")
        elif 20 <= n <= 40 and i % 9 == 0:
            lines.append("printlevel := 14: Clique(G): VertexCover(G): printlevel := 1:\n")
        if i % 11 == 0:
            lines.append("printlevel := 5: MaxEdgeWeightClique(W): printlevel := 1:\n")
    lines.append("printf('== end\\n');\n")
    return "".join(lines), len(graphs)


def blocks(lines):
    """The output of each graph, by its label."""
    out, label = {}, None
    for line in lines:
        if line.startswith("== "):
            label = line[3:]
            out[label] = []
        elif label is not None:
            out[label].append(line)
    return out


def main():
    opts = oracle_common.options(required=("vorlan", "lib"))
    script, count = corpus_script()
    got = oracle_common.run_vorlan(opts, script, timeout=600)
    if os.environ.get("VCOVER_CORPUS_WRITE"):
        with open(EXPECTED, "w") as f:
            f.write("\n".join(got) + "\n")
        print(f"wrote {EXPECTED}: {count} graphs, {len(got)} lines")
        return 0
    with open(EXPECTED) as f:
        want = f.read().splitlines()
    checks = oracle_common.Checks()
    have, expect = blocks(got), blocks(want)
    checks.check(len(expect) == count + 1, f"the expected file holds {len(expect)} blocks, "
                 f"the corpus {count} graphs and the end")
    same = oracle_common.Group(checks, "graphs answered and traced as stored")
    for label, lines in expect.items():
        mine = have.get(label)
        if mine == lines:
            same.check(True, "")
            continue
        first = next((k for k in range(min(len(lines), len(mine or []))) if lines[k] != mine[k]),
                     min(len(lines), len(mine or [])))
        same.check(False, f"{label}: line {first + 1} differs: expected "
                          f"{lines[first] if first < len(lines) else '(end)'!r}, got "
                          f"{mine[first] if mine and first < len(mine) else '(end)'!r}")
    same.done()
    oracle_common.finish(checks, "vcover corpus")
    return 0


if __name__ == "__main__":
    sys.exit(main())
