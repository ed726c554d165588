#!/usr/bin/python3
"""The alignment engine and its kernels against independent aligners, through
the tests/align_driver tool:

  Biopython  PairwiseAligner (python3-biopython) with the same matrix and
             open = FixedDel, extend = IncDel: Local, Global, CFE (all end
             gaps free) and CFEright (right end gaps free).  Every score is a
             multiple of 1/8, so sums are exact and the scores must be equal;
             the aligned ranges are compared where the optimal alignment is
             unique.
  parasail   (python3-parasail) on integer matrices: its sw and nw scores
             equal the engine's Local and Global scores; its scalar sw, run
             on the matrix and gap costs that the 8-bit and 16-bit kernels
             derive (computed here from their scaling rules), predicts those
             kernels' results exactly, the saturation verdict included.
  blocks     the kernels against the general recurrence for queries around
             the block lengths (895..897, 2031..2033, 3055..3057), with the
             best alignment crossing the boundary, for SSE2 and the widest
             vectors the processor has.
  reference  a plain full-matrix dynamic programme written here for Shake
             (with a minimal length), NoSelf, and profiles (a profile against
             a string, two profiles), on tiny inputs.
"""
import math
import os
import random
import sys

import parasail
from Bio.Align import PairwiseAligner
from Bio.Align.substitution_matrices import Array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

AA = "ARNDCQEGHILKMFPSTWYV"
# Background amino-acid frequencies (per cent) for drawing sequences.
FREQ = [8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
        9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87]
NEG = -999999999.0
DBL_MAX = sys.float_info.max
MODES = ["Local", "Global", "CFE", "Shake", "CFEright"]

CHECKS = oracle_common.Checks()
report = CHECKS.report


def Group(label):
    return oracle_common.Group(CHECKS, label)


run = oracle_common.run_driver


def seq(rng, n):
    return "".join(rng.choices(AA, weights=FREQ, k=n))


def mutate(rng, s, rate=0.15):
    out = []
    for c in s:
        r = rng.random()
        if r < rate / 3:
            continue
        if r < 2 * rate / 3:
            out.append(rng.choice(AA))
        elif r < rate:
            out.append(c + rng.choice(AA))
        else:
            out.append(c)
    return "".join(out)


def matrix(rng, step=1.0, lo=-4, hi=5, diag=(4, 11)):
    """A symmetric 20 x 20 matrix of multiples of step."""
    m = [[0.0] * 20 for _ in range(20)]
    for i in range(20):
        for j in range(i, 20):
            if i == j:
                v = rng.randint(int(diag[0] / step), int(diag[1] / step)) * step
            else:
                v = rng.randint(int(lo / step), int(hi / step)) * step
            m[i][j] = m[j][i] = v
    return m


def matrix_cmd(m):
    return "matrix " + " ".join(repr(float(x)) for row in m for x in row)


def fmt(x):
    return repr(float(x))


def s_or_dash(s):
    return s if s else "-"


# ---------------------------------------------------------------------------
# Biopython


def bio_aligner(m, F, I, mode):
    a = Array(alphabet=AA, dims=2)
    for i, x in enumerate(AA):
        for j, y in enumerate(AA):
            a[x, y] = m[i][j]
    al = PairwiseAligner()
    al.substitution_matrix = a
    al.open_gap_score = F
    al.extend_gap_score = I
    if mode == "Local":
        al.mode = "local"
    else:
        al.mode = "global"
        if mode == "CFE":
            al.end_gap_score = 0
        elif mode == "CFEright":
            al.target_right_open_gap_score = 0
            al.target_right_extend_gap_score = 0
            al.query_right_open_gap_score = 0
            al.query_right_extend_gap_score = 0
    return al


def optimum(al, a, b):
    """The only optimal alignment, or None when there are several."""
    try:
        alns = al.align(a, b)
        if len(alns) != 1:
            return None
    except OverflowError:
        return None
    return alns[0]


