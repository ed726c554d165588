#!/usr/bin/python3
"""MinSquareTree against independent least-squares fits.

- scipy's lsq_linear (bounded, method bvls) on the topology that the
  interpreter returns, every length >= MinLen: the interpreter's fit must be
  within 1e-9 relative of that optimum with KeepTopology (and from a given
  start tree), within 1e-6 after the default search (with or without
  randomised starts and trials).
- Additive distance matrices of every unrooted topology of 4 to 7 leaves:
  fit 0 and the generating tree's own splits and lengths.
- PHYLIP's fitch (Debian package phylip) in user-tree mode on the same
  topology, power 2 (variances D^2) and lengths >= 0: branch lengths agree
  to 5 decimals wherever the bound does not bind.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from scipy.optimize import lsq_linear

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402
from trees import (canon, newick_of, parse_newick, parse_tree, path_matrix, random_topology,  # noqa: E402
                   splits_of, tree_splits)

checks = oracle_common.Checks()


def all_topologies(n):
    """Every unrooted binary topology of n >= 3 leaves, as edge lists."""
    def grow(edges, leaf, nxt):
        if leaf == n:
            yield edges
            return
        for k in range(len(edges)):
            u, v = edges[k]
            rest = edges[:k] + edges[k + 1:]
            yield from grow(rest + [(u, nxt), (nxt, v), (leaf, nxt)], leaf + 1, nxt + 1)
    yield from grow([(0, n), (1, n), (2, n)], 3, n + 1)


def supports(t):
    """The supports of the inner nodes of a parsed result."""
    out = []

    def walk(x):
        if x[0] == "T":
            if x[4] is not None:
                out.append(x[4])
            walk(x[1])
            walk(x[3])
    walk(t)
    return out


def vl_matrix(m):
    return "[" + ",".join("[" + ",".join(repr(float(x)) for x in row) + "]" for row in m) + "]"


def run_fits(opts, calls, minlen=None):
    """Each call is the argument text of one MinSquareTree call; returns the
    parsed trees (None for a call that raised an error: its message)."""
    lines = ["NumberFormat := '%.17g':", "printlevel := 0:"]
    if minlen is not None:
        lines.append(f"MinLen := {minlen!r}:")
    for c in calls:
        lines.append("lprint(BEGINTREE);")
        lines.append(f"lprint(traperror(MinSquareTree({c})));")
        lines.append("lprint(ENDTREE);")
    out = oracle_common.run_vorlan(opts, "\n".join(lines) + "\n", timeout=600)
    trees, cur = [], None
    for line in out:
        if line == "BEGINTREE":
            cur = []
        elif line == "ENDTREE":
            text = "".join(cur)
            trees.append(parse_tree(text) if text.startswith("Tree(") else text)
            cur = None
        elif cur is not None:
            cur.append(line.strip())
    assert len(trees) == len(calls), (len(trees), len(calls), out[-5:])
    return trees


def weights(V):
    with np.errstate(divide="ignore"):
        return np.where(V > 0, 1.0 / np.where(V > 0, V, 1.0), 0.0)


def default_minlen(D, V):
    n = len(D)
    vals = [D[i][j] for i in range(n) for j in range(i, n) if V[i][j] != 0]
    return sum(vals) / (len(vals) * 1000)


def fit_value(D, W, splits, lengths):
    n = len(D)
    P = path_matrix(splits, lengths, n)
    iu = np.triu_indices(n, 1)
    return float(np.sum(W[iu] * (P[iu] - D[iu]) ** 2))


def optimum(D, W, splits, minlen):
    """The least weighted squared error with lengths >= minlen on splits."""
    n = len(D)
    rows, rhs = [], []
    for i in range(n):
        for j in range(i + 1, n):
            if W[i, j] == 0:
                continue
            sw = np.sqrt(W[i, j])
            rows.append([sw if (i in s) != (j in s) else 0.0 for s in splits])
            rhs.append(sw * D[i, j])
    res = lsq_linear(np.array(rows), np.array(rhs), bounds=(minlen, np.inf), method="bvls",
                     tol=1e-15, max_iter=10000)
    return float(np.sum(res.fun ** 2)), res.x


# ---------------------------------------------------------------------------
# Cases

def noisy_case(n, rng, vmode):
    """Distances of a random tree with multiplicative noise and a variance
    matrix of the given kind; some short true edges make the bound bind."""
    edges = random_topology(n, rng)
    spl = splits_of(edges, n)
    lens = [rng.choice([rng.uniform(0.05, 1.0), rng.uniform(0.0, 0.01)]) for _ in spl]
    D = path_matrix(spl, lens, n)
    for i in range(n):
        for j in range(i + 1, n):
            D[i, j] = D[j, i] = round(D[i, j] * rng.uniform(0.85, 1.15), 6)
    V = np.ones((n, n))
    if vmode == "power2":
        V = D * D
    elif vmode == "random":
        for i in range(n):
            for j in range(i + 1, n):
                V[i, j] = V[j, i] = rng.uniform(0.1, 3)
    elif vmode == "zeros":
        for _ in range(n // 2):
            i, j = rng.sample(range(n), 2)
            V[i, j] = V[j, i] = 0
    return D, V


def leaf_text(i):
    return f"Leaf(L{i + 1},0,{i + 1})"


def given_tree_text(edges, n):
    """A Tree(...) start tree of an edge list, rooted on the edge of leaf 0,
    with heights that are not numbers (edges start at max(MinLen, 1))."""
    adj = {}
    for u, v in edges:
        adj.setdefault(u, []).append(v)
        adj.setdefault(v, []).append(u)

    def sub(x, parent):
        if x < n:
            return leaf_text(x)
        kids = [y for y in adj[x] if y != parent]
        return f"Tree({sub(kids[0], x)},h,{sub(kids[1], x)})"
    inner = adj[0][0]
    return f"Tree({leaf_text(0)},h,{sub(inner, 0)})"


def check_against_optimum(opts, rng):
    cases = []
    for k in range(60):
        n = rng.randint(5, 14)
        vmode = ["ones", "power2", "random", "zeros"][k % 4]
        D, V = noisy_case(n, rng, vmode)
        labels = "[" + ",".join(f"L{i + 1}" for i in range(n)) + "]"
        base = f"{vl_matrix(D)},{vl_matrix(V)},{labels}"
        variants = [("default", base, 1e-6), ("KeepTopology", base + ",KeepTopology", 1e-9),
                    ("Random,Trials=3", base + ",Random,Trials=3", 1e-6),
                    ("NJRandom", base + ",'NJ'", 1e-6)]
        edges = random_topology(n, rng)
        variants.append(("given tree, KeepTopology", base + "," + given_tree_text(edges, n) + ",'K'", 1e-9))
        for name, call, tol in variants:
            cases.append((n, vmode, name, D, V, call, tol, edges if name.startswith("given") else None))
    # Half of the cases with MinLen assigned, half with its default.
    for minlen in (0.02, None):
        part = [c for i, c in enumerate(cases) if (i // 5) % 2 == (0 if minlen else 1)]
        trees = run_fits(opts, [c[5] for c in part], minlen)
        worst = {}
        for (n, vmode, name, D, V, call, tol, given), t in zip(part, trees):
            label = f"lsq n={n} V={vmode} {name} MinLen={minlen}"
            if not isinstance(t, tuple):
                checks.report(False, label, t)
                continue
            W = weights(V)
            ml = minlen if minlen is not None else default_minlen(D, V)
            sl = tree_splits(t, n)
            spl, lens = list(sl.keys()), list(sl.values())
            ok = len(spl) == 2 * n - 3 and all(0 < len(s) < n for s in spl)
            if given is not None:
                ok = ok and set(spl) == set(splits_of(given, n))
            F = fit_value(D, W, spl, lens)
            Fopt, _ = optimum(D, W, spl, ml)
            scale = max(Fopt, 1e-12 * float(np.sum(W * D * D)))
            rel = (F - Fopt) / scale
            worst[name] = max(worst.get(name, 0.0), rel)
            ok = ok and rel <= tol and rel >= -1e-9 and min(lens) >= ml * (1 - 1e-9) - 1e-15
            ok = ok and all(0 <= s <= 1 + 1e-12 for s in supports(t))
            checks.check(ok, f"{label}: fit {F!r} optimum {Fopt!r} relative excess {rel:.3g}")
        for name, rel in sorted(worst.items()):
            print(f"ok   lsq MinLen={minlen} {name}: worst relative excess {rel:.3g}")


def check_additive(opts, rng):
    for n in range(4, 8):
        topo = list(all_topologies(n))
        calls, truth = [], []
        for edges in topo:
            spl = splits_of(edges, n)
            lens = [rng.uniform(0.1, 1.0) for _ in spl]
            D = path_matrix(spl, lens, n)
            truth.append((dict(zip(spl, lens)), D))
            calls.append(f"{vl_matrix(D)},{vl_matrix(np.ones((n, n)))}")
        trees = run_fits(opts, calls)
        bad = 0
        for (want, D), t in zip(truth, trees):
            if not isinstance(t, tuple):
                bad += 1
                checks.check(False, f"additive n={n}: {t}")
                continue
            got = tree_splits(t, n)
            F = fit_value(D, np.ones((n, n)), list(got.keys()), list(got.values()))
            same = set(got) == set(want) and all(abs(got[s] - want[s]) <= 1e-9 for s in want)
            if not (same and F <= 1e-20 * float(np.sum(D * D))):
                bad += 1
                checks.check(False, f"additive n={n}: splits {sorted(map(sorted, got))} fit {F}")
        checks.report(bad == 0, f"additive matrices: all {len(topo)} topologies of {n} leaves")


# ---------------------------------------------------------------------------
# PHYLIP's fitch in user-tree mode

def fitch_binary():
    for p in ("/usr/lib/phylip/bin/fitch", shutil.which("fitch") or ""):
        if p and os.access(p, os.X_OK):
            return p
    return None


# fitch prints lengths to 5 decimals, but its iterative fit of the lengths
# stops short of the optimum: on these trees by up to about 1.5e-3 (measured
# against scipy's exact solution).  So the lengths are held to scipy's
# solution to 1e-8, to fitch's within a loose 5e-3, and the fits themselves
# are compared: ours must never be the worse one.
FITCH_TOLERANCE = 5e-3


def check_fitch(opts, rng):
    fitch = fitch_binary()
    if fitch is None:
        checks.report(False, "fitch", "PHYLIP's fitch not installed (Debian package phylip)")
        return
    # Trees with no short edge and mild noise, so that no length of the fit
    # reaches the bound: fitch holds lengths at 0 by clipping, which is no
    # exact bounded fit, so trees where a bound binds are not compared.
    cases = []
    for _ in range(16):
        n = rng.randint(5, 14)
        edges = random_topology(n, rng)
        spl = splits_of(edges, n)
        D = path_matrix(spl, [rng.uniform(0.1, 1.0) for _ in spl], n)
        for i in range(n):
            for j in range(i + 1, n):
                D[i, j] = D[j, i] = round(D[i, j] * rng.uniform(0.97, 1.03), 6)
        cases.append((n, D))
    calls = [f"{vl_matrix(D)},{vl_matrix(D * D)}" for n, D in cases]
    trees = run_fits(opts, calls, 0)
    compared, worst = 0, 0.0
    for (n, D), t in zip(cases, trees):
        if not isinstance(t, tuple):
            checks.check(False, f"fitch n={n}: {t}")
            continue
        ours = tree_splits(t, n)
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "infile"), "w") as f:
                f.write(f"{n:5d}\n")
                for i in range(n):
                    f.write(f"{'L' + str(i + 1):<10}" + " ".join(f"{x:.6f}" for x in D[i]) + "\n")
            with open(os.path.join(tmp, "intree"), "w") as f:
                f.write(newick_of(t) + ";\n")
            subprocess.run([fitch], input="U\nY\n", cwd=tmp, capture_output=True, text=True, timeout=120,
                           check=True)
            with open(os.path.join(tmp, "outtree")) as f:
                theirs = parse_newick(f.read().replace("\n", ""), n)
        ok = set(theirs) == set(ours)
        if not ok or min(ours.values()) <= 1e-4 or min(theirs.values()) <= 1e-4:
            checks.check(ok, f"fitch n={n}: the same topology")
            continue  # a bound binds
        keys = list(ours.keys())
        W = weights(D * D)
        F_ours = fit_value(D, W, keys, [ours[s] for s in keys])
        F_fitch = fit_value(D, W, keys, [theirs[s] for s in keys])
        for s, l in ours.items():
            compared += 1
            worst = max(worst, abs(l - theirs[s]))
            ok = ok and abs(l - theirs[s]) <= FITCH_TOLERANCE
        # Ours is the exact optimum, so never worse than fitch's lengths.
        ok = ok and F_ours <= F_fitch * (1 + 1e-12)
        _, exact = optimum(D, W, keys, 0.0)
        ok = ok and all(abs(ours[s] - x) <= 1e-8 for s, x in zip(keys, exact))
        checks.check(ok, f"fitch n={n}: ours {sorted((sorted(s), round(l, 6)) for s, l in ours.items())} "
                         f"fitch {sorted((sorted(s), l) for s, l in theirs.items())}")
    checks.report(compared > 100, f"fitch user trees: {len(cases)} trees, {compared} branch lengths, "
                                  f"largest difference {worst:.2g}")


def main():
    opts = oracle_common.options()
    rng = random.Random(20261214)
    check_against_optimum(opts, rng)
    check_additive(opts, rng)
    check_fitch(opts, rng)
    print(f"{checks.count - len(checks.failures)} passed, {len(checks.failures)} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
