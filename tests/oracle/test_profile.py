#!/usr/bin/python3
"""Profile alignment (ProbDynProg) and the one-row DP update
(DynProgRowSpecial) against references written here with numpy
(python3-numpy):

  ProbDynProg        the banded local DP of two profiles, the extension to
                     the ends and the three-line rendering, in numpy: the
                     best score (within 1e-12 relative: the logarithms of
                     two libraries), the best cell (from the report printed
                     above print level 3) and the three lines exactly, on
                     random profiles of up to 40 positions with peaked and
                     flat vectors, several band widths and gap costs.
  DynProgRowSpecial  one row of the two-state DP computed in Python from
                     the same old row, scores and costs: every new entry
                     equal, bit for bit.
"""
import math
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
rng = np.random.default_rng(20261214)
CHECKS = oracle_common.Checks()
check = CHECKS.check
AA = "ARNDCQEGHILKMFPSTWYV"
MINCOST = -sys.float_info.max * 0.0000001
FROMR, FROMDASH = -32768, -32767


def vlist(a):
    if isinstance(a, (list, tuple, np.ndarray)):
        return "[" + ", ".join(vlist(e) for e in a) + "]"
    return repr(float(a))


def letter(p):
    k = int(np.argmax(p[:20]))
    c = AA[k]
    return c if p[k] > 0.9 else c.lower() if p[k] > 0.5 else "."


def dot(a, b):
    s = 0.0
    for x, y in zip(a, b):
        s += x * y
    return s


def prob_dyn_prog(a, b, f, w, fixed, inc):
    """The reference: (best, best row, best column, resA, resM, resB)."""
    la, lb = len(a), len(b)
    af = [dot(v, f) for v in a]
    bf = [dot(v, f) for v in b]
    bw = [[v[k] * f[k] for k in range(len(f))] for v in b]

    def s(i, j):
        return 10 * math.log10(dot(a[j - 1], bw[i - 1]) / (af[j - 1] * bf[i - 1]))

    M = np.zeros((lb + 1, la + 1))  # cells outside the band stay 0
    mark = np.full((lb + 1, la + 1), FROMR, dtype=np.int64)
    delB = [MINCOST] * (la + 1)
    delBfrom = [0] * (la + 1)
    best, bi, bj = 0.0, 0, 0
    for i in range(1, lb + 1):
        c = int(np.rint(i * la / lb))
        lo, hi = max(1, c - w), min(la, c + w - 1)
        delA, amark = MINCOST, 0
        for j in range(lo, hi + 1):
            up = M[i - 1][j]
            if up + fixed > delB[j] + inc:
                delB[j], delBfrom[j] = up + fixed, i
            else:
                delB[j] += inc
            left = M[i][j - 1] if j > lo else 0.0
            if left + fixed > delA + inc:
                delA, amark = left + fixed, -j
            else:
                delA += inc
            X, mk = M[i - 1][j - 1] + s(i, j), 0
            if delA > X:
                X, mk = delA, amark
            if delB[j] > X:
                X, mk = delB[j], delBfrom[j]
            if X < 0:
                X, mk = 0.0, FROMR
            M[i][j] = X
            mark[i][j] = mk
            if X > best:
                best, bi, bj = X, i, j
    i, j = bi, bj
    while i < lb and j < la:
        i, j = i + 1, j + 1
        mark[i][j] = FROMDASH
    if i < lb:
        mark[lb][la] = i + 1
    elif j < la:
        mark[lb][la] = -j - 1
    ra, rm, rb = [], [], []
    i, j = lb, la
    while i > 0 or j > 0:
        mk = mark[i][j]
        if mk == FROMR:
            for k in range(min(i, j)):
                mark[i - k][j - k] = FROMDASH
            if i < j:
                mark[0][j - i] = -1
            elif j < i:
                mark[i - j][0] = 1
            continue
        if mk in (0, FROMDASH):
            ca, cb = letter(a[j - 1]), letter(b[i - 1])
            if mk == FROMDASH:
                cm = "-"
            elif ca == cb and ca.isupper():
                cm = "|"
            else:
                v = s(i, j)
                cm = "!" if v > 3 else ":" if v > 0 else " " if v < -3 else "."
            ra.append(ca), rm.append(cm), rb.append(cb)
            i, j = i - 1, j - 1
        elif mk < 0:
            for c in range(j, -mk - 1, -1):
                ra.append(letter(a[c - 1])), rm.append(" "), rb.append("_")
            j = -mk - 1
        else:
            for r in range(i, mk - 1, -1):
                ra.append("_"), rm.append(" "), rb.append(letter(b[r - 1]))
            i = mk - 1
    return best, bi, bj, "".join(ra[::-1]), "".join(rm[::-1]), "".join(rb[::-1])


def profile(n, related=None):
    """n vectors of 20 probabilities: some peaked, some flat; related
    follows another profile's residues with changes."""
    out = []
    for p in range(n):
        v = rng.dirichlet(np.full(20, 0.3))
        if rng.random() < 0.6:
            k = int(rng.integers(20)) if related is None or p >= len(related) or rng.random() < 0.3 \
                else int(np.argmax(related[p]))
            v = 0.2 * v
            v[k] += rng.choice([0.8, 0.5, 0.3])
            v /= v.sum()
        out.append([float(x) for x in np.round(v, 6)])
    return out


