#!/usr/bin/python3
"""Peptide mass fingerprinting and mass-ladder matching against independent
computations.

- Peptide masses from Biopython's residue weights (average and
  monoisotopic, Debian python3-biopython) fall in the windows of the
  interpreter's tables: an entry whose tryptic digest is the query ranks
  best (last slot), uses every weight (kmin = number of weights) and
  reports them all positive.
- The segment of ApproxMass(1000) is 35 residues: a peptide ending at the
  35th residue keeps its mass only at that length.
- A nucleotide database: a back-translated gene, its reverse complement
  and its RNA form score alike, the earlier entry ranking highest.
- Mass steps: the score of a one-step ladder equals a computation with
  scipy's erfc over the histograms given in AllBuckets.
- Residue steps: the first step of a ladder, scored against one residue,
  equals the best of its residue and residue-pair alternatives computed
  with scipy's erfc and the similarities of DM.
- Ladders built from a peptide embedded in random entries align at the
  peptide's offset, and the entry holding it ranks best in the database,
  read from either end.
"""
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

from Bio.Data import IUPACData
from Bio.Seq import Seq
from scipy.special import erfc

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
V, LIB = os.path.abspath(opts.vorlan), os.path.abspath(opts.lib)
checks = oracle_common.Checks()
rng = random.Random(26)
AMINO = "ACDEFGHIKLMNPQRSTVWY"
AVG = {a: IUPACData.protein_weights[a] - 18.01528 for a in AMINO}
MONO = {a: IUPACData.monoisotopic_protein_weights[a] - 18.010565 for a in AMINO}

SHOW = """show := proc(r) local x, w;
  for x in [op(r)] do
    if length(x) = 1 then printf('S 0\\n') else
      printf('S %.12g %d', x[1], x[2]);
      for w in [op(3..length(x), x)] do
        if type(w, numeric) then printf(' %d', w) else
          printf(' ['); for y in w do printf(' %.4f', y) od; printf(' ]') fi
      od;
      printf('\\n')
    fi
  od
end:
"""


def run(script, timeout=120):
    p = subprocess.run([V, "-q", "-B", "-l", LIB], input=script.encode(), capture_output=True,
                       timeout=timeout)
    return p.stdout.decode(errors="replace")


def slots(out):
    """The S lines of show: (score, entry, [n, kmin, [weights]] ...) or None."""
    res = []
    for line in out.splitlines():
        if not line.startswith("S "):
            continue
        f = line.split()
        if f[1] == "0":
            res.append(None)
            continue
        score, entry, rest, digs = float(f[1]), int(f[2]), f[3:], []
        i = 0
        while i < len(rest):
            n, kmin = int(rest[i]), int(rest[i + 1])
            j = rest.index("]", i + 3)
            digs.append((n, kmin, [float(x) for x in rest[i + 3:j]]))
            i = j + 1
        res.append((score, entry, digs))
    return res


def write_db(path, seqs):
    with open(path, "w") as fh:
        for k, s in enumerate(seqs):
            fh.write(f"<E><ID>E{k + 1}</ID><SEQ>{s}</SEQ></E>\n")


def tryptic(seq):
    peps, cur = [], ""
    for i, c in enumerate(seq):
        cur += c
        nxt = seq[i + 1] if i + 1 < len(seq) else None
        if nxt is None or c == "R" or (c == "K" and nxt != "P"):
            peps.append(cur)
            cur = ""
    return peps


def pepmass(p, table, water):
    return sum(table[a] for a in p) + water


def random_protein(n):
    return "".join(rng.choice(AMINO) for _ in range(n))


def vlist(xs):
    return ", ".join(f"{x:.4f}" for x in xs)