def pairless_only(al, a, b):
    """Every optimal alignment (of a manageable number) aligns no pair."""
    try:
        alns = al.align(a, b)
        if len(alns) > 1000:
            return False
    except OverflowError:
        return False
    return all(len(x.aligned[0]) == 0 for x in alns)


def path_range(aln, n1, n2, mode):
    """(start1, end1, start2, end2), 1-based, of the alignment's path without
    its free end gaps: the leading ones lie on row or column 0 (CFE only),
    the trailing ones on the last row or column (CFE, CFEright)."""
    c = aln.coordinates
    pts = [(int(x), int(y)) for x, y in zip(c[0], c[1])]
    k, e = 0, len(pts) - 1
    if mode == "CFE":
        while k < e and (pts[k][0] == pts[k + 1][0] == 0 or pts[k][1] == pts[k + 1][1] == 0):
            k += 1
    if mode in ("CFE", "CFEright"):
        while e > k and (pts[e][0] == pts[e - 1][0] == n1 or pts[e][1] == pts[e - 1][1] == n2):
            e -= 1
    return (pts[k][0] + 1, pts[e][0], pts[k][1] + 1, pts[e][1])


def test_biopython(driver, rng):
    # Opening at least as costly as extending: with a cheaper opening the
    # engine's recurrence may reopen a gap right after a gap, which a
    # three-state programme does not allow (the kernels are compared with
    # the engine for that case below).
    gaps = [(-10.0, -1.0), (-3.5, -0.5), (-2.0, -2.0)]
    mats = [matrix(rng, 0.125, -4, 5, (3, 9)), matrix(rng, 0.5, -3, 3, (2, 6)),
            matrix(rng, 1.0, -5, 6, (4, 12))]
    cases = []
    for mi, m in enumerate(mats):
        for F, I in gaps:
            for k in range(14):
                n1 = rng.choice([1, 2, 3, 5, 8, 13, 21, 34, 60, 150])
                a = seq(rng, n1)
                b = mutate(rng, a, 0.3) if k % 2 else seq(rng, rng.randint(1, 60))
                if not b:
                    b = seq(rng, 3)
                if k % 3 == 0:
                    a, b = b, a
                cases.append((mi, F, I, a, b))
    cmds = []
    idx = []
    for mi, F, I, a, b in cases:
        cmds += [matrix_cmd(mats[mi]), f"gaps {fmt(F)} {fmt(I)}"]
        for mode in ("Local", "Global", "CFE", "CFEright"):
            idx.append((len(cmds), mi, F, I, a, b, mode))
            cmds.append(f"align {mode} {a} {b}")
    out = run(driver, cmds)
    groups = {mode: Group(f"Biopython {mode} scores") for mode in ("Local", "Global", "CFE", "CFEright")}
    rgroups = {mode: Group(f"Biopython {mode} ranges where the optimum is unique")
               for mode in ("Local", "Global", "CFE", "CFEright")}
    aligners = {}
    skipped = {"CFE": 0, "CFEright": 0}
    for pos, mi, F, I, a, b, mode in idx:
        key = (mi, F, I, mode)
        if key not in aligners:
            aligners[key] = bio_aligner(mats[mi], F, I, mode)
        al = aligners[key]
        fields = out[pos].split()
        got = float(fields[0])
        # The score of the aligning pass: with open = extend and free end
        # gaps, Biopython 1.80's score-only pass can report a score that
        # none of its alignments reaches (CFEright VV against LTH, open =
        # extend = -2: 0.0, its only alignments score -0.5).
        want = al.align(a, b).score
        aln = optimum(al, a, b)
        if got != want and mode in ("CFE", "CFEright") and pairless_only(al, a, b):
            # The optima align no pair: both strings lie in free end
            # gaps, which the engine's free ends (cells of the last row or
            # column, from row or column 1 on) do not cover.
            skipped[mode] += 1
            continue
        groups[mode].check(got == want, f"{mode} {a} {b} F={F} I={I}: got {got}, expected {want}")
        if aln is None or len(aln.aligned[0]) == 0:
            continue
        e1, e2, b1, b2 = (int(x) for x in fields[1:5])
        r = path_range(aln, len(a), len(b), mode)
        if mode in ("Local", "CFE"):
            mine, theirs = (b1, e1, b2, e2), r
        else:
            # Global and CFEright alignments start at the beginning of both.
            mine, theirs = (e1, e2), (r[1], r[3])
        rgroups[mode].check(mine == theirs,
                            f"{mode} {a} {b} F={F} I={I}: got {mine}, expected {theirs}")
    for g in list(groups.values()) + list(rgroups.values()):
        g.done()
    print(f"     (optimum without aligned pairs, not compared: CFE {skipped['CFE']}, "
          f"CFEright {skipped['CFEright']})")


