#!/usr/bin/python3
"""Nucleotide-against-peptide alignment checked by computations written here
(with Debian's python3-numpy), on random genes made from random peptides by
substitutions, inserted and deleted bases and codons, and introns:

  rescoring    the gap, incomplete-codon and intron lists of an aligned match
               are rescored here in the integer units of the alignment (the
               scale factor and the rounded scores are recomputed from the
               matrix): the sum must be the match's Sim times the factor
               exactly, and Sim must equal the score of the nucleotide-peptide
               dynamic programme (built-in 305) over the same stretches.
  strings      the two aligned lines, without gap characters and upper-cased,
               give back the two stretches.
  best only    on small inputs the best local match equals the best prefix
               score of built-in 305 over every pair of start offsets.
  forms        the loop form (NPDPSoft true) and the unrolled form of the
               all-matches search report the same matches.
  several      ParallelAllNucPepMatches with a list of matrices, and with one
               matrix, equals one GetAllNucPepMatches per match.
  PAM          genes made from a peptide mutated at a known PAM distance (the
               mutation probabilities recovered from the matrix scores and the
               residue frequencies they imply): the estimate lies near that
               distance, its variance is positive, and its Sim is the
               rescored alignment under the matrix nearest the estimate.
"""
import atexit
import itertools
import math
import os
import re
import shutil
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()

rng = np.random.default_rng(20261214)
CHECKS = oracle_common.Checks()
check = CHECKS.check


# The sequences are the single entries of databases written to DBDIR; their
# sequence fields begin at offset 8 (after "<E><SEQ>").  A peptide database
# gets a second entry W, so that it is typed Peptide whatever its letters.
DBDIR = tempfile.mkdtemp(prefix="vorlan-nucpep-")
atexit.register(shutil.rmtree, DBDIR, True)
OFS = 8
SEQDB = ("SeqDb := proc(s, name, pep) f := '%s/' . name; OpenWriting(f); "
         "printf('<E><SEQ>%%s</SEQ></E>%%s%%s\\n', s, If(pep, '<E><SEQ>W</SEQ></E>', ''), "
         "CreateString(100, ' ')); OpenWriting(previous); ReadDb(f) end:\n" % DBDIR)
_dbnames = itertools.count()


def dbs(nuc, pep):
    """Statements that make NucDB and PepDB databases of nuc and pep."""
    k = next(_dbnames)
    return (f"printlevel := -1: NucDB := SeqDb({vstr(nuc)}, 'n{k}', false): "
            f"PepDB := SeqDb({vstr(pep)}, 'p{k}', true): printlevel := 1:")


def run_vorlan(script):
    return oracle_common.run_vorlan(opts, SEQDB + script, timeout=600)


TAGS = re.compile(r"^(M [0-9]|NG|PG|IN|S1 <|S2 <|DP |NOMATCH$|BEST |NONE$|P |E |R |L)")


def blocks(lines):
    """The tagged output lines grouped by the CASE markers (statements
    inside conditionals echo their values; those lines are left out)."""
    out, cur = {}, None
    for ln in lines:
        if ln.startswith("CASE "):
            cur = int(ln.split()[1])
            out[cur] = []
        elif cur is not None and TAGS.match(ln):
            out[cur].append(ln)
    return out


# ---------------------------------------------------------------------------
# Residues, codons

AA = "ARNDCQEGHILKMFPSTWYV"
# The standard genetic code, bases in the order T C A G.
CODE = "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"
TCAG = "TCAG"


def aa_code(ch):
    return AA.index(ch) if ch in AA else 20


def plain_codon(c):
    """Amino-acid code (0..19, 21 for stop) of three bases among ACGT."""
    a = CODE[16 * TCAG.index(c[0]) + 4 * TCAG.index(c[1]) + TCAG.index(c[2])]
    return 21 if a == "*" else AA.index(a)


def codon_code(c):
    """As the alignment reads a codon: U is T; an X first or second base
    gives X (20); an X third base gives the amino acid of a four-fold box,
    else X."""
    c = c.replace("U", "T")
    if c[0] not in "ACGT" or c[1] not in "ACGT":
        return 20
    if c[2] not in "ACGT":
        box = {plain_codon(c[:2] + b) for b in "ACGT"}
        return box.pop() if len(box) == 1 else 20
    return plain_codon(c)