def check_profiles():
    cases = []
    for _ in range(40):
        la = int(rng.integers(1, 41))
        lb = max(1, la + int(rng.integers(-6, 7)))
        a = profile(la)
        b = profile(lb, a if rng.random() < 0.7 else None)
        f = [float(x) for x in np.round(rng.uniform(0.5, 1.5, 20), 3)]
        w = abs(la - lb) + int(rng.integers(1, 8))
        fixed, inc = -float(rng.integers(4, 12)), -float(rng.integers(1, 3)) / 2
        cases.append((a, b, f, w, fixed, inc))
    script = ["printlevel := 4:\n"]
    for k, (a, b, f, w, fixed, inc) in enumerate(cases):
        script.append(f"printf('CASE {k}\\n'); r := ProbDynProg({vlist(a)}, {vlist(b)}, {vlist(f)}, "
                      f"{w}, {fixed!r}, {inc!r}):\n")
        script.append("printf('R %.17g %d %d\\n', r[1], r[2], r[3]); "
                      "printf('A%sA\\nM%sM\\nB%sB\\n', r[4], r[5], r[6]);\n")
    lines = oracle_common.run_vorlan(opts, "".join(script), timeout=300)
    blocks, cur = {}, None
    for ln in lines:
        if ln.startswith("CASE "):
            cur = int(ln.split()[1])
            blocks[cur] = []
        elif cur is not None:
            blocks[cur].append(ln)
    for k, (a, b, f, w, fixed, inc) in enumerate(cases):
        best, bi, bj, ra, rm, rb = prob_dyn_prog(a, b, f, w, fixed, inc)
        out = blocks.get(k, [])
        label = f"profile case {k} (la={len(a)}, lb={len(b)}, w={w})"
        rep = [ln for ln in out if ln.startswith("the maximum")]
        res = [ln for ln in out if ln.startswith("R ")]
        if len(rep) != 1 or len(res) != 1:
            check(False, f"{label}: output {out}")
            continue
        m = re.match(r"the maximum \((.*)\) happens with lengths (\d+) and (\d+) out of (\d+),(\d+)", rep[0])
        check(m is not None and (int(m.group(2)), int(m.group(3))) == (bj, bi),
              f"{label}: best cell {rep[0]} != column {bj}, row {bi}")
        score = float(res[0].split()[1])
        check(abs(score - best) <= 1e-12 * (1 + abs(best)), f"{label}: score {score!r} != {best!r}")
        lines3 = [ln for ln in out if ln[:1] in "AMB" and ln[-1:] == ln[:1] and len(ln) >= 2]
        got = tuple(ln[1:-1] for ln in lines3[-3:])
        check(got == (ra, rm, rb), f"{label}: rendering\n{got}\nwant\n{(ra, rm, rb)}")
    print(f"ProbDynProg: {len(cases)} cases")


def row_update(osco, odel, nsco, ndel, iseq, sco, c0, c1, minscore):
    nsco, ndel = list(nsco), list(ndel)
    h = max(c1 + odel[0], c0 + osco[0])
    nsco[0] = ndel[0] = h
    for k in range(1, len(osco)):
        ndel[k] = max(max(c0 + osco[k], c0 + nsco[k - 1]), max(c1 + odel[k], c1 + ndel[k - 1]))
        nsco[k] = max(minscore, max(ndel[k], osco[k - 1] + sco[iseq[k] - 1]))
    return nsco, ndel


def check_rows():
    cases = []
    for _ in range(30):
        l = int(rng.integers(1, 30))
        osco = [float(x) for x in np.round(rng.uniform(-20, 20, l), 3)]
        odel = [float(x) for x in np.round(rng.uniform(-30, 10, l), 3)]
        sco = [float(x) for x in np.round(rng.uniform(-5, 8, 20), 3)]
        iseq = [int(v) for v in rng.integers(1, 21, l)]
        c0, c1 = -float(rng.integers(5, 15)), -float(rng.integers(1, 4))
        minscore = float(rng.choice([-1e9, 0.0, -5.0]))
        cases.append((osco, odel, iseq, sco, c0, c1, minscore))
    script = []
    for k, (osco, odel, iseq, sco, c0, c1, ms) in enumerate(cases):
        l = len(osco)
        script.append(f"rj := [{vlist(osco)}, {vlist(odel)}]: rj1 := [CreateArray(1..{l}, 0), "
                      f"CreateArray(1..{l}, 0)]:\n"
                      f"DynProgRowSpecial(rj, rj1, {vlist(iseq).replace('.0', '')}, "
                      f"2*{vlist([v / 2 for v in sco])}, {c0!r}, {c1!r}, {ms!r}):\n")
        script.append(f"printf('CASE {k}'); for v in rj1[1] do printf(' %.17g', v) od; "
                      "for v in rj1[2] do printf(' %.17g', v) od; printf('\\n');\n")
    lines = oracle_common.run_vorlan(opts, "".join(script), timeout=120)
    got = {int(ln.split()[1]): [float(v) for v in ln.split()[2:]] for ln in lines if ln.startswith("CASE")}
    for k, (osco, odel, iseq, sco, c0, c1, ms) in enumerate(cases):
        l = len(osco)
        nsco, ndel = row_update(osco, odel, [0.0] * l, [0.0] * l, iseq, sco, c0, c1, ms)
        check(got.get(k) == nsco + ndel, f"row case {k}: {got.get(k)} != {nsco + ndel}")
    print(f"DynProgRowSpecial: {len(cases)} cases")


check_profiles()
check_rows()
print(f"{CHECKS.count} checks, {len(CHECKS.failures)} failures")
sys.exit(1 if CHECKS.failures else 0)