# ---------------------------------------------------------------------------
# parasail


def parasail_matrix(m):
    pm = parasail.matrix_create(AA + "X", 0, 0)
    for i in range(21):
        for j in range(21):
            pm[i, j] = int(m[i][j]) if i < 20 and j < 20 else 0
    return pm


def trunc_ceil(p):
    """ceil as the kernels compute it: truncation toward zero, plus 1 when
    the product is larger; 0 for a NaN product."""
    if p != p:
        return 0.0
    t = float(math.trunc(p)) if math.isfinite(p) else p
    return t + 1 if p > t else t


def clamp(x, lo, hi):
    return lo if x < lo else hi if x > hi else x


def full21(m):
    return [[(m[i][j] if i < 20 and j < 20 else 0.0) for j in range(21)] for i in range(21)]


def predict_short(m, F, I, bound, a, b, exact):
    """The 16-bit kernel's result, from parasail's scalar sw on its integers."""
    factor = 771.0 if bound is None else math.inf if bound == 0 else 65535.0 / bound
    m21 = full21(m)
    c = [[trunc_ceil(factor * v) for v in row] for row in m21]
    if any(x > 32767 for row in c for x in row):
        return exact  # scored by the exact kernel
    pm = parasail.matrix_create(AA + "X", 0, 0)
    for i in range(21):
        for j in range(21):
            pm[i, j] = int(clamp(c[i][j], -32768, 32767))
    fx = int(clamp(trunc_ceil(factor * F), -32768, 32767))
    ix = int(clamp(trunc_ceil(factor * I), -32768, 32767))
    h = parasail.sw(a, b, -fx, -ix, pm).score
    return DBL_MAX if h >= 65535 else h / factor


def predict_byte(m, F, I, bound, a, b):
    """The 8-bit kernel's result, from parasail's scalar sw on its integers."""
    bound = 85.0 if bound is None else bound
    m21 = full21(m)
    minsim = min(v for row in m21 for v in row)
    factor = 255.0 / (abs(minsim) + bound)
    c = [[clamp(trunc_ceil(factor * v), -32768, 32767) for v in row] for row in m21]
    bias = int(clamp(-min(0.0, min(x for row in c for x in row)), 0, 255))
    pm = parasail.matrix_create(AA + "X", 0, 0)
    for i in range(21):
        for j in range(21):
            pm[i, j] = int(clamp(c[i][j] + bias, 0, 255)) - bias
    fx = int(clamp(math.trunc(-factor * F), 0, 255))
    ix = int(clamp(math.trunc(-factor * I), 0, 255))
    h = parasail.sw(a, b, fx, ix, pm).score
    return DBL_MAX if h >= 255 - bias else h / factor


