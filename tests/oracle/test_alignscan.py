#!/usr/bin/python3
"""The database alignment built-ins and EstimatePam against independent
computations, on a database written here:

  AlignOneAll  the entries whose best local score reaches the goal, and
               their scores, equal Biopython's PairwiseAligner (local, the
               library matrix DM; exact sums); the stretches of each hit,
               written out by DynProgStrings, rescore to the score.  The
               same under a matrix with one pair assigned above the
               self-similarity of its residues, where the row bound of the
               scan must not lose hits.
  TotalAlign   between two entries its first score is Biopython's best
               local score; inside one entry with planted repeats the
               first score is the best local score that never pairs a
               residue with itself (a plain DP written here), and every
               pair of repeat copies is covered by a reported alignment.
  EstimatePam  MLPamDistance is the maximiser (scipy) of the likelihood
               built from expm(p Q) and the gap term; alignments simulated
               at PAM 50 and 150 estimate near their distance.
"""
import math
import os
import random
import sys
import tempfile

import numpy
from scipy.linalg import expm
from scipy.optimize import minimize_scalar

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402
from test_alignbi import AA, aligner, mutate, rescore  # noqa: E402

CHECKS = oracle_common.Checks()
NEG = -1e18


def rnd(rng, n, alphabet=AA):
    return "".join(rng.choices(alphabet, k=n))


def matrix_lines(name):
    return ["printf('" + " ".join(["%.17g"] * 20) + "\\n', " +
            ", ".join(f"{name}[Sim, '{a}', '{b}']" for b in AA) + ");" for a in AA]


def read_matrix(lines):
    return {(a, AA[j]): float(v) for i, a in enumerate(AA) for j, v in enumerate(lines[i].split())}


def self_local(s, sim, fd, inc):
    """Best local score of s against itself, never pairing i with i."""
    n = len(s)
    H = [[0.0] * (n + 1) for _ in range(n + 1)]
    E = [[NEG] * (n + 1) for _ in range(n + 1)]
    F = [[NEG] * (n + 1) for _ in range(n + 1)]
    best = 0.0
    for i in range(1, n + 1):
        for j in range(1, n + 1):
            E[i][j] = max(E[i][j - 1] + inc, H[i][j - 1] + fd)
            F[i][j] = max(F[i - 1][j] + inc, H[i - 1][j] + fd)
            d = NEG if i == j else H[i - 1][j - 1] + sim[s[i - 1], s[j - 1]]
            H[i][j] = max(0.0, d, E[i][j], F[i][j])
            best = max(best, H[i][j])
    return best


def scan_checks(opts, rng, tmp):
    query = rnd(rng, 60, AA + "WWWW")
    entries = []
    for _ in range(40):
        kind = rng.random()
        if kind < 0.4:
            entries.append(mutate(rng, query, rng.choice([0.2, 0.5, 0.8])))
        elif kind < 0.5:
            entries.append(rnd(rng, 30) + mutate(rng, query[10:40]) + rnd(rng, 30))
        else:
            entries.append(rnd(rng, rng.randint(5, 150), AA + "CCCC"))
    entries.append("")
    # The query is entry 1, so that the hits' offsets lie in the database.
    entries.insert(0, query)
    db = os.path.join(tmp, "db")
    with open(db, "w") as f:
        for k, e in enumerate(entries):
            f.write(f"<E><ID>E{k + 1}</ID><SEQ>{e}</SEQ></E>\n")
    goal = 40
    script = ["printlevel := 0:", f"d := ReadDb('{db}'):",
              "printf('%.17g %.17g\\n', DM[FixedDel], DM[IncDel]);"]
    script += matrix_lines("DM")
    # W against C above the self-similarity of W.
    script += ["dm2 := copy(DM): dm2[Sim, 'W', 'C'] := 40:"]
    script += matrix_lines("dm2")
    for name in ("DM", "dm2"):
        script.append(f"""for h in AlignOneAll(1, DB, {name}, {goal}) do
  t := DynProgStrings(h, {name});
  printf('H %d %.17g %.17g %s %s\\n', GetEntryNumber(h[Offset1]), h[Sim], t[1], t[2], t[3]) od;
printf('END\\n');""")
    out = oracle_common.run_vorlan(opts, "\n".join(script) + "\n", 300)
    fd, inc = map(float, out[0].split())
    sims = [read_matrix(out[1:21]), read_matrix(out[21:41])]
    rest = out[41:]
    for idx, name in enumerate(("DM", "dm2")):
        sim = sims[idx]
        al = aligner(sim, fd, inc, "Local")
        want = {}
        for k, e in enumerate(entries):
            if e and k > 0:
                sc = al.score(e, query)
                if sc >= goal:
                    want[k + 1] = sc
        got, strings_ok = {}, True
        while rest and rest[0] != "END":
            f = rest.pop(0).split()
            e, score, tscore = int(f[1]), float(f[2]), float(f[3])
            got[e] = score
            strings_ok &= tscore == score and rescore(f[4], f[5], sim, fd, inc) == score
        rest.pop(0)
        CHECKS.report(got == want, f"AlignOneAll {name}: {len(want)} hits equal Biopython's",
                      f"got {got} want {want}")
        CHECKS.report(strings_ok, f"AlignOneAll {name}: DynProgStrings of the hits rescore")
    return sims[0], fd, inc