CODONS = {}
for x in "ACGT":
    for y in "ACGT":
        for z in "ACGT":
            a = plain_codon(x + y + z)
            CODONS.setdefault(a, []).append(x + y + z)


def random_bases(n):
    return "".join(rng.choice(list("ACGT"), size=n)) if n > 0 else ""


def back_translate(pep):
    return "".join(CODONS[aa_code(ch)][int(rng.integers(len(CODONS[aa_code(ch)])))] for ch in pep)


# ---------------------------------------------------------------------------
# Matrices and the integer scoring of the alignment

MATRIX_PRINT = ("pm := proc(d) for i to 20 do for j to 20 do printf('%.17g ', d[Sim, i, j]) od od; "
                "printf('\\n%.17g %.17g %.17g %.17g\\n', d[FixedDel], d[IncDel], d[StopSimil], "
                "d[PamNumber]) end:\n")


class Matrix:
    def __init__(self, line1, line2):
        v = [float(t) for t in line1.split()]
        self.simi = np.array(v).reshape(20, 20)
        self.fd, self.idl, self.stop, self.pam = (float(t) for t in line2.split())
        # The integer scaling of the alignment.
        s, cnt = 0.0, 0
        for k in range(20):
            s += self.simi[k, k]
            cnt += self.simi[k, k] != 0
        avg = s / cnt
        self.ifac = int(np.rint(2040109464.65 / max(2 * abs(self.idl), avg) / 100010 - 0.5))
        f = self.ifac
        self.sim = [[0] * 22 for _ in range(21)]
        for a in range(20):
            for c in range(20):
                self.sim[a][c] = int(np.rint(f * self.simi[a, c]))
        for a in range(21):
            self.sim[a][21] = int(np.rint(f * self.stop))
        self.Fp = int(np.rint(f * self.fd))
        self.Ip = int(np.rint(f * self.idl))
        self.Fn = int(np.rint(f * (self.fd - 2 * self.idl / 3)))
        self.In = int(np.rint(f * self.idl / 3))


def read_matrix(lines, i):
    return Matrix(lines[i], lines[i + 1])


def walk(nuc, pep, ng, pg, introns, visit):
    """The alignment column walk, written here from the description of the
    aligned match: introns, peptide gaps at codon boundaries, nucleotide
    gaps or incomplete codons, else codon bases."""
    bi, ri, phase, gi, pi, ii = 1, 1, 0, 0, 0, 0
    codon = ""
    while bi <= len(nuc) or ri <= len(pep):
        if ii < len(introns) and introns[ii][0] == bi:
            a, b = introns[ii]
            ii += 1
            visit("intron", a, b)
            bi = b + 1
            continue
        gap_before = 0
        if phase == 0 and pi < len(pg) and pg[pi][0] == ri:
            a, b = pg[pi]
            pi += 1
            visit("pepgap", a, b)
            gap_before = b - a + 1
            ri = b + 1
        if gi < len(ng) and ng[gi][0] == bi:
            a, b = ng[gi]
            gi += 1
            if b >= 1:
                visit("nucgap", a, b)
                bi = b + 1
            else:
                visit("part", b + 3, gap_before, nuc[bi - 1:bi + b + 2], pep[ri - 1])
                bi += b + 3
                ri += 1
            continue
        if bi > len(nuc):
            assert gap_before, "bases run out"
            continue
        codon += nuc[bi - 1]
        bi += 1
        phase += 1
        if phase == 3:
            visit("codon", codon, pep[ri - 1])
            codon, phase = "", 0
            ri += 1
    assert phase == 0


