#!/usr/bin/python3
"""The general-gap-cost engine against independent aligners, through the
tests/gap_driver tool:

  Biopython   PairwiseAligner (python3-biopython) with the same matrix and
              the gap table as target and query gap-score functions: local
              and global scores.  Matrix entries and gap costs are multiples
              of 1/8, so sums are exact and the scores must be equal.
  brute force a plain full-matrix DP written here that scans every gap
              length: the scores and, for Local, the end cell (the first in
              row order over sequence 2 holding the best score).
  strings     the aligned strings of both entry points, rescored here with
              the matrix and the table, reach the score returned, and with
              their gaps removed give back the aligned stretches; the same
              through the linear-space recursion (a small buffer bound forces
              it on small pairs), and through the strings entry point given
              the global score as its target.
  affine      a table equal to an affine cost reproduces the scores of the
              affine engine (tests/align_driver), also on a pair of 1100 by
              1000 residues whose matrix exceeds the buffer, so that the
              linear-space passes and the reversed local pass run at full
              size.
"""
import os
import random
import sys

from Bio.Align import PairwiseAligner
from Bio.Align.substitution_matrices import Array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

AA = "ARNDCQEGHILKMFPSTWYV"
CHECKS = oracle_common.Checks()
report = CHECKS.report


def Group(label):
    return oracle_common.Group(CHECKS, label)


run = oracle_common.run_driver


def make_matrix(rng):
    """A symmetric matrix of multiples of 1/8: positive diagonal."""
    m = {}
    for i, a in enumerate(AA):
        for b in AA[i:]:
            v = rng.randint(24, 80) / 8 if a == b else rng.randint(-40, 16) / 8
            m[a, b] = m[b, a] = v
    return m


def make_table(rng, kind, n):
    """g(1..n), non-increasing, second difference >= 0, g(a+b) >= g(a)+g(b)."""
    if kind == "affine":
        f, i = -rng.randint(48, 96) / 8, -rng.randint(4, 16) / 8
        return [f + (k - 1) * i for k in range(1, n + 1)], (f, i)
    g, step = [-rng.randint(48, 96) / 8], rng.randint(12, 24) / 8
    for _ in range(1, n):
        g.append(g[-1] - step)
        # The step shrinks now and then (convex); it never reaches 0.
        if rng.random() < 0.3 and step > 1 / 8:
            step -= 1 / 8
    return g, None


def mutate(rng, s, rate=0.25):
    """About rate x len(s) edits: substitutions, and deletions and
    insertions of 1 to 6 residues."""
    out = list(s)
    for _ in range(int(len(s) * rate)):
        op, pos = rng.random(), rng.randrange(len(out) + 1)
        if op < 0.4 and pos < len(out):
            out[pos] = rng.choice(AA)
        elif op < 0.7:
            del out[pos:pos + rng.randint(1, 6)]
        else:
            out[pos:pos] = rng.choices(AA, k=rng.randint(1, 6))
    return "".join(out)


def brute(mat, g, s1, s2, local):
    """Full DP scanning every gap length; rows over s2, columns over s1.
    Returns (score, best row, best column) with the first best cell in row
    order for local."""
    n, m = len(s1), len(s2)
    S = [[0.0] * (n + 1) for _ in range(m + 1)]
    for j in range(1, n + 1):
        S[0][j] = 0.0 if local else g[j - 1]
    for i in range(1, m + 1):
        S[i][0] = 0.0 if local else g[i - 1]
    best, bi, bj = -sys.float_info.max, 0, 0
    for i in range(1, m + 1):
        for j in range(1, n + 1):
            v = S[i - 1][j - 1] + mat[s2[i - 1], s1[j - 1]]
            for k in range(1, i + 1):
                v = max(v, S[i - k][j] + g[k - 1])
            for k in range(1, j + 1):
                v = max(v, S[i][j - k] + g[k - 1])
            if local and v < 0:
                v = 0.0
            S[i][j] = v
            if v > best:
                best, bi, bj = v, i, j
    return (best, bi, bj) if local else (S[m][n], m, n)