def test_parasail(driver, rng):
    g_sw = Group("parasail sw equals Local (double kernel and general recurrence)")
    g_nw = Group("parasail nw equals Global")
    g_float = Group("single-precision kernel equals parasail sw on integer matrices")
    cmds, idx = [], []
    mats = [matrix(rng, 1.0, -4, 4, (4, 11)), matrix(rng, 1.0, -6, 3, (2, 15))]
    for mi, m in enumerate(mats):
        for F, I in ((-11, -1), (-5, -2), (-3, -3), (-2, -4)):
            cmds += [matrix_cmd(m), f"gaps {F} {I}"]
            for k in range(12):
                a = seq(rng, rng.choice([1, 2, 3, 4, 7, 30, 100, 300]))
                b = mutate(rng, a) if k % 2 else seq(rng, rng.randint(1, 300))
                b = b or "W"
                idx.append((len(cmds), mi, F, I, a, b))
                cmds += [f"kernels {a} {b}", f"align Global {a} {b}"]
    out = run(driver, cmds)
    pms = [parasail_matrix(m) for m in mats]
    for pos, mi, F, I, a, b in idx:
        k = [float(x) for x in out[pos].split()]
        g = float(out[pos + 1].split()[0])
        sw = parasail.sw(a, b, -F, -I, pms[mi]).score
        nw = parasail.nw(a, b, -F, -I, pms[mi]).score
        g_sw.check(k[0] == sw and k[4] == sw, f"{a} {b} {F} {I}: double {k[0]}, general {k[4]}, sw {sw}")
        g_float.check(k[3] == sw, f"{a} {b} {F} {I}: float {k[3]}, sw {sw}")
        g_nw.check(g == nw, f"{a} {b} {F} {I}: Global {g}, nw {nw}")
    for gr in (g_sw, g_nw, g_float):
        gr.done()


def test_integer_kernels(driver, rng):
    g16 = Group("16-bit kernel equals parasail's scalar sw on its scaled matrix")
    g8 = Group("8-bit kernel equals parasail's scalar sw on its scaled matrix")
    sat16 = Group("16-bit saturation verdicts seen")
    sat8 = Group("8-bit saturation verdicts seen")
    frac = matrix(rng, 0.125, -4, 5, (3, 9))
    integer = matrix(rng, 1.0, -4, 4, (4, 11))
    deep = [row[:] for row in integer]
    deep[0][1] = deep[1][0] = -50.0  # below the 16-bit range at the default scale
    deep[3][7] = deep[7][3] = -45.5
    mats = [frac, integer, deep]
    bounds = [None, 1000.0, 60.0, 25.0, 10.0, 0.0]
    cmds, idx = [], []
    for mi, m in enumerate(mats):
        for F, I in ((-10.0, -1.0), (-3.25, -0.75), (-40.0, -30.0)):
            cmds += [matrix_cmd(m), f"gaps {fmt(F)} {fmt(I)}"]
            for bound in bounds:
                cmds.append("bound none" if bound is None else f"bound {fmt(bound)}")
                for k in range(5):
                    a = seq(rng, rng.choice([5, 40, 120, 400]))
                    if k == 0:
                        a = a.replace("R", "A") + "ARARAR"  # uses the deep entries
                    b = mutate(rng, a, 0.2) if k % 2 else seq(rng, rng.randint(1, 200))
                    b = b or "A"
                    idx.append((len(cmds), mi, F, I, bound, a, b))
                    cmds.append(f"kernels {a} {b}")
    cmds.append("bound none")
    out = run(driver, cmds)
    for pos, mi, F, I, bound, a, b in idx:
        k = [float(x) for x in out[pos].split()]
        w16 = predict_short(mats[mi], F, I, bound, a, b, k[0])
        w8 = predict_byte(mats[mi], F, I, bound, a, b)
        g16.check(k[2] == w16, f"m{mi} F={F} I={I} bound={bound} {a} {b}: got {k[2]}, expected {w16}")
        g8.check(k[1] == w8, f"m{mi} F={F} I={I} bound={bound} {a} {b}: got {k[1]}, expected {w8}")
        # Upper bounds of the exact score.
        g16.check(k[2] >= k[0], f"16-bit {k[2]} below the exact {k[0]} ({a} {b} bound {bound})")
        g8.check(k[1] >= k[0], f"8-bit {k[1]} below the exact {k[0]} ({a} {b} bound {bound})")
        if k[2] == DBL_MAX:
            sat16.check(True, "")
        if k[1] == DBL_MAX:
            sat8.check(True, "")
    for gr in (g16, g8, sat16, sat8):
        gr.done()