def rescore(mx, nuc, pep, ng, pg, introns, intron_vectors):
    """The alignment's score in the integer units of the passes."""
    total = [0]

    def visit(kind, *a):
        if kind == "codon":
            total[0] += mx.sim[aa_code(a[1])][codon_code(a[0])]
        elif kind == "nucgap":
            total[0] += mx.Fn + (a[1] - a[0]) * mx.In
        elif kind == "pepgap":
            total[0] += mx.Fp + (a[1] - a[0]) * mx.Ip
        elif kind == "part":
            c, g = a[0], a[1]
            # One gap with the residues before: the residue is one more
            # deleted residue that gives back c bases.
            total[0] += (mx.Ip if g else mx.Fp) - c * mx.In
        elif kind == "intron":
            al, de, om, la, lo = intron_vectors
            s, e = a
            v = round(mx.ifac * al[s - 1]) + round(mx.ifac * om[e - 1])
            for p in range(s + la, e - lo + 1):
                v += round(mx.ifac * de[p - 1])
            total[0] += v

    walk(nuc, pep, ng, pg, introns, visit)
    return total[0]


# The intron scoring procedure of the scripts: a donor score where GT
# begins, an acceptor score where AG ends, -50 elsewhere, 0 inside.
INTR = """Intr := proc(t:string, pam, pen)
  n := length(t);
  al := CreateArray(1..n, -50); de := CreateArray(1..n, 0); om := CreateArray(1..n, -50);
  for i to n-1 do
    if t[i..i+1] = 'GT' then al[i] := pen fi;
    if t[i..i+1] = 'AG' then om[i+1] := pen fi
  od;
  [al, de, om, 2, 2]
end:
"""
PEN = 6


def intron_vectors(t):
    n = len(t)
    al, de, om = [-50] * n, [0] * n, [-50] * n
    for i in range(n - 1):
        if t[i:i + 2] == "GT":
            al[i] = PEN
        if t[i:i + 2] == "AG":
            om[i + 1] = PEN
    return al, de, om, 2, 2


# ---------------------------------------------------------------------------
# Random genes


def random_peptide(n):
    return "".join(rng.choice(list(AA), size=n))


def make_gene(pep, introns):
    """A gene for pep with substitutions, frameshifts, deleted and inserted
    codons and (when asked) introns; returns the nucleotide stretch."""
    parts = []
    for ch in pep:
        r = rng.random()
        if r < 0.12:
            ch = AA[int(rng.integers(20))]  # substitution
        cod = back_translate(ch)
        r = rng.random()
        if r < 0.04:
            continue  # the residue has no codon
        if r < 0.08:
            cod = cod[:int(rng.integers(1, 3))]  # an incomplete codon
        elif r < 0.12:
            cod += random_bases(int(rng.integers(1, 3)))  # a frameshift
        elif r < 0.15:
            cod += back_translate(random_peptide(int(rng.integers(1, 3))))  # extra codons
        if introns and rng.random() < 0.06:
            k = int(rng.integers(0, 4))
            cod = cod[:k] + "GT" + random_bases(int(rng.integers(12, 25))).replace("AG", "AC") + "AG" + cod[k:]
        if rng.random() < 0.01:
            cod = cod[:1] + "X" + cod[2:]
        parts.append(cod)
    return "".join(parts)


def vstr(s):
    return "'" + s + "'"


def ranges(line, tag):
    f = line.split()
    assert f[0] == tag, line
    v = [int(t) for t in f[1:]]
    return [(v[k], v[k + 1]) for k in range(0, len(v), 2)]


# ---------------------------------------------------------------------------
# Rescoring and strings


