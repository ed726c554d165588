#!/usr/bin/python3
"""Travelling-salesman tours of ComputeCubicTSP and ComputeQuarticTSP.

- Up to 11 cities the tour must be optimal: its length is compared with the
  Held-Karp dynamic programme, and it starts with city 1.
- Points on a circle (shuffled) come back in circle order, the optimum.
- k x m unit grids with k*m even come back with the optimum length k*m.
- Every result is a permutation of 1..n.
- With the matrix alone, no segment reversal (2-opt move) of the result is
  strictly shorter, in the same double arithmetic the search uses.
"""
import itertools
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

MARK = "@@"


def held_karp(d):
    n = len(d)
    full = 1 << (n - 1)
    INF = float("inf")
    # best[S][j]: shortest path from city 0 through the set S (cities 1..n-1) ending at j.
    best = [[INF] * n for _ in range(full)]
    for j in range(1, n):
        best[1 << (j - 1)][j] = d[0][j]
    for S in range(1, full):
        for j in range(1, n):
            bj = best[S][j]
            if bj == INF or not S & (1 << (j - 1)):
                continue
            for k in range(1, n):
                if S & (1 << (k - 1)):
                    continue
                T = S | (1 << (k - 1))
                v = bj + d[j][k]
                if v < best[T][k]:
                    best[T][k] = v
    return min(best[full - 1][j] + d[j][0] for j in range(1, n))


def matrix_text(d):
    return "[" + ",".join("[" + ",".join("%.17g" % x for x in row) + "]" for row in d) + "]"


def euclid(pts):
    return [[math.hypot(p[0] - q[0], p[1] - q[1]) for q in pts] for p in pts]


def tour_length(d, t):
    return sum(d[t[i] - 1][t[(i + 1) % len(t)] - 1] for i in range(len(t)))


def two_opt_left(d, t):
    """A strictly improving segment reversal of the tour t, or None."""
    n = len(t)
    P = [None] + t + [t[0]]
    for i1 in range(1, n):
        a, b = P[i1] - 1, P[i1 + 1] - 1
        for i2 in range(i1 + 2, n + 1):
            c, e = P[i2] - 1, P[i2 + 1] - 1
            if d[a][b] + d[c][e] > d[a][c] + d[b][e]:
                return (i1, i2)
    return None


def main():
    opts = oracle_common.options()
    rng = random.Random(29)
    cases = []  # (kind, d, expected optimum or None, call)

    # Exact search: random Euclidean and random integer matrices.
    for n in range(4, 12):
        for rep in range(3):
            if rep < 2:
                d = euclid([(rng.random(), rng.random()) for _ in range(n)])
            else:
                d = [[0] * n for _ in range(n)]
                for i in range(n):
                    for j in range(i + 1, n):
                        d[i][j] = d[j][i] = rng.randint(1, 9)
            call = rng.choice(["ComputeCubicTSP(M)", "ComputeCubicTSP(M, 3)", "ComputeQuarticTSP(M, 2)"])
            cases.append(("exact", d, held_karp(d), call))

    # Circles: the optimum is the polygon's perimeter.
    for n, call in [(12, "ComputeCubicTSP(M)"), (40, "ComputeCubicTSP(M)"), (97, "ComputeCubicTSP(M, 3)"),
                    (25, "ComputeQuarticTSP(M)")]:
        pts = [(math.cos(2 * math.pi * k / n), math.sin(2 * math.pi * k / n)) for k in range(n)]
        order = list(range(n))
        rng.shuffle(order)
        pts = [pts[k] for k in order]
        d = euclid(pts)
        cases.append(("circle", d, n * 2 * math.sin(math.pi / n), call))

    # Grids with an even number of points: optimum k*m.
    for k, m, call in [(3, 4, "ComputeCubicTSP(M)"), (4, 4, "ComputeCubicTSP(M, 4)"),
                       (4, 5, "ComputeCubicTSP(M, 4)"), (6, 6, "ComputeCubicTSP(M, 6)"),
                       (5, 8, "ComputeCubicTSP(M, 6)"), (4, 6, "ComputeQuarticTSP(M, 2)")]:
        pts = [(float(i), float(j)) for i in range(k) for j in range(m)]
        rng.shuffle(pts)
        cases.append(("grid", euclid(pts), float(k * m), call))

    # Random instances: a permutation, and no 2-opt move left after the
    # matrix-only call (which ends with a full local search).
    for n in (12, 30, 60, 150):
        d = euclid([(rng.random(), rng.random()) for _ in range(n)])
        cases.append(("local", d, None, "ComputeCubicTSP(M)"))
        start = list(range(1, n + 1))
        rng.shuffle(start)
        cases.append(("perm", d, None, "ComputeCubicTSP(M, 2, [%s])" % ",".join(map(str, start))))

    script = ["SetRand(29):"]
    for _, d, _, call in cases:
        script.append("M := %s:" % matrix_text(d))
        script.append("printf('%s\\n'); %s;" % (MARK, call))
    lines = oracle_common.run_vorlan(opts, "\n".join(script) + "\n", timeout=600)
    blocks = oracle_common.marked_blocks(lines, MARK)
    checks = oracle_common.Checks()
    checks.check(len(blocks) == len(cases), "one result per case: %d of %d" % (len(blocks), len(cases)))
    for (kind, d, opt, call), text in zip(cases, blocks):
        n = len(d)
        try:
            t = [int(x) for x in text.strip("[]").split(",")]
        except ValueError:
            checks.check(False, "%s n=%d %s: unreadable result %r" % (kind, n, call, text[:200]))
            continue
        label = "%s n=%d %s" % (kind, n, call)
        checks.check(sorted(t) == list(range(1, n + 1)), label + ": not a permutation")
        if sorted(t) != list(range(1, n + 1)):
            continue
        length = tour_length(d, t)
        if opt is not None:
            checks.check(abs(length - opt) <= 1e-9 * max(1.0, opt),
                         "%s: length %.12g, optimum %.12g" % (label, length, opt))
        if kind == "exact":
            checks.check(t[0] == 1, label + ": does not start with city 1")
        if kind == "local":
            checks.check(two_opt_left(d, t) is None, label + ": improving 2-opt move left")

    print("%d passed, %d failed" % (checks.count - len(checks.failures), len(checks.failures)))
    sys.exit(1 if checks.failures else 0)


if __name__ == "__main__":
    main()