tmp = tempfile.mkdtemp()
try:
    # ---- Biopython masses against the tables: the digest ranks best.
    g = oracle_common.Group(checks, "Biopython digests rank best and match every weight")
    for trial in range(6):
        seqs = [random_protein(rng.randint(80, 200)) for _ in range(30)]
        target = rng.randrange(len(seqs))
        mono = trial % 2 == 1
        table, water = (MONO, 18.010565) if mono else (AVG, 18.01528)
        ws = sorted({round(pepmass(p, table, water), 3) for p in tryptic(seqs[target])
                     if 600 < pepmass(p, table, water) < 3500})
        # Weights closer than the neighbour check allows are left out.
        ws = [w for i, w in enumerate(ws) if i == 0 or math.log(w / ws[i - 1]) >= 0.001]
        if len(ws) < 3:
            continue
        path = os.path.join(tmp, f"p{trial}")
        write_db(path, seqs)
        head = "DigestionMono" if mono else "DigestionWeights"
        out = run(SHOW + f"printlevel := 0: ReadDb('{path}'):\n"
                  f"show(MassProfile2(Protein(ApproxMass(30000), {head}(Trypsin, {vlist(ws)})), 3));\n")
        s = slots(out)
        ok = len(s) == 3 and s[2] is not None and s[2][1] == target + 1
        if ok:
            n, kmin, wl = s[2][2][0]
            ok = kmin == len(ws) and all(w > 0 for w in wl) and sorted(wl) == wl
        g.check(ok, f"trial {trial}: {out[-300:]}")
    g.done()

    # ---- ApproxMass(1000): segments of 35 residues.
    # p1 + p2 + p3 fill residues 1..35; p3 ends inside the sequence without a
    # cut, so only a segment of exactly 35 residues ends it at its mass.
    p1, p2 = "MALWMAGNDK", "LLPVEASDFPVR"
    p3 = "GFFYTPEAGWSHT"
    assert len(p1 + p2 + p3) == 35
    seq = p1 + p2 + p3 + "GGGGGGGGGG"
    ws = [pepmass(p, AVG, 18.01528) for p in (p1, p2, p3)]
    path = os.path.join(tmp, "seg")
    write_db(path, [seq] + ["G" * 40] * 4)
    res = {}
    for mass in (1000, 1030, 1031):
        out = run(SHOW + f"printlevel := 0: ReadDb('{path}'):\n"
                  f"show(MassProfile2(Protein(ApproxMass({mass}), DigestionWeights(Trypsin, {vlist(ws)})), 1));\n")
        s = slots(out)
        res[mass] = s[0][2][0][1] if s and s[0] else 0
    # 1000 and 1030 Da: 35 residues, all three weights; 1031 Da: 36 residues,
    # p3 runs on into the glycines.
    checks.report(res[1000] == 3 and res[1030] == 3 and res[1031] < 3,
                  "ApproxMass 1000 scans 35 residues", str(res))

    # ---- Nucleotide database: both strands, U as T, ties.
    prot = random_protein(60) + "K" + random_protein(40)
    codons = {c: str(Seq(c).translate()) for c in
              (a + b + d for a in "ACGT" for b in "ACGT" for d in "ACGT")}
    gene = "".join(rng.choice([c for c, a in codons.items() if a == x]) for x in prot)
    rc = str(Seq(gene).reverse_complement())
    rna = gene.replace("T", "U")
    noise = ["".join(rng.choice("ACGT") for _ in range(300)) for _ in range(3)]
    ws = sorted({round(pepmass(p, AVG, 18.01528), 3) for p in tryptic(prot)
                 if 500 < pepmass(p, AVG, 18.01528) < 4000})
    ws = [w for i, w in enumerate(ws) if i == 0 or math.log(w / ws[i - 1]) >= 0.001]
    path = os.path.join(tmp, "nuc")
    write_db(path, [noise[0], gene, noise[1], rc, rna, noise[2]])
    out = run(SHOW + f"printlevel := 0: ReadDb('{path}'):\n"
              f"show(MassProfile2(Protein(ApproxMass(15000), DigestionWeights(Trypsin, {vlist(ws)})), 4));\n")
    s = slots(out)
    ok = len(s) == 4 and all(x is not None for x in s[1:])
    if ok:
        ok = [x[1] for x in s[1:]] == [5, 4, 2] and s[1][0] == s[2][0] == s[3][0] and s[3][0] > 0
    checks.report(ok, "gene, reverse complement and RNA form score alike, earlier higher", out[-400:])

    # ---- Mass steps against scipy's erfc.
    def area(bk, n, w, rel):
        if n < 1 or n > len(bk):
            return 0.9999999
        fr, mw, iv = bk[n - 1]
        lo = max(0, math.trunc((w - w * rel - mw) / iv))
        if lo >= len(fr):
            return 0.9999999
        hi = math.trunc((w + w * rel - mw) / iv)
        if hi <= 0:
            return 0.9999999
        if hi < lo:
            return 0.0000001
        return min(max(sum(fr[lo:min(hi, len(fr) - 1) + 1]), 0.0000001), 0.9999999)

    def all_areas(bk, w, rel):
        lo, hi = math.trunc(w / 186.213 + 1), math.trunc(w / 57.052 - 1)
        if hi == lo:
            return 0.9999999
        r = sum(area(bk, n, w, rel) for n in range(lo, hi + 1)) / (hi - lo)
        return min(max(r, 0.0000001), 0.9999999)

    TAB = {"A": 71.079, "R": 156.188, "N": 114.104, "D": 115.089, "C": 103.144, "Q": 128.131,
           "E": 129.116, "G": 57.052, "H": 137.142, "I": 113.16, "L": 113.16, "K": 128.174,
           "M": 131.198, "F": 147.177, "P": 97.117, "S": 87.078, "T": 101.105, "W": 186.213,
           "Y": 163.17, "V": 99.113}

    def one_step(bk, W, seq, sd):
        best_cells = []
        for j in range(len(seq)):
            best, D = -1000.0, 0.0
            for c in range(j + 1):
                pos = j - c
                D += TAB[seq[pos]]
                rel = abs((W - D) / W) + W * 0.000001
                h = -1000.0
                if rel <= 3 * sd:
                    r = max(erfc(rel / (1.4142 * sd)), 0.0000001)
                    a = all_areas(bk, W, rel)
                    h = 10 * math.log10((1 - a) / a) + 10 * math.log10(r)
                if h > best:
                    best = h
                if pos <= 0 or D >= W:
                    break
            best_cells.append(best)
        return max(best_cells)

    g = oracle_common.Group(checks, "mass-step scores equal scipy's erfc")
    for trial in range(20):
        bk = []
        for n in range(1, 9):
            cells = [rng.random() for _ in range(rng.randint(5, 60))]
            tot = sum(cells) * rng.uniform(1, 3)
            bk.append(([x / tot for x in cells], rng.uniform(0, 60) * n, rng.uniform(2, 15)))
        seq = random_protein(rng.randint(4, 12))
        i = rng.randrange(len(seq))
        k = rng.randint(1, 4)
        sd = rng.choice([0.0005, 0.001, 0.003, 0.01])
        W = sum(TAB[a] for a in seq[i:i + k]) * (1 + rng.uniform(-2, 2) * sd)
        ab = ", ".join(f"[[{', '.join(repr(x) for x in fr)}], {mw!r}, {iv!r}]" for fr, mw, iv in bk)
        out = run(f"AllBuckets := [{ab}]:\nr := DynProgMass(Fragment([[0, {W!r}]]), '{seq}', {sd!r}, 0):\n"
                  "printf('%.15g\\n', r[1]);\n")
        want = one_step(bk, W, seq, sd)
        try:
            got = float(out.split()[-1])
        except (ValueError, IndexError):
            got = float("nan")
        g.check(abs(got - want) <= 1e-9 * max(1, abs(want)), f"{seq} W={W} sd={sd}: {got} vs {want}")
    g.done()

    # ---- Residue alternatives of a first ladder step against scipy's erfc.
    # The ladder [M1, M2] over W + HH: step 1 (about one residue, pairs
    # tried) is scored at the first position; its cell, MatchSimil, is the
    # best alternative's erfc score plus its similarity to the residue there.
    letters = ", ".join(f"'{c}'" for c in "ARNDCQEGHILKMFPSTWYV")
    out = run(f"for a in [{letters}] do for b in [{letters}] do "
              "printf('%.17g\\n', DM[Sim, a, b]) od od;\n")
    ORDER = "ARNDCQEGHILKMFPSTWYV"
    vals = [float(x) for x in out.split()]
    sim = {(ORDER[i], ORDER[j]): vals[20 * i + j] for i in range(20) for j in range(20)}
    avg = sum(sim[(c, c)] for c in ORDER) / 20

    def first_step_cell(weight, x):
        tol, best = weight * 0.01, -1000.0
        for c in ORDER:
            m = TAB[c]
            if abs(m - weight) < tol:
                v = 10 * math.log(erfc(100 * (abs(m - weight) + 0.0001) / weight)) + sim[(x, c)]
                best = max(best, v)
            if weight > m + 57.052 + tol:
                for d in ORDER:
                    m2 = m + TAB[d]
                    if abs(m2 - weight) < tol:
                        v = 10 * math.log(erfc(100 * (abs(m2 - weight) + 0.0001) / weight)) - avg
                        best = max(best, v + sim[(x, d)])
        return best

    g = oracle_common.Group(checks, "first-step alternatives equal scipy's erfc")
    script = "AllBuckets := [seq([[seq(0.004, i = 1..250)], 50*k, 2*k], k = 1..12)]:\n"
    cases = []
    for trial in range(25):
        x = rng.choice(ORDER)
        step = TAB[x] * (1 + rng.uniform(-0.005, 0.005))
        m2 = 18 + 2 * TAB["H"]
        cases.append((x, step))
        script += (f"r := DynProgMass([{m2 + step!r}, {m2!r}], '{x}HH', 0.002, 0): "
                   "printf('%.15g\\n', r[8]);\n")
    got = run(script).split()
    for (x, step), gv in zip(cases, got + [None] * len(cases)):
        want = first_step_cell(step, x)
        ok = gv is not None and abs(float(gv) - want) <= 1e-9 * max(1, abs(want))
        g.check(ok, f"{x} step {step}: {gv} vs {want}")
    g.done()

    # ---- Ladders from embedded peptides.
    def mass_step(m):
        """A last step of mass m is scored as a mass: no residue explains it,
        and it is heavy enough (over 230 Da) that runs of two lengths can
        weigh it; a lighter one has a single run length, whose chance the
        score takes as certain, far below zero."""
        return m > 230 and not any(abs(m - v) < m * 0.01 for v in TAB.values())

    BUCKETS = "AllBuckets := [seq([[seq(0.004, i = 1..250)], 50*k, 2*k], k = 1..12)]:\n"
    g = oracle_common.Group(checks, "a ladder of an embedded peptide aligns at its offset")
    gd = oracle_common.Group(checks, "the entry holding the peptide ranks best (N and C ends)")
    for trial in range(8):
        while True:
            pep = random_protein(rng.randint(6, 9))
            if mass_step(TAB[pep[-2]] + TAB[pep[-1]]) and mass_step(TAB[pep[0]] + TAB[pep[1]]):
                break
        seqs = [random_protein(rng.randint(40, 90)) for _ in range(12)]
        target = rng.randrange(len(seqs))
        at = rng.randint(0, len(seqs[target]))
        seqs[target] = seqs[target][:at] + pep + seqs[target][at:]
        ladder = [18 + sum(TAB[a] for a in pep[i:]) for i in range(len(pep) - 1)]
        rpep = pep[::-1]
        rladder = [18 + sum(TAB[a] for a in rpep[i:]) for i in range(len(rpep) - 1)]
        path = os.path.join(tmp, f"lad{trial}")
        write_db(path, seqs)
        script = (BUCKETS + f"printlevel := 0: ReadDb('{path}'):\n"
                  f"r := DynProgMass([{vlist(ladder)}], '{seqs[target]}', 0.002, 0):\n"
                  "printf('M %d %d %d %d\\n', r[4], r[5], r[6], r[7]);\n"
                  f"r := DynProgMassDb([[{vlist(ladder)}]], 2, 'N', DB, 0.002, 0):\n"
                  "printf('N %d\\n', r[3][2]);\n"
                  f"r := DynProgMassDb([[{vlist(rladder)}]], 2, 'C', DB, 0.002, 0):\n"
                  "printf('C %d\\n', r[3][2]);\n")
        out = run(script)
        lines = {l.split()[0]: l.split()[1:] for l in out.splitlines() if l[:2] in ("M ", "N ", "C ")}
        g.check(lines.get("M") == ["1", str(at + 1), str(len(pep) - 1), str(len(pep))],
                f"{pep} at {at + 1}: {out[-200:]}")
        ok = lines.get("N") == [str(target + 1)] and lines.get("C") == [str(target + 1)]
        gd.check(ok, f"{pep} in entry {target + 1}: {out[-200:]}")
    g.done()
    gd.done()
finally:
    shutil.rmtree(tmp, ignore_errors=True)

oracle_common.finish(checks, "mass")