def rescore(mat, g, a1, a2):
    """Score of two aligned strings: pairs from the matrix, each run of gaps
    in one string costs g(run length)."""
    total, run1, run2 = 0.0, 0, 0
    for x, y in zip(a1, a2):
        if x == "_":
            if run2:
                total += g[run2 - 1]
                run2 = 0
            run1 += 1
        elif y == "_":
            if run1:
                total += g[run1 - 1]
                run1 = 0
            run2 += 1
        else:
            for r in (run1, run2):
                if r:
                    total += g[r - 1]
            run1 = run2 = 0
            total += mat[x, y]
    for r in (run1, run2):
        if r:
            total += g[r - 1]
    return total


def aligner(mat, g, mode):
    al = PairwiseAligner()
    arr = Array(alphabet=AA, dims=2)
    for (a, b), v in mat.items():
        arr[a, b] = v
    al.substitution_matrix = arr
    al.mode = mode
    al.target_gap_score = lambda i, n: g[n - 1]
    al.query_gap_score = lambda i, n: g[n - 1]
    return al


def matrix_cmd(mat):
    return "matrix " + " ".join(repr(mat[a, b]) for a in AA for b in AA)


def seqarg(s):
    return s if s else "-"


def num0(line):
    """The first number of a driver line (None for an error line)."""
    try:
        return float(line.split()[0])
    except ValueError:
        return None


def strings_ok(mat, g, line, s1, s2, local):
    """The aligned strings of a `both` line rescore to its score and give
    back the aligned stretches."""
    f = line.split()
    if f[0] == "error:":
        return False
    score, b1, e1, b2, e2 = float(f[0]), *map(int, f[1:5])
    a1 = "" if f[5] == "-" else f[5]
    a2 = "" if f[6] == "-" else f[6]
    if len(a1) != len(a2):
        return False
    if not a1:
        # Nothing aligned: a local score of 0, or no cell at all.
        return local and (score == 0 or not s1 or not s2) or (not s1 and not s2 and score == 0)
    if a1.replace("_", "") != s1[b1 - 1:e1] or a2.replace("_", "") != s2[b2 - 1:e2]:
        return False
    return rescore(mat, g, a1, a2) == score


def small_cases(opts, gap_driver):
    rng = random.Random(20261214)
    bio = {m: Group(f"Biopython {m} scores") for m in ("local", "global")}
    bf = Group("brute-force DP: scores and local end cells")
    st = Group("aligned strings rescore to the score (full matrix)")
    rec = Group("aligned strings through the linear-space recursion")
    tgt = Group("strings entry point with the global score as target")
    for case in range(36):
        mat = make_matrix(rng)
        g, _ = make_table(rng, "affine" if case % 4 == 0 else "convex", 200)
        pairs = []
        for _ in range(4):
            a = "".join(rng.choices(AA, k=rng.randint(0, 36)))
            b = mutate(rng, a) if rng.random() < 0.8 else "".join(rng.choices(AA, k=rng.randint(0, 30)))
            pairs.append((a, b))
        cmds = [matrix_cmd(mat), "gaps %d %s" % (len(g), " ".join(repr(x) for x in g))]
        for a, b in pairs:
            for mode in ("Local", "Global"):
                cmds.append(f"score {mode} {seqarg(a)} {seqarg(b)}")
                cmds.append(f"both {mode} {seqarg(a)} {seqarg(b)}")
        cmds.append("cap 1")
        for a, b in pairs:
            for mode in ("Local", "Global"):
                cmds.append(f"both {mode} {seqarg(a)} {seqarg(b)}")
        out = run(gap_driver, cmds)
        k = 2
        results = []
        for a, b in pairs:
            for mode in ("Local", "Global"):
                results.append((a, b, mode, out[k], out[k + 1]))
                k += 2
        k += 1
        for a, b, mode, score_line, both_line in results:
            rec_line = out[k]
            k += 1
            local = mode == "Local"
            score = float(score_line.split()[0])
            if a and b:
                bs = aligner(mat, g, mode.lower()).score(a, b)
                bio[mode.lower()].check(bs == score, f"{mode} {a} {b}: {score} vs {bs}")
            want, wi, wj = brute(mat, g, a, b, local)
            f = score_line.split()
            ok = want == score
            if local and a and b:
                ok = ok and int(f[2]) == wj and int(f[4]) == wi
            bf.check(ok, f"{mode} {a} {b}: {score_line} vs {want} at {wi},{wj}")
            st.check(num0(both_line) == score and strings_ok(mat, g, both_line, a, b, local),
                     f"{mode} {a} {b}: {both_line}")
            rec.check(num0(rec_line) == score and strings_ok(mat, g, rec_line, a, b, local),
                      f"{mode} {a} {b}: {rec_line}")
        # The strings entry point under the small bound, with the target.
        cmds = [matrix_cmd(mat), "gaps %d %s" % (len(g), " ".join(repr(x) for x in g)), "cap 1"]
        targets = []
        for a, b in pairs:
            gs = brute(mat, g, a, b, False)[0]
            targets.append((a, b, gs))
            cmds.append(f"strings {gs!r} {seqarg(a)} {seqarg(b)}")
        out = run(gap_driver, cmds)
        for (a, b, gs), line in zip(targets, out[3:]):
            f = line.split()
            ok = len(f) == 3 and float(f[0]) == gs
            if ok:
                a1 = "" if f[1] == "-" else f[1]
                a2 = "" if f[2] == "-" else f[2]
                ok = a1.replace("_", "") == a and a2.replace("_", "") == b and rescore(mat, g, a1, a2) == gs
            tgt.check(ok, f"{a} {b} target {gs}: {line}")
    for grp in (*bio.values(), bf, st, rec, tgt):
        grp.done()