def total_checks(opts, rng, tmp, sim, fd, inc):
    reps = [rnd(rng, 25) for _ in range(2)]
    parts = [rnd(rng, 20), reps[0], rnd(rng, 30), mutate(rng, reps[0], 0.1), rnd(rng, 15),
             reps[1], rnd(rng, 25), reps[1], rnd(rng, 10)]
    at = [sum(len(x) for x in parts[:k]) for k in range(len(parts))]
    # Repeat copies: (start of copy a, start of copy b) in the sequence.
    starts = [(at[1], at[3]), (at[5], at[7])]
    e1 = "".join(parts)
    e2 = rnd(rng, 40) + mutate(rng, e1[30:90]) + rnd(rng, 20)
    db = os.path.join(tmp, "db2")
    line1 = f"<E><ID>A</ID><SEQ>{e1}</SEQ></E>\n"
    with open(db, "w") as f:
        f.write(line1 + f"<E><ID>B</ID><SEQ>{e2}</SEQ></E>\n")
    seq0, seq1 = len("<E><ID>A</ID><SEQ>"), len(line1) + len("<E><ID>B</ID><SEQ>")
    script = f"""printlevel := 0: d := ReadDb('{db}'):
o1 := {seq0 + 20}: o2 := {seq1 + 20}:
for m in [Match(1, o1, o1, 1, 1, DM[PamNumber]), Match(1, o1, o2, 1, 1, DM[PamNumber])] do
  for h in TotalAlign(m, DM, 20) do
    printf('T %.17g %d %d %d %d\\n', h[Sim], h[Offset1], h[Length1], h[Offset2], h[Length2]) od;
  printf('END\\n') od;
"""
    out = oracle_common.run_vorlan(opts, script, 300)
    ends = [i for i, l in enumerate(out) if l == "END"]
    selfs = [list(map(float, l.split()[1:])) for l in out[:ends[0]]]
    pair = [list(map(float, l.split()[1:])) for l in out[ends[0] + 1:ends[1]]]
    CHECKS.report(bool(selfs) and selfs[0][0] == self_local(e1, sim, fd, inc),
                  "TotalAlign within one entry: first score = best local score without self-pairs",
                  f"{selfs[:1]}")
    CHECKS.report(bool(pair) and pair[0][0] == aligner(sim, fd, inc, "Local").score(e1, e2),
                  "TotalAlign between entries: first score = Biopython's local score", f"{pair[:1]}")
    found = True
    for a, b in starts:
        hit = False
        for s, o1, l1, o2, l2 in selfs:
            p1, p2 = int(o1) - seq0, int(o2) - seq0
            # Both copies inside the alignment, on about its diagonal.
            for x, y, lx, ly in ((p1, p2, l1, l2), (p2, p1, l2, l1)):
                if (x <= a + 5 and a + 20 <= x + lx and y <= b + 5 and b + 20 <= y + ly
                        and abs((b - y) - (a - x)) <= 8):
                    hit = True
        found &= hit
    CHECKS.report(found, "TotalAlign finds every planted repeat", f"{selfs}")