def check_alignments(dm="DM", setup=""):
    """The rescoring and strings checks of the best match of each case under
    the matrix dm (made by the statements setup)."""
    cases = []
    for k in range(80):
        with_introns = k % 3 == 0
        pep = random_peptide(int(rng.integers(6, 45)))
        nuc = random_bases(int(rng.integers(0, 15))) + make_gene(pep, with_introns) + random_bases(int(rng.integers(0, 15)))
        if rng.random() < 0.3:
            pep = random_peptide(int(rng.integers(0, 4))) + pep + random_peptide(int(rng.integers(0, 4)))
        if rng.random() < 0.05:
            pep = pep[:3] + "X" + pep[4:]
        cases.append((nuc, pep, with_introns))
    s = [MATRIX_PRINT, INTR, setup, f"pm({dm});\n",
         "show := proc(m, wi, d)\n"
         "r := GetAllNucPepMatches(m, d, -1);\n"
         "if r = [] then printf('NOMATCH\\n'); return() fi;\n"
         "a := AlignNucPepMatch(r[1], d);\n"
         "printf('M %d %d %d %d %.17g\\n', a[2], a[3], a[4], a[5], a[1]);\n"
         "printf('NG'); for g in a[9] do printf(' %d %d', op(1, g), op(2, g)) od; printf('\\n');\n"
         "printf('PG'); for g in a[10] do printf(' %d %d', op(1, g), op(2, g)) od; printf('\\n');\n"
         "printf('IN'); for g in a[11] do printf(' %d %d', op(1, g[2]), op(2, g[2])) od; printf('\\n');\n"
         "l := DynProgNucPepString(a); printf('S1 <%s>\\nS2 <%s>\\n', l[1], l[2]);\n"
         "n1 := NucDB[string, a[2]+1..a[2]+a[4]]; p1 := PepDB[string, a[3]+1..a[3]+a[5]];\n"
         "if wi then x := NucPepDynProg(n1, p1, d, a[4], a[5], Intr(n1, 250, PENVAL))\n"
         "else x := NucPepDynProg(n1, p1, d, a[4], a[5]) fi;\n"
         "printf('DP %.17g\\n', x[1])\n"
         "end:\n".replace("PENVAL", str(PEN))]
    for k, (nuc, pep, wi) in enumerate(cases):
        intr = ", noeval(Intr(%d))" % PEN if wi else ""
        s.append(f"printf('CASE {k}\\n'); {dbs(nuc, pep)}\n")
        s.append(f"show(NucPepMatch(0, 8, 8, 0, 0, 250, 0{intr}), {'true' if wi else 'false'}, {dm});\n")
    lines = run_vorlan("".join(s))
    mx = read_matrix(lines, 0)
    out = blocks(lines)
    aligned = with_gaps = with_parts = with_int = 0
    for k, (nuc, pep, wi) in enumerate(cases):
        b = out.get(k, [])
        if not b or b[0] == "NOMATCH":
            check(b == ["NOMATCH"], f"case {k}: output {b}")
            continue
        if len(b) != 7:
            check(False, f"case {k}: output {b}")
            continue
        f = b[0].split()
        on, op_, ln, lp, sim = int(f[1]) - OFS, int(f[2]) - OFS, int(f[3]), int(f[4]), float(f[5])
        ng, pg, intr = ranges(b[1], "NG"), ranges(b[2], "PG"), ranges(b[3], "IN")
        s1 = re.fullmatch(r"S1 <(.*)>", b[4]).group(1)
        s2 = re.fullmatch(r"S2 <(.*)>", b[5]).group(1)
        dp = float(b[6].split()[1])
        n1, p1 = nuc[on:on + ln], pep[op_:op_ + lp]
        aligned += 1
        with_gaps += bool(ng or pg)
        with_parts += any(g[1] < 0 for g in ng)
        with_int += bool(intr)
        try:
            score = rescore(mx, n1, p1, ng, pg, intr, intron_vectors(n1) if wi else None)
        except (AssertionError, IndexError) as e:
            check(False, f"case {k}: the gap lists do not fit the stretches ({e}): {b}")
            continue
        check(abs(sim * mx.ifac - score) < 1e-6,
              f"case {k}: rescored {score} / {mx.ifac} = {score / mx.ifac!r}, Sim {sim!r}")
        check(sim == dp, f"case {k}: Sim {sim!r} != score of the stretches {dp!r}")
        strip = lambda t: t.replace("_", "").replace("-", "").replace(" ", "").upper()
        check(strip(s1) == n1 and strip(s2) == p1, f"case {k}: strings {s1!r} {s2!r} for {n1} {p1}")
        check(len(s1) == len(s2), f"case {k}: lines of different lengths")
    print(f"alignments under {dm}: {aligned} aligned, {with_gaps} with gaps, {with_parts} with incomplete "
          f"codons, {with_int} with introns")
    check(aligned >= 70 and with_gaps >= 30 and with_parts >= 5 and with_int >= 5,
          "too few cases of some kind")


# ---------------------------------------------------------------------------
# Best only against the prefix scores; the two forms