def affine_cases(opts, gap_driver, align_driver):
    rng = random.Random(7)
    grp = Group("affine table equals the affine engine (scores)")
    big = Group("1100 x 1000 pair beyond the buffer: scores, strings, local stretch")
    for case in range(6):
        mat = make_matrix(rng)
        g, (f, i) = make_table(rng, "affine", 1101)
        pairs = []
        while len(pairs) < 6:
            # Both non-empty: with an empty sequence the local score of this
            # engine is the lowest double (no cell), the affine engine's 0.
            a = "".join(rng.choices(AA, k=rng.randint(1, 60)))
            b = mutate(rng, a)
            if b:
                pairs.append((a, b))
        if case < 2:
            a = "".join(rng.choices(AA, k=1100))
            pairs.append((a, mutate(rng, a, 0.35)[:1000]))
        acmds = [matrix_cmd(mat), f"gaps {f!r} {i!r}"]
        gcmds = [matrix_cmd(mat), "gaps %d %s" % (len(g), " ".join(repr(x) for x in g))]
        for a, b in pairs:
            for mode in ("Local", "Global"):
                acmds.append(f"align {mode} {seqarg(a)} {seqarg(b)}")
                gcmds.append(f"both {mode} {seqarg(a)} {seqarg(b)}")
        aout = run(align_driver, acmds)[2:]
        gout = run(gap_driver, gcmds)[2:]
        k = 0
        for a, b in pairs:
            for mode in ("Local", "Global"):
                want = float(aout[k].split()[0])
                line = gout[k]
                k += 1
                ok = num0(line) == want
                target = big if len(a) > 1000 else grp
                target.check(ok and strings_ok(mat, g, line, a, b, mode == "Local"),
                             f"{mode} len {len(a)},{len(b)}: {line[:80]} vs {want}")
    grp.done()
    big.done()


def main():
    opts = oracle_common.options()
    gap_driver = os.path.join(opts.build, "tests", "gap_driver")
    align_driver = os.path.join(opts.build, "tests", "align_driver")
    small_cases(opts, gap_driver)
    affine_cases(opts, gap_driver, align_driver)
    print(f"{CHECKS.count} checks, {len(CHECKS.failures)} failed")
    sys.exit(1 if CHECKS.failures else 0)


if __name__ == "__main__":
    main()