# ---------------------------------------------------------------------------
# Block boundaries


def test_blocks(driver, rng):
    m = matrix(rng, 1.0, -4, 3, (4, 8))
    minsim = min(0.0, min(v for row in m for v in row))
    b16 = 65535.0 / 4  # factor exactly 4: the 16-bit kernel is exact
    b8 = 255 + minsim  # factor exactly 1: the 8-bit kernel is exact below saturation
    groups = {}
    cmds, idx = [matrix_cmd(m), "gaps -11 -1"], []
    subject = seq(rng, 260)
    for simd in ("sse2", "auto"):
        cmds.append(f"simd {simd}")
        for n in (895, 896, 897, 2031, 2032, 2033, 3055, 3056, 3057):
            boundary = max(x for x in (896, 2032, 3056) if x <= n + 1)
            for k, where in enumerate((boundary - 20, boundary - 45, 3)):
                q = list(seq(rng, n))
                plant = mutate(rng, subject[100:140], 0.1)
                start = max(0, min(where, n - len(plant)))
                q[start:start + len(plant)] = list(plant)
                q = "".join(q)[:n]
                idx.append((len(cmds) + 1, len(cmds) + 3, simd, n, k))
                cmds += [f"bound {fmt(b16)}", f"kernels {q} {subject}",
                         f"bound {fmt(b8)}", f"kernels {q} {subject}"]
    cmds.append("bound none")
    out = run(driver, cmds)
    simd_line = {}
    for line in out:
        if line.startswith("simd "):
            simd_line[len(simd_line)] = line
    for pos16, pos8, simd, n, k in idx:
        d, _, short, flt, gen = (float(x) for x in out[pos16].split())
        byte = float(out[pos8].split()[1])
        g = groups.setdefault(simd, Group(f"kernels equal the general recurrence across blocks ({simd})"))
        byte_ok = byte == gen or byte == DBL_MAX and gen >= 255 + minsim
        g.check(d == gen and flt == gen and short == gen and byte_ok,
                f"n={n} case {k}: double {d} byte {byte} short {short} float {flt} general {gen}")
    for gr in groups.values():
        gr.done()
    print("     (" + "; ".join(simd_line.values()) + ")")


def test_cheap_openings(driver, rng):
    """Gap costs with an opening no dearer than an extension: a vertical gap
    that the kernels add after a column may open again right after a cell it
    raised, which must reach the next cells too."""
    m = matrix(rng, 0.125, -4, 5, (3, 9))
    groups = {}
    cmds, idx = [matrix_cmd(m)], []
    for simd in ("sse2", "auto"):
        cmds.append(f"simd {simd}")
        for F, I in ((-2.0, -2.0), (-1.0, -3.0), (-0.5, -4.0), (-4.0, -4.0)):
            cmds.append(f"gaps {fmt(F)} {fmt(I)}")
            for k in range(40):
                a = seq(rng, rng.choice([3, 4, 9, 17, 64, 200]))
                b = mutate(rng, a, 0.4) if k % 2 else seq(rng, rng.randint(1, 120))
                b = b or "G"
                idx.append((len(cmds), simd, F, I, a, b))
                cmds.append(f"kernels {a} {b}")
    out = run(driver, cmds)
    for pos, simd, F, I, a, b in idx:
        d, byte, short, flt, gen = (float(x) for x in out[pos].split())
        g = groups.setdefault(simd, Group(f"kernels equal the general recurrence with cheap openings ({simd})"))
        w16 = predict_short(m, F, I, None, a, b, d)
        w8 = predict_byte(m, F, I, None, a, b)
        g.check(d == gen and flt == gen and short == w16 and byte == w8,
                f"{a} {b} F={F} I={I}: double {d} float {flt} general {gen} short {short}/{w16} byte {byte}/{w8}")
    for gr in groups.values():
        gr.done()