def check_best_only():
    cases = []
    for k in range(24):
        pep = random_peptide(int(rng.integers(1, 8)))
        nuc = random_bases(int(rng.integers(0, 6))) + make_gene(pep, False) + random_bases(int(rng.integers(0, 6)))
        if k % 4 == 0:
            nuc = random_bases(int(rng.integers(1, 20)))  # unrelated
        cases.append((nuc, pep))
    s = ["best := proc() r := GetAllNucPepMatches(NucPepMatch(8, 8), DM, -1); "
         "if r = [] then printf('NONE\\n') else printf('BEST %.17g\\n', r[1, 1]) fi end:\n"]
    for k, (nuc, pep) in enumerate(cases):
        s.append(f"printf('CASE {k}\\n'); {dbs(nuc, pep)} best();\n")
        for j0 in range(len(nuc) + 1):
            for i0 in range(len(pep) + 1):
                s.append(f"printf('P %.17g\\n', NucPepDynProg({vstr(nuc[j0:])}, {vstr(pep[i0:])}, DM)[1]);\n")
    out = blocks(run_vorlan("".join(s)))
    for k, (nuc, pep) in enumerate(cases):
        b = out.get(k, [])
        best = max(float(t.split()[1]) for t in b[1:])
        if best > 0:
            check(b[0] == f"BEST {best!r}" or (b[0].startswith("BEST") and float(b[0].split()[1]) == best),
                  f"best only {k}: {b[0]} but the best prefix score is {best!r}")
        else:
            check(b[0] == "NONE", f"best only {k}: {b[0]} with no positive prefix score")


def check_forms():
    cases = []
    for k in range(16):
        pep = random_peptide(int(rng.integers(3, 40)))
        wi = k % 2 == 1
        nuc = random_bases(10) + make_gene(pep, wi) + random_bases(10) + make_gene(pep[::-1], wi)
        cases.append((nuc, pep, wi))
    s = [INTR]
    for form in ("true", "false"):
        s.append(f"NPDPSoft := {form}:\n")
        for k, (nuc, pep, wi) in enumerate(cases):
            intr = ", noeval(Intr(%d))" % PEN if wi else ""
            s.append(f"printf('CASE {k}\\n'); {dbs(nuc, pep)}\n")
            s.append(f"r := GetAllNucPepMatches(NucPepMatch(0, 8, 8, 0, 0, 250, 0{intr}), DM, 0): "
                     "printf('L %d\\n', length(r)); for x in r do printf('%.17g %d %d %d %d\\n', "
                     "x[1], x[2], x[3], x[4], x[5]) od;\n")
    lines = run_vorlan("".join(s))
    half = len(lines) // 2
    soft, hard = blocks(lines[:half]), blocks(lines[half:])
    total = 0
    for k in range(len(cases)):
        check(soft.get(k) == hard.get(k) and soft.get(k), f"forms {k}: {soft.get(k)} != {hard.get(k)}")
        total += int(soft.get(k, ["L 0"])[0].split()[1])
        scores = [float(t.split()[1]) for t in soft.get(k, ["L 0"])[1:]]
        check(scores == sorted(scores, reverse=True) and all(v > 0 for v in scores),
              f"forms {k}: scores not positive and descending {scores}")
    print(f"forms: {len(cases)} searches, {total} matches")


def check_several():
    peps = [random_peptide(int(rng.integers(10, 30))) for _ in range(3)]
    nuc = "".join(random_bases(8) + make_gene(p, False) for p in peps) + random_bases(8)
    pep = "".join(peps)
    s = [f"{dbs(nuc, pep)}\n",
         f"ms := [NucPepMatch(8, 8), NucPepMatch(8, {len(peps[0]) + 8}), NucPepMatch(20, 13, 8, 40, 0)]:\n",
         "dl := [DMS[60], DMS[120], DMS[250]]:\n",
         "pr := proc(l) printf('L %d\\n', length(l)); for r in l do for x in r do "
         "printf('R %.17g %d %d %d %d\\n', x[1], x[2], x[3], x[4], x[5]) od; printf('L\\n') od end:\n",
         "printf('CASE 0\\n'); pr(ParallelAllNucPepMatches(ms, dl, 2));\n",
         "printf('CASE 1\\n'); pr([seq(GetAllNucPepMatches(ms[k], dl[k], 2), k = 1..3)]);\n",
         "printf('CASE 2\\n'); pr(ParallelAllNucPepMatches(ms, DMS[100], -1));\n",
         "printf('CASE 3\\n'); pr([seq(GetAllNucPepMatches(ms[k], DMS[100], -1), k = 1..3)]);\n"]
    out = blocks(run_vorlan("".join(s)))
    check(out.get(0) and out.get(0) == out.get(1), f"several matrices: {out.get(0)} != {out.get(1)}")
    check(out.get(2) and out.get(2) == out.get(3), f"one matrix: {out.get(2)} != {out.get(3)}")


