"""Codon-level DNA alignment against independent computations.

- A direct implementation of the 273-state codon recurrence over whole
  tables (global score and every local match with its start) on tiny random
  inputs: the engines of codon_driver must agree exactly.
- A codon-token alignment (Biopython, 64 x 64 matrix, gaps of whole codons)
  is one of the paths the base-level alignment considers, so it never scores
  above the global codon score.
- The aligned strings of a match, read back column by column, rescore to
  the match's score and hold the two stretches; exchanging the two
  sequences gives the same score.
"""
import os
import random
import subprocess
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

from Bio import pairwise2  # noqa: E402

CODE = {"A": 0, "C": 1, "G": 2, "T": 3, "U": 3, "X": 4}
MIN = -1073741824
NS = 273


def factor_of(sim, fixed):
    f = max(abs(fixed), max(abs(sim[k][k]) / 3 for k in range(64)))
    return int(1073741823.5 // (f * 25000))


class Recurrence:
    """The recurrence over full tables; x takes the columns."""

    def __init__(self, simi, F, I):
        self.S, self.F, self.I = simi, F, I

    def run(self, x, y, local=False, goal=0.0):
        S, F, I = self.S, self.F, self.I
        lX, lY = len(x), len(y)
        px, py = [CODE[c] for c in x], [CODE[c] for c in y]
        C = [[None] * (lY + 1) for _ in range(lX + 1)]
        M = [[None] * (lY + 1) for _ in range(lX + 1)]  # starts (local)
        EX = [[(MIN, None)] * (lY + 1) for _ in range(lX + 1)]
        EY = [[(MIN, None)] * (lY + 1) for _ in range(lX + 1)]
        chain = []
        best = local and goal < 0
        g = 0 if best else round(goal * self.factor)

        def border(i, j):
            c = [MIN] * NS
            m = [None] * NS
            if local:
                c[0], m[0] = 0, ("c", i, j)
            else:
                k = i + j
                c[0] = 0 if k == 0 else F + (k - 1) * I
            return c, m

        def egap(ext, opn):
            v, m = ext[0] + I, ext[1]
            if opn[0] + F > v:
                v, m = opn[0] + F, opn[1]
            return (v + 2 * I, m)

        for j in range(lY + 1):
            DX = [MIN] * NS
            DXm = [None] * NS
            for i in range(lX + 1):
                if i == 0 or j == 0:
                    C[i][j], M[i][j] = border(i, j)
                else:
                    cur, curm = [0] * NS, [None] * NS
                    L, Lm, U, Um = C[i - 1][j], M[i - 1][j], C[i][j - 1], M[i][j - 1]
                    DYp, DYpm = self.DY[i] if j > 1 else ([MIN] * NS, [None] * NS)
                    DY, DYm = [0] * NS, [None] * NS
                    for s in range(NS):
                        if L[s] + F > DX[s] + I:
                            DX[s], DXm[s] = L[s] + F, Lm[s]
                        else:
                            DX[s] += I
                        if U[s] + F > DYp[s] + I:
                            DY[s], DYm[s] = U[s] + F, Um[s]
                        else:
                            DY[s], DYm[s] = DYp[s] + I, DYpm[s]
                        if DY[s] > DX[s]:
                            cur[s], curm[s] = DY[s], DYm[s]
                        else:
                            cur[s], curm[s] = DX[s], DXm[s]
                    self.DY[i] = (DY, DYm)
                    c0, m0 = cur[0], curm[0]
                    # EX/EY of this cell are already filled (below, before).
                    cands = [(EX[i][j - 1][0] - I, EX[i][j - 1][1]),
                             (EX[i][j - 2][0] - 2 * I if j >= 2 else MIN - 2 * I,
                              EX[i][j - 2][1] if j >= 2 else None),
                             (EY[i - 1][j][0] - I, EY[i - 1][j][1])]
                    if i >= 2:
                        cands.append((EY[i - 2][j][0] - 2 * I, EY[i - 2][j][1]))
                    D, Dm = C[i - 1][j - 1], M[i - 1][j - 1]
                    xb, yb = px[i - 1], py[j - 1]
                    if xb == 4 or yb == 4:
                        cands += [(D[17 + k], Dm[17 + k]) for k in range(256)]
                    else:
                        for q in range(16):
                            for p in range(16):
                                k = 17 + 16 * q + p
                                cands.append((D[k] + S[4 * p + xb][4 * q + yb], Dm[k]))
                        k1 = 1 + 4 * yb + xb
                        if D[0] > cur[k1]:
                            cur[k1], curm[k1] = D[0], Dm[0]
                        for y1 in range(4):
                            for x1 in range(4):
                                k2, kd = 17 + 16 * (4 * y1 + yb) + 4 * x1 + xb, 1 + 4 * y1 + x1
                                if D[kd] > cur[k2]:
                                    cur[k2], curm[k2] = D[kd], Dm[kd]
                    for v, m in cands:
                        if v > c0:
                            c0, m0 = v, m
                    if local:
                        if c0 < 0:
                            c0, m0 = 0, ("c", i, j)
                        elif c0 >= g:
                            if best:
                                g = c0
                            assert m0 is not None
                            if m0[0] == "c":
                                chain.append([0, m0[1], m0[1], m0[2], m0[2]])
                                m0 = ("m", len(chain) - 1)
                            r = chain[m0[1]]
                            if c0 > r[0]:
                                r[0], r[2], r[4] = c0, i, j
                    cur[0], curm[0] = c0, m0
                    C[i][j], M[i][j] = cur, curm
                # Codon gaps ending at this cell (EX over the row so far).
                EY[i][j] = egap(EY[i][j - 3], (C[i][j - 3][0], M[i][j - 3][0])) if j >= 3 else (MIN, None)
                EX[i][j] = egap(EX[i - 3][j], (C[i - 3][j][0], M[i - 3][j][0])) if i >= 3 else (MIN, None)
        if not local:
            return C[lX][lY][0]
        if best:
            for r in chain:
                if r[0] == g:
                    return [r]
            return []
        return chain

    def global_score(self, x, y):
        self.DY = {}
        return self.run(x, y)

    def matches(self, x, y, goal):
        self.DY = {}
        return self.run(x, y, local=True, goal=goal)


class Driver:
    def __init__(self, build):
        self.p = subprocess.Popen([os.path.join(build, "tests", "codon_driver")], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        line = self.p.stdout.readline()
        while line.startswith("DynProgStrings achieved"):
            line = self.p.stdout.readline()
        return line.split()

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def random_matrix(rng):
    """A symmetric codon matrix with entries on a 1/16 grid, the diagonal
    mostly the largest."""
    S = [[0.0] * 64 for _ in range(64)]
    for a in range(64):
        for b in range(a, 64):
            v = rng.randint(-80, 40) / 16 if a != b else rng.randint(40, 200) / 16
            S[a][b] = S[b][a] = v
    F = -rng.randint(40, 160) / 16
    I = -rng.randint(4, 24) / 16
    return S, F, I


def rand_dna(rng, n, xs=False):
    alpha = "ACGT" + ("X" if xs else "")
    return "".join(rng.choice(alpha) for _ in range(n))


def mutate(rng, s):
    s = list(s)
    for _ in range(rng.randint(0, 3)):
        k = rng.randrange(len(s) + 1)
        op = rng.randint(0, 2)
        if op == 0 and s:
            del s[min(k, len(s) - 1)]
        elif op == 1:
            s.insert(k, rng.choice("ACGT"))
        elif s:
            s[min(k, len(s) - 1)] = rng.choice("ACGT")
    return "".join(s)


def rescore(ax, ay, Si, Fi, Ii):
    """The integer score of two aligned strings read column by column:
    pairs fill the pending codon pair (completed by the codon score, or 0
    with an X base); a run of '_' against one sequence is a per-base gap;
    '_' columns followed by '-' columns and one or two pairs complete a
    codon of one sequence against bases of the other."""
    cols = list(zip(ax, ay))
    n, t, total = len(cols), 0, 0
    px, py = [], []
    while t < n:
        a, b = cols[t]
        if a not in "_-" and b not in "_-":
            px.append(CODE[a])
            py.append(CODE[b])
            t += 1
            if len(px) == 3:
                if 4 in (px[2], py[2]):
                    total += 0
                else:
                    total += Si[16 * px[0] + 4 * px[1] + px[2]][16 * py[0] + 4 * py[1] + py[2]]
                px, py = [], []
            continue
        # A run of gap columns in one direction.
        side = 0 if a in "_-" else 1
        u = t
        while u < n and (cols[u][side] in "_-") and cols[u][1 - side] not in "_-":
            u += 1
        run = cols[t:u]
        dashes = sum(1 for c in run if c[side] == "-")
        if dashes:
            assert not px and run[-1][side] == "-"
            pairs = 3 - dashes
            total += Fi + (len(run) - 1) * Ii
            t = u + pairs
        else:
            total += Fi + (len(run) - 1) * Ii
            t = u
    assert not px
    return total


def main():
    opts = oracle_common.options(required=("build",))
    checks = oracle_common.Checks()
    rng = random.Random(20261214)
    drv = Driver(opts.build)

    for trial in range(6):
        S, F, I = random_matrix(rng)
        flat = " ".join(repr(S[a][b]) for a in range(64) for b in range(64))
        fac, Fi, Ii = (int(v) for v in drv.ask(f"matrix 100 {F!r} {I!r} {flat}")[1:])
        checks.check(fac == factor_of(S, F), f"factor {fac}")
        Si = [[round(fac * S[a][b]) for b in range(64)] for a in range(64)]
        rec = Recurrence(Si, Fi, Ii)
        rec.factor = fac
        for case in range(12):
            x = rand_dna(rng, rng.randint(0, 7), xs=case % 4 == 3)
            y = mutate(rng, x) if case % 2 else rand_dna(rng, rng.randint(0, 8), xs=case % 4 == 3)
            ex = rec.global_score(x, y) / fac if len(x) <= len(y) else rec.global_score(y, x) / fac
            got = float(drv.ask(f"global {x or '-'} {y or '-'}")[0])
            checks.check(got == ex, f"global {x} {y}: {got} expected {ex}")
            wide = float(drv.ask(f"wide {x or '-'} {y or '-'}")[0])
            checks.check(wide == rec.global_score(x, y) / fac, f"wide {x} {y}")
            sse2 = float(drv.ask(f"sse2 {x or '-'} {y or '-'}")[0])
            checks.check(sse2 == wide, f"sse2 {x} {y}")
            swapped = float(drv.ask(f"global {y or '-'} {x or '-'}")[0])
            checks.check(swapped == got, f"exchange {x} {y}: {swapped} {got}")
            # Local matches with starts, all above a goal and the best only.
            for goal in (-1, 0.0, 3.0):
                a, b, sw = (x, y, False) if len(x) <= len(y) else (y, x, True)
                want = rec.matches(a, b, goal)
                exp = []
                for r in want:
                    sim = float(numpy.float32(r[0]) / numpy.float32(fac))
                    o1, l1, o2, l2 = r[1], r[2] - r[1], r[3], r[4] - r[3]
                    if sw:
                        o1, l1, o2, l2 = o2, l2, o1, l1
                    exp.append((sim, o1, l1, o2, l2))
                out = drv.ask(f"local {goal} {x or '-'} {y or '-'}")
                n = int(out[0])
                gotm = [(float(out[1 + 5 * k]), int(out[2 + 5 * k]), int(out[3 + 5 * k]),
                         int(out[4 + 5 * k]), int(out[5 + 5 * k])) for k in range(n)]
                same = len(gotm) == len(exp) and all(
                    abs(g[0] - e[0]) <= 1e-6 * max(1, abs(e[0])) and g[1:] == e[1:] for g, e in zip(gotm, exp))
                checks.check(same, f"local {goal} {x} {y}: {gotm} expected {exp}")

        # Longer pairs: lower bound by codon tokens, and the aligned strings.
        for case in range(4):
            x = rand_dna(rng, 3 * rng.randint(4, 12))
            y = mutate(rng, x)
            score = float(drv.ask(f"global {x} {y}")[0])
            checks.check(float(drv.ask(f"sse2 {x} {y}")[0]) == score, f"sse2 {x} {y}")
            checks.check(float(drv.ask(f"wide {x} {y}")[0]) == score, f"wide {x} {y}")
            if len(x) % 3 == 0 and len(y) % 3 == 0:
                cx = [x[k:k + 3] for k in range(0, len(x), 3)]
                cy = [y[k:k + 3] for k in range(0, len(y), 3)]
                idx = lambda c: 16 * CODE[c[0]] + 4 * CODE[c[1]] + CODE[c[2]]  # noqa: E731
                lb = pairwise2.align.globalcs(cx, cy, lambda a, b: S[idx(a)][idx(b)], F + 2 * I, 3 * I,
                                              gap_char=["---"], score_only=True)
                tol = (len(x) + len(y)) / fac
                checks.check(lb <= score + tol, f"codon-token bound {x} {y}: {lb} > {score}")
            out = drv.ask(f"sprint {score!r} {x} {y}")
            ok = len(out) == 3 and not out[0].startswith("error")
            checks.check(ok, f"sprint {x} {y}: {out}")
            if ok:
                ax, ay = out[1], out[2]
                checks.check(float(out[0]) == score, f"sprint score {out[0]} {score}")
                checks.check(len(ax) == len(ay), "sprint lengths")
                checks.check(ax.replace("_", "").replace("-", "") == x
                             and ay.replace("_", "").replace("-", "") == y, f"sprint letters {ax} {ay}")
                rs = rescore(ax, ay, Si, Fi, Ii)
                checks.check(rs == round(score * fac), f"rescore {ax} {ay}: {rs / fac} {score}")
    drv.close()
    print(f"{checks.count} checks, {len(checks.failures)} failed")
    sys.exit(1 if checks.failures else 0)


main()