# ---------------------------------------------------------------------------
# Reference dynamic programme


def ref_dp(n1, n2, score, F, I, mode, minlen=0):
    """Full-matrix affine-gap programme: H best ending at (i, j), V in a
    vertical gap, W in a horizontal one.  Returns (score, end1, end2), ends 0
    when unset.  score(i, j) is None for a forbidden pair."""
    costed = mode in ("Global", "Shake", "CFEright")
    H = [[0.0] * (n2 + 1) for _ in range(n1 + 1)]
    V = [[NEG] * (n2 + 1) for _ in range(n1 + 1)]
    for j in range(1, n2 + 1):
        H[0][j] = (F + (j - 1) * I) if costed else 0.0
    for i in range(1, n1 + 1):
        H[i][0] = (F + (i - 1) * I) if costed else 0.0
    best, e1, e2 = NEG, 0, 0
    if mode == "Local" and n1 == 0:
        return 0.0, 0, 0
    for i in range(1, n1 + 1):
        W = NEG
        for j in range(1, n2 + 1):
            V[i][j] = max(V[i - 1][j] + I, H[i - 1][j] + F)
            W = max(H[i][j - 1] + F, W + I)
            s = score(i, j)
            D = NEG if s is None else H[i - 1][j - 1] + s
            h = max(W, D, V[i][j])
            if mode == "Local":
                h = max(h, 0.0)
            H[i][j] = h
            if mode in ("Local", "Shake") and h > best and i >= minlen and j >= minlen:
                best, e1, e2 = h, i, j
        if mode in ("CFE", "CFEright") and H[i][n2] > best:
            best, e1, e2 = H[i][n2], i, n2
    if mode in ("CFE", "CFEright"):
        for j in range(1, n2 + 1):
            if H[n1][j] > best:
                best, e1, e2 = H[n1][j], n1, j
    if mode == "Global":
        return H[n1][n2], n1, n2
    return best, e1, e2


def mucalc(v, mut, af, n):
    sw = 0.0
    for k in range(n):
        sw += af[k] * v[k]
    mu = []
    for i in range(n):
        s = 0.0
        for k in range(n):
            s += mut[i * n + k] * (af[k] * v[k])
        mu.append(s / sw)
    return mu