# ---------------------------------------------------------------------------
# PAM estimation


def check_pam():
    # The matrix of a given distance and the residue frequencies it implies:
    # score(a, b) = 10 log10(P(b | a) / f(b)) with every row of P summing to 1.
    pams = [45, 130]
    s = [MATRIX_PRINT] + [f"pm(DMS[{p}]);\n" for p in pams]
    lines = run_vorlan("".join(s))
    cases = []
    for n, p in enumerate(pams):
        mx = read_matrix(lines, 2 * n)
        A = 10 ** (mx.simi / 10)
        f = np.linalg.lstsq(A, np.ones(20), rcond=None)[0]
        f = np.clip(f, 1e-6, None)
        f /= f.sum()
        P = A * f[None, :]
        P /= P.sum(axis=1, keepdims=True)
        orig = "".join(AA[i] for i in rng.choice(20, size=400, p=f))
        mutated = "".join(AA[int(rng.choice(20, p=P[aa_code(c)]))] for c in orig)
        nuc = random_bases(30) + back_translate(mutated) + random_bases(30)
        cases.append((p, nuc, orig))
    s = [MATRIX_PRINT]
    for k, (p, nuc, pep) in enumerate(cases):
        s.append(f"printf('CASE {k}\\n'); {dbs(nuc, pep)}\n")
        s.append("r := GetAllNucPepMatches(NucPepMatch(0, 8, 8, 0, 0, 250, 0), DMS[250], -1)[1]:\n"
                 "e := FindNucPepPam(r, DMS):\n"
                 "printf('E %.17g %.17g %.17g %d %d %d %d\\n', e[1], e[6], e[7], e[2], e[3], e[4], e[5]);\n"
                 "printf('NG'); for g in e[9] do printf(' %d %d', op(1, g), op(2, g)) od; printf('\\n');\n"
                 "printf('PG'); for g in e[10] do printf(' %d %d', op(1, g), op(2, g)) od; printf('\\n');\n")
    out = blocks(run_vorlan("".join(s)))
    # The matrices nearest to the estimates (DMS[k] is the matrix of PAM k).
    near = [round(float(out[k][0].split()[2])) if len(out.get(k, [])) == 3 else 1 for k in range(len(cases))]
    lines = run_vorlan(MATRIX_PRINT + "".join(f"pm(DMS[{n}]);\n" for n in near))
    for k, (p, nuc, pep) in enumerate(cases):
        b = out.get(k, [])
        if len(b) != 3:
            check(False, f"PAM {p}: output {b}")
            continue
        f = b[0].split()
        sim, est, var = float(f[1]), float(f[2]), float(f[3])
        on, op_, ln, lp = (int(t) for t in f[4:8])
        on, op_ = on - OFS, op_ - OFS
        sd = math.sqrt(var) if var > 0 else 0
        print(f"PAM {p}: estimate {est:.2f}, standard deviation {sd:.2f}")
        check(var > 0 and abs(est - p) <= 0.35 * p and abs(est - p) <= 4 * sd,
              f"PAM {p}: estimate {est} with variance {var}")
        # Sim: the alignment's composition under the nearest matrix, in the
        # matrix's own units.
        mx = read_matrix(lines, 2 * k)
        total = [0.0]

        def visit(kind, *a):
            if kind == "codon":
                c, r = codon_code(a[0]), aa_code(a[1])
                if c == 21:
                    total[0] += mx.stop
                elif c < 20 and r < 20:
                    total[0] += mx.simi[c, r]
            elif kind == "nucgap":
                total[0] += mx.fd + (a[1] - a[0] + 1 - 3) / 3 * mx.idl
            elif kind == "pepgap":
                total[0] += mx.fd + (a[1] - a[0]) * mx.idl
            elif kind == "part":
                total[0] += ((3 - a[0]) / 3 * mx.idl) if a[1] else (mx.fd - a[0] / 3 * mx.idl)

        walk(nuc[on:on + ln], pep[op_:op_ + lp], ranges(b[1], "NG"), ranges(b[2], "PG"), [], visit)
        check(abs(total[0] - sim) <= 1e-9 * (1 + abs(sim)), f"PAM {p}: Sim {sim!r} != composition {total[0]!r}")