def pam_checks(opts, rng):
    script = ["printf('%d %.17g %.17g %.17g %.17g\\n', length(DMS), DMS[1][PamNumber], "
              "DMS[length(DMS)][PamNumber], DMS[1][FixedDel], DMS[length(DMS)][FixedDel]);"]
    script.append("for r in logPAM1 do printf('" + " ".join(["%.17g"] * 20) +
                  "\\n', op(r)) od;")
    out = oracle_common.run_vorlan(opts, "\n".join(script) + "\n", 60)
    n, p1, pn, f1, fn = out[0].split()
    n, p1, pn, f1, fn = int(n), float(p1), float(pn), float(f1), float(fn)
    Q = numpy.array([list(map(float, l.split())) for l in out[1:21]])
    # Stationary frequencies: the limit of exp(p Q).
    freq = expm(2000 * Q)[:, 0]
    freq = freq / freq.sum()
    cdec = math.log(10) * (f1 - fn) / math.log(p1 / pn)
    cases = []
    for pam in (50, 150):
        M = expm(pam * Q)
        s1, s2 = [], []
        for _ in range(400):
            x = rng.choices(range(20), weights=freq)[0]
            y = rng.choices(range(20), weights=M[:, x])[0]
            s1.append(AA[x])
            s2.append(AA[y])
        a, b = "".join(s1), "".join(s2)
        # A few gaps in the second string.
        b = b[:100] + "___" + b[103:250] + "_" + b[251:]
        cases.append((pam, a, b))
    script = []
    for _, a, b in cases:
        script.append(f"r := EstimatePam('{a}', '{b}', DMS): "
                      "printf('%.17g %.17g %.17g %.17g\\n', r[1], r[2], r[3], MLPamDistance);")
    out = oracle_common.run_vorlan(opts, "\n".join(script) + "\n", 120)
    for (pam, a, b), line in zip(cases, out):
        score, best_pam, var, ml = map(float, line.split())
        pairs = [(AA.index(x), AA.index(y)) for x, y in zip(a, b) if x != "_" and y != "_"]
        nopen = sum(1 for k, y in enumerate(b) if y == "_" and (k == 0 or b[k - 1] != "_"))
        fd1 = nopen * cdec / 10

        def negll(p):
            M = expm(p * Q)
            return -(fd1 * math.log(p) + sum(math.log(M[i, j]) for i, j in pairs))

        res = minimize_scalar(negll, bounds=(max(1.0, ml * 0.7), ml * 1.3), method="bounded",
                              options={"xatol": 1e-7})
        CHECKS.report(abs(res.x - ml) < 1e-4 * ml,
                      f"EstimatePam at PAM {pam}: MLPamDistance {ml:.4f} = scipy maximiser {res.x:.4f}")
        CHECKS.report(abs(ml - pam) < 0.25 * pam and abs(best_pam - ml) <= 1,
                      f"EstimatePam at PAM {pam}: estimate {ml:.2f} near the simulated distance, "
                      f"best matrix {best_pam}")


def main():
    opts = oracle_common.options()
    rng = random.Random(314)
    with tempfile.TemporaryDirectory() as tmp:
        sim, fd, inc = scan_checks(opts, rng, tmp)
        total_checks(opts, rng, tmp, sim, fd, inc)
    pam_checks(opts, rng)
    print(f"{CHECKS.count} checks, {len(CHECKS.failures)} failed")
    sys.exit(1 if CHECKS.failures else 0)


if __name__ == "__main__":
    main()
