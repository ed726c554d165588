#!/usr/bin/python3
"""Nucleotide-peptide scores against Biopython's translation.

Random peptides are back-translated with random synonymous codons of
Biopython's standard table (Debian's python3-biopython), and Biopython
translates each stretch back as a check of the stretch itself.  A peptide
against its own coding stretch must score the sum of the matrix's diagonal
entries of its residues (up to the integer scaling of the passes, at most
half a scaled unit per residue), forward and backward alike, also written
as RNA.  A stretch with one base inserted scores less and again the same
in both directions.
"""
import os
import random
import subprocess
import sys

from Bio.Data import CodonTable
from Bio.Seq import Seq

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

AA = "ARNDCQEGHILKMFPSTWYV"


def main():
    opts = oracle_common.options(required=("vorlan", "lib"))

    table = CodonTable.unambiguous_dna_by_id[1]
    codons = {a: sorted(c for c, x in table.forward_table.items() if x == a) for a in AA}
    rng = random.Random(20261214)
    cases = []
    for k in range(12):
        n = rng.randint(5, 60)
        pep = "".join(rng.choice(AA) for _ in range(n))
        dna = "".join(rng.choice(codons[a]) for a in pep)
        if str(Seq(dna).translate()) != pep:
            print(f"FAIL case {k}: Biopython translates the stretch differently")
            return 1
        pos = rng.randint(3, len(dna) - 3)
        shifted = dna[:pos] + rng.choice("ACGT") + dna[pos:]
        cases.append((pep, dna, shifted))

    script = ["printf('diag'): for i to 20 do printf(' %.17g', DM[Sim, i, i]) od: printf('\\n'):"]
    for pep, dna, shifted in cases:
        rna = dna.replace("T", "U")
        for s in (dna, rna, shifted):
            script.append(
                f"printf('%.12g %.12g\\n', NucPepDynProg('{s}', '{pep}', DM, {len(s)}, {len(pep)})[1], "
                f"NucPepBackDynProg('{s}', '{pep}', DM, {len(s)}, {len(pep)})[1]);")
    out = subprocess.run([opts.vorlan, "-q", "-B", "-l", opts.lib], input="\n".join(script) + "\n",
                         capture_output=True, text=True, timeout=120)
    lines = out.stdout.splitlines()
    if not lines or not lines[0].startswith("diag "):
        print("FAIL: no output from vorlan:", out.stdout[:500], out.stderr[:500])
        return 1
    diag = [float(x) for x in lines[0].split()[1:]]
    sim = dict(zip(AA, diag))
    scores = [tuple(float(x) for x in line.split()) for line in lines[1:]]
    if len(scores) != 3 * len(cases):
        print("FAIL: expected", 3 * len(cases), "score lines, got", len(scores), out.stderr[:500])
        return 1

    failures = 0
    for k, (pep, dna, shifted) in enumerate(cases):
        want = sum(sim[a] for a in pep)
        tol = len(pep) * 0.5 / 50 + 1e-6  # scale factors of a PAM 250 matrix exceed 50
        (f, b), (fr, br), (fs, bs) = scores[3 * k:3 * k + 3]
        for label, got in (("forward", f), ("backward", b), ("RNA forward", fr), ("RNA backward", br)):
            if abs(got - want) > tol:
                print(f"FAIL case {k} {label}: {got} against the diagonal sum {want}")
                failures += 1
        if f != b or fr != f or br != b:
            print(f"FAIL case {k}: forward {f} / backward {b} / RNA {fr} {br}")
            failures += 1
        if fs != bs or not fs < f:
            print(f"FAIL case {k} with one base inserted: forward {fs}, backward {bs}, plain {f}")
            failures += 1
    print(f"{3 * len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