# ---------------------------------------------------------------------------
# Gap costs: an inserted base costs FixedDel - 2 IncDel / 3, each further
# one IncDel / 3


def check_gap_rule():
    """IncDel at FixedDel: the best match of every case aligns and rescores,
    and inserted bases never raise a score.  IncDel below FixedDel, where a
    gap costs less reopened than extended (the gap lists of an alignment
    cannot show that: their rescoring fell short of Sim, or the alignment
    failed), and far below, where every inserted base raised the score:
    every nucleotide-peptide built-in refuses the matrix, naming the rule."""
    check_alignments("Mb", "Mb := copy(DM): Mb[FixedDel] := -20: Mb[IncDel] := -20:\n")
    pep = random_peptide(12)
    calls = ["NucPepDynProg('AAA', 'K', d, 3, 1)", "NucPepBackDynProg('AAA', 'K', d, 3, 1)",
             "GetAllNucPepMatches(NucPepMatch(0, 8, 8, 0, 0, 250, 0), d, -1)",
             "AlignNucPepMatch(best, d)",
             "ParallelAllNucPepMatches([NucPepMatch(8, 8)], d, 0)",
             "ParallelAllNucPepMatches([NucPepMatch(8, 8), NucPepMatch(8, 8)], [DM, d], 0)",
             "FindNucPepPam(best, [DMS[200], DMS[240], d, DMS[260], DMS[300]])"]
    gaps = {"Mb": (-20, -20), "Mr": (-20, -20.25), "Mf": (-5, -30)}
    s = [f"{dbs(random_bases(9) + make_gene(pep, False) + random_bases(9), pep)}\n",
         "best := GetAllNucPepMatches(NucPepMatch(0, 8, 8, 0, 0, 250, 0), DM, -1)[1]:\n",
         "R := proc(c) local r; r := [traperror(eval(c))];\n"
         "  if type(r[1], string) then printf('E %s\\n', r[1]) else printf('R ok\\n') fi end:\n"]
    for k, (dm, (fd, inc)) in enumerate(gaps.items()):
        s.append(f"printf('CASE {k}\\n'); d := copy(DM): d[FixedDel] := {fd}: d[IncDel] := {inc}:\n")
        s += [f"R(noeval({c}));\n" for c in calls]
        s.append("for n from 0 to 12 do printf('P %.17g\\n', "
                 "NucPepDynProg('AAA' . CreateString(n, 'G'), 'K', d, 3 + n, 1)[1]) od;\n")
    out = blocks(run_vorlan("".join(s)))
    rule = "E nucleotide-peptide alignment needs IncDel >= FixedDel"
    at = out.get(0, [])
    check(at[:len(calls)] == ["R ok"] * len(calls), f"gap rule at the bound: {at}")
    scores = [float(t.split()[1]) for t in at if t.startswith("P ")]
    check(len(scores) == 13 and all(v <= scores[0] for v in scores),
          f"gap rule at the bound: inserted bases raise the score {scores}")
    for k in (1, 2):
        below = out.get(k, [])
        check(len(below) >= len(calls) and all(t.startswith(rule) for t in below[:len(calls)])
              and not any(t.startswith("P ") for t in below),
              f"gap rule below the bound, {list(gaps)[k]}: {below}")


check_alignments()
check_best_only()
check_forms()
check_several()
check_pam()
check_gap_rule()
print(f"{CHECKS.count} checks, {len(CHECKS.failures)} failures")
sys.exit(1 if CHECKS.failures else 0)