def test_reference(driver, rng):
    m = matrix(rng, 0.125, -4, 5, (3, 9))
    F, I = -5.0, -0.75
    code = {c: i for i, c in enumerate(AA)}
    code["X"] = 20

    def sim(x, y):
        i, j = code[x], code[y]
        return m[i][j] if i < 20 and j < 20 else 0.0

    cmds = [matrix_cmd(m), f"gaps {fmt(F)} {fmt(I)}"]
    checks_ = []
    # Shake with minimal lengths.
    for k in range(40):
        a, b = seq(rng, rng.randint(0, 9)), seq(rng, rng.randint(0, 9))
        minlen = rng.choice([0, 0, 1, 2, 4, 7])
        want = ref_dp(len(a), len(b), lambda i, j: sim(a[i - 1], b[j - 1]), F, I, "Shake", minlen)
        if minlen > 0 and (len(a) < minlen or len(b) < minlen):
            want = "error: MinLength too large"
        elif len(a) == 0:
            want = (NEG, 0, 0)
        checks_.append(("Shake with minimal length", len(cmds), want, f"{a} {b} minlen {minlen}"))
        cmds.append(f"shake {minlen} {s_or_dash(a)} {s_or_dash(b)}")
    # NoSelf: two views of one text.
    for k in range(40):
        t = seq(rng, rng.randint(2, 12))
        if k % 4 == 0:
            t = t[:3] * 3
        o1, o2 = rng.randint(0, len(t) - 1), rng.randint(0, len(t) - 1)
        l1, l2 = rng.randint(1, len(t) - o1), rng.randint(1, len(t) - o2)
        mode = MODES[k % 5]

        def sc(i, j, t=t, o1=o1, o2=o2):
            p, q = o1 + i - 1, o2 + j - 1
            return None if p == q else sim(t[p], t[q])

        want = ref_dp(l1, l2, sc, F, I, mode)
        checks_.append((f"NoSelf", len(cmds), want, f"{mode} {t} {o1} {l1} {o2} {l2}"))
        cmds.append(f"self {mode} {t} {o1} {l1} {o2} {l2}")
    # Profiles.
    n = 20
    mut = []
    for i in range(n):
        row = [rng.random() + (3.0 if i == k else 0.0) for k in range(n)]
        mut.append(row)
    # columns sum to 1: M[i][k] is the probability that k becomes i
    for k in range(n):
        s = sum(mut[i][k] for i in range(n))
        for i in range(n):
            mut[i][k] /= s
    flat = [mut[i][k] for i in range(n) for k in range(n)]
    af = [f / 100.0 for f in FREQ]
    cmds.append("profile 20 " + " ".join(fmt(x) for x in flat) + " " + " ".join(fmt(x) for x in af))

    def prof(length):
        rows = []
        for _ in range(length):
            w = [rng.random() ** 3 for _ in range(n)]
            s = sum(w)
            rows.append([x / s for x in w])
        return rows

    for k in range(30):
        mode = MODES[k % 5]
        p1 = prof(rng.randint(1, 7))
        b = seq(rng, rng.randint(1, 7)) + ("X" if k % 3 == 0 else "")
        scores = []
        for r in p1:
            mu = mucalc(r, flat, af, n)
            scores.append([10 * math.log10(mu[x] / af[x]) for x in range(n)])

        def sc(i, j, scores=scores, b=b):
            c = code[b[j - 1]]
            return scores[i - 1][c] if c < n else 0.0

        want = ref_dp(len(p1), len(b), sc, F, I, mode)
        checks_.append(("profile against a string", len(cmds), want, f"{mode} {len(p1)} {b}"))
        cmds.append(f"palign {mode} {len(p1)} " + " ".join(fmt(x) for r in p1 for x in r) + f" {b}")
    for k in range(30):
        mode = MODES[k % 5]
        p1, p2 = prof(rng.randint(1, 6)), prof(rng.randint(1, 6))
        mus = [mucalc(r, flat, af, n) for r in p1]

        def sc(i, j, mus=mus, p2=p2):
            w, mu = p2[j - 1], mus[i - 1]
            num = 0.0
            den = 0.0
            for l in range(n):
                num += w[l] * mu[l]
            for l in range(n):
                den += w[l] * af[l]
            return 10 * math.log10(num / den)

        want = ref_dp(len(p1), len(p2), sc, F, I, mode)
        checks_.append(("two profiles", len(cmds), want, f"{mode} {len(p1)} {len(p2)}"))
        cmds.append(f"ppalign {mode} {len(p1)} " + " ".join(fmt(x) for r in p1 for x in r) +
                    f" {len(p2)} " + " ".join(fmt(x) for r in p2 for x in r))
    out = run(driver, cmds)
    groups = {}
    for label, pos, want, what in checks_:
        g = groups.setdefault(label, Group(f"reference programme: {label}"))
        if isinstance(want, str):
            g.check(out[pos] == want, f"{what}: got {out[pos]!r}, expected {want!r}")
            continue
        f = out[pos].split()
        got = (float(f[0]), int(f[1]), int(f[2]))
        g.check(got == want, f"{what}: got {got}, expected {want}")
    for g in groups.values():
        g.done()


def main():
    opts = oracle_common.options(required=("build",))
    driver = os.path.join(opts.build, "tests", "align_driver")
    rng = random.Random(20240917)
    for t in (test_biopython, test_parasail, test_integer_kernels, test_blocks, test_cheap_openings,
              test_reference):
        t(driver, rng)
    print(f"{CHECKS.count - len(CHECKS.failures)} of {CHECKS.count} checks passed")
    return 1 if CHECKS.failures else 0


if __name__ == "__main__":
    sys.exit(main())
