#!/usr/bin/python3
"""N-body embeddings of NBody against classical scaling (numpy).

- Points drawn in k dimensions, unit weights and no chain term: the
  potential is about 0 (relative to the sum of the squared distances) and the normalised coordinates equal the classical
  scaling of the distances, normalised the same way, to 1e-6; with one or
  two extra dimensions to squeeze out as well, and with a start given in
  inipos.
- The default convergence limit gives the same to 1e-4 of the spread.
- A configuration of more than 2000 unknowns in the final phase of the
  iteration (the full Newton step beyond the solver's size) still
  converges.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402
import nbody_common as nb  # noqa: E402

MARK = "@@"
# The default tuning with the convergence limit and the per-point limit of
# the Newton steps 1/3000 and 1/600 of the defaults: the steps then run
# until the fit is exact to rounding.
DEFAULTS = "NBody_Parameters := [0.0207443, 7020, 31.8724, 9082300, 0.000216352, 62390100, 0.00202242, 0.664765]:"
TIGHT = "NBody_Parameters := [0.0207443, 7020, 0.01, 9082300, 0.000216352, 62390100, 0.00202242, 0.001]:"


def main():
    opts = oracle_common.options()
    rng = np.random.default_rng(310)
    cases = []  # (label, points, k1, k2, inipos, tight)
    for n, k in [(5, 1), (6, 2), (9, 2), (12, 3), (20, 3), (30, 2), (15, 4)]:
        cases.append(("n=%d k=%d" % (n, k), rng.uniform(-3, 3, (n, k)), k, k, False, True))
    for n, k, extra in [(8, 2, 1), (14, 2, 2), (10, 3, 1)]:
        cases.append(("n=%d k=%d squeezed from %d" % (n, k, k + extra), rng.uniform(-3, 3, (n, k)), k + extra, k,
                      False, True))
    P = rng.uniform(-3, 3, (10, 2))
    cases.append(("n=10 k=2 with inipos", P, 2, 2, True, True))
    for n, k in [(10, 2), (25, 3)]:
        cases.append(("n=%d k=%d default limit" % (n, k), rng.uniform(-3, 3, (n, k)), k, k, False, False))

    script = []
    for label, P, k1, k2, inipos, tight in cases:
        n = len(P)
        D = nb.distances(P)
        V = np.ones((n, n)) - np.eye(n)
        script.append(TIGHT if tight else DEFAULTS)
        start = ""
        if inipos:
            start = ", " + nb.matrix_text(P + rng.normal(0, 0.3, P.shape))
        script.append("X := NBody(%s, %s, %d, %d, 0, 0%s):" % (nb.matrix_text(D), nb.matrix_text(V), k1, k2, start))
        script.append("printf('%s\\n%%.17g\\n', NBodyPotential);" % MARK)
        script.append(nb.print_matrix_script("X", n, k2))
    # More than 2000 unknowns (700 points in 3 dimensions) with the final
    # phase from the second iteration on: the full Newton step is skipped.
    P = rng.uniform(-3, 3, (700, 3))
    D = nb.distances(P)
    V = np.ones((700, 700)) - np.eye(700)
    script.append("NBody_Parameters := [0.0207443, 1001, 31.8724, 9082300, 0.000216352, 62390100, 0.00202242, 0.664765]:")
    script.append("X := NBody(%s, %s, 3, 3, 0, 0):" % (nb.matrix_text(D), nb.matrix_text(V)))
    script.append("printf('%s\\n%%.17g\\n', NBodyPotential);" % MARK)
    script.append(nb.print_matrix_script("X", 700, 3))
    cases.append(("n=700 k=3 past the solver's size", P, 3, 3, False, False))
    script.append("printf('%s\\n');" % MARK)

    lines = oracle_common.run_vorlan(opts, "\n".join(script) + "\n", timeout=600)
    blocks = []
    cur = None
    for line in lines:
        if line == MARK:
            if cur is not None:
                blocks.append(cur)
            cur = []
        elif cur is not None:
            cur.append(line)
    checks = oracle_common.Checks()
    checks.check(len(blocks) == len(cases), "one result per case: %d of %d; output ends %r" %
                 (len(blocks), len(cases), lines[-3:]))
    for (label, P, k1, k2, inipos, tight), block in zip(cases, blocks):
        n = len(P)
        try:
            pot = float(block[0])
            X = np.array([float(v) for v in block[1:1 + n * k2]]).reshape(n, k2)
        except (ValueError, IndexError):
            checks.check(False, "%s: unreadable %r" % (label, block[:3]))
            continue
        ref = nb.normalise(nb.classical_mds(nb.distances(P), k2))
        err = np.abs(X - ref).max()
        tol = 1e-6 if tight else 1e-4 * np.abs(ref).max()
        # The potential relative to the sum of the squared distances.
        rel = pot / (nb.distances(P) ** 2).sum() * 2
        checks.report(err <= tol and rel < (1e-14 if tight else 1e-8),
                      "%s: relative potential %.2g, coordinates within %.2g" % (label, rel, err),
                      "tolerance %.2g" % tol)
    print("%d checks, %d failed" % (checks.count, len(checks.failures)))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
